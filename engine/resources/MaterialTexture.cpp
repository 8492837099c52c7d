/*
 * Keeps the named textures of a table and the state that changes between loads. Find and
 * FindOrCreate hand out raw pointers while the table's map holds the references. Both pass a
 * render target through MarkUsed, which builds the usedProcedural list. The option methods only
 * rewrite fields, so they must run before a load to affect it.
 */
#include "engine/resources/MaterialTexture.h"

namespace Engine {

// Name, table, definition position and the frame animation fields are not copied; they stay the
// texture's own.
void MatTexture::CopyOptionsFrom(const MatTexture& base)
{
    for (int32_t face = 0; face < 6; face++)
        cubeFaces[face] = base.cubeFaces[face];
    arrayLayers = base.arrayLayers;
    alphaSource = base.alphaSource;
    materialName = base.materialName;
    format = base.format;
    width = base.width;
    height = base.height;
    refreshRate = base.refreshRate;
    phase = base.phase;
    cube = base.cube;
    clamp = base.clamp;
    noMips = base.noMips;
    noFilter = base.noFilter;
    srgb = base.srgb;
    fixAlpha = base.fixAlpha;
    procedural = base.procedural;
    fixCoverage = base.fixCoverage;
}

void MatTexture::ApplyFormatWord(FormatWord word)
{
    bool red = format == kMatTextureR8 || format == kMatTextureR16F || format == kMatTextureR32F;
    int32_t channelType = format == kMatTextureRgba16F || format == kMatTextureR16F   ? 1
                          : format == kMatTextureRgba32F || format == kMatTextureR32F ? 2
                                                                                      : 0;
    if (word == kFormatRed)
        red = true;
    else
        channelType = word == kFormatHalf ? 1 : 2;
    static const int32_t kFormats[2][3] = {{kMatTextureRgba8, kMatTextureRgba16F, kMatTextureRgba32F},
                                           {kMatTextureR8, kMatTextureR16F, kMatTextureR32F}};
    // Words accumulate: Rgba16F plus "red" picks [1][1], R16F; a following "float" picks [1][2],
    // R32F.
    format = kFormats[red ? 1 : 0][channelType];
}

void MatTexture::MarkUsed()
{
    if (!table)
        return;
    // The scan keeps each texture in the list at most once.
    for (const RefPtr<MatTexture>& used : table->usedProcedural)
        if (used.Get() == this)
            return;
    table->usedProcedural.Add(RefPtr<MatTexture>(this));
}

void MatTexture::AdvanceFrame(float seconds)
{
    if (HasPendingUpload())
        return;
    frameTimer += seconds;
    if (frameTimer < frameTime)
        return;
    // Surplus time is dropped, so a long frame advances the animation by one step at most.
    frameTimer = 0;
    if (frameTextures.count > 0 && frameSequence.count > 0)
        currentFrame = (currentFrame + 1) % frameSequence.count;
}

MatTexture* MatTextureTable::Find(const String& name)
{
    RefPtr<MatTexture>* found = byName.FindValue(name);
    if (!found)
        return nullptr;
    if ((*found)->renderTarget)
        (*found)->MarkUsed();
    return found->Get();
}

MatTexture* MatTextureTable::FindOrCreate(const String& name)
{
    RefPtr<MatTexture>& slot = byName.ValueAt(byName.FindOrAdd(name));
    if (!slot) {
        slot = new MatTexture();
        slot->name = name;
        slot->table = this;
    } else if (slot->renderTarget) {
        slot->MarkUsed();
    }
    return slot.Get();
}

} // namespace Engine
