// Animation of the FBX scene: curves with their keys, curve nodes driving
// one transform channel of a bone, layers and stacks; the key times a layer
// is sampled at and the value of a curve node at a time.
#include "Import/FbxDocument.h"

#include "Core/Containers/HashSet.h"
#include "Core/Containers/Sort.h"
#include "Core/Containers/StableSort.h"
#include "Core/Diag/Log.h"

#include <algorithm>

namespace {

// Key times are stored as ticks of this many per second.
constexpr double kTicksPerSecond = 46186158000.0;

} // namespace

// Leaves both arrays equally long and ascending in time. Evaluate's binary search and the start
// and end times taken in LinkConnections depend on that order. `node` must be set before the call.
void FbxAnimationCurve::Read()
{
    FbxNode* keyTime = node->FindChild(FbxName("KeyTime"), false);
    FbxNode* keyValue = node->FindChild(FbxName("KeyValueFloat"), false);
    FbxNode* defaultNode = node->FindChild(FbxName("Default"), false);
    if (defaultNode && defaultNode->First())
        defaultValue = defaultNode->First()->GetFloat(0);
    const FbxProperty* times = keyTime ? keyTime->First() : nullptr;
    const FbxProperty* values = keyValue ? keyValue->First() : nullptr;
    // A scalar holds no keys.
    int32_t timeCount = times && times->count >= 0 ? times->ElementCount() : 0;
    int32_t valueCount = values && values->count >= 0 ? values->ElementCount() : 0;
    int32_t n = std::min(timeCount, valueCount);
    if (timeCount != valueCount)
        Log::Printf("warning: animation curve has %d key times and %d key values; %d keys used", timeCount,
                    valueCount, n);
    Array<double> fileTimes;
    Array<float> fileValues;
    fileTimes.Resize(n);
    fileValues.Resize(n);
    Array<int32_t> order;
    order.Resize(n);
    for (int32_t i = 0; i < n; i++) {
        // The division turns ticks into seconds: 23093079000 ticks become 0.5.
        fileTimes[i] = double(times->GetInt64(i)) / kTicksPerSecond;
        fileValues[i] = values->GetFloat(i);
        order[i] = i;
    }
    const double* t = fileTimes.Data();
    // Only the index list is sorted, so times and values stay paired. Stability keeps keys of
    // equal time in file order: times 2, 1, 1 give the order 1, 2, 0.
    StableSort(order.Data(), n, [t](int32_t a, int32_t b) { return t[a] < t[b]; });
    keyTimes.Resize(n);
    keyValues.Resize(n);
    for (int32_t i = 0; i < n; i++) {
        keyTimes[i] = fileTimes[order[i]];
        keyValues[i] = fileValues[order[i]];
    }
}

void FbxAnimationCurve::LinkConnections()
{
    for (FbxObject* d : connectedTo) {
        if (d->GetKind() != kFbxAnimationCurveNode)
            continue;
        FbxAnimationCurveNode* curveNode = static_cast<FbxAnimationCurveNode*>(d);
        // A curve without keys has no first or last time to offer, but it still joins the node
        // below and supplies its default value there.
        if (keyTimes.Count() > 0) {
            curveNode->endTime = std::max(curveNode->endTime, keyTimes.Last());
            curveNode->startTime = std::min(curveNode->startTime, keyTimes[0]);
        }
        // The place in this list picks the component: Evaluate writes entry 0 to x, 1 to y and 2
        // to z.
        curveNode->curves.Add(this);
    }
}

void FbxAnimationCurveNode::Read()
{
    // Needs at least two properties; MakeObject creates a curve node only for records that have
    // them. Any other text leaves the channel at kNone.
    const FbxProperty& text = node->properties[1];
    if (text.TextEquals(FbxName("T")))
        channel = kTranslation;
    else if (text.TextEquals(FbxName("R")))
        channel = kRotation;
    else if (text.TextEquals(FbxName("S")))
        channel = kScaling;
}

// With several bones connected, the last one becomes the target; with none it stays null. Each
// connected layer lists the node.
void FbxAnimationCurveNode::LinkConnections()
{
    for (FbxObject* d : connectedTo) {
        if (d->GetKind() == kFbxLimbNode)
            target = static_cast<FbxLimbNode*>(d);
        else if (d->GetKind() == kFbxAnimationLayer)
            static_cast<FbxAnimationLayer*>(d)->curveNodes.Add(this);
    }
}

void FbxAnimationLayer::LinkConnections()
{
    for (FbxObject* d : connectedTo)
        if (d->GetKind() == kFbxAnimationStack)
            static_cast<FbxAnimationStack*>(d)->layers.Add(this);
}

void FbxAnimationLayer::CollectKeyTimes(Array<double>& out) const
{
    out.Clear();
    // Duplicates are found by exact comparison, which works because equal ticks divide to equal
    // doubles. Curves keyed at 0, 0.5 and at 0.5, 1 yield 0, 0.5, 1.
    HashSet<double> seen;
    for (const FbxAnimationCurveNode* curveNode : curveNodes)
        for (const FbxAnimationCurve* curve : curveNode->curves)
            for (double t : curve->keyTimes)
                seen.Insert(t);
    out.Resize(seen.Count());
    for (int32_t i = 0; i < seen.Count(); i++)
        out[i] = seen.KeyAt(i);
    SortDoubles(out.Data(), 0, out.Count() - 1);
}

Geom::Vec3 FbxAnimationCurveNode::Evaluate(double t) const
{
    float d = channel == kScaling ? 1.0f : 0.0f;
    Geom::Vec3 result = {d, d, d};
    for (int32_t i = 0; i < curves.Count() && i < 3; i++) {
        const FbxAnimationCurve* c = curves[i];
        int32_t n = c->keyTimes.Count();
        if (n == 0) {
            // The curve's own default wins over the channel's, which remains only for components
            // that have no curve.
            result[i] = c->defaultValue;
            continue;
        }
        const double* times = c->keyTimes.Data();
        // k is the first key not earlier than t. Before the first key and after the last, the end
        // value is held.
        int32_t k = int32_t(std::lower_bound(times, times + n, t) - times);
        if (k == n) {
            result[i] = c->keyValues[n - 1];
        } else if (k == 0) {
            result[i] = c->keyValues[0];
        } else {
            double ta = times[k - 1], tb = times[k];
            float a = c->keyValues[k - 1], b = c->keyValues[k];
            if (ta != tb) {
                // Linear between the neighbours: keys 10 at 1 s and 20 at 3 s give f = 0.25 and
                // 12.5 at 1.5 s.
                float f = float((t - ta) / (tb - ta));
                result[i] = a + f * (b - a);
            } else {
                result[i] = b;
            }
        }
    }
    return result;
}
