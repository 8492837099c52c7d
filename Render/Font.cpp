// Text rendering: Init builds the quad table, page textures and programs;
// the draws walk the text's code points once, consuming colour codes, and
// record or issue one quad per visible glyph.
#include "Render/Font.h"

#include "Core/Lex/NumberLexer.h"
#include "Core/Text/Utf8.h"
#include "Render/CommandBuffer.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDevice.h"
#include "Render/TextureFormat.h"
#include "Render/VertexLayout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

static const char kTextVertexShader[] = "attribute vec2 pos;\n"
                                        "attribute vec2 uv;\n"
                                        "uniform mat4 mv;\n"
                                        "uniform mat4 proj;\n"
                                        "varying vec2 uvOut;\n"
                                        "void main()\n"
                                        "{\n"
                                        "    uvOut = uv;\n"
                                        "    gl_Position = proj * mv * vec4(pos, 0.0, 1.0);\n"
                                        "}\n";

static const char kPlainFragmentShader[] = "#ifdef GL_ES\n"
                                           "precision highp float;\n"
                                           "#endif\n"
                                           "uniform sampler2D tex;\n"
                                           "uniform vec4 textColor;\n"
                                           "varying vec2 uvOut;\n"
                                           "void main()\n"
                                           "{\n"
                                           "    gl_FragColor = vec4(textColor.rgb, textColor.a * texture2D(tex, uvOut).a);\n"
                                           "}\n";

// Five taps of the thresholded distance smooth the edges; samples between
// sdfOfs and the outline at 0.5 form the outline band.
static const char kDistanceFragmentShader[] =
    "#ifdef GL_ES\n"
    "precision highp float;\n"
    "#endif\n"
    "uniform sampler2D tex;\n"
    "uniform vec2 msOfs;\n"
    "uniform float sdfOfs;\n"
    "uniform vec4 textColor;\n"
    "uniform vec4 outlineColor;\n"
    "varying vec2 uvOut;\n"
    "vec4 tap(vec2 at)\n"
    "{\n"
    "    float d = texture2D(tex, at).a;\n"
    "    if (d >= 0.5)\n"
    "        return textColor;\n"
    "    return vec4(outlineColor.rgb, outlineColor.a * (d > sdfOfs ? 1.0 : 0.0));\n"
    "}\n"
    "void main()\n"
    "{\n"
    "    vec4 sum = tap(uvOut) + tap(uvOut - msOfs) + tap(uvOut + vec2(msOfs.x, -msOfs.y))\n"
    "             + tap(uvOut + vec2(-msOfs.x, msOfs.y)) + tap(uvOut + msOfs);\n"
    "    gl_FragColor = sum * (1.0 / 5.0);\n"
    "}\n";

static const char kColourVertexShader[] = "attribute vec3 pos;\n"
                                          "attribute vec4 color;\n"
                                          "attribute vec2 uv;\n"
                                          "uniform mat4 proj;\n"
                                          "varying vec2 uvOut;\n"
                                          "varying vec4 colOut;\n"
                                          "void main()\n"
                                          "{\n"
                                          "    uvOut = uv;\n"
                                          "    colOut = color;\n"
                                          "    gl_Position = proj * vec4(pos, 1.0);\n"
                                          "}\n";

static const char kColourFragmentShader[] = "#ifdef GL_ES\n"
                                            "precision highp float;\n"
                                            "#endif\n"
                                            "uniform sampler2D tex;\n"
                                            "varying vec2 uvOut;\n"
                                            "varying vec4 colOut;\n"
                                            "void main()\n"
                                            "{\n"
                                            "    gl_FragColor = vec4(colOut.rgb, colOut.a * texture2D(tex, uvOut).a);\n"
                                            "}\n";

static Geom::Vec4 UnpackColor(uint32_t rgba)
{
    const float k = 1.0f / 255.0f;
    return { float(rgba & 0xFF) * k, float((rgba >> 8) & 0xFF) * k, float((rgba >> 16) & 0xFF) * k,
             float(rgba >> 24) * k };
}

// The code points of a text as every walk sees them: with colour codes on,
// "##" gives one '#', and "#RRGGBB" (up to six hex digits) sets color and
// gives nothing. A code shorter than six digits swallows the character
// after it, but the walk never steps past the end of the text, so a text
// ending in a short code stops there. Bytes that do not decode give '?' and
// one byte or more, as Utf8Iterator reads them.
struct TextWalk {
    const char* at;
    const char* end;
    bool colorCodes;
    bool colorChanged; // set when a code was read; the caller clears it
    uint32_t color;    // bytes R, G, B, A

    TextWalk(StringView text, bool codes, uint32_t startColor)
        : at(text.chars), end(text.chars + (text.chars ? text.length : 0)), colorCodes(codes), colorChanged(false),
          color(startColor)
    {
    }

    bool AtEnd() const { return at >= end; }

    // The code point at the walk's position, and where the one after it
    // starts. Most GUI text is ASCII, which needs no decoder.
    int32_t Peek(const char** next) const
    {
        const uint8_t lead = uint8_t(*at);
        if (lead < 0x80) {
            *next = at + 1;
            return lead;
        }
        const char* p = at;
        const int32_t code = Utf8Decode(&p, end);
        *next = p > at ? p : at + 1;
        return code < 0 ? '?' : code;
    }

