/*
 * Carries out one conversion from the parsed settings: open the input, settle the overwrite
 * question, decode, filter the bitmap in memory, then create and write the output. The output is
 * created only after decoding and filtering, so an unreadable input leaves an existing file alone.
 * The texture and PNG writers share WriteFailed, which discards the unfinished output. A step that
 * fails prints its reason to stderr and ends the run with its own exit code.
 */
#include "Crestle/CrestleRun.h"

#include "Core/IO/File.h"
#include "Core/Time/Timer.h"
#include "Image/Bitmap.h"
#include "Image/PngRead.h"
#include "Image/PngWrite.h"
#include "Image/TexImage.h"
#include "Crestle/CrestleFilters.h"

#include <cstdio>

// Asks before overwriting an existing output; false when the user declined.
static bool ConfirmOverwrite(const CrestleSettings& s)
{
    if (s.force)
        return true;
    File probe;
    // A file that cannot be opened for reading counts as absent here; RunCrestle still reports an
    // output it cannot create.
    if (!probe.Open(s.outputPath, kFileRead, kShareAll))
        return true;
    probe.Close();
    std::printf("output filename (%s) already exists, overwrite? (y/n)\n", s.outputPath.CStr());
    std::fflush(stdout);
    // Only a lower-case y accepts; any other character, or the end of input in a script, declines.
    if (std::getchar() == 'y')
        return true;
    if (s.verbose)
        std::puts("aborted");
    return false;
}

// PNG first, then the largest level of a texture.
static bool ReadInput(File& input, Image::Bitmap& bitmap)
{
    if (PngRead::Read(&input, bitmap))
        return true;
    // The PNG attempt may have consumed bytes, and the texture has to be read from the start of
    // the file.
    if (!input.Seek(0, SEEK_SET))
        return false;
    TexImage texture;
    return texture.ReadToBitmap(&input, bitmap);
}

// The order matters, because each filter works on what the previous one left. The zero-alpha
// repair needs the image's own alpha, which packing and quad-bump baking overwrite. Inversion also
// acts on a freshly generated normal map: with green inverted, the flat normal (127, 127, 255)
// becomes (127, 128, 255).
static void ApplyFilters(const CrestleSettings& s, Image::Bitmap& bitmap)
{
    if (s.fixZeroAlpha)
        FixZeroAlphaColors(bitmap);
    if (s.normalMap)
        GenerateNormalMap(bitmap, s.normalFlatness);
    if (s.invertRed || s.invertGreen || s.invertBlue)
        InvertChannels(bitmap, s.invertRed, s.invertGreen, s.invertBlue);
    if (s.zeroBlue)
        ZeroBlue(bitmap);
    if (s.normalGreenAlpha)
        PackNormalGreenAlpha(bitmap);
    if (s.bakeQuadBump)
        BakeQuadBump(bitmap, s.halfRangeZ);
}

uint32_t CrestleTextureFlags(const CrestleSettings& s)
{
    TexWriteOptions options;
    options.mipChain = !s.noMips;
    options.highQuality = s.bruteForce;
    options.concurrent = s.concurrent;
    options.dds = s.exportDds;
    options.perceptual = s.perceptual;
    options.srgb = s.srgb;
    // For textures premultiplication is left to the writer, whereas WritePng applies it to the
    // bitmap itself.
    options.premultiplyMips = s.premultiply;
    options.chooseBc4 = s.bc4;
    options.chooseBc5 = s.bc5;
    return TexWriteFlagsFor(options);
}

static int WriteFailed(const CrestleSettings& s, File& output)
{
    output.Discard();
    std::fprintf(stderr, "failed to write output file (%s)\n", s.outputPath.CStr());
    return 5;
}

// Decodes the written texture again and reports its PSNR against the image
// that was compressed.
static void ReportPsnr(const CrestleSettings& s, const Image::Bitmap& bitmap)
{
    File written;
    Image::Bitmap decoded;
    TexImage texture;
    if (written.Open(s.outputPath, kFileRead, kShareAll))
        texture.ReadToBitmap(&written, decoded);
    double plain = bitmap.ComputePsnr(decoded, false);
    double perceptual = bitmap.ComputePsnr(decoded, true);
    std::printf("PSNR: %0.6lf dB (perceptual: %0.6lf dB)\n", plain, perceptual);
}

static int WriteTexture(const CrestleSettings& s, File& output, Image::Bitmap& bitmap)
{
    HiResTimer timer;
    timer.Start();
    if (s.verbose && s.alphaRef != 255)
        std::printf("alpha-ref (coverage) for mips: %d\n", s.alphaRef);
    uint32_t format = 0;
    TexImage texture;
    // Close counts as part of the write: it runs only after a successful Write, and its failure
    // discards the output too.
    if (!texture.Write(TexImage::kModeCompressed, &output, bitmap, CrestleTextureFlags(s), &format, uint8_t(s.alphaRef)) || !output.Close())
        return WriteFailed(s, output);
    if (s.verbose) {
        std::printf("output format: %s\n", TexImage::FormatName(format));
        // The time includes closing the file; a count of 2500000 prints as 2.5000 sec.
        std::printf("took %0.4lf sec\n", double(timer.Stop()) / 1000000.0);
        if (!s.exportDds)
            ReportPsnr(s, bitmap);
    }
    return 0;
}

static int WritePng(const CrestleSettings& s, File& output, Image::Bitmap& bitmap)
{
    if (s.premultiply)
        bitmap.PremultiplyAlpha();
    PngWrite writer(9);
    if (!writer.Write(&output, bitmap, -1) || !output.Close())
        return WriteFailed(s, output);
    return 0;
}

int RunCrestle(const CrestleSettings& s)
{
    File input;
    if (!input.Open(s.inputPath, kFileRead, kShareAll)) {
        std::fprintf(stderr, "failed to open %s!\n", s.inputPath.CStr());
        return 2;
    }
    // Asked before the costly decoding; declining is a normal end, not an error.
    if (!ConfirmOverwrite(s))
        return 0;
    Image::Bitmap bitmap;
    // A PNG may hold no pixels at all; there is nothing to compress then.
    bool readOk = ReadInput(input, bitmap) && !bitmap.IsEmpty();
    input.Close();
    if (!readOk) {
        std::fprintf(stderr, "failed to read %s!\n", s.inputPath.CStr());
        return 3;
    }
    ApplyFilters(s, bitmap);

    File output;
    if (!output.CreateSafe(s.outputPath, kShareAll)) {
        std::fprintf(stderr, "failed to create output file (%s)\n", s.outputPath.CStr());
        return 4;
    }
    int code = s.writePng ? WritePng(s, output, bitmap) : WriteTexture(s, output, bitmap);
    if (code == 0 && s.verbose)
        std::puts("success");
    return code;
}
