// Skeleton evaluation: sampling an animation into a local pose, blending
// poses, composing the hierarchy into skinning transforms, posed boxes and
// the bone boxes the import stores.
#include "Core/Diag/Profile.h"
#include "Geom/Covariance.h"
#include "Geom/OrientedBox.h"
#include "engine/resources/ModelFile.h"
#include "engine/resources/SkeletonTransform.h"

#include <cmath>

namespace Engine {

// Samples keyframed animations into a rotation and a translation with uniform scale per bone, then
// turns that local pose into skinning transforms in the same arrays. Evaluate fills the pose and
// EvaluateModel follows exactly once, because it overwrites its own input. The box and matrix
// helpers work on whatever transforms the pose currently holds. Quaternion products put the parent
// on the left, so the right-hand rotation applies first.
Geom::Quat QuatMultiply(const Geom::Quat& a, const Geom::Quat& b)
{
    return { a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
             a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z };
}

// Writes every bone, so a bone without a key in a frame keeps its bind transform instead of a
// value from an earlier use of the pose.
static void FillBindPose(const ModelFile& model, SkeletonTransform& pose)
{
    pose.rotations.Resize(model.bones.count);
    pose.translationScale.Resize(model.bones.count);
    for (int32_t i = 0; i < model.bones.count; i++) {
        const ModelBone& bone = model.bones[i];
        pose.rotations[i] = bone.rotation;
        pose.translationScale[i] = { bone.translation.x, bone.translation.y, bone.translation.z, bone.scale };
    }
}

static void ApplyKeys(const ModelFile& model, const ModelFrame& frame, SkeletonTransform& pose)
{
    for (int32_t k = frame.firstKey; k < frame.firstKey + frame.keyCount; k++) {
        const ModelAnimKey& key = model.keys[k];
        int32_t bone = int32_t(key.packed & kModelKeyBoneMask);
        // Keys are applied only to bones the pose has room for.
        if (bone >= pose.rotations.count)
            continue;
        pose.rotations[bone].Unpack64(key.packed);
        Geom::Vec4& ts = pose.translationScale[bone];
        // Lanes follow the order of translationScale: x, y, z, scale. With offset -1 and scale
        // 0.001, a stored 1500 becomes 0.5.
        for (int32_t lane = 0; lane < 4; lane++)
            ts[lane] = model.keyOffset[lane] + model.keyScale[lane] * float(key.lanes[lane]);
    }
}

// The frame a at or before T (clamped to the first), by bisection.
static int32_t FindFrame(const ModelFile& model, const ModelAnim& anim, double T)
{
    // Needs at least one frame and ascending times. For times 0, 0.5, 1.0 and T = 0.7 the search
    // stops at 1.0, the first time not below T, and steps back to 0.5; T = 0.5 hits its frame
    // exactly and stays. A T past the end gives the last frame.
    int32_t first = anim.firstFrame;
    int32_t last = anim.firstFrame + anim.frameCount - 1;
    int32_t lo = first, hi = last + 1;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (double(model.frames[mid].time) < T)
            lo = mid + 1;
        else
            hi = mid;
    }
    int32_t found = lo > last ? last : lo;
    if (T < double(model.frames[found].time))
        found--;
    return found < first ? first : found;
}

bool ModelFile::Evaluate(SkeletonTransform& pose, double time, Name animation) const
{
    ProfileScope scope(3, "ModelFile::Evaluate");
    pose.box = Geom::Box3();
    const ModelAnim* anim = FindAnim(animation);
    if (!anim) {
        FillBindPose(*this, pose);
        pose.ComputeBox(*this);
        return false;
    }
    // Only the box has been reset by now; the bone transforms keep what they held.
    if (anim->frameCount <= 0)
        return false;
    double t = time;
    double duration = anim->duration;
    bool loop = (anim->flags & kModelAnimLoop) != 0;
    if (loop && duration == 0) {
        // fmod by 0 would make the time, and so the pose and box, NaN.
        t = 0;
    } else if (loop && (t < 0 || t >= duration)) {
        // fmod keeps the sign of its first argument: with duration 1, a time of -0.25 stays -0.25
        // and needs the added duration to become 0.75.
        t = std::fmod(t, duration);
        if (t < 0)
            t += duration;
    }
    double T = double(anim->start) + t;
    int32_t a = FindFrame(*this, *anim, T);
    int32_t last = anim->firstFrame + anim->frameCount - 1;
    int32_t b = a + 1;
    // Past the last frame a loop blends back towards its first frame; any other animation holds
    // the last one.
    if (b > last)
        b = loop ? anim->firstFrame : last;

    double ta = frames[a].time, tb = frames[b].time;
    // The pair wraps round the loop, so the first frame is moved one duration later. With start 0,
    // duration 1, the last frame at 0.9 and T = 0.95, the end time becomes 1.0 and the factor 0.5.
    if (ta > tb)
        tb += duration;
    // Equal times occur when both indices name the same frame; a factor of 0 avoids dividing by
    // zero.
    float f = tb == ta ? 0.0f : float((T - ta) / (tb - ta));

    SkeletonTransform other;
    FillBindPose(*this, pose);
    // Both poses start from the bind pose, so a bone keyed in only one of the two frames blends
    // with its bind transform.
    FillBindPose(*this, other);
    // The box is the union of the two frames' stored bounds. Blend leaves it alone, so it has to
    // be merged here.
    pose.box = frames[a].bounds;
    pose.box.Add(frames[b].bounds);
    ApplyKeys(*this, frames[a], pose);
    ApplyKeys(*this, frames[b], other);
    pose.Blend(other, f);
    return true;
}

