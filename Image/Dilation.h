// Colour dilation shared by Bitmap and HalfBitmap: invalid pixels (alpha at
// or below a threshold) take the mean colour of their valid neighbours,
// pass by pass, so that filtering and mipmapping do not pull dark colours
// into the edges of opaque regions. After the first scan only the queued
// frontier is visited; per-pixel state is one bit in each of three sets.
//
// Pixels are indexed y x width + x. The pixel operations come from Ops:
//   bool IsValid(int32_t p)                   alpha above the threshold
//   void Invalidate(int32_t p)                alpha (or the whole pixel) to 0
//   void Average(int32_t p, const int32_t* neighbours, int32_t n)
//                                             colour = mean of the n pixels
#pragma once

#include "Core/Containers/Array.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace Image {

struct DilationBits {
    Array<uint64_t> words;

    void Init(int32_t count) { words.ResizeFill((count + 63) / 64, 0); }
    void ClearAll() { std::fill(words.begin(), words.end(), 0); }
    bool Get(int32_t i) const { return (words[i >> 6] >> (i & 63)) & 1; }
    void Set(int32_t i) { words[i >> 6] |= uint64_t(1) << (i & 63); }
    void Merge(const DilationBits& other)
    {
        for (int32_t i = 0; i < words.Count(); i++)
            words[i] |= other.words[i];
    }
};

template<class Ops>
class Dilation {
public:
    Dilation(Ops& pixelOps, int32_t imageWidth, int32_t imageHeight)
        : ops(pixelOps), width(imageWidth), height(imageHeight)
    {
    }

    // True when something changed or there was nothing to do, false when no
    // invalid pixel touches a valid one (see Bitmap::DilateColors).
    bool Run(int32_t passes, bool fourConnected)
    {
        if (width <= 0 || height <= 0 || !Start())
            return true;
        if (queue.Count() == 0)
            return false;
        for (int32_t pass = 0; passes < 0 || pass < passes; pass++)
            if (Pass(fourConnected) == 0)
                break;
        return true;
    }

private:
    // Calls visit(q) for every neighbour inside the image: the four
    // orthogonal ones first, then the diagonals.
    template<class Visit>
    void ForNeighbours(int32_t p, int32_t count, const Visit& visit) const
    {
        static const int32_t dx[8] = { 0, -1, 1, 0, -1, 1, -1, 1 };
        static const int32_t dy[8] = { -1, 0, 0, 1, -1, -1, 1, 1 };
        int32_t x = p % width, y = p / width;
        for (int32_t k = 0; k < count; k++) {
            int32_t nx = x + dx[k], ny = y + dy[k];
            if (nx >= 0 && nx < width && ny >= 0 && ny < height)
                visit(ny * width + nx);
        }
    }

    // Marks the valid pixels, clears the invalid ones and queues those
    // beside a valid one. False, changing nothing, when none is valid.
    bool Start()
    {
        int32_t count = width * height;
        valid.Init(count);
        queued.Init(count);
        filled.Init(count);
        bool anyValid = false;
        for (int32_t p = 0; p < count; p++)
            if (ops.IsValid(p)) {
                valid.Set(p);
                anyValid = true;
            }
        if (!anyValid)
            return false;
        for (int32_t p = 0; p < count; p++) {
            if (valid.Get(p))
                continue;
            ops.Invalidate(p);
            bool besideValid = false;
            ForNeighbours(p, 8, [&](int32_t q) { besideValid |= valid.Get(q); });
            if (besideValid) {
                queued.Set(p);
                queue.Add(p);
            }
        }
        return true;
    }

    // Fills the queued pixels from neighbours valid at the start of the
    // pass and queues their never-queued invalid neighbours for the next.
    int32_t Pass(bool fourConnected)
    {
        filled.ClearAll();
        Array<int32_t> next;
        int32_t filledCount = 0;
        for (int32_t p : queue) {
            if (valid.Get(p))
                continue;
            int32_t neighbours[8];
            int32_t n = 0;
            ForNeighbours(p, fourConnected ? 4 : 8, [&](int32_t q) {
                if (valid.Get(q))
                    neighbours[n++] = q;
            });
            if (n == 0)
                continue;
            ops.Average(p, neighbours, n);
            filled.Set(p);
            filledCount++;
            ForNeighbours(p, 8, [&](int32_t q) {
                if (!valid.Get(q) && !queued.Get(q)) {
                    queued.Set(q);
                    next.Add(q);
                }
            });
        }
        queue = std::move(next);
        valid.Merge(filled);
        return filledCount;
    }

    Ops& ops;
    int32_t width;
    int32_t height;
    DilationBits valid, queued, filled;
    Array<int32_t> queue;
};

} // namespace Image
