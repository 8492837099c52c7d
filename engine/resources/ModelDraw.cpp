// A model's GPU buffers, the resolution of its material slots, the drawing
// of one submesh with the uniforms the model shaders read (instance
// transform, skinning, lightmap and billboard offsets) and the billboard
// rotations of a view.
#include "Render/CommandBuffer.h"
#include "Render/RenderDevice.h"
#include "Render/VertexLayout.h"
#include "engine/resources/Material.h"
#include "engine/resources/MaterialCache.h"
#include "engine/resources/ModelDraw.h"
#include "engine/resources/ModelFile.h"
#include "engine/resources/SkeletonTransform.h"

#include <cstring>

namespace Engine {

// Takes a loaded model to the screen in two stages. CreateBuffers waits for the load job, uploads
// or adopts the buffers and links each material slot to a material; DrawSubmesh then picks a
// submesh's material, walks its chain of passes and sets the uniforms before each draw. Until the
// buffers exist DrawSubmesh returns false, so the first stage has to come first. The billboard
// matrices depend on the view alone and use no model state. The assertion backs the cast that
// sends pose rotations as a vector array.
static_assert(sizeof(Geom::Quat) == sizeof(Geom::Vec4), "pose rotations go to the shader as vectors");

// Models up to this many vertices use 16-bit indices.
static constexpr int32_t kMaxShortIndexVertices = 65536;

void ModelFile::BuildVertexLayout(VertexLayout& layout) const
{
    // The offsets are written out by hand and must follow any change to ModelVertex. The shared
    // attributes fill bytes 0 to 39: 12 for the position, 8 for the uv, 4 for the color and 8 each
    // for normal and tangent.
    layout.stride = int32_t(sizeof(ModelVertex));
    auto set = [&](const char* name, int32_t type, int32_t components, int32_t offset) {
        layout.Set(String::StringFromCStr(name), VertexAttribute{ type, components, offset });
    };
    set("pos", kVertexFloat, 3, 0);
    set("uv", kVertexFloat, 2, 12);
    set("color", kVertexNormalizedUnsignedByte, 4, 20);
    set("norm", kVertexNormalizedShort, 4, 24);
    set("tang", kVertexNormalizedShort, 4, 32);
    // The last 8 bytes have two readings: one pair of floats for the lightmap uv, or four weight
    // bytes followed by four bone bytes. A statically lit model therefore exposes no skinning
    // attributes.
    if (flags & kModelStaticLit) {
        set("uv2", kVertexFloat, 2, 40);
    } else {
        set("weights", kVertexNormalizedUnsignedByte, 4, 40);
        set("bones", kVertexUnsignedByte, 4, 44);
    }
}

// The vertices as drawn: statically lit models with one second uv per
// vertex take it over bytes 40 to 47.
static bool UploadVertices(RenderDevice* device, const ModelFile& model)
{
    if (!device->BindVertexBuffer(model.vertexBuffer.Get()))
        return false;
    // With any other number of second uvs the vertices go up unchanged.
    if (model.uv2.count != model.vertices.count)
        return device->SetVertexBufferData(model.vertices.data, 0, model.vertices.count);
    // The uvs are written into a copy, so the model's own vertices keep their weights and bones.
    // The 8 bytes copied from each uv run past the weights into the bones.
    Array<ModelVertex> drawn;
    drawn.Assign(model.vertices);
    for (int32_t i = 0; i < drawn.count; i++)
        std::memcpy(&drawn[i].weights, &model.uv2[i], 8);
    return device->SetVertexBufferData(drawn.data, 0, drawn.count);
}

// Three indices a triangle, narrowed to the index buffer's width.
template<class Index>
static bool UploadIndexArray(RenderDevice* device, const ModelFile& model)
{
    int32_t n = model.triangles.count * 3;
    Array<Index> indices;
    indices.Resize(n);
    // Corner k of triangle i lands at i * 3 + k, so corner 1 of triangle 5 is index 16.
    // DrawSubmesh relies on this order when it turns triangle numbers into index positions.
    for (int32_t i = 0; i < model.triangles.count; i++)
        for (int32_t k = 0; k < 3; k++)
            indices[i * 3 + k] = Index(model.triangles[i].v[k]);
    return device->SetIndexBufferData(indices.data, 0, n);
}

static bool UploadIndices(RenderDevice* device, const ModelFile& model, bool wide)
{
    // The wide argument must be the one the index buffer was created with, as it selects the
    // element size written.
    if (!device->BindIndexBuffer(model.indexBuffer.Get()))
        return false;
    return wide ? UploadIndexArray<uint32_t>(device, model) : UploadIndexArray<uint16_t>(device, model);
}

void ModelFile::CreateBuffers(RenderDevice* renderDevice, MaterialCache* cache)
{
    CreateBuffers(renderDevice, nullptr, nullptr, 0, cache);
}

void ModelFile::CreateBuffers(RenderDevice* renderDevice, RenderVertexBuffer* sharedVertices,
                              RenderIndexBuffer* sharedIndices, int32_t sharedFirstIndex, MaterialCache* cache)
{
    // A remembered material cache means the buffers were made before. Such a call only links the
    // materials again, through the remembered cache, and ignores its other arguments.
    if (materialCache) {
        ResolveMaterials(materialCache, nullptr, materials);
        return;
    }
    // The load job fills the arrays, so nothing below may read their counts before it is done.
    WaitForLoad();
    firstIndex = 0;
    // An empty model gets no buffers and does not remember the cache, so a later call runs through
    // these steps again.
    if (vertices.count == 0 || triangles.count == 0) {
        vertexBuffer = nullptr;
        indexBuffer = nullptr;
        return;
    }
    device = renderDevice;
    // Sharing needs both buffers; if only one is given, the model makes its own pair. The first
    // index is kept because the model's triangles then start somewhere inside the shared index
    // buffer.
    if (sharedVertices && sharedIndices) {
        vertexBuffer = sharedVertices;
        indexBuffer = sharedIndices;
        firstIndex = sharedFirstIndex;
    } else {
        VertexLayout layout(int32_t(sizeof(ModelVertex)));
        BuildVertexLayout(layout);
        // The highest index is one less than the vertex count: 65536 vertices end at index 65535,
        // which still fits 16 bits, while 65537 need the wide form.
        bool wide = vertices.count > kMaxShortIndexVertices;
        vertexBuffer = renderDevice->CreateVertexBuffer(vertices.count, kUsageStatic, layout);
        indexBuffer = renderDevice->CreateIndexBuffer(triangles.count * 3, kUsageStatic, wide);
        if (vertexBuffer)
            vertexBuffer->SetPath(path);
        if (indexBuffer)
            indexBuffer->SetPath(path);
        if (vertexBuffer)
            UploadVertices(renderDevice, *this);
        if (indexBuffer)
            UploadIndices(renderDevice, *this, wide);
    }
    materialCache = cache;
    ResolveMaterials(cache, nullptr, materials);
}

void ModelFile::ResolveMaterials(MaterialCache* cache, const String* overrideName, Array<ModelMaterialSlot>& slots)
{
    if (!cache)
        return;
    // The target may be the model's own slots; names are copied first.
    if (&slots != &materials) {
        // A separate list gets the same slots in the same order as the model, so a submesh's slot
        // number is valid in either one.
        slots.Resize(materials.count);
        for (int32_t i = 0; i < materials.count; i++) {
            slots[i].name = materials[i].name;
            slots[i].surfaceFlags = materials[i].surfaceFlags;
        }
    }
    MaterialLinkContext context;
    context.device = device;
    for (ModelMaterialSlot& slot : slots) {
        // With an override name every slot is linked to that one material, though each keeps its
        // own name and flags.
        Material* material = cache->FindOrCreateMaterial(overrideName ? *overrideName : slot.name,
                                                          MaterialCache::kMissingModelMaterial);
        slot.material = material;
        if (material)
            cache->ResolveMaterial(&context, material);
    }
}

bool IsTransparentMaterial(const Material& material)
{
    // Blending alone is not enough: a material with the opaque flag is drawn in the opaque pass
    // even if it blends.
    return material.blend != 0 && !(material.renderFlags & kMaterialOpaque);
}

// "model_trans" and "model_quat": the instance's translation with its scale,
// and its rotation with the scale divided out.
static void SetInstanceTransform(CommandBufferBase* commands, const Geom::Mat4& w)
{
    // Only the first row is measured, so the scale is assumed equal on all axes. A first row of
    // (0, 2, 0) gives a scale of 2, and the rotation is halved before it becomes a quaternion.
    float s = w[0].XYZ().Length();
    Geom::Vec3 t = w.GetTranslation();
    commands->SetUniformVec4("model_trans", { t.x, t.y, t.z, s });
    Geom::Mat3 rotation = w.GetMat3();
    rotation.Divide(s);
    Geom::Quat q = Geom::Quat::FromMat3(rotation);
    commands->SetUniformVec4("model_quat", { q.x, q.y, q.z, q.w });
}

static void SetPassUniforms(const ModelFile& model, Material* material, CommandBufferBase* commands,
                            const ModelDrawContext& c)
{
    static const String kShaderParam = String::StringFromCStr("shader_param");
    const ModelDrawInstance& instance = *c.instance;
    // A negative unit means the material takes no reflection probe.
    if (material->reflectionProbeUnit >= 0 && c.probe)
        commands->SetTexture(c.probe->kind, material->reflectionProbeUnit, c.probe);
    if (material->HasVariable(kShaderParam))
        commands->SetUniformVec4("shader_param", instance.shaderParam);
    commands->SetUniformVec3("lightDir", instance.lightDir);
    commands->SetUniformVec4("lightColor", instance.lightColor);
    commands->SetUniformVec4("ambColor", instance.ambColor);
    if (c.setViewColors) {
        commands->SetUniformVec4("color0", c.view->color0);
        commands->SetUniformVec4("color1", c.view->color1);
    }
    // Set on every draw: a program keeps its uniforms, so a pair left over
    // from a selected actor would shade the next caller's model.
    commands->SetUniformVec2("fadeout", instance.fadeout);
    commands->SetUniformInt("draw_mode", instance.drawMode);
    SetInstanceTransform(commands, Geom::Mat4::Multiply(model.transform, instance.world));
    commands->SetUniformMat4("proj", c.view->projection);
    // The binder is called for lit passes only, as shadows need no lightmap. Both branches send
    // the same instance offset, under the name the matching shader reads.
    if ((model.flags & kModelStaticLit) && !c.shadowPass) {
        model.lightmapBinder(commands, material, c.lightmapArgument);
        commands->SetUniformVec4("lightmap_offset", instance.offset);
    } else if (model.flags & kModelBillboard) {
        commands->SetUniformVec4("billboard_offset", instance.offset);
    }
    if (c.pose && c.pose->rotations.count > 0) {
        commands->SetUniformInt("bonesPerInstance", 0);
        commands->SetUniformVec4Array("skinQuat", reinterpret_cast<const Geom::Vec4*>(c.pose->rotations.data),
                                      c.pose->rotations.count);
        commands->SetUniformVec4Array("skinTrans", c.pose->translationScale.data, c.pose->translationScale.count);
    }
}

static bool Contains(const Array<Material*>& list, const Material* material)
{
    for (const Material* m : list)
        if (m == material)
            return true;
    return false;
}

bool ModelFile::DrawSubmesh(int32_t index, CommandBufferBase* commands, const ModelDrawContext& c)
{
    if (!vertexBuffer || !indexBuffer || index < 0 || index >= submeshes.count || !c.view || !c.instance)
        return false;
    const ModelSubmesh& submesh = submeshes[index];
    const Array<ModelMaterialSlot>& slots = c.overrideSlots ? *c.overrideSlots : materials;
    // The slot is checked against the list in use, since an override list need not be as long as
    // the model's own.
    if (submesh.slot < 0 || submesh.slot >= slots.count)
        return false;
    Material* material = slots[submesh.slot].material;
    // The swap comes before the transparency test, so in a shadow pass it is the shadow material
    // that is judged. A material without one casts no shadow.
    if (material && c.shadowPass)
        material = material->shadowMaterial;
    // A submesh belongs to either the opaque or the transparent pass, so false here can simply
    // mean that it is drawn in the other one.
    if (!material || IsTransparentMaterial(*material) != c.transparentPass)
        return false;
    commands->BindVertexBuffer(vertexBuffer.Get());
    commands->BindIndexBuffer(indexBuffer.Get());
    // A next pass naming a material already drawn would loop for ever; the
    // chain stops there.
    StackArray<Material*, 8> drawn;
    // If A leads to B and B back to A, A and B are each drawn once and the loop ends at the second
    // A.
    for (Material* pass = material; pass && !Contains(drawn, pass); pass = pass->nextPassMaterial) {
        drawn.Add(pass);
        // A failure in a later pass also returns false, though the draws of the earlier passes are
        // already in the command buffer.
        if (!pass->Apply(c.applyFlags, commands, c.pass, nullptr))
            return false;
        // The uniforms are sent after each Apply because each pass may use a different shader
        // program.
        SetPassUniforms(*this, pass, commands, c);
        // Positions count indices, not triangles: a submesh starting at triangle 10 in a buffer
        // shared from index 300 begins at 10 * 3 + 300 = 330.
        commands->AppendDraw(kPrimitiveTriangles, submesh.firstTriangle * 3 + firstIndex, submesh.triangleCount * 3);
    }
    return true;
}

void BuildBillboardMatrices(const Geom::Mat4& view, Geom::Mat4 out[4])
{
    // With the translation cleared, transposing inverts the view's rotation, so the result turns a
    // billboard to face along the view. Entries 0 and 3 are the same matrix.
    Geom::Mat4 r = view;
    r[3] = { 0, 0, 0, 1 };
    r = r.Transposed();
    out[0] = r;
    out[3] = r;
    Geom::Vec3 forward = r[0].XYZ();
    out[2] = Geom::Mat4::FromMat3(Geom::Mat3::FromForwardUp(forward, { 0, 0, 1 }));
    // Dropping z keeps entry 1 upright however far the view tilts: (0.6, 0, 0.8) becomes (0.6, 0,
    // 0). Entry 2 has to be built before this, as it follows the tilt.
    forward.z = 0;
    out[1] = Geom::Mat4::FromMat3(Geom::Mat3::FromForwardUp(forward, { 0, 0, 1 }));
}

} // namespace Engine
