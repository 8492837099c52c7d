// PngRead: the PNG decoder of the system. The editor's texture, skin and
// material imports, the texture-compression tool and the scripts' PNG
// decoding all come here. It reads every colour type and bit depth of the
// format, Adam7 interlacing, the five row filters and the three forms of
// tRNS, checks every chunk CRC and the zlib checksum, and fails on anything
// critical it does not understand.
//
// Read converts to 0xAARRGGBB bitmap pixels (16-bit samples keep their high
// byte, low depths of grey scale up); ReadRaw keeps the samples as the file
// has them after unfiltering, one record per image, for scripts.
//
// Input is never trusted: chunks are read in bounded pieces, the image data
// is inflated as its chunks arrive and only the bytes the scanlines need are
// kept (the rest of the zlib stream is still decoded to check its Adler-32,
// but a surplus beyond as much again plus 1 MiB fails the read), and the
// bitmap is sized only once those bytes exist. Decoding itself waits
// for IEND, so a tRNS after the image data still applies.
//
// No state between calls; any number of threads may read at once. Nothing
// is logged: a failure is a false result.
#pragma once

#include "Core/Containers/Array.h"

#include <cstdint>

class Stream;

namespace Image {
class Bitmap;
}

// The unconverted result of a decode. Samples sit in data row after row,
// width * bpp bytes per row: 16-bit samples big-endian as in the file, and
// one byte per pixel for depths below 8 (the unpacked sample or palette
// index, not scaled).
struct raw_png_image {
    int32_t width;
    int32_t height;
    int32_t channels;  // 1 grey or palette, 2 grey and alpha, 3 RGB, 4 RGBA
    int32_t bit_depth; // 1, 2, 4, 8 or 16
    uint8_t has_key;   // a tRNS key of a grey or RGB image was read
    uint16_t key_r;    // a grey key is stored in all three
    uint16_t key_g;
    uint16_t key_b;
    Array<uint32_t> palette; // 0xAARRGGBB with the tRNS alpha; empty without PLTE
    Array<uint8_t> data;

    raw_png_image() : width(0), height(0), channels(0), bit_depth(0), has_key(0), key_r(0), key_g(0), key_b(0) {}
};

class PngRead {
public:
    // On failure the bitmap is left 0 x 0.
    static bool Read(Stream* stream, Image::Bitmap& bitmap);
    // On failure every field is 0 and both arrays are freed.
    static bool ReadRaw(Stream* stream, raw_png_image& raw);
    // Exchanges two records; the arrays change owners without copying.
    static void SwapRaw(raw_png_image& a, raw_png_image& b);
};
