// The fonts shipped under data/gui/Skin.default/Fonts/, and the one recipe
// that makes them from DejaVu TrueType files: plain coverage at 16 px,
// linear downsampling, the character codes 32 .. 767 (ASCII, Latin-1 and
// the Latin extensions the GUI draws), whole-pixel advances for the
// proportional faces (the GUI draws them at this one size), packed on the editor's pages
// (2048 x 2048, granularity 4, transparent black) and saved at deflate
// level 9. The GUI's own fonts are proportional; the code fonts, which the
// code editor lays on a character grid, are built from the monospaced
// DejaVu faces with the fixed-width flag, so the renderer advances every
// glyph by one cell and a run of text stays on its columns, and with the
// digits given one width. The UI scales stretch the whole GUI picture, so
// 16 px is the only size needed. FontMaker writes the files; the font tests
// rebuild each one and compare it byte for byte with the committed file, so
// both use this. The 2D canvas's sample distance-field font has its own
// recipe below and is written beside the sample fonts in data/fonts/.
#pragma once

#include "Core/IO/Stream.h"
#include "Image/FontBuilder.h"
#include "Image/TrueTypeFont.h"

#include <cstdint>

struct ShippedFont {
    const char* trueTypeFile;  // in the DejaVu font folder
    const char* fontFile;      // in data/gui/Skin.default/Fonts/
    bool monospace;            // a code font: fixed width, digits of one width
};

constexpr ShippedFont kShippedFonts[] = {
    { "DejaVuSans.ttf", "sexy16.fnt", false },
    { "DejaVuSans-Bold.ttf", "sexy16_bold.fnt", false },
    { "DejaVuSansMono.ttf", "code16.fnt", true },
    { "DejaVuSansMono-Bold.ttf", "code16_bold.fnt", true },
};
constexpr int32_t kShippedFontHeight = 16;
constexpr int32_t kShippedFirstCode = 32;
constexpr int32_t kShippedLastCode = 767;
constexpr int32_t kShippedFontLevel = 9;  // deflate level of the saved files

// Builds one shipped font from a TrueType file; false when the file does
// not load or the font does not build. Save it at kShippedFontLevel.
inline bool BuildShippedFont(Stream& trueType, const ShippedFont& shipped, Image::Font& font)
{
    TrueTypeFont source;
    if (!source.Load(trueType))
        return false;
    FontBuilder builder(&source);
    FontPageSet pages(2048, 2048, 4, 0, false);
    const uint32_t flags = shipped.monospace ? Image::Font::FlagFixedWidth : 0;
    if (!Image::Font::BuildFromTrueType(builder, flags, font, kShippedFirstCode, kShippedLastCode, kShippedFontHeight,
                                        pages, 1.0f, 0.0f))
        return false;
    if (!shipped.monospace)
        font.RoundAdvancesToPixels();
    return !shipped.monospace || font.MakeDigitsFixedWidth();
}

// The 2D canvas's sample distance-field font "ui_sdf": DejaVu Sans at 32 px,
// codes 32 .. 126, distances scaled by 4, packed on 512 x 512 pages and saved
// at kShippedFontLevel. The canvas scales it, so its advances keep their
// fractions.
constexpr const char* kSampleSdfTrueTypeFile = "DejaVuSans.ttf";
constexpr const char* kSampleSdfFontFile = "ui_sdf.fnt";  // in data/fonts/
constexpr int32_t kSampleSdfHeight = 32;
constexpr int32_t kSampleSdfLastCode = 126;
constexpr float kSampleSdfDistanceScale = 4.0f;

inline bool BuildSampleSdfFont(Stream& trueType, Image::Font& font)
{
    TrueTypeFont source;
    if (!source.Load(trueType))
        return false;
    FontBuilder builder(&source);
    FontPageSet pages(512, 512, 4, 0, false);
    return Image::Font::BuildFromTrueType(builder, 0, font, kShippedFirstCode, kSampleSdfLastCode, kSampleSdfHeight,
                                          pages, 1.0f, kSampleSdfDistanceScale);
}
