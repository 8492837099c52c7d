// Atlas packing of the lightmap groups: every group's texels go onto pages
// of the configured size, the last page shrinks by trial packings and is
// re-packed at the size found, triangles get their page UVs, and the pages
// are dilated.
#include "engineexport/lightmap/LightmapBuilder.h"

#include "Core/Base/Half.h"
#include "Core/Diag/Log.h"
#include "Core/Threads/ParallelFor.h"
#include "Core/Time/Timer.h"

#include <algorithm>
#include <cstdint>

namespace {

// Alpha 0 marks a texel that no group has written. Covered texels carry half-float 1 (0x3C00)
// there.
const Image::HalfRgba kPageFill = { 0, 0, 0x3C00, 0 };      // (0, 0, 1, 0)
// Also alpha 0, which is how GiveBackReservation later tells the holes in a rendered group from
// its lit texels.
const Image::HalfRgba kUncoveredTexel = { 0x3C00, 0, 0, 0 }; // (1, 0, 0, 0)

// With packOnly set, pages get a packer but no texel memory, so a trial packing costs no page fill
// and PlaceGroups skips its blit. Clearing the pages forgets every earlier placement.
void MakeFreshSets(AtlasSet* sets, int32_t bases, int32_t w, int32_t h, bool packOnly)
{
    for (int32_t b = 0; b < bases; b++) {
        sets[b].packOnly = packOnly;
        sets[b].pages.Clear();
        sets[b].pageWidth = w;
        sets[b].pageHeight = h;
        sets[b].granularity = 1;
        sets[b].fill = kPageFill;
        sets[b].merge = false;
    }
}

// Rows of a page filled by one job.
constexpr int32_t kFillRows = 64;

// Rounds a non-negative size up to a multiple of 4: 5 becomes 8, while 8 stays 8.
int32_t RoundUp4(int32_t x)
{
    return (x + 3) & ~3;
}

} // namespace

// Restarts the packer and refills the texels, so both forget what was placed. A refused size
// returns before anything is touched and leaves the page as it was.
bool AtlasPage::Reset(int32_t w, int32_t h, const Image::HalfRgba& fill)
{
    // The product is taken in 64 bits because the texel count is an int32_t: 65536 x 65536 would
    // overflow before it could be compared.
    if (w < 1 || h < 1 || int64_t(w) * h > INT32_MAX)
        return false;
    packer.Reset(w, h);
    texels.width = 0;
    texels.height = 0;
    texels.pixels.count = 0;
    texels.pixels.Resize(w * h);
    texels.width = w;
    texels.height = h;
    // A full page is tens of megabytes: its rows are filled on every
    // worker, which also spreads the first touch of its memory.
    Image::HalfBitmap& out = texels;
    ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda([&out, &fill](int32_t begin, int32_t end, int32_t) {
                              std::fill(out.Row(begin), out.Row(begin) + size_t(end - begin) * size_t(out.width),
                                        fill);
                          }),
                          h, kFillRows);
    return true;
}

// Granularity and merge are handed to the packer before its Reset, so that the page starts with
// the set's settings. In a packOnly set the texels stay empty and must not be indexed.
int32_t AtlasSet::AddPage()
{
    int32_t index = pages.Add(AtlasPage());
    AtlasPage& page = pages[index];
    page.packer.SetGranularity(granularity);
    page.packer.SetMerge(merge);
    if (packOnly)
        page.packer.Reset(pageWidth, pageHeight);
    else
        page.Reset(pageWidth, pageHeight, fill);
    return index;
}

