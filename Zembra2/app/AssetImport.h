// The editor's asset conversions: a PNG into a block-compressed ".tex", a
// WAV into a ".zyl", a TrueType or 16 x 16 bit font into a ".fnt", each
// written next to its source, and a Wavefront OBJ merged into a map. They
// use the same image, audio and font libraries as the command-line tools.
//
// Every message goes to the log. Outputs are written to a temporary file
// that replaces the old one only when the whole conversion worked, so a
// failure keeps any earlier output and leaves nothing behind. Main thread;
// the texture compression and the audio analysis spread over the Core job
// system and wait for it.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

class EdMap;

struct TextureImportSettings {
    float alphaRef = 0.5f;       // 0..1, used only when alphaTested
    bool perceptual = true;      // perceptual colour error
    bool srgb = true;            // mip levels filtered as sRGB
    bool fillAlphaColor = true;  // spread colour into fully transparent pixels
    bool premultiply = false;
    bool mipmaps = true;
    bool alphaTested = false;    // keep alpha-test coverage in the mips
};

struct AudioImportSettings {
    bool ultra = true;        // deflate level 11 instead of 10
    bool disableAth = false;  // keep every coefficient (bigger, better)
    int32_t quantizerBits = 6;
};

struct FontImportSettings {
    static constexpr int32_t kMaxHeight = 512;
    int32_t pixelHeight = 32;
    float gamma = 1.0f;
    bool subpixel = true;
    bool sdf = false;
    bool overfit = false;
    bool ultra = false;  // deflate level 11 instead of 0
    bool monospace = false;
    bool monospaceDigits = true;
    bool mergedSubglyphs = false;
};

struct ObjImportSettings {
    float scale = 1.0f;
    bool invertScale = false;
    bool materialFromGroup = false;
    String materialPrefix;
};

// The flag word and alpha reference the texture is compressed with.
uint32_t TextureImportFlags(const TextureImportSettings& settings);
uint8_t TextureImportAlphaRef(const TextureImportSettings& settings);

// Output paths: the source's folder and name with the new extension; fonts
// add "-<height>" and "-sdf" or "-mono".
String TextureImportOutput(const String& source);
String AudioImportOutput(const String& source);
String FontImportOutput(const String& source, const FontImportSettings& settings);

// Each returns true when the output was written.
bool ImportTextureFile(const String& source, const TextureImportSettings& settings);
bool ImportAudioFile(const String& source, const AudioImportSettings& settings);
bool ImportFontFile(const String& source, const FontImportSettings& settings);
// Adds the OBJ's faces to the map as one undo step; false (logged) when the
// file cannot be opened or parsed.
bool ImportObjFile(EdMap& map, const String& source, const ObjImportSettings& settings);
