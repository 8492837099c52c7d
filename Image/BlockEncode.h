// Block compression encoders: one 4 x 4 block of pixels (Image::Color,
// bytes R, G, B, A, row-major) into the 8 or 16 bytes of a DXT1, DXT3,
// DXT5, BC4 or BC5 block, as laid out in BlockDecode.h. The texture
// container calls them for every block and sums the errors they return
// (sums of squared 8-bit differences) to compare trial compressions.
//
// Every encoder searches a fixed sequence of candidate endpoint pairs and
// keeps a candidate only when its error, judged with the decoders' own
// palettes, is strictly smaller than the best so far, so the order of the
// candidates decides between equally good pairs. The encoders are pure
// functions of their input: any number of threads may run them at once,
// and the bytes never depend on which thread did.
//
// The exhaustive colour search (kBlockExhaustive) tries all 2^32 endpoint
// pairs of every block and is meant for offline use.
#pragma once

#include "Image/BlockDecode.h"

#include <cstdint>

namespace Image {

// Mode word of the colour encoders.
enum : uint32_t {
    // Weigh squared errors 30 red, 59 green, 11 blue instead of 1, 1, 1.
    kBlockPerceptual = 0x2,
    // The caller only wants the error: DXT3 and DXT5 skip the colour half
    // and return their alpha error alone.
    kBlockMeasure = 0x4,
    // After the default search, try every pair of 5:6:5 endpoints.
    kBlockExhaustive = 0x8,
};

// Each writes the whole block as stored and returns its squared error.
int64_t EncodeDxt1Block(uint8_t out[8], const Color pixels[16], uint32_t mode);
int64_t EncodeDxt3Block(uint8_t out[16], const Color pixels[16], uint32_t mode);
int64_t EncodeDxt5Block(uint8_t out[16], const Color pixels[16], uint32_t mode);
// The red bytes.
int64_t EncodeBc4Block(uint8_t out[8], const Color pixels[16]);
// The red bytes, then the green bytes.
int64_t EncodeBc5Block(uint8_t out[16], const Color pixels[16]);

// Sorts buffer[first ... last] (both inclusive) ascending in place.
void SortBytes(uint8_t* buffer, int32_t first, int32_t last);
// One channel (0 red, 1 green, 2 blue) of an RGB 5:6:5 colour one step
// down or up; a channel already at 0 or at its maximum stays.
uint16_t Rgb565Decrement(uint16_t color, int32_t channel);
uint16_t Rgb565Increment(uint16_t color, int32_t channel);

} // namespace Image