// First fit: pages are tried in order, and a new one is opened only when all refuse. The caller
// fills in width and height; x, y and page are written only on success.
bool AtlasSet::Place(AtlasPlacement& rect)
{
    // Tested before any page is added, since a rectangle larger than the page would fit on no new
    // one either.
    if (rect.width > pageWidth || rect.height > pageHeight)
        return false;
    for (int32_t p = 0; p < pages.count; p++) {
        Image::Rect r = { 0, 0, rect.width, rect.height };
        if (pages[p].packer.Allocate(r)) {
            rect.x = r.x;
            rect.y = r.y;
            rect.page = p;
            return true;
        }
    }
    int32_t p = AddPage();
    Image::Rect r = { 0, 0, rect.width, rect.height };
    if (!pages[p].packer.Allocate(r))
        return false;
    rect.x = r.x;
    rect.y = r.y;
    rect.page = p;
    return true;
}

bool AtlasSet::CanFit(int32_t w, int32_t h) const
{
    for (const AtlasPage& page : pages)
        if (page.packer.CanFit(w, h))
            return true;
    return false;
}

// Only adds pages, never removes them. It lets the other bases reuse a page index chosen by basis
// 0 without running their own packers.
void AtlasSet::MatchPageCount(const AtlasSet& other)
{
    while (pages.count < other.pages.count)
        AddPage();
}

// Existing pages are wiped, texels and packer alike, so call this before placing groups. Pages
// added later take the new size and fill.
bool AtlasSet::SetPageSize(int32_t w, int32_t h, const Image::HalfRgba& colour)
{
    if (w < 1 || h < 1)
        return false;
    pageWidth = w;
    pageHeight = h;
    fill = colour;
    for (AtlasPage& page : pages)
        page.Reset(w, h, colour);
    return true;
}

// Returns the largest all-zero rectangle of the mask, in cells. Of equal areas the first in row
// order wins, and a mask with no free cell gives a rectangle of zero size.
Image::Rect FindLargestEmptyRect(const Array<uint8_t>& mask, int32_t columns, int32_t rows)
{
    Array<int32_t> right, down;
    right.Resize(columns * rows);
    down.Resize(columns * rows);
    // Runs from the bottom right to the top left because each cell extends the free runs of its
    // right and lower neighbours, which must be known already.
    for (int32_t y = rows - 1; y >= 0; y--)
        for (int32_t x = columns - 1; x >= 0; x--) {
            int32_t i = y * columns + x;
            bool free = !mask[i];
            right[i] = free ? 1 + (x + 1 < columns ? right[i + 1] : 0) : 0;
            down[i] = free ? 1 + (y + 1 < rows ? down[i + columns] : 0) : 0;
        }
    Image::Rect best = { 0, 0, 0, 0 };
    int64_t bestArea = 0;
    for (int32_t y = 0; y < rows; y++)
        for (int32_t x = 0; x < columns; x++) {
            int32_t d = down[y * columns + x];
            if (d <= 0)
                continue;
            int32_t width = right[y * columns + x];
            // Grows the rectangle one row at a time from its top-left cell, narrowing it to the
            // shortest run so far. Rows with runs 5, 3 and 3 give areas 5, 6 and 9, so the 3 x 3
            // rectangle is kept.
            for (int32_t k = 1; k <= d; k++) {
                width = std::min(width, right[(y + k - 1) * columns + x]);
                // The width can only shrink further down, so d * width bounds whatever this cell
                // can still reach. Once that can't beat the best, the remaining rows are skipped.
                if (bestArea >= int64_t(d) * width)
                    break;
                if (int64_t(k) * width > bestArea) {
                    bestArea = int64_t(k) * width;
                    best = { x, y, width, k };
                }
            }
        }
    return best;
}

