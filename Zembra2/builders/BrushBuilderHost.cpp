// The map side of the brush-builder host: one Build of a plug-in, the
// polygons plug-ins add before they enter the map, and the settings rows.
#include "Zembra2/builders/BrushBuilderHost.h"

#include "Core/Diag/Log.h"
#include "Core/Time/Timer.h"
#include "Gui/BoxLayout.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "editor/map/EdMap.h"

#include <algorithm>

// Plane and weld tolerances of the polygons plug-ins add.
static constexpr float kPlaneTolerance = 1.0f / 1152.0f;
static constexpr float kDuplicateDistance = 1.0f / 2304.0f;
// A Build that takes longer than this is reported.
static constexpr uint32_t kSlowBuildMs = 16;

// Runs one plug-in and swaps the selection for the polygons it added. They wait in pending until
// the plug-in returns, so a failed or empty build leaves the selection as it was. The member map
// is set only from just before the call to the end of the build.
void BrushBuilderHost::Build(EdMap* target, int32_t index, bool force)
{
    Timer timer;
    timer.Start();
    ClearPendingPolys();
    // The unsigned comparison rejects negative indexes as well: -1 becomes 4294967295.
    if (!target || uint32_t(index) >= uint32_t(plugins.Count()))
        return;
    bool canBuildEmpty = CallCanBuildEmpty(index);
    const Geom::Box3& bounds = target->GetSelectionBounds();
    // A minimum above the maximum marks empty bounds, meaning that nothing is selected. Only a
    // forced build or a plug-in that can build from nothing goes on.
    if (!force && !canBuildEmpty && bounds.minv.x > bounds.maxv.x)
        return;

    map = target;
    bool built = CallBuild(index, bounds);
    if (!built)
        Log::Printf("Failed to call Build method for %s", pluginNames[index].ToString().CStr());

    if (built && pending.Count() > 0) {
        // Edits still waiting are flushed before the undo group opens, which keeps them out of
        // "Build geometry".
        target->FlushPendingEdits();
        target->BeginUndoGroup(String::StringFromCStr("Build geometry"));
        // The old selection must go first: FlushPendingPolys selects what it adds, and deleting
        // afterwards would remove the new polygons.
        target->DeleteSelection(true);
        FlushPendingPolys();
        target->EndUndoGroup();
        target->NotifySelectionChanged();
    }
    ClearPendingPolys();
    map = nullptr;
    uint32_t elapsed = timer.Stop();
    if (elapsed > kSlowBuildMs)
        Log::Printf("brush built in %d msec\n", int32_t(elapsed));
}