    // The next code point to draw or measure; -1 at the end. Plain ASCII
    // (nearly all GUI text) takes the short way, inside the glyph loops.
    __attribute__((always_inline)) int32_t Next()
    {
        if (at < end) {
            const uint8_t lead = uint8_t(*at);
            if (lead < 0x80 && (lead != '#' || !colorCodes)) {
                at++;
                return lead;
            }
        }
        return NextDecoded();
    }

    // Next for any code point, colour codes included.
    int32_t NextDecoded()
    {
        for (;;) {
            if (AtEnd())
                return -1;
            int32_t code = Peek(&at);
            if (!colorCodes || code != '#')
                return code;
            const char* next;
            if (!AtEnd() && Peek(&next) == '#') {
                at = next;
                return '#';
            }
            ReadColorCode();
        }
    }

    // A '#' at the very end reads no digits: black with the current alpha.
    void ReadColorCode()
    {
        uint32_t value = 0;
        int32_t digits = 0;
        const char* next = at;
        for (; digits < 6 && !AtEnd(); digits++) {
            const int32_t digit = HexDigitValue(Peek(&next));
            if (digit < 0)
                break;
            value = value * 16 + uint32_t(digit);
            at = next;
        }
        if (digits < 6 && !AtEnd()) {
            Peek(&next);
            at = next;
        }
        color = ((value >> 16) & 0xFF) | (value & 0xFF00) | ((value & 0xFF) << 16) | (color & 0xFF000000u);
        colorChanged = true;
    }
};

Font::Font()
    : blendMode(1), transform(Geom::Mat4::Identity), source(nullptr), firstCode(0), textColor{1, 1, 1, 1},
      outlineColor{0.25f, 0.25f, 0.25f, 1}, color(0xFFFFFFFFu), outlineColorRGBA8(0), fixedAdvance(0),
      letterSpacing(0), scale(1.0f), distanceField(false), fixedWidth(false), colorCodes(false), noSnap(false),
      keepState(false), uprightPath(true), kernPairs{}, kernPairsOf(-1), minKerning(0.0f), minImageAdvance(0.0f),
      minPlainAdvance(0.0f), minGlyphLeft(0.0f), locationProgram(nullptr), projLocation(-1), texLocation(-1)
{
}

Font::~Font() = default;

// One quad per code of the range, by the glyph's page rectangle; codes
// without an image keep four zero vertices. Also finds the widest image.
static void BuildQuads(const Image::Font& source, int32_t first, int32_t last, Array<FontQuadVertex>& quads,
                       int32_t& fixedAdvance)
{
    fixedAdvance = 0;
    for (int32_t code = first; code <= last; code++) {
        const Image::FontGlyph* g = source.GetGlyph(code);
        if (!g)
            continue;
        if (g->width > 0 && g->height > 0 && g->width > fixedAdvance)
            fixedAdvance = g->width;
        const Image::Bitmap* page = g->page == -1 ? nullptr : source.GetPage(g->page);
        if (!page || page->width < 1 || page->height < 1)
            continue;
        float w = float(g->width), h = float(g->height);
        float u0 = float(g->x) / float(page->width), u1 = float(g->x + g->width) / float(page->width);
        float v0 = float(g->y) / float(page->height), v1 = float(g->y + g->height) / float(page->height);
        FontQuadVertex* q = &quads[(code - first) * 4];
        q[0] = { 0, g->offsetY, u0, v0 };
        q[1] = { w, g->offsetY, u1, v0 };
        q[2] = { w, g->offsetY + h, u1, v1 };
        q[3] = { 0, g->offsetY + h, u0, v1 };
    }
}

bool Font::Init(const Image::Font* glyphSource, RenderDevice* renderDevice, uint32_t options)
{
    if (!glyphSource || !renderDevice)
        return false;
    uint32_t flags = glyphSource->GetFlags();
    fixedWidth = (flags & Image::Font::FlagFixedWidth) != 0;
    letterSpacing = 0;
    source = glyphSource;
    int32_t first, last;
    if (!source->GetCharRange(first, last))
        return false;
    distanceField = (flags & Image::Font::FlagDistanceField) != 0;
    firstCode = first;

    VertexLayout layout(int32_t(sizeof(FontQuadVertex)));
    layout.Set(String::StringFromCStr("pos"), VertexAttribute{ kVertexFloat, 2, 0 });
    layout.Set(String::StringFromCStr("uv"), VertexAttribute{ kVertexFloat, 2, 8 });
    int32_t vertexCount = 4 * (last - first + 1);
    vertexBuffer = renderDevice->CreateVertexBuffer(vertexCount, kUsageStatic, layout);
    quads.Resize(vertexCount);
    std::memset(quads.Data(), 0, sizeof(FontQuadVertex) * size_t(vertexCount));
    if (!vertexBuffer || !renderDevice->BindVertexBuffer(vertexBuffer.Get()))
        return false;
    BuildQuads(*source, first, last, quads, fixedAdvance);
    if (!renderDevice->SetVertexBufferData(quads.Data(), 0, vertexCount))
        return false;
    const bool pagesMade = MakePageTextures(renderDevice, options);
    BuildGlyphDraws();
    if (!pagesMade || !MakePrograms(renderDevice))
        return false;
    textColor = { 1, 1, 1, 1 };
    outlineColor = { 0.25f, 0.25f, 0.25f, 1 };
    return true;
}

