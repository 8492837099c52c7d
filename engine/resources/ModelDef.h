// ModelDef: one "model" block of a ".mdef" file. A definition names the
// model file to load, sets a few drawing values, describes a billboard
// instead of a model file, or carries the settings the editor's model
// import uses to build the model file. Definitions are shared by reference
// count; the model cache owns them by name and creates their model on
// first use.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Geom/Vector.h"
#include "engine/resources/ModelFile.h"

#include <cstdint>

namespace Engine {

// The "vertex_lit" word of an import "material" block.
constexpr int32_t kModelVertexLit = 0x100000;

struct ModelAnimDef {
    String name;
    int32_t firstFrame = -1;
    int32_t lastFrame = -1;
    float fps = 30;
    bool loop = false;
};

// Read by the editor's model import only.
struct ModelImportDef {
    String source;
    float scale = 1;
    int32_t animKeyframeOffset = 0;
    float rotate[3] = { 0, 0, 0 };
    float lightmapScale = 1;
    bool lightmapStatic = false;
    bool transparent = false;
    HashMap<String, String> remap;           // source material name to the name used in the model
    HashMap<String, uint64_t> materialFlags; // surface flag bits per material
    HashMap<String, int32_t> vertexLit;      // kModelVertexLit or 0 per material
    Array<ModelAnimDef> anims;
};

struct ModelBillboardDef {
    String material;
    int32_t type = 0;
    float width = 0;
    float height = 0;
    Geom::Vec2 pivot = { 0.5f, 0.5f };
    Geom::Vec2 uv0 = { 0, 0 };
    Geom::Vec2 uv1 = { 1, 1 };
};

struct ModelDef : SharedRef<ModelDef> {
    RefPtr<ModelFile> model;
    float verticalOffset = 0;
    float colorScale = 1;
    String modelPath;       // "models/" + the name given
    float groundShadow[2] = { 0, 0 };
    ModelImportDef import;
    ModelBillboardDef billboard;
    String name;
    int32_t column = 0;     // of the name token
    int32_t line = 0;
    String file;
};

} // namespace Engine
