// Font building beside its peers, on DejaVu Sans, codes 32..767.
// Packing: the glyph rectangles FreeType renders at 12, 16 and 32 px placed
// by FontPageSet (2048 x 2048 pages, granularity 4, the 2-pixel gap added
// to each side as the font build does, the last page shrunk) and by
// stb_rect_pack's skyline packer with the same gap and page size: pages
// used, final texture area, packing time. Rendering: Font::BuildFromTrueType
// (plain, sub-pixel, distance field) against FreeType rendering the same
// glyphs unhinted (FT_Load_Glyph + FT_Render_Glyph, anti-aliased, LCD and SDF
// modes for the other two): glyphs per second. Ratios are ours / peer.
// Each rendering row is the best of 3 runs, except the distance-field rows,
// which take minutes per run and run once unless the argument "all" asks
// for the best of 3 there too.
//
// usage: FontBench [all]
#include "Core/Containers/RefCounted.h"
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Image/Font.h"
#include "Image/FontBuilder.h"
#include "Image/TrueTypeFont.h"
#include "bench/BenchFiles.h"
#include "bench/LoadAverage.h"

#define STB_RECT_PACK_IMPLEMENTATION
#include <stb_rect_pack.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using Clock = std::chrono::steady_clock;

static const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int32_t kFirst = 32;
constexpr int32_t kLast = 767;
constexpr int32_t kPage = 2048;
constexpr int32_t kGap = 2;

struct GlyphBox {
    int32_t code;
    int32_t width;
    int32_t height;
};

static double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

static std::vector<GlyphBox> RenderedBoxes(FT_Face face, int32_t pixels)
{
    std::vector<GlyphBox> boxes;
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels));
    for (int32_t code = kFirst; code <= kLast; ++code) {
        FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(code));
        if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0)
            continue;
        const FT_Bitmap& b = face->glyph->bitmap;
        if (b.width > 0 && b.rows > 0)
            boxes.push_back({code, int32_t(b.width), int32_t(b.rows)});
    }
    return boxes;
}

struct PackResult {
    int32_t pages = 0;
    int64_t area = 0;
    double seconds = 0;
};

static PackResult PackOurs(const std::vector<GlyphBox>& boxes)
{
    Array<Image::Bitmap> bitmaps;
    bitmaps.Resize(kLast - kFirst + 1);
    for (int32_t i = 0; i < bitmaps.Count(); ++i)
        new (&bitmaps[i]) Image::Bitmap();
    Array<FontGlyphRect> rects;
    for (const GlyphBox& box : boxes) {
        int32_t index = box.code - kFirst;
        bitmaps[index].Allocate(box.width, box.height);
        rects.Add(FontGlyphRect{{0, 0, box.width, box.height}, {0, 0, box.width, box.height}, index});
    }
    FontBuilder builder;
    builder.BeginGlyphs(kFirst, kLast);
    FontPageSet pages(kPage, kPage, 4, 0, false);
    Clock::time_point start = Clock::now();
    FontBuilder::SortGlyphRects(rects);
    builder.PackGlyphs(kFirst, rects, bitmaps, pages);
    builder.ShrinkLastPage(pages);
    PackResult result;
    result.seconds = Seconds(start);
    result.pages = pages.GetPageCount();
    for (int32_t i = 0; i < pages.GetPageCount(); ++i)
        result.area += int64_t(pages.GetPage(i).bitmap.width) * pages.GetPage(i).bitmap.height;
    return result;
}

// Packs rects onto one page of side x side; the ones that did not fit stay
// in rest.
static int32_t PackStbPage(std::vector<stbrp_rect>& rects, int32_t width, int32_t height,
                           std::vector<stbrp_rect>& rest)
{
    std::vector<stbrp_node> nodes(static_cast<size_t>(width));
    stbrp_context context;
    stbrp_init_target(&context, width, height, nodes.data(), int(nodes.size()));
    stbrp_pack_rects(&context, rects.data(), int(rects.size()));
    rest.clear();
    int32_t packed = 0;
    for (const stbrp_rect& r : rects) {
        if (r.was_packed)
            ++packed;
        else
            rest.push_back(r);
    }
    return packed;
}

// Skyline packing page after page; the last page's rectangles are then
// packed again onto the smallest square (sides 8, 16, 24, ...) that takes
// them all, the rule ours shrinks its last page by.
static PackResult PackStb(const std::vector<GlyphBox>& boxes)
{
    std::vector<stbrp_rect> left;
    for (size_t i = 0; i < boxes.size(); ++i)
        left.push_back(stbrp_rect{int(i), boxes[i].width + kGap, boxes[i].height + kGap, 0, 0, 0});
    PackResult result;
    Clock::time_point start = Clock::now();
    std::vector<stbrp_rect> rest, lastPage;
    while (!left.empty()) {
        if (PackStbPage(left, kPage, kPage, rest) == 0)
            break;
        lastPage.clear();
        for (const stbrp_rect& r : left)
            if (r.was_packed)
                lastPage.push_back(r);
        left.swap(rest);
        ++result.pages;
    }
    int32_t side = kPage;
    for (int32_t trial = 8; trial < kPage; trial += 8) {
        std::vector<stbrp_rect> trialRects = lastPage;
        if (PackStbPage(trialRects, trial, trial, rest) == int32_t(lastPage.size())) {
            side = trial;
            break;
        }
    }
    result.seconds = Seconds(start);
    result.area = int64_t(result.pages - 1) * kPage * kPage + int64_t(side) * side;
    return result;
}