bool Font::MakePageTextures(RenderDevice* renderDevice, uint32_t options)
{
    bool nearest = (options & kOptionNearest) != 0 && !distanceField;
    for (int32_t i = 0; i < source->GetPageCount(); i++) {
        const Image::Bitmap* page = source->GetPage(i);
        RenderTexture* texture = renderDevice->CreateTexture(kTexture2D, page->width, page->height, kFormatRgba, 1);
        if (!texture)
            return false;
        pageTextures.Add(RefPtr<RenderTexture>(texture));
        texture->SetPath(String::StringFromCStr("font"));
        bool ready = renderDevice->BindTexture(kTexture2D, 0, texture) && renderDevice->SetActiveTextureUnit(0) &&
                     renderDevice->SetTextureFilter(!nearest, nearest ? 0 : 1) &&
                     renderDevice->SetTextureWrap(true, true) && renderDevice->SetTextureData(0, *page, -1);
        if (!ready)
            return false;
    }
    return true;
}

static bool CompileShader(RenderShader* shader, const String& text)
{
    return shader && shader->SetSource(text.CStr(), nullptr) && shader->Compile();
}

bool Font::MakePrograms(RenderDevice* renderDevice)
{
    locationProgram = nullptr;
    vertexShader = renderDevice->CreateShader(0);
    fragmentShader = renderDevice->CreateShader(1);
    colourProgram = renderDevice->CreateProgram();
    textProgram = renderDevice->CreateProgram();
    if (colourProgram) {
        // A colour program that fails to build only leaves plain fonts
        // without output; the text program below is the one Init needs.
        String vertex = OpenGLWrapper::AdaptVertexShader(String::StringFromCStr(kColourVertexShader));
        String fragment = OpenGLWrapper::AdaptFragmentShader(String::StringFromCStr(kColourFragmentShader));
        RenderProgram::Build(colourProgram.Get(), renderDevice, vertex.CStr(), fragment.CStr());
    }
    String vertex = OpenGLWrapper::AdaptVertexShader(String::StringFromCStr(kTextVertexShader));
    String fragment = OpenGLWrapper::AdaptFragmentShader(
        String::StringFromCStr(distanceField ? kDistanceFragmentShader : kPlainFragmentShader));
    return textProgram && CompileShader(vertexShader.Get(), vertex) && CompileShader(fragmentShader.Get(), fragment) &&
           textProgram->AttachShader(vertexShader.Get()) && textProgram->AttachShader(fragmentShader.Get()) &&
           textProgram->Link();
}

float Font::GlyphShift(const Image::FontGlyph& glyph) const
{
    if (fixedWidth)
        return float((letterSpacing + fixedAdvance - glyph.width) / 2);
    return glyph.offsetX + glyph.adjustX;
}

float Font::GlyphAdvance(const Image::FontGlyph& glyph) const
{
    return float(letterSpacing) + (fixedWidth ? float(fixedAdvance) : glyph.advance);
}

RenderTexture* Font::ImageTexture(int32_t code, const Image::FontGlyph& glyph) const
{
    const int32_t page = imagePages.Count() > 0 ? imagePages[code - firstCode] : glyph.page;
    return page >= 0 && page < pageTextures.Count() ? pageTextures[page].Get() : nullptr;
}

void Font::BuildGlyphDraws()
{
    glyphDraws.Resize(source ? quads.Count() / 4 : 0);
    // Sums, so that a metric that is not a number spoils them.
    constexpr float kNone = std::numeric_limits<float>::infinity();
    float imageAdvance = kNone, plainAdvance = kNone, left = kNone, sum = 0.0f;
    for (int32_t i = 0; i < glyphDraws.Count(); i++) {
        const Image::FontGlyph* g = source->GetGlyph(firstCode + i);
        glyphDraws[i] = FontGlyphDraw{g, g ? ImageTexture(firstCode + i, *g) : nullptr};
        if (!g)
            continue;
        sum += g->advance;
        if (!glyphDraws[i].texture) {
            plainAdvance = std::min(plainAdvance, g->advance);
            continue;
        }
        const FontQuadVertex* q = &quads[i * 4];
        const float glyphLeft = g->offsetX + g->adjustX + std::min(q[0].x, q[2].x);
        imageAdvance = std::min(imageAdvance, g->advance);
        left = std::min(left, glyphLeft);
        sum += glyphLeft;
    }
    const bool known = sum - sum == 0.0f;
    minImageAdvance = known ? imageAdvance : -kNone;
    minPlainAdvance = plainAdvance;
    minGlyphLeft = left;
}