uint8_t LightColorByte(float value)
{
    // Adding 0.5 rounds to the nearest byte: 0.5 gives 128, and 1 gives 255.
    int32_t byte = int32_t(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
    return uint8_t(std::clamp(byte, 0, 255));
}

// ---- pending polygons

void BrushBuilderHost::ClearPendingPolys() { pending.Resize(0); }

static void BuildCornerByCorner(const PendingPoly& source, bool isPatch, EdPoly& poly)
{
    if (isPatch)
        poly.patchWidth = source.patchWidth;
    for (int32_t i = 0; i < source.positions.Count(); i++) {
        EdPolyVertex vertex;
        vertex.Clear();
        vertex.pos = source.positions[i];
        // The list may be shorter than the corners; those past its end keep their cleared values.
        if (i < source.texCoords.Count()) {
            const Geom::Vec3& t = source.texCoords[i];
            vertex.uv = { t.x, t.y };
            // The third texture coordinate carries a weight from 0 to 1, scaled to 16 bits and cut
            // off: 0.5 becomes 32767.
            vertex.weightA = uint16_t(std::clamp(t.z, 0.0f, 1.0f) * 65535.0f);
        }
        poly.verts.Add(vertex);
    }
    poly.texOrigin = source.textureOrigin;
    poly.texU = source.uAxis;
    poly.texV = source.vAxis;
    poly.UpdateTexCoords();
    poly.FitPlane(kPlaneTolerance);
    if (poly.IsPatch())
        poly.BuildPatchTessellation();
    poly.UpdateBounds();
}

// Moves the waiting polygons into brush 0 and selects them. It does not empty the list; Build does
// that.
void BrushBuilderHost::FlushPendingPolys()
{
    if (!map || map->brushes.Count() == 0)
        return;
    for (const PendingPoly& source : pending) {
        // A patch needs two positive sides whose product is the corner count, as 3 by 3 with 9
        // corners; anything else is built as a plain polygon. The product is taken in 64 bits so
        // it cannot overflow.
        bool isPatch = source.patchWidth > 0 && source.patchHeight > 0 &&
                       int64_t(source.patchWidth) * source.patchHeight == source.positions.Count();
        EdPoly poly;
        poly.materialIndex = map->FindOrAddMaterial(source.material.IsEmpty() ? map->currentMaterial : source.material);
        poly.flags = source.flags;
        poly.groupId = source.group;
        poly.item = Name(source.item);
        if (isPatch || source.hasVertexData)
            BuildCornerByCorner(source, isPatch, poly);
        else
            poly.Build(source.positions.Count(), source.positions.Data(), kPlaneTolerance);
        if (map->settings.newPolysStructural)
            poly.flags |= EdPoly::Structural;
        // The key names the place the polygon is about to take, so it must be made before AddPoly:
        // with 12 polygons in the brush it is index 12.
        map->selection.Insert(PolyKey{ 0, map->Brush(0).polys.Count() });
        poly.RemoveDuplicateVertices(kDuplicateDistance);
        map->AddPoly(0, poly, false);
    }
}

// Checks the polygon and queues it under the current group and item. On success its contents are
// moved into the list and the caller must not rely on them; on false nothing is queued.
bool BrushBuilderHost::AddPendingPoly(PendingPoly& poly, bool flip, bool withTexCoords)
{
    int32_t count = poly.positions.Count();
    if (poly.patchWidth != 0 && int64_t(poly.patchWidth) * poly.patchHeight != count) {
        Log::Printf("bad patch dims, doesn't correspond to verts");
        return false;
    }
    poly.group = currentGroup;
    poly.item = currentItem;
    // Pads the list with zeros so that each corner has an entry before the order is reversed.
    if (withTexCoords)
        while (poly.texCoords.Count() < count)
            poly.texCoords.Add(Geom::Vec3{ 0, 0, 0 });
    if (flip) {
        auto reverse = [](Array<Geom::Vec3>& list, int32_t first, int32_t n) {
            std::reverse(list.Data() + first, list.Data() + first + n);
        };
        if (poly.patchWidth == 0) {
            reverse(poly.positions, 0, count);
            if (withTexCoords)
                reverse(poly.texCoords, 0, poly.texCoords.Count());
        } else {
            // Each row is reversed by itself, so rows 0 1 2 and 3 4 5 become 2 1 0 and 5 4 3.
            // Reversing the whole grid would only turn it by half a turn and leave it facing the
            // same way.
            for (int32_t row = 0; row < poly.patchHeight; row++) {
                reverse(poly.positions, row * poly.patchWidth, poly.patchWidth);
                if (withTexCoords)
                    reverse(poly.texCoords, row * poly.patchWidth, poly.patchWidth);
            }
        }
    }
    pending.Add(static_cast<PendingPoly&&>(poly));
    return true;
}

// ---- settings rows

Edit* BrushBuilderHost::AddGuiRow(const String& label, const String& filter)
{
    // Without a parent panel no row is made, so callers must expect null.
    if (!guiParent)
        return nullptr;
    HorzLayout* row = new HorzLayout(0, 0);
    guiParent->AddChild(row, -24.0f, -1);
    Label* caption = new Label();
    caption->SetText(label);
    row->AddChild(caption, 1.0f, -1);
    Edit* edit = new Edit();
    row->AddChild(edit, 1.0f, -1);
    if (!filter.IsEmpty()) {
        // The handler keeps its own copy, because it runs after this call has returned.
        String filterText = filter;
        caption->OnClick = Delegate<void(Label*)>::FromLambda([this, edit, filterText](Label*) {
            selectFile(edit, filterText);
        });
    }
    return edit;
}
