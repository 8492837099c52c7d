// TgaRead: the reader of Truevision TGA files for the bitmap loader. It
// takes uncompressed and run-length-encoded true-colour images of 24 or 32
// bits per pixel, stored bottom-up or top-down and left-to-right or
// right-to-left, and turns them into 0xAARRGGBB bitmaps (alpha 255 for 24
// bits). Colour-mapped and grey images are refused. Nothing is logged.
//
// The pixel buffer is sized only after the header has been checked against
// the bytes the stream still holds; on a stream that cannot tell, it grows
// with the data that really arrive. Stateless and safe on any thread.
#pragma once

#include <cstdint>

class Stream;

namespace Image {
class Bitmap;
}

// The 18-byte file header, fields in file order (little-endian in the file).
struct TgaHeader {
    uint8_t idLength;
    uint8_t colorMapType;
    uint8_t imageType;
    uint16_t colorMapFirst;
    uint16_t colorMapLength;
    uint8_t colorMapEntryBits;
    uint16_t xOrigin;
    uint16_t yOrigin;
    uint16_t width;
    uint16_t height;
    uint8_t pixelDepth;
    uint8_t descriptor;
};

class TgaRead {
public:
    enum Descriptor : uint8_t {
        kRightToLeft = 0x10,
        kTopToBottom = 0x20,
        kReservedBits = 0xC0,
    };
    // Bytes per pixel beyond this are refused.
    static constexpr int32_t kMaxPixelBytes = 4;

    // On failure the bitmap is left empty (0 x 0).
    static bool Read(Stream* stream, Image::Bitmap& bitmap);
    // The reader proper; empties the bitmap first.
    static bool ReadInternal(Stream* stream, Image::Bitmap& bitmap);
};
