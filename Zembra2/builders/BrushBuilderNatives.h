// The natives of the brush-builder plug-ins (BrushBuilderNatives.cpp), by
// the names plug-in scripts declare them with; the host registers them in
// its module before the plug-ins compile, beside the engine natives they
// share (printf, sprintf, format, Math::cos, Math::sin, __float::acos).
#pragma once

#include "engine/classes/EngineNatives.h"

#include <cstdint>

// The table and its count.
int32_t GetBrushBuilderNatives(const EngineNative** natives);
