// Font: the text renderer. Draws strings from an Image::Font glyph source
// through a command buffer (one triangle fan per visible glyph, with kerning,
// letter spacing, optional fixed-width layout, pixel snapping and inline
// "#RRGGBB" colour codes), or straight on the render device with one draw
// call per glyph from the font's static quad buffer. Distance-field fonts get
// a shader that thresholds the distance, draws an outline band and smooths
// edges with five taps.
//
// Init uploads the source's atlas pages as textures and precomputes one
// quad per character code; after that the source is only read (kerning,
// glyph metrics), so the caller keeps it alive as long as the Font. Positions
// are in the units of the "proj" matrix set with SetTransform (pixels for
// GUI text); glyph metrics are pixels of the source. Colour words are bytes
// red, green, blue, alpha in memory order (red in the low byte). Used by the
// GUI toolkit, the 2D canvas, the editor and Lintrel; main thread only, like
// the device and command buffers it draws with. Xlib's type of the same
// name is seen as XlibFont through Render/Linux/XlibHeaders.h.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Geom/Matrix.h"
#include "Geom/Vector.h"
#include "Image/Font.h"
#include "Render/RenderResources.h"

#include <cstdint>

class CommandBufferBase;
class RenderDevice;
struct ClipBox;
struct TextWalk;

// One vertex of the quad table and of the font's static vertex buffer.
struct FontQuadVertex {
    float x, y; // relative to the glyph's origin [Units: pixels]
    float u, v;
};
static_assert(sizeof(FontQuadVertex) == 16, "FontQuadVertex is 16 bytes");

// Where a glyph's image lies on a page the font shares with other drawing
// (UseSharedPages): the texel position of the image's top-left corner and
// the index of the page's texture; page -1 for codes without an image.
struct FontImagePlace {
    int32_t page;
    int32_t x;
    int32_t y;
};

// What the command-buffer draws need of a code of the range: its glyph
// (null without one) and the texture of its image (null without one to draw).
struct FontGlyphDraw {
    const Image::FontGlyph* glyph;
    RenderTexture* texture;
};

class Font : public RefCounted {
public:
    // Init option bit: nearest-neighbour page filtering (ignored for
    // distance-field fonts).
    static constexpr uint32_t kOptionNearest = 0x2;
    // Offset of the outline band's threshold in distance-field fonts.
    static constexpr float kOutlineThreshold = 0.425f;

    // Width accumulated by MeasureStep.
    struct Advance {
        float scale;
        float width; // [Units: pixels at scale]
    };

    // An empty font: no source, no resources, blend mode 1, scale 1.
    Font();
    ~Font() override;

    // Builds the GPU side from a glyph source: the quad buffer, one RGBA
    // texture per page and the two programs. False when the source is empty
    // or a buffer, texture, shader or program cannot be made; the font must
    // not be drawn with then.
    bool Init(const Image::Font* glyphSource, RenderDevice* renderDevice, uint32_t options);

    // Draws with the matrix rows (sx, 0, 0), (0, sy, 0), (x, y, 1).
    void DrawText(CommandBufferBase* commandBuffer, StringView text, const Geom::Vec2& position,
                  const Geom::Vec2& textScale);
    void DrawText(CommandBufferBase* commandBuffer, const char* text, const Geom::Vec2& position,
                  const Geom::Vec2& textScale);
    // Rows of m: x axis, y axis, translation. DrawWithMatrix records 32-byte
    // vertices (CommandBuffer), DrawTransformed 28-byte ones
    // (CompactCommandBuffer); a buffer whose stride is too small for them
    // gets nothing.
    void DrawWithMatrix(CommandBufferBase* commandBuffer, StringView text, const Geom::Mat3& m);
    void DrawTransformed(CommandBufferBase* commandBuffer, StringView text, const Geom::Mat3& m);
    // Straight on the device, one DrawArrays per glyph; leaves the blend
    // mode, depth test and program as it set them.
    void DrawImmediate(RenderDevice* renderDevice, StringView text, const Geom::Vec2& position,
                       const Geom::Vec2& textScale);

    // Width of the text at the scale, rounded half away from zero; nextCode
    // >= 1 adds the kerning the following character will need.
    // [Units: pixels]
    int32_t MeasureText(StringView text, float textScale, int32_t nextCode) const;
    int32_t MeasureText(const char* text, float textScale, int32_t nextCode) const;
    // One step of MeasureText for callers that measure character by
    // character: prev becomes code; null when the source has no glyph.
    const Image::FontGlyph* MeasureStep(int32_t code, int32_t& prev, Advance& advance, bool skipAdvance) const;
    // The source's line height; 0 without a source. [Units: pixels]
    int32_t GetHeight() const;

    void SetTransform(const Geom::Mat4& projection) { transform = projection; }
    void SetColorRGBA8(uint32_t rgba);
    uint32_t GetColorRGBA8() const { return color; }
    void SetOutlineColorRGBA8(uint32_t rgba);
    // Returns the previous setting.
    bool EnableColorCodes(bool on);
    bool GetColorCodesEnabled() const { return colorCodes; }
    void SetLetterSpacing(int32_t pixels) { letterSpacing = pixels; }
    int32_t GetLetterSpacing() const { return letterSpacing; }
    void SetScale(float value) { scale = value; }
    float GetScale() const { return scale; }
    void SetNoSnap(bool on) { noSnap = on; }
    bool GetNoSnap() const { return noSnap; }
    void PushNoSnap(bool on);
    // Restores the value saved by the last push; nothing when none is left.
    void PopNoSnap();
    void SetKeepState(bool on) { keepState = on; }
    bool GetKeepState() const { return keepState; }
    void SetBlendMode(uint8_t mode) { blendMode = mode; }

