// The start-up arithmetic of Lintrel: viewer mode from the arguments, the
// window size from the desktop, the default GUI scale, and the conversion of
// window pixels to GUI pixels. Pure functions, used by LintrelMain and
// LintrelApp and tested on their own.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

// The platform window-style flags Lintrel opens its window with.
constexpr uint32_t kLintrelWindowFlags = 0x1E96;
constexpr int32_t kLintrelActiveFps = 60;
constexpr int32_t kLintrelInactiveFps = 20;

// True when an argument is exactly "-view" or "--view" (case-sensitive).
bool HasViewerArgument(const Array<String>& arguments);
const char* LintrelWindowTitle(bool viewer);

// 15/16 of the desktop width and 7/8 of its height; 1024 x 768 is assumed
// when the desktop size is unknown (known == false). [units: pixels]
void ComputeLintrelWindowSize(bool known, int32_t desktopWidth, int32_t desktopHeight, int32_t* outWidth,
                              int32_t* outHeight);
// 100 x max(1, (max(w, h) + 512) / 1536): 100 % up to 2559 pixels, 200 %
// from 2560 on, and so on. [result: percent]
int32_t DefaultScalePercent(int32_t windowWidth, int32_t windowHeight);
// The scale a variable value stands for: below 1 (0 from a fresh
// configuration, or a negative value from a file) means "computed from the
// window", since a scale below 1 has no usable GUI size.
bool IsScaleUnset(int32_t percent);

// A file argument as an absolute, normalised path: a relative one is joined
// to the current folder.
String AbsoluteArgumentPath(const String& argument, const String& currentFolder);

// Nearest integer, halves away from zero.
int32_t RoundHalfAway(double value);
// A window-pixel coordinate in GUI pixels. [pixelExtent, windowExtent:
// pixels] [percent: > 0]
int32_t WindowToGuiPixels(int32_t coordinate, int32_t pixelExtent, int32_t windowExtent, int32_t percent);
