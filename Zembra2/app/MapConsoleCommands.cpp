// The editor console's map commands: what each does, and the dispatch.
#include "Zembra2/app/MapConsoleCommands.h"

#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Image/Bitmap.h"
#include "Image/HalfBitmap.h"
#include "Image/PngWrite.h"
#include "Zembra2/app/EditorApp.h"
#include "Zembra2/app/MapCheck.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/ConsolePanel.h"

// Groups 0 and 1 hold RGB9E5 words; later groups plain bytes.
static constexpr int32_t kEncodedGroups = 2;
static constexpr int32_t kPngLevel = 9;
static constexpr int32_t kAdaptiveFilter = -1;

// Unpacks or copies one page into a bitmap of its own and writes that as a PNG. The map's page is
// const and stays as it is, even when the alpha is overwritten.
static void WriteLightmapPage(const Image::Bitmap& page, int32_t pageIndex, int32_t group, bool opaque)
{
    RefPtr<File> file(new File());
    if (!file->Create(String::Printf("$lightmap_%d_%d.png", pageIndex, group), kShareRead))
        return;
    Image::Bitmap bitmap;
    // RGB9E5 words hold three colours sharing one exponent, so they go through half floats before
    // they become plain channels. Written out directly, their bits would be read as colour bytes.
    if (group < kEncodedGroups) {
        Image::HalfBitmap wide;
        wide.FromRgb9e5Bitmap(page);
        wide.ToBitmap(bitmap);
    } else {
        bitmap.CopyFrom(page);
    }
    if (opaque)
        bitmap.SetAlpha(255);
    PngWrite writer(kPngLevel);
    writer.Write(file.Get(), bitmap, kAdaptiveFilter);
}

void ExportLightmapPages(const EdMap& map, bool plainDiffuseOnly)
{
    // A group without pages adds no file, so walking the full number of groups also suits a map
    // that uses fewer.
    int32_t groups = plainDiffuseOnly ? 1 : EdMap::kMaxLightmapBases;
    for (int32_t g = 0; g < groups; g++)
        for (int32_t p = 0; p < map.lightmapAtlases[g].Count(); p++)
            WriteLightmapPage(map.lightmapAtlases[g][p], p, g, plainDiffuseOnly);
}

// The actor's name comes first, whatever the index. Without an actor, indexes 0 to 2 have fixed
// names and any later brush reads "(null)".
static String BrushName(const EdBrush& brush, int32_t index)
{
    if (brush.actor)
        return brush.actor->name.ToString();
    static const char* const kFixedNames[] = { "(world)", "(CSG world)", "(CSG active - unused)" };
    return String::StringFromCStr(index < 3 ? kFixedNames[index] : "(null)");
}

void LogMapBrushes(const EdMap& map)
{
    Log::Printf("%d map brushes", map.brushes.Count());
    int32_t purged = 0;
    for (int32_t i = 0; i < map.brushes.Count(); i++) {
        const EdBrush& brush = map.Brush(i);
        int32_t empty = 0;
        for (const EdPoly& poly : brush.polys)
            if (poly.verts.Count() == 0)
                empty++;
        Log::Printf("brush %d: %d polys (%d empty), %s", i, brush.polys.Count(), empty, BrushName(brush, i).CStr());
        // The first three brushes are never counted, however empty. A later one counts only with
        // no polygons and no actor; a polygon without vertices is still a polygon here and keeps
        // its brush out of the count.
        if (i >= 3 && brush.polys.Count() == 0 && !brush.actor)
            purged++;
    }
    if (purged != 0) {
        Log::Printf("-------------------------");
        Log::Printf("note: %d brushes will be purged upon map load", purged);
    }
}

void EditorApp::ValidateCsgBrushes()
{
    if (!currentMap)
        return;
    int32_t errors = CheckMapGeometry(*currentMap);
    // The missing light is not added to the error count: an unlit map with good geometry logs this
    // warning and then "no errors found".
    if (!currentMap->HasBakeLight())
        Log::PrintLevel(Log::LevelWarning, "%s", kNoLightWarning);
    // A clean map is reported too, where a failed check would be: a check
    // that shows nothing cannot be told from one that did not run.
    if (errors == 0) {
        Log::Printf("map check: no errors found");
    } else {
        Log::Printf("%d errors", errors);
        // The check may have changed the polygon selection, so the views are redrawn to show it.
        RefreshViews();
    }
    if (console)
        console->SetVisible(true);
}

// Compares the whole text exactly, so "check " with a trailing blank matches nothing. An unknown
// command is ignored without a message.
void EditorApp::RunConsoleCommand(const String& command)
{
    if (command.EqualsCStr("check")) {
        if (currentMap)
            ValidateCsgBrushes();
    } else if (command.EqualsCStr("save_lmaps")) {
        ExportLightmapPages(*currentMap, false);
    } else if (command.EqualsCStr("save_old_lmaps")) {
        ExportLightmapPages(*currentMap, true);
    } else if (command.EqualsCStr("navmesh")) {
        currentMap->BuildNavMesh();
        currentMap->settings.showNavmesh = true;
        RefreshViews();
    } else if (command.EqualsCStr("brushes")) {
        LogMapBrushes(*currentMap);
    }
}