// Draws one basis of a group into a bitmap of its own, with alpha 1 on covered texels and 0
// elsewhere. Coverage comes from the group and not the basis, so the bases share one outline.
void LightmapBuilder::RenderBasis(const LightmapGroup& group, int32_t basis, bool rotated,
                                  Image::HalfBitmap& out) const
{
    int32_t w = rotated ? group.height : group.width;
    int32_t h = rotated ? group.width : group.height;
    out.width = 0;
    out.height = 0;
    out.pixels.count = 0;
    out.Resize(w, h, kUncoveredTexel);
    const Array<Geom::Vec3>& colours = group.planes[basis];
    for (int32_t i = 0; i < h; i++)
        for (int32_t j = 0; j < w; j++) {
            // Rotation is a transpose, not a quarter turn: output column j, row i reads group
            // texel (i, j). ComputeGroupUVs swaps its texel axes the same way, and the two must
            // stay in step.
            int32_t gx = rotated ? i : j, gy = rotated ? j : i;
            if (!group.Covered(gx, gy))
                continue;
            // A plane that doesn't hold one colour per texel is drawn black, yet its texels still
            // count as covered.
            Geom::Vec3 c = colours.count == group.width * group.height ? colours[gy * group.width + gx]
                                                                       : Geom::Vec3{ 0, 0, 0 };
            out.Row(i)[j] = { FloatToHalf(c.x), FloatToHalf(c.y), FloatToHalf(c.z), 0x3C00 };
        }
}

// Returns the unused parts of a reservation to the packer, so that later groups can settle in the
// holes of an irregular one. The bitmap must be the one drawn at originX, originY inside r.
void LightmapBuilder::GiveBackReservation(AtlasPage& page, const Image::HalfBitmap& bitmap, const AtlasPlacement& r,
                                          int32_t originX, int32_t originY)
{
    int32_t cw = RoundUp4(r.width), ch = RoundUp4(r.height);
    Array<uint8_t> mask, grown;
    mask.ResizeFill(cw * ch, 0);
    for (int32_t ty = 0; ty < bitmap.height; ty++)
        for (int32_t tx = 0; tx < bitmap.width; tx++) {
            // Mask cells count from the reservation's corner, so with a gutter the bitmap's texel
            // 0 lands in cell 1.
            int32_t cx = originX - r.x + tx, cy = originY - r.y + ty;
            if (bitmap.Row(ty)[tx].a != 0 && cx < cw && cy < ch)
                mask[cy * cw + cx] = 1;
        }
    // Each covered texel also claims its eight neighbours. This keeps a ring of one texel around
    // the group's outline, so a group placed in a hole can't touch it.
    grown.ResizeFill(cw * ch, 0);
    int64_t used = 0;
    for (int32_t y = 0; y < ch; y++)
        for (int32_t x = 0; x < cw; x++) {
            bool set = false;
            for (int32_t dy = -1; dy <= 1 && !set; dy++)
                for (int32_t dx = -1; dx <= 1 && !set; dx++) {
                    int32_t nx = x + dx, ny = y + dy;
                    set = nx >= 0 && ny >= 0 && nx < cw && ny < ch && mask[ny * cw + nx];
                }
            grown[y * cw + x] = set;
            used += set;
        }
    int64_t free = int64_t(cw) * ch - used;
    while (free >= 1) {
        Image::Rect e = FindLargestEmptyRect(grown, cw, ch);
        // Stops when the largest hole is under 4 in both directions. A long strip such as 8 x 1 is
        // still given back.
        if (e.width < 4 && e.height < 4)
            break;
        // Marking the hole as taken makes the next search find a different one and lets the loop
        // end.
        for (int32_t y = e.y; y < e.y + e.height; y++)
            for (int32_t x = e.x; x < e.x + e.width; x++)
                grown[y * cw + x] = 1;
        free -= int64_t(e.width) * e.height;
        // Clip to the reservation and hand the hole back to the packer.
        int32_t x0 = r.x + e.x, y0 = r.y + e.y;
        // The mask was rounded up to multiples of 4, so a hole may reach past the reservation, and
        // freeing that part would release space owned by others. With r.width 10 the mask is 12
        // wide, and a hole at x 8 of width 4 is cut to 2.
        int32_t x1 = std::min(x0 + e.width, r.x + r.width), y1 = std::min(y0 + e.height, r.y + r.height);
        if (x1 > x0 && y1 > y0)
            page.packer.Free({ x0, y0, x1 - x0, y1 - y0 });
    }
}

