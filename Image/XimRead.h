// XimRead: the reader of XIM, the engine's own lossy image format. A 32-byte
// header is followed by a payload, zlib-compressed or stored, that holds
// quantised 8 x 8 DCT blocks of luma, two chroma channels (optionally
// halved horizontally and/or vertically) and optionally alpha. The bitmap
// loader and the texture loader decode ".xim" files through it; the system
// never writes them (the block encoder lives in XimEncode.h).
//
// A reader keeps nothing that a later read relies on; one object reads on
// one thread at a time, and the static block routines are pure. Every size,
// offset and stream in the payload is checked against the payload: a bad
// file fails the read and leaves the bitmap as it was. The colour
// conversion reads the YCbCr tables of Srgb.h (ImageInit first).
#pragma once

#include <cstdint>

class Stream;

namespace Image {
class Bitmap;
}

// The 32-byte file header, fields in file order (little-endian in the file).
struct XimHeader {
    uint32_t magic;
    uint16_t version;
    uint16_t channelCount;
    uint32_t flags;
    int32_t width;
    int32_t height;
    uint32_t payloadSize; // stored bytes, or the expected inflated size
    uint8_t reserved[8];

    // Fills the fields from the header's 32 bytes.
    void Parse(const uint8_t bytes[32]);
};
static_assert(sizeof(XimHeader) == 32, "the XIM header is 32 bytes");

class XimRead {
public:
    static constexpr uint32_t kMagic = 0x1A6D6978u; // "xim" and 0x1A
    static constexpr uint16_t kVersionSequential = 0x0100;
    static constexpr uint16_t kVersionPlanar = 0x0101;
    static constexpr int32_t kHeaderSize = 32;

    enum HeaderFlags : uint32_t {
        kFlagStored = 0x1,          // the payload follows as it is, else zlib
        kFlagChromaHalfWidth = 0x2, // chroma blocks cover 16 columns
        kFlagChromaHalfHeight = 0x4 // chroma blocks cover 16 rows
    };
    enum Options : int32_t {
        // Keep Y, Cb, Cr (and alpha) in bytes 0 to 3 without colour
        // conversion; 3-channel images start from bytes of 255.
        kOptionRawChannels = 0x1,
        // Read and check the header and the payload, decode nothing.
        kOptionCheckOnly = 0x2,
        // Copy the image out of the padded canvas; otherwise the bitmap
        // keeps its padded rows and only its reported size shrinks.
        kOptionCompact = 0x4,
    };

    // Natural (row-major) coefficient index of each scan position.
    static const uint8_t kScanToNatural[64];

    XimRead();

    bool Read(Stream* stream, Image::Bitmap& bitmap, int32_t options);

    // Turns one channel's quantisation steps (natural order) into the
    // dequantisation factors of the inverse transform below.
    static void PrescaleTable(const float steps[64], float prescaled[64]);
    // Scan-order coefficients to natural order, times the prescaled table.
    static void Dequantize(const int16_t coefficients[64], const float prescaled[64], float block[64]);
    // Dequantise, inverse DCT, +128 and rounding half away from zero to 64
    // samples (row-major), clamped to the 16-bit range.
    static void DecodeBlock(const int16_t coefficients[64], const float prescaled[64], int16_t samples[64]);
    // The one-dimensional inverse transforms, in place on a dequantised
    // block: one column (stride 8) and one row of 8 floats.
    static void IdctColumn(float* block, int32_t column);
    static void IdctRow(float* row);
    // The scale the Arai-Agui-Nakajima factorisation of the transforms
    // (inverse here, forward in the encoder) gives frequency k:
    // sqrt(2) cos(k pi / 16), and 1 for k = 0.
    static double AanScale(int32_t k);

    // Whether the last payload read was stored rather than compressed;
    // cleared by every read.
    uint8_t payloadStored;
};
