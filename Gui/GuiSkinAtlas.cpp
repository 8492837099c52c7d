// Cutting frames into slices and packing them into the skin's atlas pages.
// Every piece gets a one-pixel border of its own edge pixels when it is
// smaller than a page on both sides, so that bilinear filtering at a slice's
// edge never picks up a neighbour.
#include "Gui/GuiSkin.h"

#include "Core/Diag/Log.h"

#include <algorithm>

using Image::Bitmap;
using Image::Rect;

// The pages take the atlas size in force at the first placement; a later
// `atlas` statement changes nothing. A size of 0 leaves the pages without
// a size, so that every placement fails. A size above what the render
// device can make a texture of is refused before any page is allocated.
bool GuiSkin::FixAtlasPageSize()
{
    if (atlas.pageWidth > 0 || atlasSize <= 0)
        return true;
    if (atlasSize > kMaxAtlasSize) {
        atlasTooLarge = true;
        return false;
    }
    return atlas.SetPageSize(atlasSize, atlasSize);
}

// One slice: w x h pixels at (sx, sy) of the source go to a new place.
bool GuiSkin::PlaceSlice(const Bitmap& source, int64_t sx, int64_t sy, int32_t w, int32_t h, Place& place)
{
    int32_t side = atlas.pageWidth;
    int32_t border = (w < side && h < side) ? 1 : 0;
    Rect rect = {0, 0, w + 2 * border, h + 2 * border};
    int32_t page = atlas.Allocate(rect);
    if (page < 0) {
        Log::Printf("Failed to allocate atlas tile (%d x %d)", rect.width, rect.height);
        return false;
    }
    place = Place{rect.x + border, rect.y + border, w, h, page};
    Bitmap& target = atlas.GetPage(page).bitmap;
    // A cut beyond the 32-bit range lies outside every image: the copy
    // clips it to nothing, as it clips any cut outside the image.
    int32_t srcX = int32_t(std::min<int64_t>(sx, INT32_MAX));
    int32_t srcY = int32_t(std::min<int64_t>(sy, INT32_MAX));
    if (!target.Blit(source, place.x, place.y, srcX, srcY, w, h))
        return false;
    if (border)
        target.ExtendRectEdges(Rect{place.x, place.y, w, h});
    return true;
}

// Rows and columns below 1 pixel are skipped; a masked-out slice places
// nothing but still takes its columns of the image. The cut positions add
// up sizes from the file, so they are kept in 64 bits.
bool GuiSkin::AllocateFrameTiles(Frame& frame, int32_t group)
{
    const Image* image = GetImage(group == 0 ? frame.image : frame.joinedImage);
    if (!image || !image->bitmap)
        return false;
    if (!FixAtlasPageSize())
        return false;
    Place* slices = frame.slices + 9 * group;
    for (int32_t k = 0; k < 9; k++)
        slices[k] = kNoPlace;
    const Bitmap& source = image->bitmap->bitmap;
    int64_t sy = 0;
    for (int32_t r = 0; r < 3; r++) {
        int32_t h = frame.sliceY[r];
        if (h < 1)
            continue;
        int64_t sx = 0;
        for (int32_t c = 0; c < 3; c++) {
            int32_t w = frame.sliceX[c];
            if (w < 1)
                continue;
            int32_t k = 3 * r + c;
            if ((frame.mask & (1u << (8 - k))) && !PlaceSlice(source, sx, sy, w, h, slices[k]))
                return false;
            sx += w;
        }
        sy += h;
    }
    return true;
}

// One glyph image with a one-texel margin of what surrounds it in its font
// page, edge texels repeated past the page's border as clamped sampling
// reads them: bilinear taps inside the glyph's quad then read the same
// alpha as from the font's own page. The colour channels become white, so
// the skin's textured program (texture times vertex colour) gives what the
// font's program (vertex colour, alpha times texture alpha) gives.
static void CopyGlyphImage(const Bitmap& page, const ::Image::FontGlyph& g, Bitmap& target, int32_t tx, int32_t ty)
{
    for (int32_t dy = -1; dy <= g.height; dy++) {
        const int32_t sy = std::clamp(g.y + dy, 0, page.height - 1);
        const uint32_t* in = page.Row(sy);
        uint32_t* out = target.Row(ty + 1 + dy);
        for (int32_t dx = -1; dx <= g.width; dx++)
            out[tx + 1 + dx] = in[std::clamp(g.x + dx, 0, page.width - 1)] | 0x00FFFFFFu;
    }
}

bool GuiSkin::PlaceGlyphImages(const ::Image::Font& glyphs, Array<Place>& places)
{
    int32_t first, last;
    if (!glyphs.GetCharRange(first, last) || !FixAtlasPageSize())
        return false;
    places.Clear();
    places.ResizeFill(last - first + 1, kNoPlace);
    for (int32_t code = first; code <= last; code++) {
        const ::Image::FontGlyph* g = glyphs.GetGlyph(code);
        const Bitmap* page = g && g->page >= 0 ? glyphs.GetPage(g->page) : nullptr;
        if (!page || page->width < 1 || page->height < 1 || g->width < 1 || g->height < 1)
            continue;
        Rect rect = {0, 0, g->width + 2, g->height + 2};
        int32_t index = atlas.Allocate(rect);
        if (index < 0)
            return false;
        CopyGlyphImage(*page, *g, atlas.GetPage(index).bitmap, rect.x, rect.y);
        places[code - first] = Place{rect.x + 1, rect.y + 1, g->width, g->height, index};
    }
    return true;
}