void Font::NoteKernPairs()
{
    const HashMap<uint32_t, float>& table = source->GetKerningTable();
    std::memset(kernPairs, 0, sizeof kernPairs);
    for (int32_t i = 0; i < table.Count(); i++) {
        const uint32_t first = table.KeyAt(i) & 0xFFFF, second = table.KeyAt(i) >> 16;
        if (first < 128 && second < 128)
            kernPairs[(first * 128 + second) >> 6] |= uint64_t(1) << ((first * 128 + second) & 63);
    }
    float least = 0.0f, sum = 0.0f;
    for (int32_t i = 0; i < table.Count(); i++) {
        least = std::min(least, table.ValueAt(i));
        sum += table.ValueAt(i);
    }
    minKerning = sum - sum == 0.0f ? least : -std::numeric_limits<float>::infinity();
    kernPairsOf = table.Count();
}

// Where upright text moving right (d.x > 0) under the clip may stop: once
// its pen reaches the x returned, no later glyph can reach back into the
// clip, as the pen never moves left (no step with its kerning is negative)
// and no glyph starts more than minGlyphLeft left of its pen. Infinity
// when that cannot be known. The margin covers the snapping (a pixel) and
// the rounding of the pen's sums.
float Font::StopPenX(float dx, float clipRight, bool kerns) const
{
    constexpr float kNever = std::numeric_limits<float>::infinity();
    const float kerning = kerns ? minKerning : 0.0f;
    const float spacing = float(letterSpacing);
    if (fixedWidth || !(dx > 0.0f) || !(spacing + minImageAdvance + kerning >= 0.0f) ||
        !(spacing + minPlainAdvance >= 0.0f))
        return kNever;
    const float stop = clipRight + 2.0f + std::fabs(clipRight) / 4096.0f - dx * (kerning + minGlyphLeft);
    return stop - stop == 0.0f ? stop : kNever;
}

bool Font::UseSharedPages(RenderDevice* renderDevice, const Array<FontImagePlace>& places,
                          const Array<RefPtr<RenderTexture>>& textures, int32_t pageWidth, int32_t pageHeight)
{
    const int32_t codes = quads.Count() / 4;
    if (!source || !renderDevice || !vertexBuffer || places.Count() != codes || pageWidth < 1 || pageHeight < 1)
        return false;
    Array<FontQuadVertex> moved;
    moved.Resize(quads.Count());
    std::memcpy(moved.Data(), quads.Data(), sizeof(FontQuadVertex) * size_t(quads.Count()));
    Array<int32_t> pages;
    pages.Resize(codes);
    for (int32_t i = 0; i < codes; i++) {
        const Image::FontGlyph* g = source->GetGlyph(firstCode + i);
        const bool hasImage = g && g->page >= 0 && g->page < pageTextures.Count();
        const FontImagePlace& place = places[i];
        pages[i] = hasImage ? place.page : -1;
        if (!hasImage)
            continue;
        // An empty image draws no pixel, but its quad is still recorded,
        // as it was from the own page, and the kerning before it applied.
        if (g->width < 1 || g->height < 1) {
            pages[i] = textures.Count() > 0 ? 0 : -1;
            continue;
        }
        if (place.page < 0 || place.page >= textures.Count() || !textures[place.page] || place.x < 0 ||
            place.y < 0 || place.x + g->width > pageWidth || place.y + g->height > pageHeight)
            return false;
        const float u0 = float(place.x) / float(pageWidth), u1 = float(place.x + g->width) / float(pageWidth);
        const float v0 = float(place.y) / float(pageHeight), v1 = float(place.y + g->height) / float(pageHeight);
        FontQuadVertex* q = &moved[i * 4];
        q[0].u = u0, q[0].v = v0;
        q[1].u = u1, q[1].v = v0;
        q[2].u = u1, q[2].v = v1;
        q[3].u = u0, q[3].v = v1;
    }
    if (!renderDevice->BindVertexBuffer(vertexBuffer.Get()) ||
        !renderDevice->SetVertexBufferData(moved.Data(), 0, moved.Count()))
        return false;
    quads = static_cast<Array<FontQuadVertex>&&>(moved);
    imagePages = static_cast<Array<int32_t>&&>(pages);
    pageTextures.Clear();
    for (int32_t i = 0; i < textures.Count(); i++)
        pageTextures.Add(textures[i]);
    BuildGlyphDraws();
    return true;
}

RenderProgram* Font::ChooseProgram() const
{
    if (distanceField)
        return textProgram.Get();
    if ((source->GetFlags() & Image::Font::FlagSubPixel) && subpixelProgram)
        return subpixelProgram.Get();
    return altColourProgram ? altColourProgram.Get() : colourProgram.Get();
}

