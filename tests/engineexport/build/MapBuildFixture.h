// Shared by the map build stage tests: a map-tool job system of two workers,
// a progress receiver that queues every report under a lock (as the editor
// does) together with the map's busy flag at that moment, and rooms cut or
// built from structural boxes as the editor's CSG brush action makes them.
#pragma once

#include "Core/Threads/JobSystem.h"
#include "tests/engineexport/csg/CsgFixture.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

struct StageReport {
    float primary;
    float secondary;
    std::string caption;
    bool busy;
};

// Records reports from any thread. cancelOn: the first report with that
// caption asks the map's BSP world to stop, from inside the stage.
struct StageReceiver {
    std::mutex lock;
    std::condition_variable ended;
    std::vector<StageReport> reports;
    EdMap* map = nullptr;
    std::string cancelOn;
    int finals = 0;

    static void Record(StageReceiver* self, float primary, float secondary, String caption)
    {
        std::lock_guard<std::mutex> guard(self->lock);
        std::string text = caption.CStr();
        self->reports.push_back({ primary, secondary, text, self->map->IsBusy() });
        if (!self->cancelOn.empty() && text == self->cancelOn) {
            self->map->world.RequestCancel();
            self->cancelOn.clear();
        }
        if (primary < 0) {
            self->finals++;
            self->ended.notify_all();
        }
    }
    void Attach(EdMap& target)
    {
        map = &target;
        target.lightmapProgress.Bind(this, &Record);
    }
    void WaitForFinals(int count)
    {
        std::unique_lock<std::mutex> guard(lock);
        ended.wait(guard, [&] { return finals >= count; });
    }
    std::vector<StageReport> Take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<StageReport> out = reports;
        reports.clear();
        finals = 0;
        return out;
    }
};

class MapBuildTest : public CsgTest {
protected:
    void SetUp() override
    {
        CsgTest::SetUp();
        receiver.Attach(*map);
    }
    void TearDown() override
    {
        tools.Stop();
        map->lightmapProgress = ProgressCallback();
        CsgTest::TearDown();
    }

    // A CSG brush of the box lo..hi with structural faces, as the editor's
    // CSG brush action makes it.
    bool StructuralBox(int32_t operation, const Geom::Vec3& lo, const Geom::Vec3& hi)
    {
        Array<EdPoly> faces = BoxFaces(lo, hi);
        for (EdPoly& face : faces)
            face.flags |= EdPoly::Structural;
        PlaceAndSelect(faces);
        return map->MakeCsgBrush(true, operation, map->selection, -1, false, 1, false, false);
    }

    // An L-shaped room cut into the solid world: several leafs and portals.
    void CutLRoom()
    {
        ASSERT_TRUE(StructuralBox(kCsgSubtract, { 0, 0, 0 }, { 256, 128, 128 }));
        ASSERT_TRUE(StructuralBox(kCsgSubtract, { 0, 128, 0 }, { 128, 256, 128 }));
    }

    // The leafs whose worldPolys hold the id.
    int32_t LeafsHolding(int32_t id) const
    {
        int32_t count = 0;
        for (const BspLeaf& leaf : map->world.leafs) {
            int32_t seen = 0;
            for (int32_t held : leaf.worldPolys)
                seen += held == id ? 1 : 0;
            EXPECT_LE(seen, 1) << "id " << id << " listed twice in one leaf";
            count += seen > 0 ? 1 : 0;
        }
        return count;
    }

    JobSystem tools;
    StageReceiver receiver;
};

// Exactly one end report, and it comes last.
inline ::testing::AssertionResult EndsOnce(const std::vector<StageReport>& reports)
{
    int32_t finals = 0;
    for (const StageReport& r : reports)
        if (r.primary < 0)
            finals++;
    if (reports.empty() || finals != 1)
        return ::testing::AssertionFailure() << finals << " end reports of " << reports.size();
    const StageReport& last = reports.back();
    if (last.primary != -1.0f || last.secondary != -1.0f || !last.caption.empty())
        return ::testing::AssertionFailure() << "the last report is not (-1, -1, \"\")";
    return ::testing::AssertionSuccess();
}
