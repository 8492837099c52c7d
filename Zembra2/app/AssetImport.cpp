// The asset conversions of the editor's import commands.
#include "Zembra2/app/AssetImport.h"

#include "Audio/AudioStream.h"
#include "Audio/ZylFile.h"
#include "Core/Diag/Log.h"
#include "Core/IO/BufferedStream.h"
#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Time/Timer.h"
#include "Image/Bitmap.h"
#include "Image/Font.h"
#include "Image/FontBuilder.h"
#include "Image/FontPageSet.h"
#include "Image/PngRead.h"
#include "Image/TexImage.h"
#include "Image/TrueTypeFont.h"
#include "editor/map/EdMap.h"

#include <cmath>

// In frames: a stereo block is 65536 int16 values, or 128 KiB.
static constexpr int32_t kAudioBlockFrames = 32768;
static constexpr int32_t kAudioWindowSize = 512;
// Passed to the encoder as its ATH offset when the settings disable the ATH; otherwise the offset
// is 0.
static constexpr float kAthDisabled = -1000.0f;
// Fonts: the code ranges of the two sources, and the atlas pages.
static constexpr int32_t kFirstCode = 32;
static constexpr int32_t kLastTrueTypeCode = 767;
static constexpr int32_t kLastBitFontCode = 383;
static constexpr int32_t kFontPageSide = 2048;
static constexpr int32_t kFontPageGranularity = 4;
static constexpr int32_t kBitFontCell = 16;
static constexpr uint32_t kBitFontLayout = 0xD;

uint32_t TextureImportFlags(const TextureImportSettings& s)
{
    TexWriteOptions options;
    options.mipChain = s.mipmaps;
    // Set regardless of the import settings, unlike the other options here.
    options.concurrent = true;
    options.perceptual = s.perceptual;
    options.srgb = s.srgb;
    options.premultiplyMips = s.premultiply;
    return TexWriteFlagsFor(options);
}

uint8_t TextureImportAlphaRef(const TextureImportSettings& s)
{
    // Without alpha testing the reference is 255, the same byte that a reference of 1.0 gives.
    if (!s.alphaTested)
        return 255;
    float ref = s.alphaRef < 0.0f ? 0.0f : (s.alphaRef > 1.0f ? 1.0f : s.alphaRef);
    // NaN fails both comparisons of the clamp and would reach lround, whose result for it is
    // unspecified, so it becomes 0.
    if (std::isnan(s.alphaRef))
        ref = 0.0f;
    // lround rounds halves away from zero: 0.5 gives 127.5 and so 128.
    return uint8_t(std::lround(ref * 255.0f));
}

static String WithExtension(const String& source, const char* extension)
{
    String path(source);
    path.SetExtension(extension);
    return path;
}

String TextureImportOutput(const String& source) { return WithExtension(source, "tex"); }
String AudioImportOutput(const String& source) { return WithExtension(source, "zyl"); }

String FontImportOutput(const String& source, const FontImportSettings& s)
{
    String base = WithExtension(source, nullptr);
    // The distance field suffix wins when both settings are on. A height of 32 ends the name in
    // "-32-sdf.fnt", or in "-32.fnt" with neither, so builds of different heights are kept side by
    // side.
    const char* suffix = s.sdf ? "-sdf" : (s.monospace ? "-mono" : "");
    return String::Printf("%s-%d%s.fnt", base.CStr(), s.pixelHeight, suffix);
}

// Creates the output as a safe save: nothing replaces the old file until
// Commit closes it.
static bool CreateOutput(File& file, const String& path)
{
    if (file.CreateSafe(path, kShareRead))
        return true;
    Log::Printf("failed to create %s", path.CStr());
    return false;
}

// Closes the output, replacing the old file; on any earlier failure (ok
// false) or a failed close the temporary file goes and the old one stays.
static bool Commit(File& file, bool ok)
{
    // Close is what replaces the old file, so it must not run when ok is false; the && ensures
    // that.
    if (ok && file.Close())
        return true;
    file.Discard();
    return false;
}

