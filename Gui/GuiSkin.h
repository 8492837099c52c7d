// GuiSkin: the loaded form of a GUI skin file. The skin names PNG images,
// cuts them into nine-slice frames, and defines fonts, icons, mouse cursors
// and sounds by name; Load parses the file, reads the images and bitmap
// fonts it names and packs every frame slice and icon into square atlas
// pages (GuiSkinAtlas.cpp). The GUI context looks elements up by name,
// uploads the pages as textures, makes fonts from the glyph data and then
// calls ReleaseSourceData.
//
// Every map keeps its entries in definition order; an image index is the
// position of an image in the images map, and a redefinition replaces the
// entry in place, so indices held by earlier frames, icons and cursors see
// the new image. Colours are packed 0xAABBGGRR (the file writes 0xAARRGGBB).
// Source paths are relative to the skin file's folder. Messages go to the
// log; a skin belongs to the main thread.
#pragma once

#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Image/Bitmap.h"
#include "Image/Font.h"
#include "Image/FontPageSet.h"

#include <cstdint>

class TokenStream;
struct Token;

class GuiSkin : public RefCounted {
public:
    // The largest atlas page side: the largest texture the render device makes.
    static constexpr int32_t kMaxAtlasSize = 16384;
    static constexpr int32_t kDefaultAtlasSize = 1024;
    // Opaque blue as 0xAABBGGRR: free atlas space stands out.
    static constexpr uint32_t kAtlasFill = 0xFFFF0000u;
    static constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;
    static constexpr uint32_t kOpaqueBlack = 0xFF000000u;
    static constexpr uint32_t kAllSlices = 0x1FF;
    static constexpr uint32_t kCentreSlice = 0x10;

    // A piece inside an atlas page, without its border; page -1 = not placed.
    struct Place {
        int32_t x;
        int32_t y;
        int32_t w;
        int32_t h;
        int32_t page;
    };
    static constexpr Place kNoPlace = {0, 0, 0, 0, -1};

    // A source bitmap, shared by every image that names the same file.
    struct SharedBitmap : SharedRef<SharedBitmap> {
        Image::Bitmap bitmap;
    };

    struct Image {
        String source;
        RefPtr<SharedBitmap> bitmap; // null when the file did not load
        int32_t hotspotX;
        int32_t hotspotY;
    };

    enum : uint32_t { kWrapMiddle = 1, kWrapEdges = 2 };

    // Slices 0-8 come from image, 9-17 from joined image, each group in the
    // order top-left, top, top-right, left, centre, right, bottom-left,
    // bottom, bottom-right; mask bit 1 << (8 - k) selects slice k of a group.
    struct Frame {
        int32_t image;       // image index, -1 = none
        int32_t joinedImage; // for slices on joined edges, -1 = use image
        int32_t minWidth;
        int32_t minHeight;
        int32_t sliceX[3];   // column widths: left, middle, right
        int32_t sliceY[3];   // row heights: top, middle, bottom
        uint32_t wrap;       // kWrapMiddle, kWrapEdges
        uint32_t mask;
        int32_t clipOfs[4];  // content insets left, top, right, bottom
        uint32_t clip;       // bit 0
        uint32_t color;
        Place slices[18];
    };

    struct Font {
        String source;
        uint32_t color;
        uint32_t colorShadow;
        uint32_t shadow;     // bit 0
        int32_t spacing;     // letter spacing in pixels
        bool nofilter;
        RefPtr<::Image::Font> glyphs; // shared by every font of the same source; null when none loaded
    };

    struct Icon {
        int32_t image;
        uint32_t color;
        Place tile;          // the whole image in the atlas
        int32_t spacing;     // gap between the icon and the text after it
    };

    GuiSkin();
    ~GuiSkin() override;

    // Parses the skin file at path (through the virtual file system) and
    // builds the atlas. False, silently, when the file does not open; false
    // after the message when a statement fails. On false the skin holds
    // what was parsed so far and the caller discards it.
    bool Load(const String& path);

    // After the GUI context has made its textures and fonts: drops the
    // source bitmaps and glyph data, and the atlas page pixels when asked.
    void ReleaseSourceData(bool dropAtlas);

    // Places the slices of one group (0: image, 1: joined image) in the
    // atlas (GuiSkinAtlas.cpp). False when the group has no image with a
    // bitmap (nothing changes then), or a placement or copy failed. The
    // group's places are emptied before the cut, so a slice that was not
    // placed has an empty place.
    bool AllocateFrameTiles(Frame& frame, int32_t group);

    // Copies every glyph image of a font onto the atlas pages
    // (GuiSkinAtlas.cpp), so that its text can be drawn from the same
    // texture as the frames and icons. places gets one entry per code of the
    // font's range, kNoPlace for codes without an image. False when the font
    // is empty or an image cannot be placed; images placed before keep
    // their room.
    bool PlaceGlyphImages(const ::Image::Font& glyphs, Array<Place>& places);

    // Lookups by name; null, -1 or empty when the name is not defined.
    const Frame* FindFrame(const String& name) const { return frames.FindValue(name); }
    const Font* FindFont(const String& name) const { return fonts.FindValue(name); }
    const Icon* FindIcon(const String& name) const { return icons.FindValue(name); }
    int32_t FindCursor(const String& name) const;
    String FindSound(const String& name) const;
    // The image of an index, or null.
    const Image* GetImage(int32_t index) const;

    // The side of the atlas pages: the size in force at the first
    // placement once there was one, else the size the file set so far.
    int32_t GetAtlasSize() const { return atlas.pageWidth > 0 ? atlas.pageWidth : atlasSize; }
    const FontPageSet& GetAtlas() const { return atlas; }

    int32_t atlasSize;
    FontPageSet atlas;
    HashMap<String, String> sounds;
    HashMap<String, Image> images;
    HashMap<String, Frame> frames;
    HashMap<String, Font> fonts;
    HashMap<String, int32_t> cursors;
    HashMap<String, Icon> icons;
    HashMap<String, RefPtr<::Image::Font>> loadedGlyphs;   // by source path as written
    HashMap<String, RefPtr<SharedBitmap>> loadedBitmaps;   // by source path as written
    String skinFolder;

private:
    // Set by the first placement when the atlas size is above
    // kMaxAtlasSize; the definition that placed ends the load.
    bool atlasTooLarge;

    bool FixAtlasPageSize();
    bool PlaceSlice(const ::Image::Bitmap& source, int64_t sx, int64_t sy, int32_t w, int32_t h, Place& place);
    bool ParseStatement(TokenStream& tokens);
    bool ParseDefinition(TokenStream& tokens, int32_t kind);
    bool ReportAtlasTooLarge(const Token& at);
    bool CompleteImage(Image& image, const Token& at);
    bool CompleteFont(Font& font, const Token& at);
    bool CompleteFrame(Frame& frame, const Token& at);
    bool CompleteIcon(Icon& icon, const Token& at);
};
