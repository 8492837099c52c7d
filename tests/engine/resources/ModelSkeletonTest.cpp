// Skeleton evaluation against an independent numpy model
// (ModelSkeletonOracle.py) on random skeletons: sampling with loop wrap,
// bisection and nlerp, composition into skinning transforms, posed boxes,
// safe bone matrices and the bone boxes of the import; plus the time and
// blend cases that need no oracle.
#include "engine/resources/ModelFile.h"
#include "engine/resources/SkeletonTransform.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engine/resources/ModelTestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>

using namespace Engine;

namespace {

// Builds random but seeded skeleton models in memory, saves them to a temporary file for a Python
// script, and compares its numbers with what Evaluate, EvaluateModel, ComputeBox and
// ComputeBoneBox give for the same model. Random supplies the draws, RandomSkeleton and AddAnim
// append to the model's flat arrays, and CompareWithOracle sends a list of queries and reads one
// answer line for each in the same order. Other tests compare the model with itself or with
// hand-worked values and need no script.
struct Random {
    std::mt19937 engine;
    explicit Random(uint32_t seed) : engine(seed) {}
    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine); }
    int32_t Int(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(engine); }
    // Braced initialisation evaluates its elements from left to right, so the four draws land in
    // x, y, z, w in that order and a seed gives the same rotation each run.
    Geom::Quat UnitQuat()
    {
        Geom::Quat q = { Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1) };
        q.Normalize();
        return q;
    }
};

int32_t AddName(ModelFile& model, const char* text)
{
    return model.names.Add(Name::FromCStr(text));
}

// Appends one animation to the arrays that all animations share: it notes where its frames begin,
// and each frame notes where its keys begin. The bones must have been added already, since keys
// are made by walking model.bones; called earlier, it would give frames without keys.
void AddAnim(ModelFile& model, Random& r, const char* name, bool loop, float start, float duration,
             const std::vector<float>& times)
{
    ModelAnim anim = {};
    anim.name = AddName(model, name);
    anim.flags = loop ? uint32_t(kModelAnimLoop) : 0u;
    anim.firstFrame = model.frames.count;
    anim.frameCount = int32_t(times.size());
    anim.start = start;
    anim.duration = duration;
    for (float t : times) {
        ModelFrame frame = {};
        frame.time = t;
        frame.firstKey = model.keys.count;
        frame.reserved = -1;
        frame.bounds.minv = { r.Uniform(-9, -1), r.Uniform(-9, -1), r.Uniform(-9, -1) };
        frame.bounds.maxv = { r.Uniform(1, 9), r.Uniform(1, 9), r.Uniform(1, 9) };
        for (int32_t b = 0; b < model.bones.count; b++) {
            // Roughly three bones in ten get no key in a frame, so sampling also meets bones that
            // are keyed in one neighbouring frame and not in the other. Keys within a frame stay
            // in ascending bone order.
            if (r.Uniform(0, 1) > 0.7f)
                continue;
            ModelAnimKey key;
            // The bone index shares the word with the packed rotation, in its low bits. The
            // largest skeleton here has 200 bones, so the index stays below 256 and needs eight of
            // them.
            key.packed = r.UnitQuat().Pack64() | uint64_t(b);
            for (uint16_t& lane : key.lanes)
                lane = uint16_t(r.Int(0, 65535));
            model.keys.Add(key);
            frame.keyCount++;
        }
        model.frames.Add(frame);
    }
    model.anims.Add(anim);
}