void SkeletonTransform::Blend(const SkeletonTransform& other, float f)
{
    if (f == 0)
        return;
    // Poses of different length blend over the shared bones; the rest of this pose stays as it is.
    int32_t n = rotations.count < other.rotations.count ? rotations.count : other.rotations.count;
    for (int32_t i = 0; i < n; i++) {
        rotations[i].Nlerp(other.rotations[i], f);
        translationScale[i] = translationScale[i] + (other.translationScale[i] - translationScale[i]) * f;
    }
}

void ModelFile::EvaluateModel(SkeletonTransform& pose) const
{
    ProfileScope scope(3, "ModelFile::EvaluateModel");
    int32_t n = pose.rotations.count;
    if (n == 0)
        return;
    if (n > bones.count)
        n = bones.count;
    // The hierarchy is composed in copies and the inverse binds are applied in a second loop.
    // Applying them earlier would carry a parent's inverse bind into its children.
    StackArray<Geom::Quat, 80> R;
    StackArray<Geom::Vec4, 80> M;
    R.Assign(pose.rotations);
    M.Assign(pose.translationScale);
    for (int32_t i = 0; i < n; i++) {
        int32_t p = bones[i].parent;
        // Roots are already in model space. For the others the parent was finished earlier in this
        // same loop.
        if (p < 0 || p >= i)
            continue;
        // The parent's scale also stretches the child's offset: an unrotated parent at (1, 0, 0)
        // with scale 2 and a child at (0, 3, 0) give (1, 6, 0).
        Geom::Vec3 moved = M[p].XYZ() + R[p].Rotate(M[i].XYZ()) * M[p].w;
        R[i] = QuatMultiply(R[p], R[i]);
        M[i] = { moved.x, moved.y, moved.z, M[p].w * M[i].w };
    }
    for (int32_t i = 0; i < n; i++) {
        const ModelBoneBind& bind = boneBinds[i];
        // The inverse bind acts first, taking a vertex from model to bone space, then the posed
        // bone brings it back. An unrotated bone of scale 1 left at its bind position (0, 0, 5)
        // gives 5 - 5 = 0, so its vertices do not move.
        Geom::Vec3 t = M[i].XYZ() + R[i].Rotate(bind.translation) * M[i].w;
        pose.rotations[i] = QuatMultiply(R[i], bind.rotation);
        pose.translationScale[i] = { t.x, t.y, t.z, M[i].w * bind.scale };
    }
}

// Returns false and leaves the output untouched for an index out of range or a bone without a box.
// The stored box is in bind-pose model space, and the result also includes the model's own
// transform.
bool SkeletonTransform::GetBoneBox(const ModelFile& model, int32_t bone, ModelBoneBox& out) const
{
    if (bone < 0 || bone >= model.bones.count || bone >= rotations.count)
        return false;
    const ModelBoneBox& stored = model.bones[bone].box;
    if (stored.halfExtents.LengthSquared() == 0)
        return false;
    const Geom::Quat& q = rotations[bone];
    const Geom::Vec4& ts = translationScale[bone];
    Geom::OrientedBox box;
    for (int32_t k = 0; k < 3; k++)
        box.axes[k] = q.Rotate(stored.axes[k]);
    box.centre = ts.XYZ() + q.Rotate(stored.centre) * ts.w;
    box.extents = stored.halfExtents * ts.w;
    box.Transform(model.transform);
    out.centre = box.centre;
    out.halfExtents = box.extents;
    for (int32_t k = 0; k < 3; k++)
        out.axes[k] = box.axes[k];
    return true;
}

