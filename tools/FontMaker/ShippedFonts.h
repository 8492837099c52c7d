// The GUI fonts shipped under data/gui/Skin.default/Fonts/, and the one
// recipe that makes them from DejaVu TrueType files: plain coverage at
// 16 px, linear downsampling, the character codes 32 .. 767 (ASCII, Latin-1
// and the Latin extensions the GUI draws), packed on the editor's pages
// (2048 x 2048, granularity 4, transparent black) and saved at deflate
// level 9. FontMaker writes the files; the font tests rebuild one and
// compare it byte for byte with the committed file, so both use this.
#pragma once

#include "Core/IO/Stream.h"
#include "Image/FontBuilder.h"
#include "Image/TrueTypeFont.h"

#include <cstdint>

struct ShippedFont {
    const char* trueTypeFile;  // in the DejaVu font folder
    const char* fontFile;      // in data/gui/Skin.default/Fonts/
};

constexpr ShippedFont kShippedFonts[] = {
    { "DejaVuSans.ttf", "sexy16.fnt" },
    { "DejaVuSans-Bold.ttf", "sexy16_bold.fnt" },
};
constexpr int32_t kShippedFontHeight = 16;
constexpr int32_t kShippedFirstCode = 32;
constexpr int32_t kShippedLastCode = 767;
constexpr int32_t kShippedFontLevel = 9;  // deflate level of the saved files

// Builds one shipped font from a TrueType file; false when the file does
// not load or the font does not build. Save it at kShippedFontLevel.
inline bool BuildShippedFont(Stream& trueType, Image::Font& font)
{
    TrueTypeFont source;
    if (!source.Load(trueType))
        return false;
    FontBuilder builder(&source);
    FontPageSet pages(2048, 2048, 4, 0, false);
    return Image::Font::BuildFromTrueType(builder, 0, font, kShippedFirstCode, kShippedLastCode, kShippedFontHeight,
                                          pages, 1.0f, 0.0f);
}
