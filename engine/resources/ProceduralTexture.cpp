// Procedural textures: render targets whose content a material draws, once
// or at a refresh rate, whenever something used them since the last update.
#include "Core/Diag/Profile.h"
#include "Geom/Matrix.h"
#include "Render/CommandBuffer.h"
#include "engine/resources/MaterialCache.h"

#include <limits>

namespace Engine {

// The material that draws a texture now: null when the texture is not due
// (no target, or drawn and its refresh time not reached), when there is no
// material, or (with *waiting set) when its textures are still uploading.
static Material* DrawingMaterial(MaterialCache& cache, const MatTexture& texture, double clock, bool* waiting)
{
    if (!texture.frameBuffer || (texture.rendered && texture.nextRefresh > clock))
        return nullptr;
    Material* material = cache.FindMaterial(texture.materialName);
    if (!material)
        return nullptr;
    if (material->HasPendingUploads()) {
        *waiting = true;
        return nullptr;
    }
    return material;
}

static Geom::Mat4 TargetProjection(const MatTexture& texture)
{
    return Geom::Mat4::Ortho(0, 0, float(texture.width), float(texture.height), 0, 1);
}

void MatTextureTable::RenderProcedural(MaterialCache& cache, CommandBufferBase* commands)
{
    if (usedProcedural.count == 0 || !commands || !commands->device)
        return;
    RenderFrameBuffer* screen = commands->device->GetBoundFrameBuffer();
    commands->SetBlendMode(0);
    commands->SetDepthTest(0);
    commands->SetDepthWrite(0);
    commands->SetCullMode(0);
    commands->RestoreVertexBuffer();
    commands->RestoreIndexBuffer();
    commands->SetPolygonOffset(0, 0);

    // Applying a material marks the procedural textures it samples as used,
    // which appends them: walking on to the end finds dependencies of
    // dependencies too.
    bool waiting = false;
    for (int32_t i = 0; i < usedProcedural.count; i++) {
        ProfileScope scope(3, "proctex prepare");
        RefPtr<MatTexture> texture = usedProcedural[i];
        Material* material = DrawingMaterial(cache, *texture, clock, &waiting);
        if (!material)
            continue;
        commands->SetRenderTarget(texture->frameBuffer.Get());
        material->Apply(0, commands, 0, nullptr);
    }

    // Last first: a texture found as a dependency is drawn before the
    // textures that sample it.
    for (int32_t i = usedProcedural.count - 1; i >= 0; i--) {
        ProfileScope scope(3, "proctex");
        RefPtr<MatTexture> texture = usedProcedural[i];
        Material* material = DrawingMaterial(cache, *texture, clock, &waiting);
        if (!material)
            continue;
        Geom::Mat4 projection = TargetProjection(*texture);
        commands->SetRenderTarget(texture->frameBuffer.Get());
        if (!material->Apply(0, commands, 0, nullptr))
            continue;
        commands->SetClearColor(0);
        commands->Clear(kClearColor);
        texture->rendered = true;
        commands->SetCullMode(0);
        commands->SetViewport(Image::Rect{0, 0, texture->width, texture->height});
        commands->SetUniformMat4At(material->projLocations[1], projection);
        commands->DrawQuad(0, 0, texture->width, texture->height, 0xFFFFFFFFu, Geom::Vec2{0, 0}, Geom::Vec2{1, 1});
        commands->SetRenderTarget(screen);
        if (!texture->noMips && texture->deviceTexture) {
            commands->SetTexture(texture->deviceTexture->kind, 0, texture->deviceTexture.Get());
            commands->GenerateMipmaps();
        }
        if (texture->refreshRate == 0)
            texture->nextRefresh = std::numeric_limits<double>::infinity();
        else if (texture->refreshRate > 0)
            texture->nextRefresh = texture->phase + clock + 1.0 / texture->refreshRate;
    }
    commands->SetRenderTarget(screen);
    if (!waiting)
        usedProcedural.Clear();
}

void MaterialCache::UpdateProceduralTextures(CommandBufferBase* commands) { textures.RenderProcedural(*this, commands); }

} // namespace Engine