// A random skeleton: parents anywhere before the bone, scales near 1, boxes
// on most bones, four animations (looping, one-shot, looping of duration 0,
// without frames) and vertices weighted to the first bones.
RefPtr<ModelFile> RandomSkeleton(uint32_t seed, int32_t boneCount)
{
    // One generator feeds every part of the model in turn, so adding, removing or moving a draw
    // changes everything after it for every seed.
    Random r(seed);
    RefPtr<ModelFile> model(new ModelFile());
    model->keyScale = { r.Uniform(1e-5f, 1e-4f), r.Uniform(1e-5f, 1e-4f), r.Uniform(1e-5f, 1e-4f), 1e-5f };
    model->keyOffset = { r.Uniform(-3, 0), r.Uniform(-3, 0), r.Uniform(-3, 0), 0.7f };
    Geom::Mat4 transform = Geom::Mat4::FromMat3(r.UnitQuat().ToMat3().Scaled(r.Uniform(0.5f, 2)));
    transform.SetTranslation({ r.Uniform(-5, 5), r.Uniform(-5, 5), r.Uniform(-5, 5) });
    model->transform = transform;
    for (int32_t i = 0; i < boneCount; i++) {
        ModelBone bone = {};
        // Bone 0 is a root, and a later bone can draw -1 too, so a skeleton may have several
        // roots; bone 3, for example, draws from -1 to 2.
        bone.parent = int16_t(i == 0 ? -1 : r.Int(-1, i - 1));
        bone.name = int16_t(AddName(*model, ("bone" + std::to_string(i)).c_str()));
        bone.rotation = r.UnitQuat();
        bone.translation = { r.Uniform(-1, 1), r.Uniform(-1, 1), r.Uniform(-1, 1) };
        bone.scale = r.Uniform(0.9f, 1.1f);
        bone.inverseBind = Geom::Mat4::FromMat3(r.UnitQuat().ToMat3().Scaled(r.Uniform(0.8f, 1.25f)));
        bone.inverseBind.SetTranslation({ r.Uniform(-2, 2), r.Uniform(-2, 2), r.Uniform(-2, 2) });
        // Bones 3, 8, 13 and so on keep the zeroed box, so posed boxes are also computed with
        // boneless gaps in the set; in the skeleton of 7 bones only bone 3 lacks one.
        if (i % 5 != 3) {
            Geom::Mat3 axes = r.UnitQuat().ToMat3();
            bone.box.centre = { r.Uniform(-1, 1), r.Uniform(-1, 1), r.Uniform(-1, 1) };
            bone.box.halfExtents = { r.Uniform(0.1f, 1), r.Uniform(0.1f, 1), r.Uniform(0.1f, 1) };
            for (int k = 0; k < 3; k++)
                bone.box.axes[k] = axes[k];
        }
        model->bones.Add(bone);
    }
    // Frame times include the start, while queries count from it. The last frame at 2.3 lies
    // before the end at 0.5 + 2.0 = 2.5, which leaves a stretch where sampling has to blend across
    // the wrap.
    AddAnim(*model, r, "loop", true, 0.5f, 2.0f, { 0.5f, 0.8f, 1.1f, 1.7f, 2.0f, 2.3f });
    AddAnim(*model, r, "once", false, 10.0f, 1.5f, { 10.0f, 10.4f, 11.0f, 11.5f });
    AddAnim(*model, r, "still", true, 20.0f, 0.0f, { 20.0f, 20.5f });
    AddAnim(*model, r, "empty", true, 30.0f, 1.0f, {});
    for (int32_t i = 0; i < 300; i++) {
        ModelVertex v = {};
        // Stretched along a random direction, so the principal axes are distinct.
        v.position = { r.Uniform(-4, 4), r.Uniform(-2, 2), r.Uniform(-1, 1) };
        // Only bones 0 to 3 are drawn, so bones from 4 on influence no vertex, which the bone box
        // test relies on. The two weights are independent draws and need not add up to 255.
        for (int32_t k = 0; k < 2; k++) {
            v.weights[k] = uint8_t(r.Int(0, 255));
            v.bones[k] = uint8_t(r.Int(0, 3));
        }
        model->vertices.Add(v);
    }
    model->RebuildLookups();
    return model;
}

struct Query {
    const char* anim;
    double time;
};

// Each query yields one line from the script, and the second loop must walk the queries in the
// order they were written or every comparison after the slip would use the wrong pose.
void CompareWithOracle(ModelFile& model, const std::vector<Query>& queries, const char* tag)
{
    std::string path = OracleProcess::TempPath(std::string("skeleton_") + tag + ".mdl");
    Bytes bytes = SaveModelBytes(model);
    ASSERT_TRUE(OracleProcess::WriteFile(path, bytes.data(), bytes.size()));
    std::ostringstream input;
    input << path << "\n";
    for (const Query& q : queries) {
        char time[64];
        // Seventeen significant digits carry a double through text unchanged, so both sides sample
        // the same instant; 0.3 goes out as 0.29999999999999999.
        std::snprintf(time, sizeof time, "%.17g", q.time);
        input << "pose " << q.anim << " " << time << "\n";
    }
    std::string script = "exec(open('" + std::string(TEST_DATA_DIR) + "/../engine/resources/ModelSkeletonOracle.py').read())\n";
    std::istringstream output(OracleProcess::RunPythonOnInput(std::string("skeleton_") + tag, script, input.str()));
    // The script has finished and its output is held in a string by now, so the model file can go
    // before the assertions below, which may leave the function early.
    std::remove(path.c_str());
    for (const Query& q : queries) {
        std::string line;
        ASSERT_TRUE(std::getline(output, line)) << "oracle gave no line for " << q.anim << " " << q.time;
        std::vector<double> expect = OracleNumbers(line);
        // A line holds the result flag and six box values, then per bone eight values for
        // rotation, translation and scale and sixteen for the matrix. Seven bones make 7 + 24 * 7
        // = 175 numbers.
        ASSERT_EQ(expect.size(), size_t(7 + 24 * model.bones.count));
        SkeletonTransform pose;
        bool ok = model.Evaluate(pose, q.time, Name::FromCStr(q.anim));
        EXPECT_EQ(ok, expect[0] != 0) << q.anim << " " << q.time;
        // The pose is composed and compared even when Evaluate returned false, so the query for
        // the missing animation also checks what a failed lookup leaves behind.
        model.EvaluateModel(pose);
        pose.ComputeBox(model);
        ExpectPoseMatchesOracle(model, pose, expect, std::string(q.anim) + " " + std::to_string(q.time));
    }
}

} // namespace

