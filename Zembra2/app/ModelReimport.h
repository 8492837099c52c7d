// What the editor's model reimport does to a model built from an FBX file
// before it writes it: the definition's colour scale, material renames and
// surface flags, its animation clips and the model flags (with the lightmap
// coordinates of a statically lit model). EditorApp::ImportModel loads the
// FBX, builds the model, calls ApplyModelDefinition and writes the file.
// Main thread; no state of its own.
#pragma once

#include <cstdint>

namespace Engine {
class ModelFile;
struct ModelDef;
struct ModelImportDef;
}

// Model flag bits the definition sets.
enum : uint32_t {
    kModelLightmapStatic = 0x1,
    kModelTransparent = 0x2,
};

// Steps 6 to 9 of a reimport, in that order.
void ApplyModelDefinition(Engine::ModelFile& model, const Engine::ModelDef& definition);

// Appends one animation per "anim" entry over the model's keyframes, its
// name appended to the name table. A clip whose keys leave the keyframes is
// cut back to them and logged ("error: bad key start ...", "error: bad key
// end ..."); the import goes on.
void AppendModelAnims(Engine::ModelFile& model, const Engine::ModelImportDef& import);
