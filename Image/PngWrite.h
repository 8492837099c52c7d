// PngWrite: saves bitmaps as PNG files. The editor's lightmap pages, the
// builder plugins' "write_png" and the texture-compression tool's
// uncompressed output are written here.
//
// The encoding follows the pixels: an 8-bit palette for at most 256
// distinct colours (sorted transparent first, so tRNS stays short), else
// RGB, or RGBA when some alpha is not 255. Rows are filtered with one fixed
// filter or, adaptively, with the candidate whose bytes hold the fewest
// distinct 3-byte sequences (a cheap stand-in for what deflate's matcher
// will find); with trial filters on, the candidate that really compresses
// smallest. The whole image data is deflated in one run into one IDAT.
// Also: 16-bit files from caller samples (WriteRaw16), and images written
// band by band (Begin, AddRows, End), which give several IDAT chunks.
//
// One writer per thread; writers share nothing. Nothing is logged: every
// operation returns false at the first write that fails, which leaves a
// partial file in the stream.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashSet.h"
#include "Core/Containers/RefCounted.h"

#include <cstdint>

class DeflateStream;
class MemoryStream;
class Stream;

namespace Image {
class Bitmap;
}

class PngWrite {
public:
    // level: the deflate level, 0 to 11.
    explicit PngWrite(int32_t level);
    ~PngWrite();
    PngWrite(const PngWrite&) = delete;
    PngWrite& operator=(const PngWrite&) = delete;

    // filterMode 0 to 4 applies that filter to every row; a negative one
    // chooses per row; above 4 is refused before anything is written.
    bool Write(Stream* stream, const Image::Bitmap& bitmap, int32_t filterMode);
    // The filtered scanlines as one IDAT chunk: palette indices when a
    // palette is given (each value's index in the set), else R, G, B and,
    // with alpha, A.
    bool WriteImageData(Stream* stream, const HashSet<uint32_t>* palette, const Image::Bitmap& bitmap, bool hasAlpha,
                        int32_t filterMode);
    void SetTrialFilters(bool on) { trialFilters = on ? 1 : 0; }
    // A whole file of bit depth 16 from samples in machine order; channels
    // 1 to 4 give grey, grey and alpha, RGB and RGBA. Row i starts at
    // samples + i * width * channels.
    bool WriteRaw16(Stream* stream, int32_t width, int32_t height, const uint16_t* samples, int32_t channels,
                    int32_t filterMode);

    // Band by band: Begin writes the header, each AddRows filters and
    // compresses a band of the image's width (top to bottom) and writes an
    // IDAT chunk when the compressor has produced bytes, End finishes the
    // data and writes IEND. AddRows and End fail when no image was begun;
    // End also fails when the bands did not add up to the height.
    bool Begin(Stream* stream, int32_t width, int32_t height, bool hasAlpha, int32_t filterMode);
    bool AddRows(const Image::Bitmap& bitmap);
    bool End();
    // The compressed bytes gathered so far as one IDAT chunk (nothing when
    // there are none).
    bool FlushData(Stream* stream);

    // The palette order: by alpha, then Cr, Cb and Y of the colour.
    static bool CompareColors(uint32_t a, uint32_t b);

    int32_t level;
    int32_t streamFilterMode;         // of the image being streamed; -1 at construction
    RefPtr<DeflateStream> deflateStream; // while streaming: zlib into bufferStream
    RefPtr<MemoryStream> bufferStream;   // while streaming: compressed bytes not yet in an IDAT
    Stream* targetStream;             // while streaming: the file; null otherwise
    Array<uint8_t> previousRow;       // the unfiltered previous row
    uint8_t trialFilters;
    uint8_t streamHasAlpha;
    int32_t streamWidth;
    int32_t streamHeight;
    int32_t streamRows;               // rows added so far

private:
    void EndStreamState();
};