TEST(ModelSkeleton, MatchesNumpyModelOnRandomSkeletons)
{
    std::vector<Query> queries;
    // Counted from the start at 0.5, time 1.8 meets the last frame at 2.3, and 1.9 and 1.99 fall
    // between that frame and the wrap at 2.5. The negative and large times need wrapping first.
    for (double t : { -3.7, -0.5, 0.0, 0.3, 0.6, 1.2, 1.8, 1.9, 1.99, 2.0, 5.0, 7.25 })
        queries.push_back({ "loop", t });
    for (double t : { -0.2, 0.0, 0.4, 0.7, 1.5, 3.0 })
        queries.push_back({ "once", t });
    for (double t : { 0.0, 0.25, 3.5 })
        queries.push_back({ "still", t });
    queries.push_back({ "missing", 0.5 });
    for (auto [seed, bones] : { std::pair{ 1u, 7 }, { 2u, 80 }, { 3u, 200 } }) {
        RefPtr<ModelFile> model = RandomSkeleton(seed, bones);
        CompareWithOracle(*model, queries, ("seed" + std::to_string(seed)).c_str());
    }
}

TEST(ModelSkeleton, LoopWrapAndHeldEnds)
{
    RefPtr<ModelFile> model = RandomSkeleton(9, 12);
    Name loop = Name::FromCStr("loop"), once = Name::FromCStr("once"), still = Name::FromCStr("still");
    // Compares two sampled poses lane by lane without allowing for q and -q, and without composing
    // them, so a difference points at the sampling itself.
    auto same = [&](Name anim, double a, double b) {
        SkeletonTransform pa, pb;
        model->Evaluate(pa, a, anim);
        model->Evaluate(pb, b, anim);
        for (int32_t i = 0; i < pa.rotations.count; i++) {
            const Geom::Quat& qa = pa.rotations[i];
            const Geom::Quat& qb = pb.rotations[i];
            const Geom::Vec4 ra = { qa.x, qa.y, qa.z, qa.w }, rb = { qb.x, qb.y, qb.z, qb.w };
            for (int k = 0; k < 4; k++) {
                EXPECT_NEAR(ra[k], rb[k], 1e-5) << a << " vs " << b;
                EXPECT_NEAR(pa.translationScale[i][k], pb.translationScale[i][k], 1e-4) << a << " vs " << b;
            }
        }
    };
    // With a duration of 2, 5.0 - 2 * 2 = 1.0, and on the next line -0.5 + 2 = 1.5, so negative
    // times wrap forward into the range.
    same(loop, 5.0, 1.0);
    same(loop, -0.5, 1.5);
    same(once, 9.0, 1.5);   // held at the last frame
    same(once, 1.5, 100.0);

    // A looping animation of duration 0 samples t = 0 instead of NaN.
    SkeletonTransform pose;
    EXPECT_TRUE(model->Evaluate(pose, 0.75, still));
    for (int32_t i = 0; i < pose.rotations.count; i++)
        EXPECT_TRUE(std::isfinite(pose.rotations[i].w) && std::isfinite(pose.translationScale[i].x)) << i;
    EXPECT_TRUE(std::isfinite(pose.box.minv.x));
    same(still, 0.75, 0.0);

    // No frames: false and the arrays as they were.
    pose.rotations.Resize(3);
    // Three entries and a quaternion that is not of unit length do not match anything sampled from
    // this model of 12 bones, so a resize or an overwrite would show.
    pose.rotations[0] = { 1, 2, 3, 4 };
    EXPECT_FALSE(model->Evaluate(pose, 0.5, Name::FromCStr("empty")));
    EXPECT_EQ(pose.rotations.count, 3);
    EXPECT_EQ(pose.rotations[0], (Geom::Quat{ 1, 2, 3, 4 }));
}

