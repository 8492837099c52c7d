// The ".fnt" file as an independent Python reader and writer (zlib and
// struct only) sees it, and the one text form in which both sides describe
// a font, so that a test compares our font with the oracle's line by line:
//   font <flags> <version> <lineHeight> <pageWidth> <pageHeight> <first> <last>
//   glyph <code> <5 metric float bits> <x> <y> <width> <height> <page>
//   kern <key> <value float bits>
//   page <width> <height> <pixel words...>
// Numbers in hex where they are bit patterns or flag words.
#pragma once

#include "Core/IO/MemoryStream.h"
#include "Image/Font.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/PythonOracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

inline std::vector<uint8_t> SaveFontBytes(const Image::Font& font, int32_t level = 9)
{
    RefPtr<MemoryStream> stream = new MemoryStream();
    EXPECT_TRUE(font.Save(stream.Get(), level));
    return std::vector<uint8_t>(stream->GetData(), stream->GetData() + stream->DataSize());
}

inline std::string DescribeFont(const Image::Font& font)
{
    char line[256];
    std::string text;
    int32_t first, last, pageWidth, pageHeight;
    font.GetCharRange(first, last);
    font.GetPageSize(pageWidth, pageHeight);
    std::snprintf(line, sizeof line, "font %x %x %d %d %d %d %d\n", font.GetFlags(), font.GetVersion(),
                  font.GetLineHeight(), pageWidth, pageHeight, first, last);
    text += line;
    for (int32_t code = first; first >= 0 && code <= last; code++) {
        const Image::FontGlyph* g = font.GetGlyph(code);
        std::snprintf(line, sizeof line, "glyph %d %08x %08x %08x %08x %08x %d %d %d %d %d\n", g->code,
                      FloatBits(g->advance), FloatBits(g->offsetX), FloatBits(g->offsetY), FloatBits(g->adjustX),
                      FloatBits(g->adjustY), g->x, g->y, g->width, g->height, g->page);
        text += line;
    }
    const HashMap<uint32_t, float>& kerning = font.GetKerningTable();
    for (int32_t i = 0; i < kerning.Count(); i++) {
        std::snprintf(line, sizeof line, "kern %08x %08x\n", kerning.KeyAt(i), FloatBits(kerning.ValueAt(i)));
        text += line;
    }
    for (int32_t p = 0; p < font.GetPageCount(); p++) {
        const Image::Bitmap* page = font.GetPage(p);
        text += "page " + std::to_string(page->width) + " " + std::to_string(page->height);
        for (int32_t y = 0; y < page->height; y++)
            for (int32_t x = 0; x < page->width; x++) {
                std::snprintf(line, sizeof line, " %08x", page->Row(y)[x]);
                text += line;
            }
        text += "\n";
    }
    return text;
}

// read_fnt(bytes) -> font dict; write_fnt(font, with_version) -> bytes;
// describe(font) -> the text form above. A font dict holds flags, version,
// line, pw, ph, first, last, glyphs [(code, [5 metrics], x, y, w, h, page)],
// kerning [(key, value)], pages [(w, h, [pixels])].
inline const char* FntOracleScript()
{
    return R"PY(
import struct, sys, zlib

def bits(v):
    return '%08x' % struct.unpack('<I', struct.pack('<f', v))[0]

class Reader:
    def __init__(self, raw):
        self.raw, self.at = raw, 0
    def take(self, fmt):
        values = struct.unpack_from('<' + fmt, self.raw, self.at)
        self.at += struct.calcsize('<' + fmt)
        return values

def read_fnt(data, whiten=True):
    r = Reader(zlib.decompress(data))
    flags, = r.take('I')
    version = r.take('I')[0] if flags & 0x40000000 else 0
    floats = version > 0x10000
    line, pw, ph, first, last, count = r.take('6i')
    glyphs = []
    for i in range(count):
        metrics = [float(v) for v in r.take('5f' if floats else '5i')]
        x, y, w, h, page = r.take('5i')
        glyphs.append((first + i, metrics, x, y, w, h, page))
    kerning = [r.take('If' if floats else 'Ii') for _ in range(r.take('i')[0])]
    kerning = [(k, float(v)) for k, v in kerning]
    pages = []
    for _ in range(r.take('i')[0]):
        w, h = r.take('II')
        pixels = list(r.take('%dI' % (w * h)))
        if whiten and not flags & 2:
            pixels = [(p >> 24) * 0x01010101 for p in pixels]
        pages.append((w, h, pixels))
    assert r.at == len(r.raw), 'trailing bytes'
    return dict(flags=flags, version=version, line=line, pw=pw, ph=ph, first=first, last=last,
                glyphs=glyphs, kerning=kerning, pages=pages)

def write_fnt(font, with_version):
    flags = font['flags'] | 0x40000000 if with_version else font['flags'] & ~0x40000000
    version = font['version'] if with_version else 0
    floats = version > 0x10000
    out = [struct.pack('<I', flags)]
    if with_version:
        out.append(struct.pack('<I', version))
    out.append(struct.pack('<6i', font['line'], font['pw'], font['ph'], font['first'], font['last'],
                           len(font['glyphs'])))
    for code, metrics, x, y, w, h, page in font['glyphs']:
        out.append(struct.pack('<5f' if floats else '<5i', *(m if floats else int(m) for m in metrics)))
        out.append(struct.pack('<5i', x, y, w, h, page))
    out.append(struct.pack('<i', len(font['kerning'])))
    for key, value in font['kerning']:
        out.append(struct.pack('<If' if floats else '<Ii', key, value if floats else int(value)))
    out.append(struct.pack('<i', len(font['pages'])))
    for w, h, pixels in font['pages']:
        out.append(struct.pack('<II%dI' % (w * h), w, h, *pixels))
    return zlib.compress(b''.join(out), 9)

def describe(font):
    lines = ['font %x %x %d %d %d %d %d' % (font['flags'], font['version'], font['line'], font['pw'],
                                            font['ph'], font['first'], font['last'])]
    for code, metrics, x, y, w, h, page in font['glyphs']:
        lines.append('glyph %d %s %d %d %d %d %d' % (code, ' '.join(bits(m) for m in metrics), x, y, w, h, page))
    for key, value in font['kerning']:
        lines.append('kern %08x %s' % (key, bits(value)))
    for w, h, pixels in font['pages']:
        lines.append('page %d %d' % (w, h) + ''.join(' %08x' % p for p in pixels))
    return ''.join(l + '\n' for l in lines)
)PY";
}