    // Draws the glyph images from textures shared with other drawing (the
    // GUI's skin atlas) instead of the font's own pages, so that text and
    // the quads around it can share one texture binding. places holds one
    // entry per code of the range; every page is pageWidth x pageHeight
    // texels and its copy of an image must read like the font's own page
    // wherever the glyph's quad samples it. Rewrites the quad table and the
    // static buffer; false, and the font unchanged, when a place is missing
    // or outside its page, or the buffer cannot be refilled.
    bool UseSharedPages(RenderDevice* renderDevice, const Array<FontImagePlace>& places,
                        const Array<RefPtr<RenderTexture>>& textures, int32_t pageWidth, int32_t pageHeight);

    // Installs another distance-field program, taking over the caller's
    // reference.
    void SetTextProgram(RefPtr<RenderProgram> newProgram);
    // Replace the colour or sub-pixel program; the font takes a reference of
    // its own.
    void SetAltColourProgram(RenderProgram* newProgram)
    {
        altColourProgram = newProgram;
        locationProgram = nullptr;
    }
    void SetSubpixelProgram(RenderProgram* newProgram)
    {
        subpixelProgram = newProgram;
        locationProgram = nullptr;
    }
    // Uses the other font's shaders and programs, so that fonts on one
    // device share one set.
    void SharePrograms(const Font& other);
    // The source is a sub-pixel font and a sub-pixel program is set; the
    // caller then blends with the second source colour.
    bool UsesSubpixelProgram() const;

    uint8_t blendMode;
    Geom::Mat4 transform;           // uniform "proj"
    const Image::Font* source;      // not owned
    RefPtr<RenderVertexBuffer> vertexBuffer;
    RefPtr<RenderShader> vertexShader, fragmentShader;
    RefPtr<RenderProgram> textProgram;      // distance-field fonts and DrawImmediate
    RefPtr<RenderProgram> colourProgram;    // vertex colour times texture alpha
    RefPtr<RenderProgram> altColourProgram; // replaces colourProgram when set
    RefPtr<RenderProgram> subpixelProgram;
    Array<FontQuadVertex> quads; // 4 per code of the source's range
    int32_t firstCode;
    Array<RefPtr<RenderTexture>> pageTextures;
    // Per code of the range, the index into pageTextures of its image when
    // the font draws from shared pages; empty when it draws from its own,
    // where the glyph's page is the index.
    Array<int32_t> imagePages;
    // Per code of the range, its glyph and image texture, found once when
    // the quad table or the pages change instead of on every glyph drawn.
    Array<FontGlyphDraw> glyphDraws;
    Geom::Vec4 textColor;    // uniform "textColor", 0..1
    Geom::Vec4 outlineColor; // uniform "outlineColor", 0..1
    uint32_t color;          // vertex colour
    uint32_t outlineColorRGBA8;
    int32_t fixedAdvance; // widest glyph image [Units: pixels]
    int32_t letterSpacing;
    float scale; // applied to every draw's matrix
    bool distanceField;
    bool fixedWidth;
    bool colorCodes;
    bool noSnap;
    bool keepState;
    // Text along the axes takes a path of its own that writes the same
    // vertices as the general one; false sends it the general way too, so
    // that tests can compare the two.
    bool uprightPath;
    StackArray<uint8_t, 4> noSnapStack;
    // One bit per pair of codes below 128 that the source's kerning table
    // holds, so that draws look up only those; built for a table of
    // kernPairsOf entries (-1: not yet).
    uint64_t kernPairs[128 * 128 / 64];
    int32_t kernPairsOf;
    // The smallest kerning (0 at most), advance of a glyph with an image
    // and of one without, and image left edge relative to the pen of the
    // source (infinity without such glyphs, minus infinity when a value is
    // not a number): they tell where text past its clip can stop.
    // [Units: pixels]
    float minKerning, minImageAdvance, minPlainAdvance, minGlyphLeft;
    // "proj" and "tex" of locationProgram, one of the font's own programs,
    // found once instead of by name on every draw; null after any program
    // is replaced.
    RenderProgram* locationProgram;
    int32_t projLocation, texLocation;

private:
    struct GlyphRun;
    template<bool kUpright, bool kCompact>
    void WalkGlyphs(GlyphRun& run, TextWalk& walk, const Geom::Mat3& m, const ClipBox* lazyClip);
    void DrawGlyphs(CommandBufferBase* commandBuffer, StringView text, const Geom::Mat3& m, bool compact);
    void SetDrawState(CommandBufferBase* commandBuffer, const Geom::Mat3& m);
    RenderProgram* ChooseProgram() const;
    bool MakePageTextures(RenderDevice* renderDevice, uint32_t options);
    bool MakePrograms(RenderDevice* renderDevice);
    // Pen shift of a glyph's image from the pen. [Units: pixels]
    float GlyphShift(const Image::FontGlyph& glyph) const;
    float GlyphAdvance(const Image::FontGlyph& glyph) const;
    // The texture of a code's image, or null when it has none to draw.
    RenderTexture* ImageTexture(int32_t code, const Image::FontGlyph& glyph) const;
    void BuildGlyphDraws();
    // Whether the source may hold kerning for the pair (prev -1: none).
    bool MayKern(int32_t prev, int32_t code) const
    {
        if (prev < 0)
            return false;
        if (uint32_t(prev | code) >= 128)
            return true;
        const int32_t bit = prev * 128 + code;
        return (kernPairs[bit >> 6] >> (bit & 63)) & 1;
    }
    void NoteKernPairs();
    float StopPenX(float dx, float clipRight, bool kerns) const;
};
