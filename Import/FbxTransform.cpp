// Local transforms of FBX mesh models and bones: the "P" records under a
// model and the chain that composes them, in the row-vector convention
// (a point is scaled about the scaling pivot, offset, rotated about the
// rotation pivot inside the pre- and post-rotation, offset and translated).
#include "Import/FbxDocument.h"

#include "Geom/Quat.h"

namespace {

// X, then Y, then Z.
Geom::Mat4 EulerMatrix(const Geom::Vec3& degrees)
{
    // Angles are in degrees and each factor turns about one world axis, so the order of the
    // product below decides the result. Swapping two factors changes any rotation that uses more
    // than one axis.
    Geom::Mat4 x = Geom::Mat4::FromMat3(Geom::Quat::FromAxisAngle(degrees.x, {1, 0, 0}).ToMat3());
    Geom::Mat4 y = Geom::Mat4::FromMat3(Geom::Quat::FromAxisAngle(degrees.y, {0, 1, 0}).ToMat3());
    Geom::Mat4 z = Geom::Mat4::FromMat3(Geom::Quat::FromAxisAngle(degrees.z, {0, 0, 1}).ToMat3());
    return Geom::Mat4::Multiply(Geom::Mat4::Multiply(x, y), z);
}

Geom::Mat4 Translation(const Geom::Vec3& t)
{
    Geom::Mat4 m = Geom::Mat4::Identity;
    m.SetTranslation(t);
    return m;
}

} // namespace

void FbxObject::ReadTransform()
{
    // Ties a property name to the member it fills and to the value that member takes when the
    // record is missing or too short.
    struct Row {
        StringView name;
        Geom::Vec3 FbxObject::*field;
        Geom::Vec3 start;
    };
    // Scaling starts at one where the other rows start at zero. A zero there would collapse a
    // model that has no scaling record to a point.
    const Row rows[] = {
        {FbxName("Lcl Translation"), &FbxObject::translation, {0, 0, 0}},
        {FbxName("Lcl Rotation"), &FbxObject::rotation, {0, 0, 0}},
        {FbxName("Lcl Scaling"), &FbxObject::scaling, {1, 1, 1}},
        {FbxName("PreRotation"), &FbxObject::preRotation, {0, 0, 0}},
        {FbxName("PostRotation"), &FbxObject::postRotation, {0, 0, 0}},
        {FbxName("RotationOffset"), &FbxObject::rotationOffset, {0, 0, 0}},
        {FbxName("RotationPivot"), &FbxObject::rotationPivot, {0, 0, 0}},
        {FbxName("ScalingOffset"), &FbxObject::scalingOffset, {0, 0, 0}},
        {FbxName("ScalingPivot"), &FbxObject::scalingPivot, {0, 0, 0}},
    };
    for (const Row& row : rows) {
        FbxNode* r = node->FindProperty(row.name, true);
        // The three components sit at properties 4, 5 and 6, so a record needs at least seven
        // properties.
        if (r && r->properties.Count() > 6)
            this->*row.field = {r->properties[4].GetFloat(0), r->properties[5].GetFloat(0),
                                r->properties[6].GetFloat(0)};
        else
            this->*row.field = row.start;
    }
}

// The caller passes translation, rotation and scaling, which may differ from the stored ones.
// Pivots, offsets and pre- and post-rotation come from the object.
void FbxObject::ComputeLocalMatrix(Geom::Mat4& out, const Geom::Vec3& t, const Geom::Vec3& r,
                                   const Geom::Vec3& s) const
{
    Geom::Mat4 rp = Translation(rotationPivot);
    Geom::Mat4 sp = Translation(scalingPivot);
    Geom::Mat4 scale = Geom::Mat4::Identity;
    scale[0].x = s.x;
    scale[1].y = s.y;
    scale[2].z = s.z;
    // Listed in the order they act on a point. With the scaling pivot at x = 1 and a scale of 2, a
    // point at x = 1 moves to 0, stays 0 and returns to 1, so the pivot is fixed. The
    // post-rotation enters inverted, and for a pure rotation the transpose is the inverse.
    const Geom::Mat4 chain[] = {
        sp.Inverse(),
        scale,
        sp,
        Translation(scalingOffset),
        rp.Inverse(),
        EulerMatrix(postRotation).Transposed(),
        EulerMatrix(r),
        EulerMatrix(preRotation),
        rp,
        Translation(rotationOffset),
        Translation(t),
    };
    out = Geom::Mat4::Identity;
    for (const Geom::Mat4& m : chain)
        out.MultiplyInPlace(m);
}

void FbxLimbNode::ComputeLocalMatrix(Geom::Mat4& out, const Geom::Vec3& t, const Geom::Vec3& r,
                                     const Geom::Vec3& s) const
{
    // Only translation and scaling take the bone scale: with boneScale 2 a translation of (1, 0,
    // 0) becomes (2, 0, 0), while rotation, pivots and offsets pass through unchanged.
    FbxObject::ComputeLocalMatrix(out, t * boneScale, r, s * boneScale);
}