TEST(ModelSkeleton, BlendTakesTheShorterArc)
{
    SkeletonTransform a, b;
    Geom::Quat q = { 0.1f, -0.7f, 0.1f, 0.7f };
    q.Normalize();
    a.rotations.Add(q);
    // The negated quaternion is the same rotation. Mixing the two halves directly would give zero,
    // which cannot be normalised; the blend has to flip one side, and the checks below show that
    // the result takes the sign of b.
    b.rotations.Add({ -q.x, -q.y, -q.z, -q.w });
    a.translationScale.Add({ 0, 0, 0, 1 });
    b.translationScale.Add({ 2, 4, 6, 3 });
    a.Blend(b, 0.5f);
    EXPECT_NEAR(a.rotations[0].x, -q.x, 1e-6);
    EXPECT_NEAR(a.rotations[0].w, -q.w, 1e-6);
    EXPECT_EQ(a.translationScale[0], (Geom::Vec4{ 1, 2, 3, 2 }));

    Geom::Mat4 m;
    // With scale 0 the plain matrix collapses to zero rows, while the safe one keeps rows of
    // length 1e-6, so its axes still have a direction.
    a.translationScale[0].w = 0;
    a.GetBoneMatrixSafe(0, m);
    EXPECT_NEAR(m[0].XYZ().Length(), 1e-6, 1e-9);
    a.GetBoneMatrix(0, m);
    EXPECT_EQ(m[1].XYZ().Length(), 0.0f);
    a.translationScale[0].w = 2;
    a.GetBoneMatrix(0, m);
    SkeletonTransform back;
    back.rotations.Resize(1);
    back.translationScale.Resize(1);
    back.SetBoneMatrix(0, m);
    EXPECT_NEAR(back.translationScale[0].w, 2.0f, 1e-5);
    EXPECT_EQ(back.translationScale[0].XYZ(), a.translationScale[0].XYZ());
}

TEST(ModelSkeleton, BoneBoxesMatchNumpyEigenvectors)
{
    RefPtr<ModelFile> model = RandomSkeleton(4, 6);
    std::string path = OracleProcess::TempPath("bonebox.mdl");
    Bytes bytes = SaveModelBytes(*model);
    ASSERT_TRUE(OracleProcess::WriteFile(path, bytes.data(), bytes.size()));
    std::string input = path + "\nbonebox 0\nbonebox 1\nbonebox 2\nbonebox 3\n";
    std::string script = "exec(open('" + std::string(TEST_DATA_DIR) + "/../engine/resources/ModelSkeletonOracle.py').read())\n";
    std::istringstream output(OracleProcess::RunPythonOnInput("bonebox", script, input));
    std::remove(path.c_str());
    for (int32_t bone = 0; bone < 4; bone++) {
        std::string line;
        ASSERT_TRUE(std::getline(output, line));
        std::vector<double> e = OracleNumbers(line);
        // Three values for the centre, three for the half extents and nine for the three axes.
        ASSERT_EQ(e.size(), 15u);
        model->ComputeBoneBox(bone);
        const ModelBoneBox& box = model->bones[bone].box;
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(box.centre[k], e[k], 1e-3) << bone;
            EXPECT_NEAR(box.halfExtents[k], e[3 + k], 1e-3) << bone;
            Geom::Vec3 axis = { float(e[6 + 3 * k]), float(e[7 + 3 * k]), float(e[8 + 3 * k]) };
            // An eigenvector is defined only up to its sign, so an axis may point either way; the
            // absolute dot product is 1 for both.
            EXPECT_NEAR(std::fabs(Geom::Dot(box.axes[k], axis)), 1.0, 1e-4) << bone << " axis " << k;
        }
    }
    model->ComputeBoneBox(5);  // influences no vertex
    // Bone 5 started with a random box whose half extents were at least 0.1, so zero here proves
    // that ComputeBoneBox cleared the old box instead of leaving it.
    EXPECT_EQ(model->bones[5].box.halfExtents.LengthSquared(), 0.0f);
}
