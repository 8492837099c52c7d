// The map inspections behind the editor console's commands: the lightmap
// page export and the brush list. EditorApp::RunConsoleCommand picks the
// command; these do the work on one map, in the process's current folder.
// Main thread; the page conversions spread rows over the job system.
#pragma once

class EdMap;

// Writes "$lightmap_<page>_<group>.png" for every page of every lightmap
// group. plainDiffuseOnly writes only group 0, with opaque alpha. Files that
// cannot be created are skipped without a word.
void ExportLightmapPages(const EdMap& map, bool plainDiffuseOnly);

// Logs the map's brushes, one line each, and how many the next load purges.
void LogMapBrushes(const EdMap& map);
