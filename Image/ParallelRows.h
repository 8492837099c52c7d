// The one parallel loop of the image code: body(row) runs once for every
// row 0 .. count - 1 on the global job system's workers, in any order and
// possibly at once; the caller helps and returns when every row is done.
// Each body writes only its own output row and reads shared inputs, so
// results never depend on the number of workers. Needs Core's job system.
#pragma once

#include "Core/Threads/ParallelFor.h"

#include <cstdint>

namespace Image {

template<class Body>
void ParallelRows(int32_t count, const Body& body)
{
    if (count <= 0)
        return;
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&body](int32_t row, int32_t) { body(row); }), count, 1);
}

} // namespace Image
