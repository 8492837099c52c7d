// Tiny TrueType fonts made by fontTools for the reader and glyph rendering
// tests, and fontTools' view of any font file as the reader's oracle.
//
// Fixture glyphs (glyph order): 0 .notdef, 1 space (empty), 2 A (a square),
// 3 O (outer contour with curves and an inner contour of the other
// direction), 4 colon (two dots), 5 AO (composite of A and O), 6 nested
// (composite of AO and a half-size A), 7 metrics (composite of colon that
// takes the colon's metrics). Kerning: a horizontal subtable with (A, O)
// -50, (O, A) 30 and (A, A) 0; a cross-stream and a vertical subtable that
// the reader skips. Kinds change the cmap or damage the file.
#pragma once

#include "Core/IO/MemoryStream.h"
#include "Image/TrueTypeFont.h"
#include "tests/Support/OracleProcess.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace TrueTypeFixture {

// Runs one embedded Python program through OracleProcess both to make test fonts and to describe a
// font file as text. The first script argument picks the path: "dump" prints what fontTools reads
// from a file, and another word builds the fixture, saves it in memory, patches the saved bytes if
// that kind asks for it and writes the result. Make and Dump exchange fonts with Python through
// files, and DumpBytes wraps Dump for a font held in memory. Load and LoadFile feed the same bytes
// to the TrueTypeFont under test, so a test can compare both views of one font.
inline const char* Script()
{
    // In format4_edges an idRangeOffset counts bytes from its own entry. The third segment (0x60
    // to 0x62, offset 4, idDelta 1) therefore starts at the first of ids: 0x60 gives 3 + 1 = 4,
    // 0x61 reads 0 and stays glyph 0 without the delta, and 0x62 gives 4 + 1 = 5. The second
    // segment's offset 2 lands on the next offset entry, so 0x50 takes the 4 stored there as its
    // glyph. In the first, idDelta 65535 wraps modulo 65536: 0x41 becomes 0x40.
    return R"PY(
import sys, struct, io
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import newTable, TTFont
from fontTools.ttLib.tables._g_l_y_f import Glyph
from fontTools.ttLib.tables._k_e_r_n import KernTable_format_0
from fontTools.ttLib.tables.DefaultTable import DefaultTable
from fontTools.ttLib.tables import _c_m_a_p

def rect(pen, x0, y0, x1, y1, clockwise=True):
    pts = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)] if clockwise else [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    pen.moveTo(pts[0])
    for p in pts[1:]:
        pen.lineTo(p)
    pen.closePath()

def simple(draw):
    pen = TTGlyphPen(None)
    draw(pen)
    return pen.glyph()

def composite(parts):
    pen = TTGlyphPen({'A': 1, 'O': 1, 'AO': 1, 'colon': 1})
    for name, t in parts:
        pen.addComponent(name, t)
    return pen.glyph()

def letter_o(pen):
    pen.moveTo((100, 0)); pen.qCurveTo((0, 0), (0, 350)); pen.qCurveTo((0, 700), (350, 700))
    pen.lineTo((600, 700)); pen.lineTo((600, 0)); pen.closePath()
    rect(pen, 200, 200, 400, 500, clockwise=False)

def raw_composite(parts):
    data = struct.pack('>hhhhh', -1, 0, 0, 1000, 1000)
    for i, (index, dx, dy) in enumerate(parts):
        flags = 0x0003 | (0x0020 if i + 1 < len(parts) else 0)
        data += struct.pack('>HHhh', flags, index, dx, dy)
    return Glyph(data)

def raw_cmap(subtables):
    data = struct.pack('>HH', 0, len(subtables))
    offset = 4 + 8 * len(subtables)
    for platform, encoding, body in subtables:
        data += struct.pack('>HHI', platform, encoding, offset)
        offset += len(body)
    for _, _, body in subtables:
        data += body
    table = DefaultTable('cmap')
    table.data = data
    return table

def format4_edges():
    # Segments: c - 1 through idDelta 65535; one whose offset points back
    # into the idRangeOffset array; one through glyphIdArray with idDelta 1;
    # the final 0xFFFF segment.
    end = [0x44, 0x51, 0x62, 0xFFFF]
    start = [0x41, 0x50, 0x60, 0xFFFF]
    delta = [65535, 0, 1, 1]
    offsets = [0, 2, 4, 0]
    ids = [3, 0, 4]
    body = struct.pack('>HHHH', 8, 0, 0, 0)
    body += struct.pack('>4H', *end) + b'\0\0' + struct.pack('>4H', *start)
    body += struct.pack('>4H', *delta) + struct.pack('>4H', *offsets) + struct.pack('>3H', *ids)
    return struct.pack('>HHH', 4, 6 + len(body), 0) + body

def build(kind):
    order = ['.notdef', 'space', 'A', 'O', 'colon', 'AO', 'nested', 'metrics']
    if kind == 'bomb':
        order += ['L%d' % i for i in range(17)]
    if kind == 'cycle':
        order += ['C1', 'C2']
    glyphs = {
        '.notdef': simple(lambda p: None),
        'space': simple(lambda p: None),
        'A': simple(lambda p: rect(p, 100, 0, 500, 700)),
        'O': simple(letter_o),
        'colon': simple(lambda p: (rect(p, 100, 0, 200, 100), rect(p, 100, 400, 200, 500))),
        'AO': composite([('A', (1, 0, 0, 1, 0, 0)), ('O', (1, 0, 0, 1, 600, 0))]),
        'nested': composite([('AO', (1, 0, 0, 1, 0, 0)), ('A', (0.5, 0, 0, 0.5, 1300, 100))]),
        'metrics': composite([('colon', (1, 0, 0, 1, 50, 0))]),
    }
    for name in order:
        if name.startswith('L') or name.startswith('C'):
            glyphs[name] = simple(lambda p: None)
    metrics = {n: (600, 0) for n in order}
    metrics['space'] = (300, 0)
    metrics['colon'] = (333, 100)
    metrics['AO'] = (1200, 100)
    metrics['nested'] = (1600, 0)
    metrics['metrics'] = (900, 0)
    cmap = {32: 'space', 65: 'A', 79: 'O', 58: 'colon', 0x100: 'AO', 0x101: 'nested', 0x102: 'metrics', 0xE000: 'A'}
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({'familyName': 'Fixture', 'styleName': 'Regular'})
    fb.setupOS2()
    fb.setupPost()
    font = fb.font
    font['glyf']['metrics'].components[0].flags |= 0x200
    kern = newTable('kern')
    kern.version = 0
    kern.kernTables = []
    for coverage, pairs in ((1, {('A', 'O'): -50, ('O', 'A'): 30, ('A', 'A'): 0}),
                            (5, {('O', 'O'): 99}), (0, {('colon', 'colon'): 77})):
        st = KernTable_format_0()
        st.version = 0
        st.coverage = coverage
        st.format = 0
        st.tupleIndex = None
        st.kernTable = pairs
        kern.kernTables.append(st)
    font['kern'] = kern
    glyf = font['glyf']
    if kind in ('format0', 'format6', 'symbol'):
        table = newTable('cmap')
        table.tableVersion = 0
        sub = _c_m_a_p.CmapSubtable.newSubtable({'format0': 0, 'format6': 6, 'symbol': 4}[kind])
        sub.platformID, sub.platEncID = (3, 0) if kind == 'symbol' else (3, 1)
        sub.language = 0
        sub.cmap = {65: 'A', 66: 'O', 67: 'colon', 70: 'A'} if kind != 'symbol' else {0xF041: 'A'}
        table.tables = [sub]
        font['cmap'] = table
    if kind == 'format4':
        font['cmap'] = raw_cmap([(0, 3, format4_edges()), (3, 1, format4_edges())])
    if kind == 'nocmap':
        del font['cmap']
    if kind == 'nokern':
        del font['kern']
    if kind == 'repeat':
        glyf['A'] = Glyph(struct.pack('>hhhhhHH', 1, 0, 0, 10, 10, 3, 0) + bytes([0x09, 10]) + bytes(40))
    if kind == 'endpts':
        glyf['A'] = Glyph(struct.pack('>hhhhhHHH', 2, 0, 0, 10, 10, 3, 2, 0) + bytes([1] * 4) + bytes(16))
    if kind == 'component':
        glyf['AO'] = raw_composite([(2, 0, 0), (999, 10, 0)])
    if kind == 'bomb':
        glyf['L0'] = raw_composite([(2, 0, 0)])
        for i in range(1, 17):
            index = order.index('L%d' % (i - 1))
            glyf['L%d' % i] = raw_composite([(index, 0, 0), (index, 1000, 0)])
    if kind == 'cycle':
        glyf['C1'] = raw_composite([(order.index('C2'), 0, 0)])
        glyf['C2'] = raw_composite([(order.index('C1'), 0, 0)])
    if kind in ('bomb', 'cycle', 'repeat', 'endpts', 'component'):
        font.recalcBBoxes = False
    return font

def tables(data):
    count = struct.unpack_from('>H', data, 4)[0]
    found = {}
    for i in range(count):
        tag, _, offset, length = struct.unpack_from('>4sIII', data, 12 + 16 * i)
        found[tag.decode()] = (offset, length)
    return found

def damage(kind, data):
    data = bytearray(data)
    t = tables(data)
    if kind == 'magic':
        struct.pack_into('>I', data, t['head'][0] + 12, 0x12345678)
    if kind == 'hmetrics':
        glyphs = struct.unpack_from('>H', data, t['maxp'][0] + 4)[0]
        struct.pack_into('>H', data, t['hhea'][0] + 34, glyphs + 1)
    if kind == 'outside':
        long_loca = struct.unpack_from('>h', data, t['head'][0] + 50)[0] != 0
        glyphs = struct.unpack_from('>H', data, t['maxp'][0] + 4)[0]
        glyf_length = t['glyf'][1]
        at = t['loca'][0]
        if long_loca:
            struct.pack_into('>II', data, at + 4 * (glyphs - 1), glyf_length + 4, glyf_length + 40)
        else:
            struct.pack_into('>HH', data, at + 2 * (glyphs - 1), (glyf_length + 4) // 2, (glyf_length + 40) // 2)
    if kind == 'truncated':
        data = data[:t['glyf'][0] + 10]
    return bytes(data)

def dump(path):
    f = TTFont(path)
    g = f['glyf']
    order = f.getGlyphOrder()
    for i, name in enumerate(order):
        c, ends, flags = g[name].getCoordinates(g)
        adv, lsb = f['hmtx'][name]
        words = ['G', str(i), str(adv), str(lsb), str(len(c))]
        for (x, y), on in zip(c, flags):
            words += [str(int(x)), str(int(y)), str(on & 1)]
        words.append(str(len(ends)))
        words += [str(e) for e in ends]
        print(' '.join(words))
    sub = f['cmap'].getcmap(3, 1) if 'cmap' in f else None
    if sub is not None:
        for code, name in sorted(sub.cmap.items()):
            print('M', code, f.getGlyphID(name))
    if 'kern' in f:
        for st in f['kern'].kernTables:
            if st.coverage == 1:
                for (a, b), v in st.kernTable.items():
                    if v:
                        print('K', f.getGlyphID(a), f.getGlyphID(b), v)

if sys.argv[1] == 'dump':
    dump(sys.argv[2])
else:
    font = build(sys.argv[1])
    out = io.BytesIO()
    font.save(out)
    open(sys.argv[2], 'wb').write(damage(sys.argv[1], out.getvalue()))
)PY";
}