// x and y are the group's first texel on the page, past any gutter. A static instance gets an
// offset and scale for its own UVs, other groups get UVs per triangle corner, and linked groups
// are left alone.
void LightmapBuilder::ComputeGroupUVs(int32_t g, int32_t pageWidth, int32_t pageHeight, int32_t x, int32_t y)
{
    LightmapGroup& group = *groups[g];
    if (group.staticModel && group.staticInstance) {
        LightmapStaticInstance& instance = *group.staticInstance;
        instance.uvOffset = { (float(x) + 0.5f) / float(pageWidth), (float(y) + 0.5f) / float(pageHeight) };
        instance.uvScale = { float(group.width) / float(pageWidth), float(group.height) / float(pageHeight) };
        instance.page = group.page;
        return;
    }
    if (group.staticModel || group.link)
        return;
    float half = (settings.flags & kLightmapNoHalfTexelOffset) ? 0.0f : 0.5f;
    for (int32_t i : group.triangles) {
        LightmapTriangle& t = triangles[i];
        for (int32_t k = 0; k < 3; k++) {
            // Patch corners with a source UV use it as their surface position; all others are
            // projected along the group's axis.
            Geom::Vec2 surface = group.patch >= 0 && t.sourceUv[k] >= 0 ? uvs[t.sourceUv[k]]
                                                                        : Project(positions[t.position[k]], group.Axis());
            Geom::Vec2 texel = group.SurfaceToTexel(surface);
            if (group.rotated)
                texel = { texel.y, texel.x };
            // With the half-texel offset a corner points at a texel centre: origin 1 and texel 3
            // on a page 1024 wide give 4.5 / 1024.
            t.lightmapUv[k] = { (float(x) + texel.x + half) / float(pageWidth),
                                (float(y) + texel.y + half) / float(pageHeight) };
        }
    }
}

// Leaves positions in the group's own texels in lightmapUv, with no page origin, rotation or
// division by the page size. ComputeGroupUVs later overwrites the same field for groups it handles
// per triangle.
void LightmapBuilder::ComputeGroupTexelCoords(int32_t g)
{
    LightmapGroup& group = *groups[g];
    for (int32_t i : group.triangles) {
        LightmapTriangle& t = triangles[i];
        for (int32_t k = 0; k < 3; k++) {
            Geom::Vec2 surface = group.patch >= 0 && t.sourceUv[k] >= 0 ? uvs[t.sourceUv[k]]
                                                                        : Project(positions[t.position[k]], group.Axis());
            t.lightmapUv[k] = group.SurfaceToTexel(surface);
        }
    }
}