// State, program and uniforms of a command-buffer draw; the lengths of the
// matrix's axes set the distance-field tap spacing.
void Font::SetDrawState(CommandBufferBase* commandBuffer, const Geom::Mat3& m)
{
    if (keepState) {
        commandBuffer->SetUniformMat4("proj", transform);
        commandBuffer->SetUniformInt("tex", 0);
    } else {
        RenderProgram* chosen = ChooseProgram();
        commandBuffer->SetBlendMode(blendMode);
        commandBuffer->SetDepthTest(0);
        commandBuffer->SetProgram(chosen);
        if (chosen && chosen != locationProgram) {
            locationProgram = chosen;
            projLocation = chosen->GetUniformLocation("proj");
            texLocation = chosen->GetUniformLocation("tex");
        }
        commandBuffer->SetUniformMat4At(chosen ? projLocation : -1, transform);
        commandBuffer->SetUniformIntAt(chosen ? texLocation : -1, 0);
    }
    if (!distanceField)
        return;
    const float sx = m[0].Length(), sy = m[1].Length();
    commandBuffer->SetUniformMat4("mv", Geom::Mat4::Identity);
    commandBuffer->SetUniformVec4("textColor", textColor);
    commandBuffer->SetUniformVec4("outlineColor", outlineColor);
    int32_t pageWidth, pageHeight;
    source->GetPageSize(pageWidth, pageHeight);
    commandBuffer->SetUniformVec2("msOfs", Geom::Vec2{ 0.25f / float(pageWidth) / sx, 0.25f / float(pageHeight) / sy });
    commandBuffer->SetUniformFloat("sdfOfs", kOutlineThreshold);
}

// Writes one glyph vertex in the command buffer's layout: 32 bytes with a
// zero second texture coordinate, or the compact 28-byte form.
template<bool kCompact>
static uint8_t* WriteGlyphVertex(uint8_t* out, float x, float y, float z, uint32_t rgba, float u, float v)
{
    static_assert(offsetof(CommandVertex, u2) == 24 && offsetof(CompactVertex, u2) == 24,
                  "both layouts start with position, colour and uv");
    std::memcpy(out + 0, &x, 4);
    std::memcpy(out + 4, &y, 4);
    std::memcpy(out + 8, &z, 4);
    std::memcpy(out + 12, &rgba, 4);
    std::memcpy(out + 16, &u, 4);
    std::memcpy(out + 20, &v, 4);
    std::memset(out + 24, 0, kCompact ? 4 : 8);
    return out + (kCompact ? sizeof(CompactVertex) : sizeof(CommandVertex));
}

// Whether the corners' positions are finite: x - x is 0 only then. The
// texture coordinates of the quad table are ratios of whole numbers.
static bool IsFiniteQuad(const AlignedCorner& c0, const AlignedCorner& c2)
{
    return ((c0.x - c0.x) + (c2.x - c2.x)) + ((c0.y - c0.y) + (c2.y - c2.y)) == 0.0f;
}

// Glyph quads are written straight into the command buffer's staging, in
// runs on one texture: a run reserves room for as many quads as the rest of
// the text can give, up to kRunQuads, and when it ends gives back what it
// did not use and writes the indices of what it did.
struct Font::GlyphRun {
    static constexpr int32_t kRunQuads = 64;

    CommandBufferBase* commandBuffer;
    RenderTexture* texture;
    uint8_t* first; // the open reservation; null while none is open
    int32_t quads;
    int32_t capacity; // quads reserved
    int32_t most;     // [Limit: 1..kRunQuads]
    int32_t vertexSize;
    // The box of the written quads that lie inside the lazy clip, or of
    // every quad without one.
    PositionBounds keptBounds;
    // Bit q: quad q is upright and reaches past the lazy clip; spills[q]
    // holds its corners as written, cuts[q] what is left once it is cut to
    // the clip. Cut as the glyph is written, so that a run that needs the
    // cuts does not read its quads back.
    uint64_t spilled;
    // No quad is other than upright and finite.
    bool cuttable;
    AlignedCorner spills[kRunQuads][2];
    AlignedCorner cuts[kRunQuads][2];

    GlyphRun(CommandBufferBase* cb, int32_t size)
        : commandBuffer(cb), texture(nullptr), first(nullptr), quads(0), capacity(0),
          most(std::max(1, std::min(kRunQuads, cb->maxVertices / 4))), vertexSize(size), spilled(0), cuttable(true)
    {
    }

    // Where the next quad on the texture goes: in the open reservation, or
    // in a new one for at most `left` quads, what the rest of the text can
    // give. Null when the buffer has no room. Inside the glyph loop, which
    // keeps its pen in registers as long as it makes no call on its way.
    __attribute__((always_inline)) uint8_t* Place(RenderTexture* glyphTexture, int32_t left)
    {
        if (first && glyphTexture == texture && quads < capacity) [[likely]]
            return first + size_t(quads) * 4 * size_t(vertexSize);
        return Reopen(glyphTexture, left);
    }

    uint8_t* Reopen(RenderTexture* glyphTexture, int32_t left)
    {
        End();
        if (!Begin(glyphTexture, left))
            return nullptr;
        return first;
    }

    bool Begin(RenderTexture* glyphTexture, int32_t left)
    {
        CommandBufferBase* cb = commandBuffer;
        int32_t want = std::max(1, std::min(most, left));
        // Near the end of the ring buffer only the room left is taken: the
        // rest of the text goes on in the next buffer.
        if (!cb->HasRoomFor(want * 4, want * 6))
            want = std::max(1, std::min({want, (cb->maxVertices - cb->usedVertices) / 4,
                                         (cb->maxIndices - cb->usedIndices) / 6}));
        cb->SetTexture(glyphTexture->kind, 0, glyphTexture);
        first = cb->ReserveQuadFans(want, vertexSize);
        if (!first)
            return false;
        texture = glyphTexture;
        capacity = want;
        return true;
    }

