/*
 * Checks how animation records become sorted keys, per-axis curves and time ranges. Each test
 * builds a small scene in memory with MakeFbx, loads it through ReadFbx and follows the links from
 * curve to curve node to layer to stack. Objects are reached by id through objectsById or in file
 * order through objects; both give base pointers, so a cast must match the kind written in the
 * scene text.
 */
#include "Import/FbxDocument.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/FbxFiles.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class FbxAnimation : public ::testing::Test {
protected:
    CoreStartup core;
};

} // namespace

TEST_F(FbxAnimation, KeyTimesAreTicksSortedWithTheirValues)
{
    FbxDocument doc;
    // The keys are out of order on purpose: 46186158000 ticks are one second, so the times are 1,
    // 0, 2, 1 and sort to 0, 1, 1, 2 with values 0, 10, 11, 20.
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([curve(1, ticks=[46186158000, 0, 2 * 46186158000, 46186158000], values=[10, 0, 20, 11], default=4.0),"
        " curve_node(2, 'T'), model(3, 'B', 'LimbNode')], [oo(1, 2), oo(2, 3)])")));
    FbxObject** found = doc.objectsById.FindValue(1);
    ASSERT_NE(found, nullptr);
    const FbxAnimationCurve* curve = static_cast<FbxAnimationCurve*>(*found);
    EXPECT_EQ(curve->defaultValue, 4.0f);
    EXPECT_EQ(curve->keyTimes.Count(), 4);
    EXPECT_EQ(curve->keyTimes[0], 0.0);
    EXPECT_EQ(curve->keyTimes[1], 1.0);
    EXPECT_EQ(curve->keyTimes[3], 2.0);
    // Keys at the same time keep their file order.
    EXPECT_EQ(curve->keyValues[1], 10.0f);
    EXPECT_EQ(curve->keyValues[2], 11.0f);
    const FbxAnimationCurveNode* node = static_cast<FbxAnimationCurveNode*>(*doc.objectsById.FindValue(2));
    EXPECT_EQ(node->channel, FbxAnimationCurveNode::kTranslation);
    EXPECT_EQ(node->target, doc.limbNodes[0]);
    EXPECT_EQ(node->startTime, 0.0);
    EXPECT_EQ(node->endTime, 2.0);
    // Between the keys at 1 and 2 the later of the two equal keys counts: 11 + 0.5 * (20 - 11) =
    // 15.5. Starting from 10 would give 15.
    EXPECT_EQ(node->Evaluate(1.5).x, 15.5f);
}

TEST_F(FbxAnimation, EvaluateInterpolatesAndHoldsTheEnds)
{
    FbxDocument doc;
    // Curves fill x, y and z in connection order. Curve 2 has no keys, so its default 7 holds at
    // every time, and node 13 gets no curves at all.
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([curve(1, [1, 0], [10, 0]), curve(2, default=7.0), curve(3, [0, 1, 1], [1, 2, 3]), curve(4, [0], [9]),"
        " curve_node(10, 'S'), curve_node(11, 'T'), curve_node(12, 'R'), curve_node(13, 'X')],"
        " [oo(1, 10), oo(2, 10), oo(1, 12), oo(2, 12), oo(3, 12), oo(4, 12)])")));
    // The lookup is dereferenced unchecked, so pass only ids that the scene above contains.
    auto node = [&](int64_t id) { return static_cast<FbxAnimationCurveNode*>(*doc.objectsById.FindValue(id)); };
    struct Case {
        int64_t node;
        double t;
        Geom::Vec3 value;
    };
    const Case cases[] = {
        {10, 0.25, {2.5f, 7, 1}},   // scaling: the missing third curve is 1
        {10, -1, {0, 7, 1}},        // before the first key
        {10, 5, {10, 7, 1}},        // after the last key
        {10, 1, {10, 7, 1}},        // exactly at a key
        {11, 0.5, {0, 0, 0}},       // no curves
        {12, 0.5, {5, 7, 1.5f}},    // the fourth curve is never read
        {12, 1, {10, 7, 2}},        // equal key times: the first key at t
        {13, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Geom::Vec3 v = node(c.node)->Evaluate(c.t);
        EXPECT_EQ(v, c.value) << c.node << " at " << c.t;
    }
    EXPECT_EQ(node(12)->curves.Count(), 4);
    EXPECT_EQ(node(13)->channel, FbxAnimationCurveNode::kNone);
    EXPECT_EQ(node(13)->target, nullptr);
}

