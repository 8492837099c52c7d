// Actor placement: world transforms of random actors and parent chains in
// both angle modes against scipy's Rotation, inverses, angle conversions,
// the transform hash and the orientation getters and setters.
#include "engine/classes/EngineClasses.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engine/classes/EngineClassesFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

using namespace Engine;
using Geom::Vec3;

namespace {

using ActorTransformTest = EngineClassesFixture;

// The oracle rebuilds every world matrix from the placements: the rotation
// (yaw about z, then pitch about the turned left axis raising forward
// toward +z, then roll about the turned forward axis, or the quaternion with
// w completed) as scipy's intrinsic Z-Y-X rotation, scaled, with the origin
// as row 3 and the parent's matrix applied after. Rows of our matrices are
// the images of the axes, so they are scipy's matrix transposed.
const char* kTransformOracle = R"(
import sys
import numpy as np
from scipy.spatial.transform import Rotation
lines = open(sys.argv[1]).read().split('\n')
world = {}
def rotation(quat, a):
    if not any(a):
        return np.identity(3)
    if quat:
        w = 1.0 - a[0]*a[0] - a[1]*a[1] - a[2]*a[2]
        return Rotation.from_quat([a[0], a[1], a[2], np.sqrt(w) if w > 0 else 0.0]).as_matrix().T
    return Rotation.from_euler('ZYX', [a[0], -a[1], a[2]], degrees=True).as_matrix().T
out = []
for line in lines:
    if not line.strip():
        continue
    v = line.split()
    i, parent, quat = int(v[0]), int(v[1]), int(v[2])
    o = [float.fromhex(x) for x in v[3:6]]
    s = float.fromhex(v[6])
    a = [float.fromhex(x) for x in v[7:10]]
    m = np.identity(4)
    m[:3, :3] = rotation(quat, a) * s
    m[3, :3] = o
    if parent >= 0:
        m = m @ world[parent]
    world[i] = m
    inv = np.linalg.inv(m) if s != 0 else m
    # The stored quaternion of the yaw-pitch-roll rotation, w >= 0.
    q = Rotation.from_matrix(rotation(0, a).T).as_quat() if not quat else np.zeros(4)
    if q[3] < 0:
        q = -q
    out.append(' '.join('%.9g' % x for x in list(m.flatten()) + list(inv.flatten()) + list(q[:3])))
print('\n'.join(out))
)";

struct Placed {
    ObjectPtr<Actor> actor;
    int32_t parent;
};

// Relative to the size of the value, and in the translation row to the
// size of the world position (a translation is a sum of such terms).
void ExpectMatrixNear(const Geom::Mat4& m, const std::vector<double>& want, size_t first, double tolerance,
                      const char* what, size_t index)
{
    double reach = 1.0;
    for (int c = 0; c < 3; c++)
        reach = std::max(reach, std::fabs(want[size_t(12 + c)]));
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            double w = want[first + size_t(r * 4 + c)];
            double size = std::max(std::fabs(w), r == 3 ? reach : 1.0);
            EXPECT_NEAR(m[r][c], w, tolerance * size)
                << what << " of actor " << index << " at " << r << "," << c;
        }
}

} // namespace