    // Gives back the room not used, writes the indices, cuts the quads that
    // reach past the clip as the lazy clip would, and hands over the box of
    // what is left.
    void End()
    {
        if (!first)
            return;
        commandBuffer->EndQuadFans(capacity, quads);
        Image::Rect clip;
        const bool cut = spilled && cuttable && commandBuffer->GetCutClip(clip);
        PositionBounds bounds = keptBounds;
        for (uint64_t left = spilled; left; left &= left - 1) {
            const int32_t q = std::countr_zero(left);
            const AlignedCorner* corners = cut ? cuts[q] : spills[q];
            if (cut)
                WriteStagedCorners(first + size_t(q) * 4 * size_t(vertexSize), vertexSize, corners[0], corners[1]);
            bounds.Add(corners[0].x, corners[0].y);
            bounds.Add(corners[1].x, corners[1].y);
        }
        commandBuffer->SetReservedBounds(bounds);
        first = nullptr;
        quads = 0;
        keptBounds = PositionBounds();
        spilled = 0;
        cuttable = true;
    }
};

// The pen of the glyph loop and its steps: text along the axes moves in x
// and y alone.
template<bool kUpright>
using GlyphPen = std::conditional_t<kUpright, Geom::Vec2, Geom::Vec3>;

template<bool kUpright>
static GlyphPen<kUpright> PenAxis(const Geom::Vec3& v)
{
    if constexpr (kUpright)
        return Geom::Vec2{v.x, v.y};
    else
        return v;
}

// The glyph loop. Text along the axes (kUpright, nearly all of it) writes
// each glyph as two corners of an aligned quad, skipping the products with
// the matrix's zeros; a glyph with nothing inside the lazy clip draws no
// pixel and is left out, one reaching past it is cut when its run ends.
// Stops when the buffer has no room.
template<bool kUpright, bool kCompact>
void Font::WalkGlyphs(GlyphRun& run, TextWalk& walk, const Geom::Mat3& m, const ClipBox* lazyClip)
{
    const Geom::Vec3 down = m[1];
    const GlyphPen<kUpright> d = PenAxis<kUpright>(m[0]);
    GlyphPen<kUpright> pen = PenAxis<kUpright>(Geom::Vec3{m[2].x, m[2].y, 0.0f});
    // Most pairs of running text have no kerning: only those the table
    // holds are looked up.
    const bool kerns = !fixedWidth && source->GetKerningTable().Count() > 0;
    if (kerns && kernPairsOf != source->GetKerningTable().Count())
        NoteKernPairs();
    const float stopX = kUpright && lazyClip ? StopPenX(d.x, lazyClip->x1, kerns) : 0.0f;
    int32_t prev = -1;
    const uint32_t codes = uint32_t(glyphDraws.Count());
    const FontGlyphDraw* draws = glyphDraws.Data();
    const FontQuadVertex* table = quads.Data();
    for (int32_t code = walk.Next(); code >= 0; code = walk.Next()) {
        if constexpr (kUpright)
            if (lazyClip && pen.x >= stopX && pen.x <= std::numeric_limits<float>::max())
                break;
        const uint32_t index = uint32_t(code - firstCode);
        const Image::FontGlyph* g = index < codes ? draws[index].glyph : nullptr;
        if (!g) {
            prev = code;
            continue;
        }
        RenderTexture* texture = draws[index].texture;
        if (!texture) {
            pen += d * GlyphAdvance(*g);
            prev = code;
            continue;
        }
        // Pairs without kerning still add it as zero, as the table would.
        if (kerns) {
            float kerning = 0.0f;
            if (MayKern(prev, code)) [[unlikely]]
                kerning = source->GetKerning(prev, code);
            pen += d * kerning;
        }
        GlyphPen<kUpright> p = pen + d * GlyphShift(*g);
        if (!noSnap) {
            p.x = std::trunc(p.x);
            p.y = std::trunc(p.y);
        }
        const FontQuadVertex* q = table + size_t(index) * 4;
        const int32_t left = int32_t(walk.end - walk.at) + 1;
        if constexpr (kUpright) {
            const AlignedCorner c0{p.x + d.x * q[0].x, p.y + down.y * q[0].y, q[0].u, q[0].v};
            const AlignedCorner c2{p.x + d.x * q[2].x, p.y + down.y * q[2].y, q[2].u, q[2].v};
            bool spills = false, finite = true;
            AlignedCorner k0 = c0, k2 = c2;
            if (lazyClip && !lazyClip->Holds(c0, c2)) [[unlikely]] {
                spills = true;
                finite = IsFiniteQuad(c0, c2);
                if (finite && !CutQuadToClip(k0, k2, *lazyClip)) {
                    pen += d * GlyphAdvance(*g);
                    prev = code;
                    continue;
                }
            }
            uint8_t* out = run.Place(texture, left);
            if (!out)
                return;
            if (spills) [[unlikely]] {
                run.cuttable = run.cuttable && finite;
                run.spilled |= uint64_t(1) << run.quads;
                run.spills[run.quads][0] = c0;
                run.spills[run.quads][1] = c2;
                run.cuts[run.quads][0] = k0;
                run.cuts[run.quads][1] = k2;
            } else {
                run.keptBounds.Add(c0.x, c0.y);
                run.keptBounds.Add(c2.x, c2.y);
            }
            const uint32_t rgba = walk.color;
            out = WriteGlyphVertex<kCompact>(out, c0.x, c0.y, 0.0f, rgba, c0.u, c0.v);
            out = WriteGlyphVertex<kCompact>(out, c2.x, c0.y, 0.0f, rgba, c2.u, c0.v);
            out = WriteGlyphVertex<kCompact>(out, c2.x, c2.y, 0.0f, rgba, c2.u, c2.v);
            WriteGlyphVertex<kCompact>(out, c0.x, c2.y, 0.0f, rgba, c0.u, c2.v);
        } else {
            uint8_t* out = run.Place(texture, left);
            if (!out)
                return;
            for (int32_t i = 0; i < 4; i++) {
                const Geom::Vec3 corner = p + d * q[i].x + down * q[i].y;
                out = WriteGlyphVertex<kCompact>(out, corner.x, corner.y, corner.z, walk.color, q[i].u, q[i].v);
                run.keptBounds.Add(corner.x, corner.y);
            }
        }
        run.quads++;
        pen += d * GlyphAdvance(*g);
        prev = code;
    }
}