// The fixture font of that kind ("basic", "format0", "format4", "format6",
// "symbol", "nocmap", "nokern", or a damage: "magic", "hmetrics", "repeat",
// "endpts", "component", "outside", "bomb", "cycle", "truncated"); empty when
// fontTools could not make it.
inline std::vector<unsigned char> Make(const std::string& kind)
{
    // The kind is part of the file name, so fixtures of different kinds do not share a file.
    std::string path = OracleProcess::TempPath("fixture_" + kind + ".ttf");
    // The script reads the kind as argv[1] and the output path as argv[2]; a kind that matches no
    // branch, such as "basic", gives the plain fixture. Glyph damage is put in before saving, with
    // recalcBBoxes off so that the hand-packed glyphs keep their bytes. For "bomb" each level
    // places the one below twice, so L0 draws one A and L16 draws 2^16 = 65536. Header, loca and
    // length damage is patched in after saving, at offsets found in the table directory, whose
    // checksums are left as they were. "outside" moves the last glyph's range to start 4 bytes
    // past the end of glyf.
    OracleProcess::RunPython("ttf_fixture.py", Script(), kind + " " + path);
    std::vector<unsigned char> bytes = OracleProcess::ReadFile(path);
    // Deleted only once the bytes are in memory; a later call whose script fails then cannot pick
    // up the font this call left behind.
    std::remove(path.c_str());
    return bytes;
}