// Places the listed groups in order. False means that a group didn't fit or, in a trial, that a
// second page was needed. Cancelling returns true, so a caller that relies on the result must also
// check Cancelled().
bool LightmapBuilder::PlaceGroups(int32_t pageWidth, int32_t pageHeight, const Array<int32_t>& list, AtlasSet* sets,
                                  bool final)
{
    // A trial keeps nothing but its answer: the other bases only repeat
    // basis 0's placement, so a trial packs basis 0 alone.
    int32_t bases = final ? settings.basisCount : 1;
    bool mayRotate = !(settings.flags & kLightmapNoRotation);
    Image::HalfBitmap bitmap;
    for (int32_t n = 0; n < list.count; n++) {
        progress.Invoke(100.0f * float(n) / float(list.count), -1, String());
        if (Cancelled())
            return true;
        LightmapGroup& group = *groups[list[n]];
        if ((group.flags & kLmTriNoLightmap) || group.link)
            continue;
        // Groups are laid on their long side by default. Static models are never turned, because
        // their UV offset and scale can't express swapped axes.
        bool rotated = !group.staticModel && mayRotate && group.width < group.height;
        AtlasPlacement placed = { 0, 0, 0, 0, -1 };
        int32_t originX = 0, originY = 0;
        for (int32_t b = 0; b < bases; b++) {
            // The orientation is settled on basis 0 only, and the later bases reuse it so that
            // their texels line up. It flips when no open page takes the preferred way but one
            // takes the other.
            if (b == 0 && !group.staticModel && mayRotate) {
                int32_t bw = rotated ? group.height : group.width;
                int32_t bh = rotated ? group.width : group.height;
                int32_t pw = std::min(pageWidth, bw + 2), ph = std::min(pageHeight, bh + 2);
                if (!sets[0].CanFit(pw, ph) && sets[0].CanFit(ph, pw))
                    rotated = !rotated;
            }
            RenderBasis(group, b, rotated, bitmap);
            int32_t w = bitmap.width, h = bitmap.height;
            // Reserves one texel of gutter on each side, cut down to the page size for groups
            // nearly as large as the page.
            int32_t rw = std::min(pageWidth, w + 2), rh = std::min(pageHeight, h + 2);
            if (b == 0) {
                placed = { 0, 0, rw, rh, -1 };
                if (!sets[0].Place(placed))
                    return false;
                if (!final && placed.page > 0)
                    return false;
            } else {
                sets[b].MatchPageCount(sets[0]);
            }
            group.page = placed.page;
            // The reservation is smaller than the bitmap only when the group itself exceeds the
            // page.
            if (rw < w || rh < h)
                return false;
            // The gutter shifts the group by one texel only if it fitted in full. A group 100 wide
            // placed at 40 starts at 41; one 255 wide on a page of 256 starts at the reservation's
            // edge.
            originX = rw == w + 2 ? placed.x + 1 : placed.x;
            originY = rh == h + 2 ? placed.y + 1 : placed.y;
            AtlasPage& page = sets[b].pages[placed.page];
            if (!sets[b].packOnly)
                page.texels.Blit(bitmap, originX, originY, 0, 0, w, h);
            if (b == 0) {
                group.rotated = rotated;
                if (final) {
                    group.originX = originX;
                    group.originY = originY;
                    ComputeGroupUVs(list[n], pageWidth, pageHeight, originX, originY);
                }
                // Only basis 0's packer tracks space, so holes are returned there alone.
                GiveBackReservation(page, bitmap, placed, originX, originY);
            }
        }
        if (final)
            for (int32_t i : group.triangles)
                triangles[i].page = group.page;
    }
    return true;
}

// Finds a smaller size for the last page in three searches: a square side, then the height at that
// width, then the width at that height. Returns false only when cancelled, leaving the outputs
// unset.
bool LightmapBuilder::ShrinkLastPage(const Array<int32_t>& last, int32_t& outWidth, int32_t& outHeight)
{
    int32_t s0 = settings.atlasSize;
    int32_t granularity = settings.atlasGranularity > 0 ? settings.atlasGranularity : 1;
    bool halving = settings.flags & kLightmapHalvingSearch;
    int32_t pass = 1;
    AtlasSet fresh[3];
    // One bisection over a side; `trial` packs at candidate c. Returns false
    // when cancelled.
    auto search = [&](int32_t start, int32_t& best, auto trial) {
        // The bounds count in steps of granularity. From 1024 with granularity 1 the first
        // candidate is 512; if it packs, the next is 255, otherwise 768.
        int32_t lo = 0, hi = start / granularity, c = start;
        for (;;) {
            if (Cancelled())
                return false;
            if (lo >= hi)
                return true;
            int32_t mid = (lo + hi) / 2;
            // In halving mode the candidate just halves, 1024 to 512 to 256, and the first failure
            // ends the search.
            c = halving ? c / 2 : granularity * mid;
            if (c < 2 * granularity)
                return true;
            String caption;
            caption.Format("Optimizing atlas, pass %d", pass);
            progress.Invoke(0, 100, caption);
            pass++;
            if (trial(c)) {
                hi = mid - 1;
                // best takes only sizes that a trial accepted and otherwise keeps the caller's
                // starting value. A trial cut short by cancelling also reports success, but the
                // check at the top of the loop then abandons the search.
                best = std::min(best, c);
            } else {
                lo = mid + 1;
                if (halving)
                    return true;
            }
        }
    };
    int32_t bases = settings.basisCount;
    auto pack = [&](int32_t w, int32_t h) {
        MakeFreshSets(fresh, bases, w, h, true);
        bool ok = PlaceGroups(w, h, last, fresh, false) && fresh[0].pages.count <= 1;
        // Drops the trial's pages at once; only the yes or no is needed.
        MakeFreshSets(fresh, bases, w, h, true);
        return ok;
    };
    int32_t side = s0;
    if (!search(s0, side, [&](int32_t c) { return pack(c, c); }))
        return false;
    int32_t height = side;
    if (!search(side, height, [&](int32_t c) { return pack(side, c); }))
        return false;
    int32_t width = side;
    if (!search(side, width, [&](int32_t c) { return pack(c, height); }))
        return false;
    outWidth = width;
    outHeight = height;
    return true;
}

