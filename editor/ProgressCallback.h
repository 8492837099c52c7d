// ProgressCallback: how long map tasks (lightmap bake, CSG, BSP, navigation
// mesh) report their progress. The arguments are the part done and the whole
// (any unit; the receiver shows done / total as a percentage) and a caption.
// Unbound, Invoke does nothing, so tasks report without checking.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"

using ProgressCallback = Delegate<void(float done, float total, String caption)>;
