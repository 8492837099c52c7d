// Engine models from imported FBX scenes. BuildModelFromFbx turns a loaded
// FbxDocument into a ModelFile ready for ModelFile::Save: welded and packed
// vertices, submeshes by material in vertex cache order, the bone hierarchy
// with rest poses and bone boxes, keyframes with quantised bone keys, bounds
// and the name and material tables.
//
// Positions stay in the document's axes; the axis conversion and the import
// rotation go into the model's `transform`. The model import calls it on a
// freshly constructed model, then applies its definition (flags, material
// renames, clips) and writes the model. Runs on the caller's thread and takes
// no locks; the document must stay loaded for the call.
#pragma once

class FbxDocument;

namespace Engine {
class ModelFile;
}

// Most bones a model may have: bone keys store the bone in 14 bits.
constexpr int kMaxModelBones = 16384;

// Fills the model from the document; the document only gains the virtual
// child bones and unique names of FbxDocument::SplitAndRenameBones. False
// only for more than kMaxModelBones bones ("too many bones => import
// failed"); the model then holds what was built up to that point and must
// not be written.
bool BuildModelFromFbx(Engine::ModelFile& model, FbxDocument& document);