TEST_F(FbxAnimation, LayersStacksRangesAndKeyTimes)
{
    FbxDocument doc;
    // Node 4 brings the times 0, 0.5, 2 and node 5 brings 0.25, 0.5, 2 and 3 from two curves; both
    // nodes belong to layer 2, while layer 3 stays empty.
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([anim_stack(1, 'Run'), anim_layer(2), anim_layer(3), curve_node(4, 'T'), curve_node(5, 'R'),"
        " curve(6, [0.5, 0, 2], [0, 0, 0]), curve(7, [2, 0.25, 0.5], [1, 1, 1]), curve(8, [3], [0])],"
        " [oo(2, 1), oo(3, 1), oo(4, 2), oo(5, 2), oo(6, 4), oo(7, 5), oo(8, 5)])")));
    ASSERT_EQ(doc.animationStacks.Count(), 1);
    FbxAnimationStack* stack = doc.animationStacks[0];
    EXPECT_STREQ(stack->name.CStr(), "Run");
    ASSERT_EQ(stack->layers.Count(), 2);
    FbxAnimationLayer* layer = stack->layers[0];
    EXPECT_EQ(layer->curveNodes.Count(), 2);
    EXPECT_EQ(layer->startTime, 0.0);
    EXPECT_EQ(layer->endTime, 3.0);
    // A layer without keys has its start above its end, which tells it apart from a layer whose
    // keys all lie at one time.
    EXPECT_EQ(stack->layers[1]->startTime, 1e307);
    EXPECT_EQ(stack->layers[1]->endTime, -1e307);
    Array<double> times;
    // This stale entry must be gone afterwards: CollectKeyTimes replaces the array's content
    // instead of adding to it.
    times.Add(99);
    layer->CollectKeyTimes(times);
    std::vector<double> got(times.begin(), times.end());
    // 0.5 and 2 occur in two curves but come out once.
    EXPECT_EQ(got, (std::vector<double>{0, 0.25, 0.5, 2, 3}));
}

// Key arrays of unequal length: the shorter count is used for both.
TEST_F(FbxAnimation, UnequalKeyArraysUseTheShorterCount)
{
    FbxDocument doc;
    LogLines log;
    // The third curve stores a single number where an array belongs, so it ends up with no keys.
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "scene([curve(1, [0, 1, 2, 3], [5, 6]), curve(2, [0], [1, 2, 3]),"
        " Node('AnimationCurve', [3, 'c', ''], [Node('KeyTime', [P_L(5)]), Node('KeyValueFloat', [P_F(2)])])], [])")));
    const FbxAnimationCurve* longTimes = static_cast<FbxAnimationCurve*>(doc.objects[0]);
    const FbxAnimationCurve* longValues = static_cast<FbxAnimationCurve*>(doc.objects[1]);
    const FbxAnimationCurve* scalars = static_cast<FbxAnimationCurve*>(doc.objects[2]);
    EXPECT_EQ(longTimes->keyTimes.Count(), 2);
    EXPECT_EQ(longTimes->keyValues.Count(), 2);
    EXPECT_EQ(longValues->keyTimes.Count(), 1);
    EXPECT_EQ(longValues->keyValues.Count(), 1);
    EXPECT_EQ(scalars->keyTimes.Count(), 0);
    EXPECT_EQ(log.Count("warning: animation curve has 4 key times and 2 key values; 2 keys used"), 1);
    EXPECT_EQ(log.Count("warning: animation curve has 1 key times and 3 key values; 1 keys used"), 1);
    // The shorter text matches both warnings above, so a total of 2 shows that the scalar curve
    // logged none.
    EXPECT_EQ(log.Count("warning: animation curve"), 2);
}