// Gives 8 for 5 and 8 for 8, and 1 for anything below 2.
static int32_t PowerOfTwoAtLeast(int32_t n)
{
    int32_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// The page becomes w x h with its top-left texels kept where they are and
// the rest filled with the page fill.
static void ResizeKeepingCorner(Image::HalfBitmap& texels, int32_t w, int32_t h)
{
    Image::HalfBitmap resized;
    resized.Resize(w, h, kPageFill);
    resized.Blit(texels, 0, 0, 0, 0, std::min(w, texels.width), std::min(h, texels.height));
    texels.Swap(resized);
}

// Packs the last page's groups again at the size found, this time with texels and UVs, and swaps
// the result into the atlas. The fresh sets stand apart, so earlier pages are untouched.
void LightmapBuilder::RebakeLastPage(const Array<int32_t>& last, int32_t lastPage, int32_t wl, int32_t hl)
{
    int32_t bases = settings.basisCount;
    Log::Printf("Re-baking last atlas to %d x %d", wl, hl);
    progress.Invoke(0, 100, String::StringFromCStr("Optimizing atlas, final pass"));
    AtlasSet fresh[3];
    MakeFreshSets(fresh, bases, wl, hl, false);
    if (!PlaceGroups(wl, hl, last, fresh, true))
        Log::Printf("Fatal: failed to build last optimized atlas!");
    // The fresh sets number their pages from 0, so groups, instances and triangles must be pointed
    // back at the real page index.
    for (int32_t g : last) {
        groups[g]->page = lastPage;
        if (groups[g]->staticModel && groups[g]->staticInstance)
            groups[g]->staticInstance->page = lastPage;
        for (int32_t i : groups[g]->triangles)
            triangles[i].page = lastPage;
    }
    int32_t pw = wl, ph = hl;
    if (settings.flags & kLightmapPowerOfTwoLastPage) {
        pw = PowerOfTwoAtLeast(wl);
        ph = PowerOfTwoAtLeast(hl);
        Log::Printf("Extending last atlas to %d x %d", pw, ph);
        for (int32_t b = 0; b < bases; b++)
            if (fresh[b].pages.count > 0)
                ResizeKeepingCorner(fresh[b].pages[0].texels, pw, ph);
        auto rescale = [&](Geom::Vec2& uv) {
            // Takes off the half texel of the old size, rescales, and adds that of the new one.
            // With wl 100 and pw 128, texel 10 goes from 10.5 / 100 to 10.5 / 128, so it still
            // hits the same texel.
            uv.x = (uv.x - 0.5f / float(wl)) * float(wl) / float(pw) + 0.5f / float(pw);
            uv.y = (uv.y - 0.5f / float(hl)) * float(hl) / float(ph) + 0.5f / float(ph);
        };
        for (int32_t g : last) {
            for (int32_t i : groups[g]->triangles)
                for (Geom::Vec2& uv : triangles[i].lightmapUv)
                    rescale(uv);
            if (LightmapStaticInstance* instance = groups[g]->staticModel ? groups[g]->staticInstance : nullptr) {
                rescale(instance->uvOffset);
                // A scale is an extent and not a position, so it carries no half-texel term.
                instance->uvScale.x *= float(wl) / float(pw);
                instance->uvScale.y *= float(hl) / float(ph);
                instance->page = lastPage;
            }
        }
    }
    for (int32_t b = 0; b < bases; b++) {
        AtlasPage& page = atlasSets[b].pages[lastPage];
        page.Reset(wl, hl, kPageFill);
        if (fresh[b].pages.count > 0)
            page.texels.Swap(fresh[b].pages[0].texels);
    }
}

// Without the size search the last page still ends where its groups end: a
// small map baked quickly would otherwise carry a whole page of empty
// texels into the map, its files and the compiled map. Groups keep their
// origins; their UVs (relative to the page size) are rescaled, which is
// exact because every UV is a texel position divided by the page side.
void LightmapBuilder::CropLastPage(const Array<int32_t>& last, int32_t lastPage)
{
    int32_t s0 = settings.atlasSize;
    // Starting at 1 keeps the page from shrinking to nothing when every listed group is skipped.
    int32_t wc = 1, hc = 1;
    for (int32_t g : last) {
        const LightmapGroup& group = *groups[g];
        if ((group.flags & kLmTriNoLightmap) || group.link)
            continue;
        int32_t w = group.rotated ? group.height : group.width;
        int32_t h = group.rotated ? group.width : group.height;
        // One texel of gutter past the group, as the placement reserved.
        wc = std::max(wc, std::min(s0, group.originX + w + 1));
        hc = std::max(hc, std::min(s0, group.originY + h + 1));
    }
    if (settings.flags & kLightmapPowerOfTwoLastPage) {
        // The cap matters when the atlas size is not itself a power of two: 600 rounds up to 1024
        // but stays at 1000 on a page of 1000.
        wc = std::min(PowerOfTwoAtLeast(wc), s0);
        hc = std::min(PowerOfTwoAtLeast(hc), s0);
    }
    if (wc >= s0 && hc >= s0)
        return;
    // Cropping from 1024 to 256 gives a factor of 4, which turns texel / 1024 into texel / 256.
    float sx = float(s0) / float(wc), sy = float(s0) / float(hc);
    for (int32_t g : last) {
        LightmapGroup& group = *groups[g];
        for (int32_t i : group.triangles)
            for (Geom::Vec2& uv : triangles[i].lightmapUv)
                uv = { uv.x * sx, uv.y * sy };
        if (LightmapStaticInstance* instance = group.staticModel ? group.staticInstance : nullptr) {
            instance->uvOffset = { instance->uvOffset.x * sx, instance->uvOffset.y * sy };
            instance->uvScale = { instance->uvScale.x * sx, instance->uvScale.y * sy };
        }
    }
    for (int32_t b = 0; b < settings.basisCount; b++) {
        // A packing that stopped early can leave a later basis with fewer pages than basis 0.
        if (lastPage >= atlasSets[b].pages.count)
            continue;
        AtlasPage& page = atlasSets[b].pages[lastPage];
        ResizeKeepingCorner(page.texels, wc, hc);
        page.packer.Reset(wc, hc);
    }
}

void LightmapBuilder::DilatePages()
{
    // Every page of every basis dilates on its own, so the pages run on the
    // workers side by side; each gives the same texels as alone.
    int32_t passes = (settings.flags & kLightmapDilateFully) ? -1 : 1;
    Array<Image::HalfBitmap*> all;
    for (int32_t b = 0; b < settings.basisCount; b++)
        for (AtlasPage& page : atlasSets[b].pages)
            all.Add(&page.texels);
    ParallelFor::Run(ParallelFor::IndexBody::FromLambda([&all, passes](int32_t i, int32_t) {
                         all[i]->DilateColors(0.0f, passes, false, true);
                     }),
                     all.count, 1);
}

// Packs all groups at full size, tightens the last page by cropping or by searching and
// re-packing, then finishes the texels. Cancelling during the search returns before any dilation.
void LightmapBuilder::BuildAtlas()
{
    uint32_t start = GetMilliseconds();
    int32_t s0 = settings.atlasSize;
    int32_t bases = settings.basisCount;
    // Old pages are cleared first, so SetPageSize only records the size and fill instead of
    // refilling pages about to go.
    for (int32_t b = 0; b < bases; b++) {
        atlasSets[b].pages.Clear();
        atlasSets[b].SetPageSize(s0, s0, kPageFill);
    }
    Array<int32_t> all;
    for (int32_t g = 0; g < groups.count; g++)
        all.Add(g);
    if (!PlaceGroups(s0, s0, all, atlasSets, true))
        Log::Printf("Fatal: failed to build initial atlas groups!");
    int32_t lastPage = atlasSets[0].pages.count - 1;
    if (lastPage < 0)
        return;
    Array<int32_t> last;
    for (int32_t g = 0; g < groups.count; g++)
        if (groups[g]->page == lastPage)
            last.Add(g);
    // Cropping edits the page in place and leaves wl and hl at full size, so the re-pack below
    // runs only after a search that found something smaller.
    int32_t wl = s0, hl = s0;
    if (settings.flags & kLightmapNoAtlasOptimisation)
        CropLastPage(last, lastPage);
    else if (!ShrinkLastPage(last, wl, hl))
        return;
    if (wl != s0 || hl != s0)
        RebakeLastPage(last, lastPage, wl, hl);
    DilatePages();
    FixSeams();
    DilatePages();
    // With three bases, the third's red and green are also stored in the alpha of the first and
    // second. This overwrites the coverage marks, so it has to follow the last dilation.
    if (bases == 3) {
        for (int32_t m = 0; m < atlasSets[2].pages.count; m++) {
            const Image::HalfBitmap& third = atlasSets[2].pages[m].texels;
            Image::HalfBitmap& first = atlasSets[0].pages[m].texels;
            Image::HalfBitmap& second = atlasSets[1].pages[m].texels;
            // Row bands of the page on the workers; every texel on its own.
            auto copy = [&third, &first, &second](int32_t begin, int32_t end, int32_t) {
                // One linear index serves all three pages because the bases share page sizes and
                // placements.
                for (int32_t i = begin; i < end; i++) {
                    first.pixels[i].a = third.pixels[i].r;
                    second.pixels[i].a = third.pixels[i].g;
                }
            };
            ParallelFor::RunRange(ParallelFor::RangeBody::FromLambda(copy), third.pixels.count,
                                  kFillRows * std::max(third.width, 1));
        }
    }
    Log::Printf("build atlas took %d msec", int32_t(GetMilliseconds() - start));
    Log::Printf("Number of atlases: %d (num_bases=%d)", atlasSets[0].pages.count, bases);
}

// Leaves a valid but empty result: each set holds a single 1 x 1 black page, and triangles,
// instances and patches all refer to its corner. Lookups then need no special case for a missing
// atlas.
void LightmapBuilder::ClearAtlas()
{
    for (AtlasSet& set : atlasSets) {
        set.pages.Clear();
        set.pageWidth = 1;
        set.pageHeight = 1;
        set.AddPage();
        // Needs sets that are not packOnly, since AddPage gives those no texels to write.
        set.pages[0].texels.pixels[0] = { 0, 0, 0, 0 };
    }
    for (LightmapTriangle& t : triangles) {
        t.page = 0;
        for (Geom::Vec2& uv : t.lightmapUv)
            uv = { 0, 0 };
    }
    for (LightmapStaticInstance* instance : staticInstances) {
        instance->uvOffset = { 0, 0 };
        // A zero scale collapses all of the instance's UVs onto the one texel.
        instance->uvScale = { 0, 0 };
        instance->page = 0;
    }
    for (LightmapPatch& patch : patches) {
        patch.page = 0;
        for (LightmapPatchGridVertex& v : patch.grid)
            v.resultLightmapUv = { 0, 0 };
    }
}