void Font::DrawGlyphs(CommandBufferBase* commandBuffer, StringView text, const Geom::Mat3& matrix, bool compact)
{
    // 32-byte vertices would run past the staging of a compact buffer.
    const int32_t vertexSize = compact ? int32_t(sizeof(CompactVertex)) : int32_t(sizeof(CommandVertex));
    if (pageTextures.Count() == 0 || !commandBuffer || commandBuffer->vertexStride < vertexSize)
        return;
    Geom::Mat3 m = matrix.Scaled(scale);
    SetDrawState(commandBuffer, m);
    const Geom::Vec3 d = m[0], down = m[1];
    const bool upright = uprightPath && d.y == 0.0f && d.z == 0.0f && down.x == 0.0f && down.z == 0.0f;
    Image::Rect clipRect{0, 0, 0, 0};
    const bool lazy = commandBuffer->GetLazyClip(clipRect);
    const ClipBox clip = ClipBox::PassedBy(clipRect);
    GlyphRun run(commandBuffer, vertexSize);
    TextWalk walk(text, colorCodes, color);
    if (upright && compact)
        WalkGlyphs<true, true>(run, walk, m, lazy ? &clip : nullptr);
    else if (upright)
        WalkGlyphs<true, false>(run, walk, m, lazy ? &clip : nullptr);
    else if (compact)
        WalkGlyphs<false, true>(run, walk, m, nullptr);
    else
        WalkGlyphs<false, false>(run, walk, m, nullptr);
    run.End();
}

void Font::DrawText(CommandBufferBase* commandBuffer, StringView text, const Geom::Vec2& position,
                    const Geom::Vec2& textScale)
{
    Geom::Mat3 m{ { { textScale.x, 0, 0 }, { 0, textScale.y, 0 }, { position.x, position.y, 1 } } };
    DrawWithMatrix(commandBuffer, text, m);
}

void Font::DrawText(CommandBufferBase* commandBuffer, const char* text, const Geom::Vec2& position,
                    const Geom::Vec2& textScale)
{
    DrawText(commandBuffer, StringView::StringViewChars(text ? text : "", -1), position, textScale);
}

void Font::DrawWithMatrix(CommandBufferBase* commandBuffer, StringView text, const Geom::Mat3& m)
{
    DrawGlyphs(commandBuffer, text, m, false);
}

void Font::DrawTransformed(CommandBufferBase* commandBuffer, StringView text, const Geom::Mat3& m)
{
    DrawGlyphs(commandBuffer, text, m, true);
}

