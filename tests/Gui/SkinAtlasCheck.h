// The Pillow check of a loaded skin's atlas. The test side writes every
// atlas page as PNG (through the product's PNG writer) and one line per
// placed piece: its page, place, whether it has a border, its source image
// file and the piece's position in that image. Python with Pillow then
// compares every piece pixel for pixel with its source, every border pixel
// with the nearest pixel of the piece, and checks that no two bordered
// places overlap on a page. It prints "ok <pieces>" or the first faults.
#pragma once

#include "Gui/GuiSkin.h"
#include "tests/Gui/SkinFixture.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace SkinAtlasCheck {

inline const char* Script()
{
    return R"PY(
import sys
from PIL import Image

folder = sys.argv[1]
pages = {}
def page(i):
    if i not in pages:
        pages[i] = Image.open('%s/page%d.png' % (folder, i)).convert('RGBA')
    return pages[i]

faults = []
boxes = {}
count = 0
for line in open(folder + '/places.txt'):
    p, x, y, w, h, b, src, sx, sy = line.split('\t')
    p, x, y, w, h, b, sx, sy = map(int, (p, x, y, w, h, b, sx, sy))
    count += 1
    im = Image.open(src).convert('RGBA')
    pg = page(p)
    for j in range(h):
        for i in range(w):
            want = im.getpixel((sx + i, sy + j))
            got = pg.getpixel((x + i, y + j))
            if want != got:
                faults.append('piece %s at %d,%d: pixel %d,%d is %s, source has %s' % (src, x, y, i, j, got, want))
                break
    if b:
        for j in range(-1, h + 1):
            for i in range(-1, w + 1):
                if 0 <= i < w and 0 <= j < h:
                    continue
                ni, nj = min(max(i, 0), w - 1), min(max(j, 0), h - 1)
                if pg.getpixel((x + i, y + j)) != pg.getpixel((x + ni, y + nj)):
                    faults.append('border of %s at %d,%d: pixel %d,%d differs from its edge' % (src, x, y, i, j))
    box = (x - b, y - b, x + w + b, y + h + b)
    for other in boxes.setdefault(p, []):
        if box[0] < other[2] and other[0] < box[2] and box[1] < other[3] and other[1] < box[3]:
            faults.append('page %d: %s overlaps %s' % (p, box, other))
    boxes[p].append(box)
print('\n'.join(faults[:10]) if faults else 'ok %d' % count)
)PY";
}

// Appends one line per placed slice of a frame group, its position in the
// source image found by walking the slice sizes as the cut does.
inline void AddFrameGroup(std::ostringstream& out, const GuiSkin& skin, const GuiSkin::Frame& frame, int32_t group,
                          const std::string& realFolder)
{
    const GuiSkin::Image* image = skin.GetImage(group == 0 ? frame.image : frame.joinedImage);
    if (!image)
        return;
    int32_t side = skin.GetAtlasSize();
    int64_t sy = 0;
    for (int32_t r = 0; r < 3; r++) {
        if (frame.sliceY[r] < 1)
            continue;
        int64_t sx = 0;
        for (int32_t c = 0; c < 3; c++) {
            if (frame.sliceX[c] < 1)
                continue;
            const GuiSkin::Place& place = frame.slices[9 * group + 3 * r + c];
            if (place.page >= 0) {
                int32_t border = place.w < side && place.h < side ? 1 : 0;
                out << place.page << '\t' << place.x << '\t' << place.y << '\t' << place.w << '\t' << place.h << '\t'
                    << border << '\t' << realFolder << '/' << image->source.CStr() << '\t' << sx << '\t' << sy
                    << '\n';
            }
            sx += frame.sliceX[c];
        }
        sy += frame.sliceY[r];
    }
}

// Writes the pages and the places of every frame and icon into folder and
// runs the check; returns its verdict. realFolder is the skin's folder on
// disk, under which the sources are found.
inline std::string Run(const GuiSkin& skin, const std::string& folder, const std::string& realFolder)
{
    for (int32_t i = 0; i < skin.GetAtlas().GetPageCount(); i++) {
        std::string path = folder + "/page" + std::to_string(i) + ".png";
        if (!WritePng(path, skin.GetAtlas().GetPage(i).bitmap))
            return "cannot write " + path;
    }
    std::ostringstream places;
    for (int32_t i = 0; i < skin.frames.Count(); i++) {
        const GuiSkin::Frame& frame = skin.frames.ValueAt(i);
        AddFrameGroup(places, skin, frame, 0, realFolder);
        if (frame.joinedImage >= 0)
            AddFrameGroup(places, skin, frame, 1, realFolder);
    }
    for (int32_t i = 0; i < skin.icons.Count(); i++) {
        const GuiSkin::Icon& icon = skin.icons.ValueAt(i);
        const GuiSkin::Image* image = skin.GetImage(icon.image);
        const GuiSkin::Place& tile = icon.tile;
        if (!image || tile.page < 0)
            continue;
        int32_t side = skin.GetAtlasSize();
        places << tile.page << '\t' << tile.x << '\t' << tile.y << '\t' << tile.w << '\t' << tile.h << '\t'
               << (tile.w < side && tile.h < side ? 1 : 0) << '\t' << realFolder << '/' << image->source.CStr()
               << "\t0\t0\n";
    }
    std::string text = places.str();
    if (!OracleProcess::WriteFile(folder + "/places.txt", text.data(), text.size()))
        return "cannot write the places";
    return OracleProcess::RunPython("skin_atlas_check.py", Script(), folder);
}

} // namespace SkinAtlasCheck