static void PackingRows(FT_Face face)
{
    printf("%-22s %8s %8s %12s %12s %7s %9s %9s %7s\n", "packing", "pages", "stb", "area", "stb area", "ratio",
           "ms", "stb ms", "ratio");
    for (int32_t pixels : {12, 16, 32}) {
        std::vector<GlyphBox> boxes = RenderedBoxes(face, pixels);
        PackResult ours, theirs;
        double best[2] = {1e9, 1e9};
        for (int repeat = 0; repeat < 5; ++repeat) {
            ours = PackOurs(boxes);
            theirs = PackStb(boxes);
            best[0] = std::min(best[0], ours.seconds);
            best[1] = std::min(best[1], theirs.seconds);
        }
        char name[64];
        snprintf(name, sizeof name, "DejaVu Sans %d px (%zu)", pixels, boxes.size());
        printf("%-22s %8d %8d %12lld %12lld %7.3f %9.3f %9.3f %7.2f\n", name, ours.pages, theirs.pages,
               (long long)ours.area, (long long)theirs.area, double(ours.area) / double(theirs.area), best[0] * 1e3,
               best[1] * 1e3, best[0] / best[1]);
    }
}

struct RenderMode {
    const char* name;
    uint32_t flags;
    float distanceScale;
    FT_Render_Mode peerMode;
};

static double BuildOurs(const std::vector<uint8_t>& file, const RenderMode& mode, int32_t pixels)
{
    RefPtr<MemoryStream> stream = new MemoryStream(file.data(), int32_t(file.size()));
    TrueTypeFont source;
    source.Load(*stream.Get());
    Clock::time_point start = Clock::now();
    FontBuilder builder(&source);
    FontPageSet pages(kPage, kPage, 4, 0, false);
    Image::Font font;
    Image::Font::BuildFromTrueType(builder, mode.flags, font, kFirst, kLast, pixels, pages, 1.0f,
                                   mode.distanceScale);
    return Seconds(start);
}

static double RenderPeer(FT_Library library, const RenderMode& mode, int32_t pixels)
{
    FT_Face face = nullptr;
    FT_New_Face(library, kSans, 0, &face);
    Clock::time_point start = Clock::now();
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixels));
    for (int32_t code = kFirst; code <= kLast; ++code) {
        FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(code));
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING) == 0)
            FT_Render_Glyph(face->glyph, mode.peerMode);
    }
    double seconds = Seconds(start);
    FT_Done_Face(face);
    return seconds;
}

static void RenderingRows(FT_Library library, int distanceFieldRuns)
{
    std::vector<uint8_t> file;
    ReadFile(kSans, file);
    const RenderMode modes[] = {
        {"plain", 0, 0.0f, FT_RENDER_MODE_NORMAL},
        {"sub-pixel", Image::Font::FlagSubPixel, 0.0f, FT_RENDER_MODE_LCD},
        {"distance field", Image::Font::FlagDistanceField, 4.0f, FT_RENDER_MODE_SDF},
    };
    int32_t glyphs = kLast - kFirst + 1;
    printf("\n%-26s %14s %14s %7s\n", "building (glyphs/s)", "ours", "freetype", "ratio");
    for (int32_t pixels : {16, 48}) {
        for (const RenderMode& mode : modes) {
            double ours = 1e9, theirs = 1e9;
            int runs = mode.flags & Image::Font::FlagDistanceField ? distanceFieldRuns : 3;
            for (int repeat = 0; repeat < runs; ++repeat) {
                ours = std::min(ours, BuildOurs(file, mode, pixels));
                theirs = std::min(theirs, RenderPeer(library, mode, pixels));
            }
            char name[64];
            snprintf(name, sizeof name, "%s %d px", mode.name, pixels);
            printf("%-26s %14.0f %14.0f %7.2f\n", name, glyphs / ours, glyphs / theirs, ours / theirs);
        }
    }
    printf("(ours builds a whole font: rendering, packing and page copies; the peer only renders)\n");
}

int main(int argc, char** argv)
{
    int distanceFieldRuns = argc > 1 && strcmp(argv[1], "all") == 0 ? 3 : 1;
    PrintLoadAverage();
    Core::Init(nullptr);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, kSans, 0, &face) != 0) {
        printf("FreeType or %s missing\n", kSans);
        return 1;
    }
    PackingRows(face);
    RenderingRows(library, distanceFieldRuns);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    Core::Shutdown();
    PrintLoadAverage();
    return 0;
}