TEST_F(ActorTransformTest, WorldMatricesAndInversesMatchScipyOverParentChains)
{
    std::mt19937 random(93);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<Placed> placed;
    std::ostringstream input;
    for (int32_t i = 0; i < 240; i++) {
        ObjectPtr<Actor> actor = CreateEngineObject<Actor>();
        ASSERT_TRUE(actor);
        // A third are roots; the others hang below an earlier actor, so the
        // chains reach several levels.
        int32_t parent = i % 3 == 0 ? -1 : int32_t(random() % uint32_t(i));
        bool quaternion = random() & 1;
        if (quaternion)
            actor->flags |= Actor::kFlagQuaternionAngles;
        actor->origin = { unit(random) * 50, unit(random) * 50, unit(random) * 50 };
        actor->scale = 0.5f + std::fabs(unit(random));
        if (quaternion) {
            // Stored without w, a quaternion near w = 0 loses the digits
            // of w in the completion; keep w well above float rounding.
            Geom::Quat q;
            do {
                q = { unit(random), unit(random), unit(random), unit(random) };
                q.Normalize();
                if (q.w < 0)
                    q = { -q.x, -q.y, -q.z, -q.w };
            } while (q.w < 0.2f);
            actor->angles = { q.x, q.y, q.z };
        } else {
            // Pitch stays clear of straight up, where yaw and roll merge.
            actor->angles = { unit(random) * 180, unit(random) * 80, unit(random) * 180 };
        }
        // Zero angles (identity) and zero pitch or roll (skipped) in a few.
        if (i % 17 == 5)
            actor->angles = { 0, 0, 0 };
        if (!quaternion && i % 11 == 3)
            actor->angles.y = 0;
        if (parent >= 0)
            placed[size_t(parent)].actor->AddChild(actor.Get());
        placed.push_back({ actor, parent });
        input << i << ' ' << parent << ' ' << int(quaternion);
        for (float v : { actor->origin.x, actor->origin.y, actor->origin.z, actor->scale, actor->angles.x,
                         actor->angles.y, actor->angles.z })
            input << ' ' << std::hexfloat << double(v);
        input << '\n';
    }
    // The roots update their subtrees, parent first.
    for (Placed& p : placed)
        if (p.parent < 0)
            p.actor->UpdateRenderTransform();

    std::istringstream output(RunPython(kTransformOracle, input.str()));
    std::string line;
    size_t index = 0;
    while (std::getline(output, line)) {
        if (line.empty())
            continue;
        ASSERT_LT(index, placed.size());
        std::istringstream values(line);
        std::vector<double> want;
        double v;
        while (values >> v)
            want.push_back(v);
        ASSERT_EQ(want.size(), 35u);
        Actor& actor = *placed[index].actor.Get();
        ExpectMatrixNear(*actor.localToWorld, want, 0, 1e-5, "localToWorld", index);
        ExpectMatrixNear(*actor.worldToLocal, want, 16, 1e-5, "worldToLocal", index);
        if (!(actor.flags & Actor::kFlagQuaternionAngles)) {
            // Yaw-pitch-roll given to a quaternion actor: scipy's quaternion
            // with w >= 0, and back to a rotation equal to the original.
            ObjectPtr<Actor> other = CreateEngineObject<Actor>();
            other->flags |= Actor::kFlagQuaternionAngles;
            Vec3 q = other->ConvertAngles(actor.angles, false);
            if (actor.angles.x != 0 || actor.angles.y != 0 || actor.angles.z != 0) {
                for (int k = 0; k < 3; k++)
                    EXPECT_NEAR(q[k], want[32 + size_t(k)], 1e-5) << "quaternion of actor " << index;
            }
            Vec3 back = actor.ConvertAngles(q, true);
            Geom::Mat3 a = Geom::Mat3::FromYawPitchRoll(actor.angles.x, actor.angles.y, actor.angles.z);
            Geom::Mat3 b = Geom::Mat3::FromYawPitchRoll(back.x, back.y, back.z);
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 3; c++)
                    EXPECT_NEAR(a[r][c], b[r][c], 1e-5) << "round trip of actor " << index;
        }
        // The conversions use the matrices as they stand.
        Vec3 p = { 1.5f, -2.0f, 0.25f };
        Vec3 there = actor.LocalToWorld(p);
        Vec3 back = actor.WorldToLocal(there);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(back[k], p[k], 1e-3) << "point of actor " << index;
        Vec3 d = actor.WorldToLocalVector(actor.LocalToWorldVector(p));
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(d[k], p[k], 1e-4) << "vector of actor " << index;
        index++;
    }
    EXPECT_EQ(index, placed.size());
}

TEST_F(ActorTransformTest, HashSkipsAnUnchangedActorButNotItsChildren)
{
    ObjectPtr<Actor> parent = CreateEngineObject<Actor>();
    ObjectPtr<Actor> child = CreateEngineObject<Actor>();
    parent->AddChild(child.Get());
    parent->origin = { 10, 0, 0 };
    child->origin = { 0, 1, 0 };
    parent->UpdateRenderTransform();
    EXPECT_NE(parent->renderTransformHash, 0u);
    EXPECT_EQ(parent->renderTransformHash, parent->ComputeRenderTransformHash());
    EXPECT_EQ(child->localToWorld->GetTranslation().x, 10.0f);
    EXPECT_EQ(child->localToWorld->GetTranslation().y, 1.0f);

    // Unchanged: the parent's matrix is not recomputed (the marker stays),
    // yet the moved child is.
    (*parent->localToWorld)[0][1] = 42.0f;
    child->origin = { 0, 2, 0 };
    parent->UpdateRenderTransform();
    EXPECT_EQ((*parent->localToWorld)[0][1], 42.0f);
    EXPECT_EQ(child->localToWorld->GetTranslation().y, 2.0f);

    // Clearing the hash forces the full update.
    parent->ClearRenderTransformHash();
    parent->UpdateRenderTransform();
    EXPECT_EQ((*parent->localToWorld)[0][1], 0.0f);

    // The box is part of the hash.
    uint32_t before = parent->renderTransformHash;
    parent->renderInfo->localBox.AddPoint({ 1, 1, 1 });
    EXPECT_NE(parent->ComputeRenderTransformHash(), before);
}

// A placement and box whose hash comes out as 0 (found by inverting the
// hash's last block for this placement): 0 means "no stored hash", so such an
// actor recomputes its transform on every call instead of skipping.
TEST_F(ActorTransformTest, AHashOfZeroRecomputesEveryTime)
{
    ObjectPtr<Actor> actor = CreateEngineObject<Actor>();
    actor->origin = { 1, 2, 3 };
    actor->renderInfo->localBox.minv = { -1, -1, -1 };
    actor->renderInfo->localBox.maxv = { 1, 28, 234.73312377929688f };
    ASSERT_EQ(actor->ComputeRenderTransformHash(), 0u);
    for (int pass = 0; pass < 2; pass++) {
        (*actor->localToWorld)[0][1] = 42.0f;
        actor->UpdateRenderTransform();
        EXPECT_EQ(actor->renderTransformHash, 0u) << pass;
        EXPECT_EQ((*actor->localToWorld)[0][1], 0.0f) << "recomputed on pass " << pass;
        EXPECT_EQ(actor->localToWorld->GetTranslation().z, 3.0f) << pass;
    }
}

