// The 2D canvas's drawing operations over the Engine::Render2D object that
// scripts hold: state changes (colour, transform, blend, material, uv2),
// rectangles, the full-screen triangle and lines recorded as 28-byte
// vertices into the canvas's command buffer, the clip rectangle, material
// binding and render targets of the canvas.
//
// The canvas's command buffer (a CompactCommandBuffer), own target and
// default programs are set by the frame code that owns the canvas. The
// render targets the canvas owns and the textures that replace material
// units live in a Render2DResources beside the canvas. Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Geom/Vector.h"
#include "Render/Font.h"
#include "Render/RenderResources.h"

#include <cstdint>

class CommandBufferBase;
class RenderState;
struct RenderTargetCacheValue;

namespace Engine {
class Render2D;
struct Render2DState;
} // namespace Engine

// A loaded font: the renderer over its glyph source. A font whose file
// failed keeps the default font and no source.
struct Render2DFont {
    RefPtr<Font> font;
    Image::Font* source = nullptr;  // owned by the resources
};

// What the canvas holds beyond its script-visible state.
struct Render2DResources {
    RenderState* renderState = nullptr;  // pools targets, finds materials, names the device
    Array<RenderTargetCacheValue*> ownedTargets;  // persistent targets, destroyed with the resources
    HashMap<String, RefPtr<RenderTexture>> materialTextures;  // texture name -> replacement
    HashMap<String, Render2DFont> fonts;  // by the name scripts use
    RefPtr<RenderProgram> sdfProgram;     // distance-field text, built on first need
    HashMap<String, RefPtr<RenderTexture>> customTextures;  // by path
    // While one of its render targets is bound, the canvas's own size, given
    // back with its viewport when it binds its own target again.
    bool targetBound = false;
    Geom::Vec2 ownResolution = { 0, 0 };

    Render2DResources() = default;
    ~Render2DResources();
    Render2DResources(const Render2DResources&) = delete;
    Render2DResources& operator=(const Render2DResources&) = delete;
};

// A 2D affine transform applied to row vectors (x, y, 1): p' = x row0 +
// y row1 + origin.
struct Render2DTransform {
    Geom::Vec2 row0;
    Geom::Vec2 row1;
    Geom::Vec2 origin;

    Geom::Vec2 Apply(const Geom::Vec2& p) const { return row0 * p.x + row1 * p.y + origin; }
};

// Canvas key flags of render targets: RGBA8, linear, no mipmaps.
constexpr uint32_t kCanvasTargetFlags = 0x143;
// The largest side of a canvas render target.
constexpr int32_t kCanvasTargetMaxSize = 16384;

namespace Render2DOps {

// Each channel clamped to [0, 1] (NaN as 0), times 255, to the nearest
// integer; red in the low byte.
uint32_t PackColour(const Geom::Vec4& colour);

Engine::Render2DState& State(Engine::Render2D& canvas);
void SetMaterial(Engine::Render2D& canvas, const String& name);
void SetScale(Engine::Render2D& canvas, const Geom::Vec2& scale);
void SetAlign(Engine::Render2D& canvas, const Geom::Vec2& align);
void SetRotation(Engine::Render2D& canvas, float degrees);
void SetSkew(Engine::Render2D& canvas, float skew);
// Align, rotation and scale back to their defaults; skew stays.
void ResetTransform(Engine::Render2D& canvas);
void SetColour(Engine::Render2D& canvas, const Geom::Vec4& colour);
void SetShaderParam(Engine::Render2D& canvas, const Geom::Vec4& value);
// Each component times 65535 to the nearest integer, clamped.
void SetUV2(Engine::Render2D& canvas, const Geom::Vec2& uv2);
void SetBlend(Engine::Render2D& canvas, uint8_t blend);

// The state's transform at position for a primitive of the size, turned by
// the extra angle (degrees): rotation, then scale, then skew along the
// second row, then the origin moved back by align.
Render2DTransform BuildTransform(const Engine::Render2DState& state, const Geom::Vec2& position,
                                 const Geom::Vec2& size, float angle);

// Binds the state's material (or a default program) when it changed, the
// custom texture, and the "proj" and "shader_param" uniforms.
void ApplyMaterial(Engine::Render2D& canvas, Render2DResources& resources);
// Four vertices as one fan.
void DrawRect(Engine::Render2D& canvas, Render2DResources& resources, const Geom::Vec2& position,
              const Geom::Vec2& size, float angle, const Geom::Vec2& uv0, const Geom::Vec2& uv1);
// A triangle twice the canvas size with its right angle at the origin.
void DrawFullScreenTriangle(Engine::Render2D& canvas, Render2DResources& resources);
void DrawLine(Engine::Render2D& canvas, Render2DResources& resources, const Geom::Vec2& from, const Geom::Vec2& to);
// Equal corners switch clipping off; rows are counted from the top, as the
// command buffer's clip rectangles count them.
void SetClip(Engine::Render2D& canvas, const Geom::Vec2& a, const Geom::Vec2& b);

// A target of scale x the canvas resolution (each side clamped to 1..16384,
// NaN as 1). Bit 0 of flags makes it persistent (owned by the canvas);
// otherwise it comes from the render state's pool.
RenderTargetCacheValue* CreateRenderTarget(Engine::Render2D& canvas, Render2DResources& resources, float scale,
                                           int32_t flags);
// Destroys an owned target, gives a pooled one back, ignores anything else.
void FreeRenderTarget(Render2DResources& resources, RenderTargetCacheValue* target);
// A target sets the canvas's resolution and viewport to its size; null binds
// the canvas's own target with the size it had before. Unknown targets are
// ignored.
void BindRenderTarget(Engine::Render2D& canvas, Render2DResources& resources, RenderTargetCacheValue* target);
void SetMaterialTextureRenderTarget(Engine::Render2D& canvas, Render2DResources& resources, const String& name,
                                    RenderTargetCacheValue* target);
void SetMaterialTexture(Engine::Render2D& canvas, Render2DResources& resources, const String& name,
                        RenderTexture* texture);

// Selects the texture of a PNG file for unit 0, loading it once through the
// virtual file system (only mounted folders are reachable). A missing or
// undecodable file selects and caches nothing.
void SetCustomTexture(Engine::Render2D& canvas, Render2DResources& resources, const String& path);
// Clears the selection and releases the loaded textures.
void ClearCustomTextures(Engine::Render2D& canvas, Render2DResources& resources);

// Loads "fonts/<name>.fnt" once through the virtual file system. The name is
// first mapped to the default font, which it keeps when the file is missing
// or unreadable (logged once).
void LoadFont(Engine::Render2D& canvas, Render2DResources& resources, const String& name);
// An empty name selects the default font.
void SelectFont(Engine::Render2D& canvas, Render2DResources& resources, const String& name);
// Width and height of the text in the current font, times the state scale.
Geom::Vec2 MeasureText(Engine::Render2D& canvas, const String& text);
// Line height of the current font at the scale text is measured with (0
// without a font). [Units: pixels]
float FontHeight(Engine::Render2D& canvas);
// Whether the current font places glyphs between pixels (no snapping);
// false without a font.
bool FontSubpixelPositioning(Engine::Render2D& canvas);
// Whether a current font is set and draws with sub-pixel antialiasing.
bool FontSubpixelAA(Engine::Render2D& canvas);
// Text at the position under the state's transform and colour, with colour
// codes; through the state's material when withMaterial is set, else with
// the font's own program.
void DrawText(Engine::Render2D& canvas, Render2DResources& resources, const Geom::Vec2& position, const String& text,
              bool withMaterial);

} // namespace Render2DOps
