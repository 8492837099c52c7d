// The two passes of the chamfer distance transform behind
// Image::Bitmap::MakeDistanceField (the other alpha-channel tools are
// Bitmap members, in AlphaTools.cpp). A grid is width x height floats, row
// after row; 1e37 stands for "no distance yet", and cells outside the grid
// read as that.
#pragma once

#include <cstdint>

namespace Image {

constexpr float kInfiniteDistance = 1e37f;

// Rows top to bottom, columns left to right: each cell becomes the least of
// neighbour + step over its 3 x 3 neighbourhood (step 0 for itself, 1 for
// the orthogonal neighbours, sqrt 2 for the diagonals), reading the cells
// this pass has already updated.
void ChamferSweepForward(float* grid, int32_t width, int32_t height);
// The same with rows bottom to top and columns right to left.
void ChamferSweepBackward(float* grid, int32_t width, int32_t height);

} // namespace Image
