// MaterialGridView: the body of the material browser. A scrollable grid of
// 192-pixel tiles, one per material of the cache in the cache's order, each
// showing the material's editor preview texture (kept to the texture's
// aspect) with the name and the texture size underneath. The grid reads the
// cache on every draw, so it always shows what the cache holds; internal
// materials ('*' names), those marked hide_in_editor and the stand-ins the
// cache makes for names no file defines never appear.
//
// Only tiles that reach into the visible height are resolved, recorded and
// drawn; the tile records of the last draw are what clicks are tested
// against (a left click picks, a right click asks for the definition).
// Colours are 0xAABBGGRR. Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Gui/Widget.h"
#include "Image/Rect.h"

#include <cstdint>

class RenderProgram;
class ScrollBar;

namespace Engine {
class MaterialCache;
struct Material;
}

// One tile of the last draw.
struct MaterialTile {
    Image::Rect image;  // the drawn image area in grid coordinates, labels excluded
    Engine::Material* material;
    int32_t textureWidth, textureHeight;  // both 0 without a preview texture
};

class MaterialGridView : public Widget {
public:
    static constexpr int32_t kTileSize = 192;
    static constexpr int32_t kGap = 16;            // left margin and between tiles in a row
    static constexpr int32_t kRowStep = 38;        // added to the tile size between rows (room for two labels)
    static constexpr int32_t kLastRowLabels = 22;  // below the last row
    static constexpr int32_t kScrollBarWidth = 20;
    static constexpr int32_t kWheelStep = 64;      // pixels per wheel notch
    static constexpr int32_t kHighlightGrow = 8;
    static constexpr uint32_t kHighlightColor = 0xff408040u;
    static constexpr uint32_t kNameColor = 0xff000000u;
    static constexpr uint32_t kSizeColor = 0x60000000u;

    explicit MaterialGridView(Engine::MaterialCache* materialCache);
    ~MaterialGridView() override;
    void Draw(CommandBuffer* cb) override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseWheel(float notches) override;

    // Highlights the tile of that material; redraws only on a change.
    void SetActiveMaterial(const String& name);
    void SetFilter(const String& text);
    // The scroll bar moved: offset = value rounded half away from zero.
    void OnScroll(ScrollBar* bar);

    // The image size of a tile for a preview texture of that size: the
    // longer side is the tile size, the shorter one scaled to match
    // (integer division); no texture gives a square.
    static void TileImageSize(int32_t textureWidth, int32_t textureHeight, int32_t tileSize, int32_t* width,
                              int32_t* height);

    // The two label lines under a tile: the name ("*default" for an empty
    // one) and, when both texture sides are known, " [<width>x<height>]";
    // the second is empty otherwise.
    static void TileLabels(const MaterialTile& tile, String* name, String* size);

    Delegate<void(MaterialGridView*, Engine::Material*)> OnClick;
    Delegate<void(MaterialGridView*, Engine::Material*)> OnRightClick;
    RefPtr<RenderProgram> plainProgram;
    RefPtr<RenderProgram> arrayProgram;  // for array textures (kind 2)
    ScrollBar* scrollBar;
    Array<MaterialTile> tiles;
    Engine::MaterialCache* cache;  // not owned
    String filter;
    String activeName;
    int32_t tileSize;
    int32_t scrollOffset;  // [Units: pixels] scrolled down from the top

private:
    bool IsListed(const Engine::Material& material) const;
    void DrawTile(CommandBuffer* cb, const MaterialTile& tile, const Image::Rect& screen);
    void UpdateScrollBar(int32_t contentHeight);
    void DrawLabels(CommandBuffer* cb, const Image::Rect& screen);
};