void SkeletonTransform::ComputeBox(const ModelFile& model)
{
    ProfileScope scope(3, "SkeletonTransform::ComputeBox");
    box = Geom::Box3();
    ModelBoneBox posed;
    // Bones without a box add nothing; if none has one, the box stays in its default state.
    for (int32_t i = 0; i < rotations.count; i++) {
        if (!GetBoneBox(model, i, posed))
            continue;
        Geom::OrientedBox oriented;
        oriented.centre = posed.centre;
        oriented.extents = posed.halfExtents;
        for (int32_t k = 0; k < 3; k++)
            oriented.axes[k] = posed.axes[k];
        box.Add(oriented.Bounds());
    }
}

// The scale is passed apart from ts.w so that the safe variant can replace it.
static void BoneMatrix(const Geom::Quat& q, const Geom::Vec4& ts, float scale, Geom::Mat4& out)
{
    out = Geom::Mat4::FromMat3(q.ToMat3().Scaled(scale));
    out.SetTranslation(ts.XYZ());
}

void SkeletonTransform::GetBoneMatrix(int32_t bone, Geom::Mat4& out) const
{
    BoneMatrix(rotations[bone], translationScale[bone], translationScale[bone].w, out);
}

void SkeletonTransform::GetBoneMatrixSafe(int32_t bone, Geom::Mat4& out) const
{
    float s = translationScale[bone].w;
    // Zero, negative and NaN scales all fail the comparison and become 1e-6, so the matrix does
    // not collapse to zero scale.
    BoneMatrix(rotations[bone], translationScale[bone], s >= 1e-6f ? s : 1e-6f, out);
}

void SkeletonTransform::SetBoneMatrix(int32_t bone, const Geom::Mat4& m)
{
    Geom::Vec3 translation, scale;
    m.Decompose(rotations[bone], translation, scale);
    // A pose holds a single scale, so only the x scale survives: a matrix scaled by (1, 2, 3) is
    // stored with 1.
    translationScale[bone] = { translation.x, translation.y, translation.z, scale.x };
}

// Applies to skinned models only, since statically lit ones keep a second uv in the weight and
// bone bytes. A bone that influences no vertex keeps zero extents, which marks it as having no
// box.
void ModelFile::ComputeBoneBox(int32_t bone)
{
    ModelBoneBox& out = bones[bone].box;
    out = {};
    Array<Geom::WeightedPoint> points;
    for (const ModelVertex& v : vertices)
        for (int32_t k = 0; k < 4; k++)
            if (v.weights[k] != 0 && v.bones[k] == bone)
                points.Add({ v.position, float(v.weights[k]) / 255.0f });
    if (points.count == 0)
        return;
    Geom::Vec3 mean = { 0, 0, 0 };
    for (const Geom::WeightedPoint& p : points)
        mean += p.p;
    // A plain average of the positions; the weights enter only through the covariance.
    mean = mean * (1.0f / float(points.count));

    Geom::Vec3 axes[3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    // A single point has no spread to take directions from, so it keeps the coordinate axes and
    // ends with zero extents.
    if (points.count > 1) {
        Geom::Mat3 covariance = Geom::WeightedCovariance3(points.data, points.count);
        Geom::Vec3 values = covariance.SymmetricEigenvalues();
        const float eigenvalues[3] = { values.x, values.y, values.z };
        covariance.SymmetricEigenvectors(eigenvalues, axes);
    }
    Geom::Vec3 lo = { 1e37f, 1e37f, 1e37f }, hi = { -1e37f, -1e37f, -1e37f };
    for (const Geom::WeightedPoint& p : points)
        for (int32_t k = 0; k < 3; k++) {
            // Distances are measured from the mean along each axis, so the range need not be
            // centred on 0. A range of -1 to 3 moves the centre by 1 along that axis and gives a
            // half extent of 2.
            float d = Geom::Dot(p.p - mean, axes[k]);
            lo[k] = d < lo[k] ? d : lo[k];
            hi[k] = d > hi[k] ? d : hi[k];
        }
    out.centre = mean;
    for (int32_t k = 0; k < 3; k++) {
        out.centre += axes[k] * ((lo[k] + hi[k]) * 0.5f);
        out.halfExtents[k] = (hi[k] - lo[k]) * 0.5f;
        out.axes[k] = axes[k];
    }
}

} // namespace Engine