bool ImportTextureFile(const String& source, const TextureImportSettings& s)
{
    File input;
    Image::Bitmap bitmap;
    // The file is opened before the PNG reader sees it, and both failures share one message.
    if (!input.Open(source, kFileRead, kShareAll) || !PngRead::Read(&input, bitmap)) {
        Log::Printf("failed to read png");
        return false;
    }
    input.Close();
    // Has to come before Write, which encodes the bitmap as it then stands.
    if (s.fillAlphaColor)
        bitmap.DilateColors(0, -1, false, false);
    // The texture is encoded in memory first, so a failed encode returns before any output file is
    // created.
    RefPtr<MemoryStream> encoded(new MemoryStream());
    TexImage texture;
    // An empty bitmap is turned away here and never reaches the encoder.
    if (bitmap.width <= 0 || bitmap.height <= 0 ||
        !texture.Write(TexImage::kModeCompressed, encoded.Get(), bitmap, TextureImportFlags(s), nullptr,
                       TextureImportAlphaRef(s))) {
        Log::Printf("failed to write tex");
        return false;
    }
    // Rewinds so that the copy below starts at the first encoded byte.
    encoded->Seek(0, kSeekSet);
    String outputPath = TextureImportOutput(source);
    File output;
    if (!CreateOutput(output, outputPath))
        return false;
    // The copy runs first, as an argument, and its result decides whether Commit replaces the old
    // file or discards the new one.
    if (!Commit(output, output.CopyFrom(encoded.Get(), encoded->GetSize()))) {
        Log::Printf("failed to write tex");
        return false;
    }
    return true;
}

// Streams the whole source through the encoder; false after the first
// failed read or write (logged).
static bool EncodeAudio(AudioStream& stream, ZylFile& encoder, int32_t channels)
{
    Array<int16_t> block;
    // Sized for interleaved samples, so channels must be the count the stream was told to deliver.
    block.Resize(kAudioBlockFrames * channels);
    for (;;) {
        int32_t frames = 0;
        if (!stream.Read(block.Data(), kAudioBlockFrames, frames)) {
            Log::Printf("failed to read wav");
            return false;
        }
        // Zero frames from a successful read is the normal end, which is why the caller turns
        // looping off.
        if (frames == 0)
            return true;
        int32_t written = 0;
        // A partial write counts as failed, since the remaining frames of the block are not
        // retried.
        if (!encoder.Write(block.Data(), frames, channels, written, SampleFormatS16) || written != frames) {
            Log::Printf("failed to write zyl");
            return false;
        }
    }
}

bool ImportAudioFile(const String& source, const AudioImportSettings& s)
{
    RefPtr<File> input(new File());
    RefPtr<AudioStream> stream(new AudioStream(false));
    if (!input->Open(source, kFileRead, kShareAll) || !stream->Open(input.Get())) {
        Log::Printf("failed to open %s", source.GetFileName().CStr());
        return false;
    }
    // The encoder takes what the stream delivers: at most two channels, at
    // the source's own rate.
    int32_t channels = stream->GetChannels() < 2 ? 1 : 2;
    int32_t rate = stream->GetSourceRate();
    stream->SetLooping(false);
    // The same channel count goes to the stream, to OpenWrite and to EncodeAudio, and the three
    // have to agree. A six-channel source is requested as stereo here.
    stream->SetOutputFormat(SampleFormatS16, channels);
    stream->SetOutputRate(rate);
    stream->SelectConverter(1);

    String outputPath = AudioImportOutput(source);
    RefPtr<File> output(new File());
    if (!CreateOutput(*output, outputPath))
        return false;
    RefPtr<BufferedStream> buffered(new BufferedStream(output.Get(), 65536));
    RefPtr<ZylFile> encoder(new ZylFile(s.ultra ? 11 : 10));
    if (!encoder->OpenWrite(buffered.Get(), SampleFormatS16, rate, channels, s.quantizerBits, kAudioWindowSize,
                            s.disableAth ? kAthDisabled : 0.0f)) {
        Log::Printf("failed to create %s", outputPath.CStr());
        // Discards the temporary file, so an earlier zyl of that name stays as it was.
        Commit(*output, false);
        return false;
    }
    bool ok = EncodeAudio(*stream, *encoder, channels);
    // The encoder closes first because that can still write into the buffer, then the buffer
    // flushes into the file, and Commit closes the file last. Each call stands left of && so that
    // it runs even after a failure, while ok keeps the failure.
    ok = encoder->Close() && ok;
    ok = buffered->Flush() && ok;
    if (!Commit(*output, ok)) {
        // With ok still true, the failure came from the close inside Commit, which logs nothing
        // itself.
        if (ok)
            Log::Printf("failed to write zyl");
        return false;
    }
    return true;
}