// fontTools' view of a font file: per glyph "G index advance lsb pointCount
// (x y on)... contourCount ends...", per cmap (3, 1) entry "M code glyph",
// per horizontal kerning pair "K left right value".
inline std::string Dump(const std::string& path)
{
    // Composites come out flattened to points, so the reader's own flattening can be compared with
    // them. The fixture's A prints as "G 2 600 0 4 100 0 1 100 700 1 500 700 1 500 0 1 1 3":
    // advance 600, bearing 0, four points on the curve, then one contour ending at point 3. A font
    // without a (3, 1) cmap, such as "symbol", gives no M lines. Pairs of value 0, like (A, A),
    // are left out, as are subtables whose coverage is not 1.
    return OracleProcess::RunPython("ttf_dump.py", Script(), "dump " + path);
}

// The same description for a font in memory. The script opens its font by path, so the bytes go
// through a temporary file.
inline std::string DumpBytes(const std::vector<unsigned char>& bytes)
{
    // One fixed name serves every call, unlike in Make, so each call has to finish with the file
    // before the next one writes it.
    std::string path = OracleProcess::TempPath("dump.ttf");
    OracleProcess::WriteFile(path, bytes.data(), bytes.size());
    std::string text = Dump(path);
    // The file has to exist until Dump has returned, because the script reads it there; text no
    // longer depends on it.
    std::remove(path.c_str());
    return text;
}

// Returns the reader's own verdict, and after a refusal the tests print font.GetError(). An empty
// vector, which Make gives when the script failed, arrives as a stream of length 0.
inline bool Load(TrueTypeFont& font, const std::vector<unsigned char>& bytes)
{
    // The length is narrowed to int32_t, so a font must stay below 2 GiB. The stream is local and
    // ends with this call, while the tests go on to look up and render glyphs from the font.
    MemoryStream stream(bytes.data(), int32_t(bytes.size()));
    return font.Load(stream);
}

inline bool LoadFile(TrueTypeFont& font, const std::string& path)
{
    // The vector from ReadFile is a temporary that lives until Load has returned, long enough for
    // the stream built over it, but gone by the time the caller uses the font.
    return Load(font, OracleProcess::ReadFile(path));
}

} // namespace TrueTypeFixture
