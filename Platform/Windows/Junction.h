// Reading the target of an NTFS junction or symbolic link, so a folder that
// cannot be listed because it is a junction can be followed to its target.
// The directory iterator of the Windows build calls it.
//
// The reparse point is opened with reparse-point and backup semantics and no
// access rights; no privilege of the process is changed. The reparse data is
// checked against the bytes the system returned before any name is read.
#pragma once

#include "Core/Text/String.h"

// Replaces path by the substitute name of the junction or symbolic link it
// names (a leading "\??\" removed, backslashes as the system gives them); false,
// leaving path unchanged, when it is no readable junction or link.
bool ResolveJunction(String& path);