static bool IsBitFont(const String& path) { return path.EndsWithCStr(".f16") || path.EndsWithCStr(".F16"); }

// Builds the font from its source; false (logged) when the source cannot be
// opened or read, so nothing is saved over an earlier build.
static bool BuildFont(const String& source, const FontImportSettings& s, Image::Font& font)
{
    // The builder keeps working with this object through its pointer, so it is declared first and
    // destroyed after the builder. For a bit font it is never loaded.
    TrueTypeFont trueType;
    FontBuilder builder(&trueType);
    builder.SetOverfit(s.overfit);
    FontPageSet pages(kFontPageSide, kFontPageSide, kFontPageGranularity, 0, false);
    File file;
    if (!file.Open(source, kFileRead, kShareAll)) {
        Log::Printf("failed to open %s", source.GetFileName().CStr());
        return false;
    }
    // Bit fonts have a fixed cell, so pixelHeight, gamma, sdf, subpixel and mergedSubglyphs do not
    // reach this build; height and sdf still shape the output name.
    if (IsBitFont(source)) {
        int32_t spaceAdvance = s.monospace ? 7 : 3;
        // Monospace adds the one bit of the low four that the layout leaves clear: 0xD | 2 is 0xF.
        uint32_t flags = kBitFontLayout | (s.monospace ? 2u : 0u);
        return Image::Font::BuildFromBitmapFont(builder, font, kFirstCode, kLastBitFontCode, spaceAdvance,
                                                kBitFontCell, kBitFontCell, kBitFontCell, &file, pages, flags);
    }
    if (!trueType.Load(file)) {
        Log::Printf("failed to load %s", source.GetFileName().CStr());
        return false;
    }
    // The four settings map to separate flags and can be combined freely.
    uint32_t flags = (s.sdf ? Image::Font::FlagDistanceField : 0u) | (s.subpixel ? Image::Font::FlagSubPixel : 0u) |
                     (s.monospace ? Image::Font::FlagFixedWidth : 0u) |
                     (s.mergedSubglyphs ? Image::Font::FlagOnePassFill : 0u);
    return Image::Font::BuildFromTrueType(builder, flags, font, kFirstCode, kLastTrueTypeCode, s.pixelHeight, pages,
                                          s.gamma, s.sdf ? 1.0f : 0.0f);
}

bool ImportFontFile(const String& source, const FontImportSettings& s)
{
    // Checked before any work, and for bit fonts too. Both 1 and kMaxHeight are accepted.
    if (s.pixelHeight < 1 || s.pixelHeight > FontImportSettings::kMaxHeight) {
        Log::Printf("import font: invalid height");
        return false;
    }
    Timer timer;
    timer.Start();
    RefPtr<Image::Font> font(new Image::Font());
    if (!BuildFont(source, s, *font)) {
        Log::Printf("failed to save import font");
        return false;
    }
    // Changes the finished font, so it has to follow the build and come before Save to reach the
    // file.
    if (s.monospaceDigits)
        font->MakeDigitsFixedWidth();
    // The time covers the build and the digit pass, not the saving.
    Log::Printf("font built in %d msec", int32_t(timer.Stop()));
    File output;
    if (!CreateOutput(output, FontImportOutput(source, s)))
        return false;
    // Save runs as the argument, so a font that fails to save is discarded and the previous file
    // stays.
    if (!Commit(output, font->Save(&output, s.ultra ? 11 : 0))) {
        Log::Printf("failed to save import font");
        return false;
    }
    return true;
}

// Works directly on the caller's map and writes no output file, so there is no Commit step here.
bool ImportObjFile(EdMap& map, const String& source, const ObjImportSettings& s)
{
    RefPtr<File> file(new File());
    if (!file->Open(source, kFileRead, kShareAll)) {
        Log::Printf("ImportObjFrom: failed to open %s", source.CStr());
        return false;
    }
    RefPtr<BufferedStream> buffered(new BufferedStream(file.Get(), 8192));
    // One factor serves all three axes. Inverting divides instead of multiplying: a scale of 4
    // becomes 0.25, so an inverted scale must not be 0.
    float scale = s.invertScale ? 1.0f / s.scale : s.scale;
    if (!map.ImportObj(buffered.Get(), Geom::Vec3{ scale, scale, scale }, s.materialPrefix, s.materialFromGroup)) {
        Log::Printf("EdMap::Import obj failed");
        return false;
    }
    return true;
}
