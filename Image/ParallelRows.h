// The one parallel loop of the image code: body(row) runs once for every
// row 0 .. count - 1, possibly on several job workers at once and in any
// order. Each body writes only its own output row and reads shared inputs,
// so results never depend on the number of workers.
// Runs on the calling thread until the job system's parallel loop is
// available to this library.
#pragma once

#include <cstdint>

namespace Image {

template<class Body>
void ParallelRows(int32_t count, const Body& body)
{
    for (int32_t row = 0; row < count; row++)
        body(row);
}

} // namespace Image
