// SkeletonTransform: one pose of a skinned model, a rotation and a
// translation with uniform scale per bone, plus the bounds of the posed
// model. After ModelFile::Evaluate each entry is the bone's transform
// relative to its parent (a local pose); after ModelFile::EvaluateModel it is
// the bone's skinning transform (posed model space composed with the inverse
// bind), which the vertex shader applies. A transform (q, t, s) maps p to
// t + s * rotate(q, p). Up to 80 bones live inline, so ordinary skeletons are
// sampled and blended without allocating. Poses are plain values owned by
// their users.
#pragma once

#include "Core/Containers/Array.h"
#include "Geom/Box.h"
#include "Geom/Matrix.h"
#include "Geom/Quat.h"
#include "Geom/Vector.h"

#include <cstdint>

namespace Engine {

class ModelFile;
struct ModelBoneBox;

struct SkeletonTransform {
    Geom::Box3 box;
    StackArray<Geom::Quat, 80> rotations;
    StackArray<Geom::Vec4, 80> translationScale;  // translation, scale in w

    // Moves this pose towards other by f (normalised linear interpolation of
    // the rotations along the shorter arc); f = 0 changes nothing.
    void Blend(const SkeletonTransform& other, float f);
    // The box around the posed bone boxes; the pose holds skinning transforms.
    void ComputeBox(const ModelFile& model);
    // The bone's stored box posed and moved by the model transform; false
    // when the bone has no box.
    bool GetBoneBox(const ModelFile& model, int32_t bone, ModelBoneBox& out) const;
    // Rotation matrix with each row times the scale, translation in row 3.
    void GetBoneMatrix(int32_t bone, Geom::Mat4& out) const;
    // The same with the scale held at 1e-6 or more.
    void GetBoneMatrixSafe(int32_t bone, Geom::Mat4& out) const;
    // Rotation, translation and the x axis scale of the matrix.
    void SetBoneMatrix(int32_t bone, const Geom::Mat4& m);
};

// The Hamilton product a * b (b applied first).
Geom::Quat QuatMultiply(const Geom::Quat& a, const Geom::Quat& b);

} // namespace Engine
