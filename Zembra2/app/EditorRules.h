// The start-up arithmetic of the level editor: the main window's size from
// the desktop, the GUI scale chosen for it, the job workers, the conversion
// of window pixels to GUI pixels and the mod list. Pure functions, used by
// EditorMain and EditorApp and tested on their own.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

// OpenGL, frames finished, frames while inactive, redraw on demand and a
// resizable frame.
constexpr uint32_t kEditorWindowFlags = 0xa86;
// What EditorMain assumes when the desktop size cannot be read.
constexpr int32_t kFallbackDesktopWidth = 1024;
constexpr int32_t kFallbackDesktopHeight = 768;

// 15/16 of the desktop width and 7/8 of its height, truncated. [pixels]
void EditorWindowSize(int32_t desktopWidth, int32_t desktopHeight, int32_t* outWidth, int32_t* outHeight);
// 100 x max(1, (max(w, h) + 512) / 1536): 100 % below 2560 pixels, 200 %
// from there on. [result: percent]
int32_t EditorScalePercent(int32_t windowWidth, int32_t windowHeight);
// A configured scale below 1 has no usable GUI size (the GUI would be sized
// negative, and the mouse and the frame buffer divide by it): start-up
// chooses one as for an unset value.
bool EditorScaleUnset(int32_t percent);
// max(1, share x logical / 10) with a share of 8 when the workload is
// reduced, else 10.
int32_t EditorJobWorkers(bool reduceWorkload, int32_t logicalProcessors);
// A window-pixel coordinate in GUI pixels: v x 100 / percent, halves away
// from zero. [percent: > 0]
double EditorGuiCoordinate(double windowPixels, int32_t percent);
// The folders a "mods" value names, split at "," and ";" (empty parts
// dropped), each as "mods/" + name, in the order written.
Array<String> EditorModFolders(const String& mods);