void Font::DrawImmediate(RenderDevice* renderDevice, StringView text, const Geom::Vec2& position,
                         const Geom::Vec2& textScale)
{
    RenderProgram* program = textProgram.Get();
    if (pageTextures.Count() == 0 || !renderDevice || !program)
        return;
    float sx = textScale.x * scale, sy = textScale.y * scale;
    if (!keepState) {
        renderDevice->SetBlendMode(blendMode);
        renderDevice->SetDepthTest(false);
        renderDevice->SetProgram(program);
    }
    renderDevice->BindVertexBuffer(vertexBuffer.Get());
    int32_t textColorAt = program->GetUniformLocation("textColor");
    int32_t mvAt = program->GetUniformLocation("mv");
    renderDevice->SetUniformMat4(program->GetUniformLocation("proj"), &transform.rows[0].x, false);
    renderDevice->SetUniformInt(program->GetUniformLocation("tex"), 0);
    renderDevice->SetUniformVec4(textColorAt, &textColor.x);
    if (distanceField) {
        renderDevice->SetUniformVec4(program->GetUniformLocation("outlineColor"), &outlineColor.x);
        int32_t pageWidth, pageHeight;
        source->GetPageSize(pageWidth, pageHeight);
        Geom::Vec2 msOfs{ 0.25f / float(pageWidth) / sx, 0.25f / float(pageHeight) / sy };
        renderDevice->SetUniformVec2(program->GetUniformLocation("msOfs"), &msOfs.x);
        renderDevice->SetUniformFloat(program->GetUniformLocation("sdfOfs"), kOutlineThreshold);
    }
    Geom::Mat4 pen{ { { sx, 0, 0, 0 }, { 0, sy, 0, 0 }, { 0, 0, 1, 0 }, { position.x * scale, position.y * scale, 0, 1 } } };
    TextWalk walk(text, colorCodes, color);
    int32_t prev = -1;
    for (int32_t code = walk.Next(); code >= 0; code = walk.Next()) {
        if (walk.colorChanged) {
            Geom::Vec4 codeColor = UnpackColor(walk.color);
            renderDevice->SetUniformVec4(textColorAt, &codeColor.x);
            walk.colorChanged = false;
        }
        const Image::FontGlyph* g = source->GetGlyph(code);
        RenderTexture* texture = g ? ImageTexture(code, *g) : nullptr;
        if (texture) {
            renderDevice->BindTexture(texture->kind, 0, texture);
            if (!fixedWidth)
                pen[3].x += source->GetKerning(prev, code) * sx;
            Geom::Vec4 origin = pen[3];
            pen[3].x += GlyphShift(*g) * sx;
            if (!noSnap) {
                pen[3].x = std::trunc(pen[3].x);
                pen[3].y = std::trunc(pen[3].y);
            }
            renderDevice->SetUniformMat4(mvAt, &pen.rows[0].x, false);
            renderDevice->DrawArrays(kPrimitiveTriangleFan, (code - firstCode) * 4, 4);
            pen[3] = origin;
        }
        if (g)
            pen[3].x += GlyphAdvance(*g) * sx;
        prev = code;
    }
}

const Image::FontGlyph* Font::MeasureStep(int32_t code, int32_t& prev, Advance& advance, bool skipAdvance) const
{
    int32_t before = prev;
    prev = code;
    const Image::FontGlyph* g = source ? source->GetGlyph(code) : nullptr;
    if (!g)
        return nullptr;
    if (g->page != -1 && !fixedWidth)
        advance.width += source->GetKerning(before, code) * advance.scale;
    if (!skipAdvance)
        advance.width += GlyphAdvance(*g) * advance.scale;
    return g;
}

int32_t Font::MeasureText(StringView text, float textScale, int32_t nextCode) const
{
    if (!source)
        return 0;
    Advance advance{ textScale, 0.0f };
    int32_t prev = -1;
    TextWalk walk(text, colorCodes, color);
    for (int32_t code = walk.Next(); code >= 0; code = walk.Next())
        MeasureStep(code, prev, advance, false);
    if (nextCode >= 1 && !fixedWidth) {
        const Image::FontGlyph* g = source->GetGlyph(nextCode);
        if (g && g->page != -1)
            advance.width += source->GetKerning(prev, nextCode) * textScale;
    }
    return int32_t(std::lround(advance.width));
}

int32_t Font::MeasureText(const char* text, float textScale, int32_t nextCode) const
{
    return MeasureText(StringView::StringViewChars(text ? text : "", -1), textScale, nextCode);
}

int32_t Font::GetHeight() const
{
    return source ? source->GetLineHeight() : 0;
}

void Font::SetColorRGBA8(uint32_t rgba)
{
    color = rgba;
    textColor = UnpackColor(rgba);
}

void Font::SetOutlineColorRGBA8(uint32_t rgba)
{
    outlineColorRGBA8 = rgba;
    outlineColor = UnpackColor(rgba);
}

bool Font::EnableColorCodes(bool on)
{
    bool previous = colorCodes;
    colorCodes = on;
    return previous;
}

void Font::PushNoSnap(bool on)
{
    noSnapStack.Add(uint8_t(noSnap));
    noSnap = on;
}

void Font::PopNoSnap()
{
    if (noSnapStack.Count() == 0)
        return;
    noSnap = noSnapStack.Last() != 0;
    noSnapStack.RemoveAt(noSnapStack.Count() - 1);
}

void Font::SetTextProgram(RefPtr<RenderProgram> newProgram)
{
    textProgram = static_cast<RefPtr<RenderProgram>&&>(newProgram);
    locationProgram = nullptr;
}

void Font::SharePrograms(const Font& other)
{
    vertexShader = other.vertexShader;
    fragmentShader = other.fragmentShader;
    textProgram = other.textProgram;
    colourProgram = other.colourProgram;
    altColourProgram = other.altColourProgram;
    subpixelProgram = other.subpixelProgram;
    locationProgram = nullptr;
}

bool Font::UsesSubpixelProgram() const
{
    return source && (source->GetFlags() & Image::Font::FlagSubPixel) && subpixelProgram;
}
