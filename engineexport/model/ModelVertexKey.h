// Model vertices as hash keys: two vertices are one when all 48 bytes agree,
// so -0 and 0 stay apart and a NaN finds its own copy. The model build welds
// corners with it and the lightmap rebuild shares coordinates through it.
#pragma once

#include "Core/Containers/HashBytes.h"
#include "engine/resources/ModelFile.h"

#include <cstring>

struct ModelVertexBytes {
    static uint32_t Hash(const Engine::ModelVertex& v) { return HashBytes(&v, sizeof v); }
    static bool Equal(const Engine::ModelVertex& a, const Engine::ModelVertex& b)
    {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
};
