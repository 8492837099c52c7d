/*
 * Applies a model definition to a built model in place. ApplyModelDefinition runs the steps in a
 * fixed order: vertex colours, material slots, animation clips, model flags and at last the
 * lightmap. AppendModelAnims can also be called by itself and needs the keyframes to be in the
 * model already, because it checks each clip against them and takes its start time and bounds from
 * them.
 */
#include "Zembra2/app/ModelReimport.h"

#include "Core/Diag/Log.h"
#include "engine/resources/ModelDef.h"
#include "engine/resources/ModelFile.h"
#include "engineexport/model/ModelLightmap.h"

#include <algorithm>
#include <cmath>

namespace {

void ApplyColorScale(Engine::ModelFile& model, float colorScale)
{
    // Exactly 1 leaves the model's own vertex colours and alpha untouched.
    if (colorScale == 1.0f)
        return;
    uint8_t c = uint8_t(std::lround(std::clamp(colorScale, 0.0f, 1.0f) * 255.0f));
    for (Engine::ModelVertex& vertex : model.vertices) {
        vertex.colour[0] = c;
        vertex.colour[1] = c;
        vertex.colour[2] = c;
        vertex.colour[3] = 255;
    }
}

// Renames first, so the flags are looked up under the name the model keeps.
void ApplyMaterialEntries(Engine::ModelFile& model, const Engine::ModelImportDef& import)
{
    for (Engine::ModelMaterialSlot& slot : model.materials) {
        int32_t renamed = import.remap.Find(slot.name);
        if (renamed >= 0)
            slot.name = import.remap.ValueAt(renamed);
        int32_t flagged = import.materialFlags.Find(slot.name);
        if (flagged >= 0)
            slot.surfaceFlags = import.materialFlags.ValueAt(flagged);
    }
}

// The union of the clip's keyframe bounds.
Geom::Box3 ClipBounds(const Engine::ModelFile& model, int32_t first, int32_t count)
{
    Geom::Box3 bounds;
    // The loop stays inside the keyframes for any range; a count of zero or less adds nothing and
    // leaves the box as constructed.
    for (int32_t f = std::max(first, 0); f < first + count && f < model.frames.Count(); f++)
        bounds.Add(model.frames[f].bounds);
    return bounds;
}

}  // namespace

void AppendModelAnims(Engine::ModelFile& model, const Engine::ModelImportDef& import)
{
    int32_t keyframes = model.frames.Count();
    for (const Engine::ModelAnimDef& entry : import.anims) {
        const char* name = entry.name.CStr();
        // Computed in 64 bits, so that large frame numbers plus the offset cannot overflow.
        int64_t first = int64_t(entry.firstFrame) + import.animKeyframeOffset;
        // The last frame is not part of the count: frames 10 to 20 give 10 keys, 10 to 19.
        int64_t count = int64_t(entry.lastFrame) - entry.firstFrame;
        if (first >= keyframes) {
            Log::Printf("error: bad key start for animation %s (%d)", name, int32_t(first));
            count -= first;
            first = 0;
        } else if (first < 0) {
            // Keys before the first keyframe do not exist: the clip starts
            // at the first one and loses the keys before it.
            Log::Printf("error: bad key start for animation %s (%d)", name, int32_t(first));
            // Since first is negative, adding it shortens the clip: a start of -3 with 10 keys
            // becomes 7 keys from key 0.
            count += first;
            first = 0;
        }
        int64_t last = first + count - 1;
        // With 30 keyframes, a clip of 10 keys from 25 would end at 34 and is cut to 5. A clip at
        // key 0 with no keys left has a last key below 0 and gets all keyframes.
        if (last < 0 || last >= keyframes) {
            Log::Printf("error: bad key end for animation %s (%d last key, inclusive but number of keys is %d)", name,
                        int32_t(last), keyframes);
            count = keyframes - first;
        }
        Engine::ModelAnim anim = {};
        // The name is stored as an index into the name table, so it must be read before the name
        // is added.
        anim.name = model.names.Count();
        model.names.Add(Name::FromCStr(name));
        anim.flags = entry.loop ? uint32_t(Engine::kModelAnimLoop) : 0u;
        anim.firstFrame = int32_t(first);
        anim.frameCount = int32_t(count);
        // A model without keyframes gets here with first at 0, and the test keeps frames[0] from
        // being read.
        anim.start = first < keyframes ? model.frames[int32_t(first)].time : 0.0f;
        anim.duration = float(count + 1) / entry.fps;
        anim.bounds = ClipBounds(model, anim.firstFrame, anim.frameCount);
        model.anims.Add(anim);
    }
}

void ApplyModelDefinition(Engine::ModelFile& model, const Engine::ModelDef& definition)
{
    const Engine::ModelImportDef& import = definition.import;
    ApplyColorScale(model, definition.colorScale);
    ApplyMaterialEntries(model, import);
    AppendModelAnims(model, import);
    model.flags |= (import.lightmapStatic ? uint32_t(kModelLightmapStatic) : 0u) |
                   (import.transparent ? uint32_t(kModelTransparent) : 0u);
    // Tests the model's flags, not the definition's: a model that already carried the bit gets its
    // lightmap too.
    if (model.flags & kModelLightmapStatic)
        BuildModelLightmap(model, definition);
}
