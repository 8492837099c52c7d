/*
 * Keeps materials by name and turns their definitions into something drawable. ResolveMaterial is
 * the centre: it expands names, starts texture loads, builds programs through BuildProgram and
 * BindProgram, and then follows the links to other materials by calling itself. Textures and
 * shaders come from tables in the cache, so materials asking for the same one share it. The
 * setters for render textures, clip planes and globals only store state, which Material::Apply
 * reads at the next draw. Linked shadow and next-pass materials are looked up once, so their
 * definitions must be in the map before resolving starts.
 */
#include "engine/resources/MaterialCache.h"

#include "Core/Diag/Log.h"
#include "Render/RenderDevice.h"

namespace Engine {

Material* MaterialCache::FindMaterialExact(const String& name) const
{
    const RefPtr<Material>* found = materials.FindValue(name);
    return found ? found->Get() : nullptr;
}

Material* MaterialCache::FindMaterial(const String& name) const
{
    if (Material* found = FindMaterialExact(name))
        return found;
    return FindMaterialExact(String::StringFromCStr(kMissingMaterial));
}

// The material's name is the key, so it must be final before this call; renaming the material
// afterwards would leave it filed under the old name.
void MaterialCache::Insert(Material* material)
{
    materials.ValueAt(materials.FindOrAdd(material->name)) = material;
    changed = true;
}

Material* MaterialCache::FindOrCreateMaterial(const String& name, const char* base)
{
    if (Material* found = FindMaterialExact(name))
        return found;
    // This local reference keeps the new material alive until the map holds its own. After the
    // return only the map's reference is left, so callers receive a borrowed pointer.
    RefPtr<Material> material(new Material());
    Material* definition = FindMaterialExact(String::StringFromCStr(base));
    if (!definition)
        definition = FindMaterialExact(String::StringFromCStr(kMissingMaterial));
    if (definition)
        material->CopyFrom(*definition);
    // CopyFrom leaves the name and cache alone, and Insert files the material by its name, so both
    // are set here first.
    material->name = name;
    material->cache = this;
    Insert(material.Get());
    return material.Get();
}

// Every "??" becomes the material's name; a single '?' stays.
static void ExpandNamePlaceholders(String& text, const String& name, HashSet<String>& interned)
{
    // Most of the work below is skipped for text without a placeholder, which is then neither
    // rebuilt nor interned.
    if (text.FindString(String::StringFromCStr("??")) < 0)
        return;
    String expanded;
    const char* chars = text.CStr();
    int32_t length = text.Length();
    for (int32_t i = 0; i < length; i++) {
        if (chars[i] == '?' && i + 1 < length && chars[i + 1] == '?') {
            expanded.Append(name);
            i++;
        } else {
            expanded.Append(String::StringFromChars(chars + i, 1));
        }
    }
    // Reuses the stored string when an equal one is already interned, otherwise stores this one
    // for later names.
    int32_t found = interned.Find(expanded);
    if (found >= 0)
        expanded = interned.KeyAt(found);
    else
        interned.Insert(expanded);
    text = expanded;
}

static bool StartTextureLoad(MaterialCache& cache, RenderDevice* device, const String& name)
{
    return cache.textures.FindOrCreate(name)->LoadAsync(device, false);
}

// Runs in a fixed order and stops at the first failure, so the steps after it are left undone:
// names, editor previews, unit textures, program, shadow material, next pass.
bool MaterialCache::ResolveMaterial(MaterialLinkContext* context, Material* material)
{
    if (!material)
        return false;
    if (material->resolved)
        return true;
    // Set before any work so that circular links end: if A's next pass is B and B's is A, the
    // inner call for A returns at the check above. A true result from that check therefore means
    // only that linking was begun.
    material->resolved = true;
    RenderDevice* device = context ? context->device : nullptr;
    Material& m = *material;
    int32_t units = m.unitCount < kMaterialUnits ? m.unitCount : kMaterialUnits;
    // Pointers to the material's own strings, so the expansion rewrites them in place.
    String* names[] = {&m.shadowMaterialName, &m.nextPassMaterialName, &m.editorTexture, &m.editorSecondaryTexture,
                       &m.vertexShader, &m.fragmentShader, &m.shaderName};
    for (String* text : names)
        ExpandNamePlaceholders(*text, m.name, internedStrings);
    for (int32_t unit = 0; unit < units; unit++)
        ExpandNamePlaceholders(m.unitTextureNames[unit], m.name, internedStrings);
    // The names are already expanded at this point and the material counts as resolved, so a later
    // call with a device would load nothing. The first call has to bring the device.
    if (!device)
        return false;

    if (editorMode) {
        // Names starting with '*' stand for textures the owner registers, not loadable ones, so
        // they cannot serve as a preview. The emptiness test must precede At(0).
        if (m.editorTexture.IsEmpty() && units > 0 && !m.unitTextureNames[0].IsEmpty() &&
            m.unitTextureNames[0].At(0) != '*')
            m.editorTexture = m.unitTextureNames[0];
        // The preview texture loads even under an empty name: it then shows
        // the missing-texture image.
        if (!StartTextureLoad(*this, device, m.editorTexture))
            return false;
        // Skipped when both previews name the same texture, as its load was started just above.
        if (!m.editorSecondaryTexture.IsEmpty() && m.editorSecondaryTexture != m.editorTexture &&
            !StartTextureLoad(*this, device, m.editorSecondaryTexture))
            return false;
    }
    for (int32_t unit = 0; unit < units; unit++) {
        // Cleared before the skip below, so a '*' unit holds no texture object and Apply goes on
        // to look for a registered texture of that name.
        m.unitTextures[unit] = nullptr;
        const String& textureName = m.unitTextureNames[unit];
        if (textureName.IsEmpty() || textureName.At(0) == '*')
            continue;
        MatTexture* texture = textures.FindOrCreate(textureName);
        if (!texture->materialName.IsEmpty()) {
            Material* drawer = FindOrCreateMaterial(texture->materialName);
            if (!ResolveMaterial(context, drawer))
                return false;
        }
        if (!texture->LoadAsync(device, false))
            return false;
        m.unitTextures[unit] = texture;
    }
    // Building slot 0 also fills slot 1, so this one call serves both.
    if (!BuildProgram(device, material, 0, m.defines))
        return false;

    m.shadowMaterial = nullptr;
    if (!editorMode && !m.shadowMaterialName.IsEmpty()) {
        Material* shadow = FindMaterialExact(m.shadowMaterialName);
        if (!shadow) {
            // A missing shadow material is logged but does not fail the linking; the pointer stays
            // null.
            Log::PrintLevel(5, "failed to find shadow map material for `%s'", m.name.CStr());
        } else {
            m.shadowMaterial = shadow;
            if (!ResolveMaterial(context, shadow))
                return false;
        }
    }
    m.nextPassMaterial = nullptr;
    if (!m.nextPassMaterialName.IsEmpty()) {
        Material* next = FindMaterialExact(m.nextPassMaterialName);
        if (!next) {
            Log::PrintLevel(5, "failed to find next pass material for `%s'", m.name.CStr());
            return true;
        }
        // The link is stored before the recursive call, so it remains set even if linking the next
        // pass fails. The result for the whole chain is passed back.
        m.nextPassMaterial = next;
        return ResolveMaterial(context, next);
    }
    return true;
}

bool MaterialCache::BuildProgram(RenderDevice* device, Material* material, int32_t slot, const String& defines)
{
    if (slot < 0 || slot > 1)
        return false;
    // The old program is dropped first, so a failure further down leaves the slot empty and Apply
    // refuses to draw with it.
    material->programs[slot] = nullptr;
    if (!material->shaderName.IsEmpty())
        return false;
    MatShader* vertex = nullptr;
    MatShader* fragment = nullptr;
    if (!material->vertexShader.IsEmpty()) {
        // The lookup takes the file and the define list. Because the lists are canonical,
        // materials whose defines differ only in order ask with the same string.
        vertex = shaders.FindOrCreateVertex(material->vertexShader, defines);
        if (!vertex->Load(device, false))
            return false;
    }
    if (!material->fragmentShader.IsEmpty()) {
        fragment = shaders.FindOrCreateFragment(material->fragmentShader, defines);
        if (!fragment->Load(device, false))
            return false;
    }
    MatProgram* program = nullptr;
    if (vertex && fragment) {
        program = shaders.FindOrCreateProgram(material->vertexShader, material->fragmentShader, defines, 0);
        if (!program->Link(device, vertex, fragment, false))
            return false;
        BindProgram(device, material, slot, program);
    }
    // Slot 1 is reset even when no program was made, so it cannot keep one from an earlier build.
    // A separate build for slot 1 must come after slot 0, or it is overwritten here.
    if (slot == 0) {
        material->programs[1] = nullptr;
        if (program)
            BindProgram(device, material, 1, program);
    }
    return true;
}

void MaterialCache::BindProgram(RenderDevice* device, Material* material, int32_t slot, MatProgram* program)
{
    if (!program || slot < 0 || slot > 1)
        return;
    RenderProgram* deviceProgram = program->deviceProgram.Get();
    // The program has to be current before the sampler units below are set, since SetUniformInt
    // takes only a location and no program.
    device->SetProgram(deviceProgram);
    for (int32_t unit = 0; unit < material->unitCount && unit < kMaterialUnits; unit++) {
        String sampler = material->samplerNames[unit];
        if (sampler.IsEmpty()) {
            // Unnamed samplers are counted from one and the first has no number: units 0, 1 and 2
            // look for "tex", "tex2" and "tex3".
            if (unit == 0)
                sampler = String::StringFromCStr("tex");
            else
                sampler.Format("tex%d", unit + 1);
        }
        int32_t location = deviceProgram->GetUniformLocation(sampler.CStr());
        // A negative location means the program has no such sampler, so there is nothing to
        // assign.
        if (location >= 0)
            device->SetUniformInt(location, unit);
    }
    // Locations are kept per slot because the two slots may hold different programs, each with its
    // own numbering.
    for (MaterialParam& param : material->params)
        param.locations[slot] = deviceProgram->GetUniformLocation(param.name.CStr());
    for (MaterialTimer& timer : material->timers)
        timer.locations[slot] = deviceProgram->GetUniformLocation(timer.name.CStr());
    material->projLocations[slot] = deviceProgram->GetUniformLocation("proj");
    material->programs[slot] = deviceProgram;
}

// Only looks the name up and starts no load. The result is also null for an entry whose device
// texture does not exist yet.
RenderTexture* MaterialCache::GetTextureHandle(const String& name)
{
    MatTexture* texture = textures.Find(name);
    return texture ? texture->deviceTexture.Get() : nullptr;
}

void MaterialCache::SetRenderTexture(const String& name, RenderTexture* texture)
{
    if (!texture) {
        renderTextures.Remove(name);
        return;
    }
    // The map holds a counted reference, so the texture lives until its name is replaced or
    // removed.
    renderTextures.ValueAt(renderTextures.FindOrAdd(name)) = texture;
}

RenderTexture* MaterialCache::FindRenderTexture(const String& name) const
{
    const RefPtr<RenderTexture>* found = renderTextures.FindValue(name);
    return found ? found->Get() : nullptr;
}

void MaterialCache::SetClipPlanes(const float planes[2][4])
{
    for (int32_t plane = 0; plane < 2; plane++)
        for (int32_t i = 0; i < 4; i++)
            clipPlanes[plane][i] = planes[plane][i];
    // Read and cleared by the next Apply that uses this cache.
    clipPlanesChanged = true;
}

// Changes only the four-float value, not the array values. No change flag is needed, because
// SetParam reads the global afresh at each draw.
bool MaterialCache::SetGlobal(const String& name, const float value[4])
{
    MaterialGlobal* global = globals.FindValue(name);
    if (!global)
        return false;
    for (int32_t i = 0; i < 4; i++)
        global->value[i] = value[i];
    return true;
}

void MaterialCache::Clear()
{
    materials.Clear();
    textures.Clear();
    shaders.Clear();
    globals.Clear();
    loadedFiles.Clear();
    // These two arrays hold plain pointers to the materials and textures dropped above, so they
    // must be emptied in the same call. Registered render textures, clip planes, the clock and the
    // global defines are not touched by Clear.
    animatedMaterials.Clear();
    animatedTextures.Clear();
    changed = false;
}

} // namespace Engine
