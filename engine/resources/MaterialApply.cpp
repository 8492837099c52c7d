// Drawing with a material: what Material::Apply puts on a command buffer.
#include "engine/resources/Material.h"

#include "Render/CommandBuffer.h"
#include "engine/resources/MaterialCache.h"

namespace Engine {

// The device texture a unit of a material texture binds: the current
// animation frame when the texture has frames, else its own texture.
static RenderTexture* BoundTextureOf(const MatTexture& texture)
{
    // Two lookups in a row: currentFrame indexes the sequence, and the entry there indexes the
    // frames. With sequence {0, 2, 1} and currentFrame 1, frame 2 is bound. An index out of range
    // in either step falls back to the texture's own device texture.
    if (texture.frameTextures.count > 0 && texture.frameSequence.count > 0) {
        int32_t step = texture.currentFrame;
        if (step >= 0 && step < texture.frameSequence.count) {
            int32_t frame = texture.frameSequence[step];
            if (frame >= 0 && frame < texture.frameTextures.count)
                return texture.frameTextures[frame].Get();
        }
    }
    return texture.deviceTexture.Get();
}

// The material's own no-cull flag beats the caller's flags. The result is 0 for no culling, 1 for
// front faces and 2 for back faces.
static int32_t CullModeFor(uint32_t renderFlags, uint32_t flags)
{
    if (renderFlags & kMaterialNoCull)
        return 0;
    if (flags & kApplyCullNone)
        return 0;
    return (flags & kApplyCullFront) ? 1 : 2;
}

// Sends one parameter to the current program. The slot indexes the locations directly, so it must
// be 0 or 1, which Apply has checked.
static void SetParam(CommandBufferBase& commands, MaterialParam& param, int32_t slot, const MaterialCache* cache)
{
    int32_t location = param.locations[slot];
    const MaterialGlobal* global = nullptr;
    // The global stays null for a constant, without a cache, or when the index lies past the
    // table; the parameter's own stored values are then used.
    if (param.globalIndex >= 0 && cache && param.globalIndex < cache->globals.Count())
        global = &cache->globals.ValueAt(param.globalIndex);
    if (param.arrayCount >= 1) {
        const Array<float>& source = param.globalIndex == -1 ? param.values : global ? global->values : param.values;
        int32_t elements = source.count / 4;
        // Sends no more whole vectors than the source holds: arrayCount 8 with 20 floats gives 5.
        // The cast below relies on Vec4 being four packed floats.
        int32_t count = param.arrayCount < elements ? param.arrayCount : elements;
        commands.SetUniformVec4ArrayAt(location, reinterpret_cast<const Geom::Vec4*>(source.Data()), count);
        return;
    }
    // The global's value is copied into the parameter, which is why param is not const: the last
    // value seen remains if the global can no longer be found.
    if (global)
        for (int32_t i = 0; i < 4; i++)
            param.value[i] = global->value[i];
    const float* v = param.value;
    switch (param.components) {
    case 1:
        commands.SetUniformFloatAt(location, v[0]);
        break;
    case 2:
        commands.SetUniformVec2At(location, Geom::Vec2{v[0], v[1]});
        break;
    case 3:
        commands.SetUniformVec3At(location, Geom::Vec3{v[0], v[1], v[2]});
        break;
    case 4:
        commands.SetUniformVec4At(location, Geom::Vec4{v[0], v[1], v[2], v[3]});
        break;
    default:
        break;
    }
}

// All refusals come before the first command. After that the order matters: the program must be
// current before the clip planes, parameters and timers are sent, because uniforms go to the
// current program.
bool Material::Apply(uint32_t flags, CommandBufferBase* commands, int32_t slot, const Material* textureSource)
{
    // Slot 1 is a workable default because BuildProgram gives it the same program whenever it
    // builds slot 0.
    if (!(flags & kApplyUseSlot))
        slot = 1;
    if (!commands || slot < 0 || slot > 1 || !programs[slot])
        return false;
    RenderProgram* program = programs[slot].Get();

    commands->SetDrawBufferMask(drawBufferMask);
    commands->SetCullMode(CullModeFor(renderFlags, flags));
    // The offset is set in both cases, so a material without the flag does not keep the one set
    // for an earlier draw.
    if (renderFlags & kMaterialPolygonOffset)
        commands->SetPolygonOffset(-10, -10);
    else
        commands->SetPolygonOffset(0, 0);
    commands->SetBlendMode(blend);
    commands->SetColorWriteMask((renderFlags & kMaterialNoColorWrite) ? 0 : 15);
    // A blended material writes depth only when forced, and the force flag also overrides
    // kMaterialNoDepthWrite.
    bool depthWrite =
        (blend == 0 && !(renderFlags & kMaterialNoDepthWrite)) || (renderFlags & kMaterialForceDepthWrite);
    commands->SetDepthWrite(depthWrite ? 1 : 0);
    commands->SetDepthFunc(((flags & kApplyDepthEqual) && blend == 0) ? 2 : depthFunc);

    // The clip planes go to a program when it becomes current or when they
    // changed since the last draw.
    bool planesChanged = cache && cache->clipPlanesChanged;
    // The flag is shared by every material of the cache, so it is read before being cleared.
    // Programs made current later get the planes through the result of SetProgram.
    if (cache)
        cache->clipPlanesChanged = false;
    // SetProgram must stay the first operand: the other way round, a plane change would
    // short-circuit the test and the program would not be made current.
    if (commands->SetProgram(program) || planesChanged) {
        static const float kNoPlanes[2][4] = {};
        const float(*planes)[4] = cache ? cache->clipPlanes : kNoPlanes;
        commands->SetUniformVec4Array("clip_plane", reinterpret_cast<const Geom::Vec4*>(planes), 2);
    }

    // Only the textures and their names come from the source; the unit count and special unit mask
    // remain this material's.
    const Material& source = textureSource ? *textureSource : *this;
    // Clamps to 0..16: -1 gives 0 and 20 gives 16.
    int32_t units = unitCount < kMaterialUnits ? (unitCount > 0 ? unitCount : 0) : kMaterialUnits;
    for (int32_t unit = 0; unit < units; unit++) {
        if (MatTexture* texture = source.unitTextures[unit].Get()) {
            // Use is recorded before looking for a device texture, so a render target with nothing
            // to bind yet still counts as used.
            if (texture->renderTarget)
                texture->MarkUsed();
            if (RenderTexture* bound = BoundTextureOf(*texture)) {
                commands->SetTexture(bound->kind, unit, bound);
                continue;
            }
        }
        // Special units are the renderer's; other units without a texture
        // object may name a texture the owner registered.
        if (specialUnitMask & (1u << unit))
            continue;
        const String& name = source.unitTextureNames[unit];
        if (name.IsEmpty() || !cache)
            continue;
        if (RenderTexture* registered = cache->FindRenderTexture(name))
            commands->SetTexture(registered->kind, unit, registered);
    }
    // With 3 units the inner mask is 7 and the result 0xFFF8, so units 3 to 15 are unbound. With
    // 16 units it is 0 and the call is skipped.
    uint32_t unusedUnits = 0xFFFFu & ~((1u << units) - 1u);
    if (unusedUnits)
        commands->UnbindTextures(unusedUnits);

    for (MaterialParam& param : params)
        SetParam(*commands, param, slot, cache);
    for (const MaterialTimer& timer : timers)
        commands->SetUniformFloatAt(timer.locations[slot], timer.value);
    return true;
}

} // namespace Engine