TEST_F(ActorTransformTest, ZeroScaleCopiesTheMatrix)
{
    ObjectPtr<Actor> actor = CreateEngineObject<Actor>();
    actor->origin = { 3, 4, 5 };
    actor->angles = { 30, 10, 0 };
    actor->scale = 0;
    actor->UpdateRenderTransform();
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            EXPECT_TRUE(std::isfinite((*actor->worldToLocal)[r][c]));
            EXPECT_EQ((*actor->worldToLocal)[r][c], (*actor->localToWorld)[r][c]);
        }
}

TEST_F(ActorTransformTest, OrientationGettersAndSetters)
{
    ObjectPtr<Actor> actor = CreateEngineObject<Actor>();
    // Pitched 45 degrees: the flat forward vector is horizontal and unit,
    // the full one rises.
    actor->angles = { 30, 45, 20 };
    Vec3 flat = actor->GetForwardVector(true);
    EXPECT_NEAR(flat.z, 0.0f, 1e-6);
    EXPECT_NEAR(flat.x, std::cos(30 * M_PI / 180), 1e-6);
    EXPECT_NEAR(flat.y, std::sin(30 * M_PI / 180), 1e-6);
    EXPECT_NEAR(actor->GetForwardVector(false).z, std::sin(45 * M_PI / 180), 1e-6);
    // Roll never reaches the direction getters in this mode.
    EXPECT_NEAR(actor->GetLeftVector(false).z, 0.0f, 1e-6);
    EXPECT_NEAR(actor->GetUpVector(true).z, 1.0f, 1e-6);

    // Quaternion mode: the full rotation, flat ignored.
    ObjectPtr<Actor> q = CreateEngineObject<Actor>();
    q->flags |= Actor::kFlagQuaternionAngles;
    q->SetLocalOrientationMat3(Geom::Mat3::FromYawPitchRoll(30, 45, 20));
    Geom::Mat3 want = Geom::Mat3::FromYawPitchRoll(30, 45, 20);
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(q->GetForwardVector(true)[k], want[0][k], 1e-6);
        EXPECT_NEAR(q->GetUpVector(false)[k], want[2][k], 1e-6);
    }
    Geom::Quat back = q->GetLocalOrientationQuat();
    EXPECT_GE(back.w, 0.0f);

    // (0, 0, 0, -1) is the identity and is stored as (0, 0, 0); a negative
    // w is stored negated, and the setter normalises.
    q->SetLocalOrientationQuat({ 0, 0, 0, -1 });
    EXPECT_EQ(q->angles.x, 0.0f);
    EXPECT_EQ(q->angles.y, 0.0f);
    EXPECT_EQ(q->angles.z, 0.0f);
    q->SetLocalOrientationQuat({ 0, 0, 2, -2 });
    EXPECT_NEAR(q->angles.z, -std::sqrt(0.5f), 1e-6);
    // Setters leave the matrices alone.
    EXPECT_EQ((*q->localToWorld)[0][0], 1.0f);

    // The yaw-pitch-roll actor stores angles from a quaternion.
    actor->SetLocalOrientationQuat(Geom::Quat::FromAngleAxisUnit(90, { 0, 0, 1 }));
    EXPECT_NEAR(actor->angles.x, 90.0f, 1e-4);
    EXPECT_NEAR(actor->angles.y, 0.0f, 1e-4);
}

TEST_F(ActorTransformTest, TeleportConvertsAnglesAndUpdates)
{
    ObjectPtr<Actor> actor = CreateEngineObject<Actor>();
    // A quarter turn about z given as a quaternion to a yaw-pitch-roll actor.
    float h = std::sqrt(0.5f);
    actor->TeleportTo({ 1, 2, 3 }, { 0, 0, h }, true);
    EXPECT_NEAR(actor->angles.x, 90.0f, 1e-4);
    EXPECT_EQ(actor->localToWorld->GetTranslation().z, 3.0f);
    EXPECT_NEAR((*actor->localToWorld)[0][1], 1.0f, 1e-6);
    // Same representation: unchanged.
    EXPECT_EQ(actor->ConvertAngles({ 7, 8, 9 }, false).y, 8.0f);
    // A quaternion whose x, y, z are longer than 1 completes w as 0.
    Vec3 angles = actor->ConvertAngles({ 0, 0, 1.0001f }, true);
    EXPECT_TRUE(std::isfinite(angles.x) && std::isfinite(angles.y) && std::isfinite(angles.z));
}
