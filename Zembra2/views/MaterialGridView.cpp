// MaterialGridView: layout and drawing of the tiles, scrolling and clicks.
#include "Zembra2/views/MaterialGridView.h"

#include "Gui/GuiContext.h"
#include "Gui/ScrollBar.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"
#include "engine/resources/MaterialCache.h"


using Engine::MatTexture;
using Engine::Material;

// Lays out the cache's listed materials as rows of tiles, draws those in view and answers clicks
// on them. Draw works the layout out afresh each time from the widget's width and scrollOffset and
// leaves its records in tiles, which DrawLabels and OnMouseButton then read. The total height
// found on the way sets up the scroll bar, and OnScroll turns the bar's value into the offset for
// the next draw.
MaterialGridView::MaterialGridView(Engine::MaterialCache* materialCache)
    : Widget(nullptr), scrollBar(nullptr), cache(materialCache), tileSize(kTileSize), scrollOffset(0)
{
    scrollBar = new ScrollBar();
    AddChild(scrollBar, 0.0f, -1);
    // Stays hidden until a draw finds the content taller than the widget.
    scrollBar->SetVisible(false);
    scrollBar->OnScroll.BindMethod(this, &MaterialGridView::OnScroll);
}

MaterialGridView::~MaterialGridView() {}

void MaterialGridView::SetActiveMaterial(const String& name)
{
    if (name.Equals(activeName))
        return;
    activeName = name;
    Invalidate();
}

void MaterialGridView::SetFilter(const String& text)
{
    filter = text;
    Invalidate();
}

void MaterialGridView::OnScroll(ScrollBar* bar)
{
    scrollOffset = RoundGui(bar->value);
    Invalidate();
}

void MaterialGridView::TileImageSize(int32_t textureWidth, int32_t textureHeight, int32_t size, int32_t* width,
                                     int32_t* height)
{
    *width = size;
    *height = size;
    if (textureWidth <= 0 || textureHeight <= 0)
        return;
    // A 512x256 texture gives 192x96 at size 192. The product is taken in 64 bits so large sides
    // cannot overflow it. A very thin texture can round down to 0: 1024x4 gives a height of 0.
    if (textureWidth > textureHeight)
        *height = int32_t(int64_t(size) * textureHeight / textureWidth);
    else if (textureHeight > textureWidth)
        *width = int32_t(int64_t(size) * textureWidth / textureHeight);
}

// A material no file defines is a stand-in the cache made for a name that
// maps or models use (a copy of the missing material): nothing to pick.
bool MaterialGridView::IsListed(const Material& material) const
{
    if (material.name.StartsWithChar('*') || (material.renderFlags & Engine::kMaterialHideInEditor))
        return false;
    if (material.defFile.IsEmpty())
        return false;
    return filter.IsEmpty() || material.name.FindString(filter) >= 0;
}

// The preview texture of a material, null when it names none or the cache
// does not hold it.
static MatTexture* FindPreviewTexture(Engine::MaterialCache* cache, const Material& material)
{
    if (material.editorTexture.IsEmpty())
        return nullptr;
    return cache->textures.Find(material.editorTexture);
}

// The size of a loaded preview texture; 0 while it has no device texture of
// its own yet (still loading, or refused by the device).
static void PreviewTextureSize(const MatTexture* texture, int32_t* width, int32_t* height)
{
    *width = 0;
    *height = 0;
    if (!texture || !texture->deviceTexture || texture->HasPendingUpload())
        return;
    *width = texture->deviceTexture->GetWidth();
    *height = texture->deviceTexture->GetHeight();
}

// Makes the program current as well as setting its uniforms, so the last program passed in stays
// bound.
static void BindTileProgram(CommandBuffer* cb, RenderProgram* program, const GuiContext* context)
{
    if (!program)
        return;
    cb->SetProgram(program);
    cb->SetUniformInt("tex", 0);
    cb->SetUniformMat4("proj", context->projection);
}

// Expects plainProgram to be bound on entry and binds it again after using another program, so the
// next tile can rely on it. A material that names no preview draws no image but still gets its
// labels.
void MaterialGridView::DrawTile(CommandBuffer* cb, const MaterialTile& tile, const Image::Rect& screen)
{
    const Material& material = *tile.material;
    if (material.editorTexture.IsEmpty())
        return;
    MatTexture* texture = FindPreviewTexture(cache, material);
    RenderTexture* deviceTexture = texture ? texture->deviceTexture.Get() : nullptr;
    const bool arrayTexture = deviceTexture && deviceTexture->kind == kTexture2DArray && arrayProgram;
    // The tile programs turn linear colour back into sRGB: what an sRGB
    // texture samples as, and what a procedural texture's material draws.
    // An image not uploaded as sRGB samples its stored values, which are
    // the picture's own: the GUI's program shows them as they are, where
    // the tile program would encode them a second time.
    const bool storedColours = texture && !texture->srgb && !texture->procedural && !arrayTexture;
    GuiContext* context = GetGuiContext();
    if (arrayTexture)
        cb->SetProgram(arrayProgram.Get());
    else if (storedColours && context)
        context->BindGuiTexturedProgram(cb);
    cb->SetTexture(deviceTexture ? deviceTexture->kind : kTexture2D, 0, deviceTexture);
    cb->DrawQuad(screen.x + tile.image.x, screen.y + tile.image.y, tile.image.width, tile.image.height, 0xffffffffu,
                 Geom::Vec2{0.0f, 0.0f}, Geom::Vec2{1.0f, 1.0f});
    if (arrayTexture || (storedColours && context))
        cb->SetProgram(plainProgram.Get());
}

void MaterialGridView::Draw(CommandBuffer* cb)
{
    // Emptied before the early return, so a draw that cannot run leaves no old tiles to click on.
    tiles.Resize(0);
    GuiContext* context = GetGuiContext();
    if (!context || !cache)
        return;
    const Image::Rect screen = GetScreenRect();
    // Both programs get their uniforms once here; later switches call SetProgram alone. The plain
    // one comes last because DrawTile starts from it.
    BindTileProgram(cb, arrayProgram.Get(), context);
    BindTileProgram(cb, plainProgram.Get(), context);

    const int32_t startOffset = scrollOffset;
    int32_t x = kGap;
    int32_t y = kGap - scrollOffset;
    Engine::MaterialLinkContext link;
    link.device = cb->device;
    for (int32_t i = 0; i < cache->materials.Count(); i++) {
        Material* material = cache->materials.ValueAt(i).Get();
        if (!material || !IsListed(*material))
            continue;
        MaterialTile tile = {{x, y, 0, 0}, material, 0, 0};
        PreviewTextureSize(FindPreviewTexture(cache, *material), &tile.textureWidth, &tile.textureHeight);
        TileImageSize(tile.textureWidth, tile.textureHeight, tileSize, &tile.image.width, &tile.image.height);
        // Wraps unless another tile with a gap on both sides still fits; 32 is two gaps. At a
        // width of 640, tiles start at 16, 224 and 432; at 432 the sum is 848, so the next tile
        // goes to x 16, 230 pixels lower.
        if (x + 2 * tileSize + 32 > rect.width) {
            y += tileSize + kRowStep;
            x = kGap;
        } else {
            x += tileSize + kGap;
        }
        // Skipped only after x and y have moved on, so tiles out of view still count towards the
        // positions and the content height.
        if (tile.image.y >= rect.height || tile.image.y + tileSize < 0)
            continue;
        // Drawn before the image, so only the grown edge shows around it: a 192x96 image gets a
        // 208x112 quad. An image with a zero side gets none.
        if (material->name.Equals(activeName) && tile.image.width > 0 && tile.image.height > 0) {
            context->BindGuiProgram(cb);
            cb->DrawSolidQuad(screen.x + tile.image.x - kHighlightGrow, screen.y + tile.image.y - kHighlightGrow,
                              tile.image.width + 2 * kHighlightGrow, tile.image.height + 2 * kHighlightGrow,
                              kHighlightColor);
            if (plainProgram)
                cb->SetProgram(plainProgram.Get());
        }
        // The record holds a plain pointer taken from the cache's entry, not a reference of its
        // own.
        tiles.Add(tile);
        // The texture size was read above, before this call, so any change it makes to the preview
        // shows in the layout from the next draw.
        cache->ResolveMaterial(&link, material);
        DrawTile(cb, tile, screen);
    }
    // A full last row has already moved y down by a row step; a partly filled one has not, so its
    // height is added here.
    if (x > kGap)
        y += tileSize + kLastRowLabels;
    // y began at kGap - scrollOffset; adding the starting offset back gives a height independent
    // of scrolling. A single tile gives 16 + 192 + 22 + 8 = 238.
    UpdateScrollBar(y + startOffset + 8);
    DrawLabels(cb, screen);
}

void MaterialGridView::UpdateScrollBar(int32_t contentHeight)
{
    if (contentHeight > rect.height) {
        // The range is the part that does not fit: content of 1000 in a height of 600 scrolls from
        // 0 to 400.
        scrollBar->SetRange(0.0, double(contentHeight - rect.height));
        scrollBar->SetSize(kScrollBarWidth, rect.height);
        scrollBar->SetPosition(rect.width - kScrollBarWidth, 0);
        scrollBar->SetVisible(true);
        return;
    }
    scrollBar->SetVisible(false);
    // The tiles of this draw were already placed with the old offset; the reset counts from the
    // next one.
    scrollOffset = 0;
}

void MaterialGridView::TileLabels(const MaterialTile& tile, String* name, String* size)
{
    *name = tile.material->name.IsEmpty() ? String::StringFromCStr("*default") : tile.material->name;
    *size = tile.textureWidth > 0 && tile.textureHeight > 0
                ? String::Printf(" [%dx%d]", tile.textureWidth, tile.textureHeight)
                : String();
}

void MaterialGridView::DrawLabels(CommandBuffer* cb, const Image::Rect& screen)
{
    // The context is not tested here: Draw returns early without one, so call this only from
    // there.
    Font* font = GetGuiContext()->defaultFont;
    if (!font || tiles.Count() == 0)
        return;
    // A '#' in a material name is drawn as it is, not read as a colour code;
    // the shared font gets its settings back afterwards.
    const bool colorCodes = font->EnableColorCodes(false);
    const uint32_t color = font->GetColorRGBA8();
    const float lineHeight = float(font->GetHeight());
    String name, size;
    for (const MaterialTile& tile : tiles) {
        // Labels hang from the image's bottom edge, not the tile's, so under a 192x96 image the
        // name starts 96 pixels below the tile's top.
        Geom::Vec2 position{float(screen.x + tile.image.x), float(screen.y + tile.image.y + tile.image.height)};
        TileLabels(tile, &name, &size);
        font->SetColorRGBA8(kNameColor);
        font->DrawText(cb, StringView(name), position, Geom::Vec2{1.0f, 1.0f});
        position.y += lineHeight;
        if (!size.IsEmpty()) {
            font->SetColorRGBA8(kSizeColor);
            font->DrawText(cb, StringView(size), position, Geom::Vec2{1.0f, 1.0f});
        }
    }
    font->SetColorRGBA8(color);
    font->EnableColorCodes(colorCodes);
}

void MaterialGridView::OnMouseButton(int32_t button, bool down)
{
    // The left button captures the mouse on press and acts on release; the right button acts on
    // release without a capture of its own.
    if (button == 1 && down) {
        SetCapture(false);
        return;
    }
    if ((button != 1 && button != 2) || down)
        return;
    int32_t px = 0, py = 0;
    GetLocalMousePos(&px, &py);
    ReleaseCapture();
    for (const MaterialTile& tile : tiles) {
        if (!tile.image.Contains(px, py))
            continue;
        Material* material = tile.material;
        if (button == 2) {
            OnRightClick(this, material);
            return;
        }
        // Set before OnClick runs, so an owner that answers with SetActiveMaterial for the same
        // name causes no second redraw.
        activeName = material->name;
        Invalidate();
        OnClick(this, material);
        // Leaving right after the delegate keeps the loop from touching tiles again, whatever the
        // handler did to them.
        return;
    }
}

void MaterialGridView::OnMouseWheel(float notches)
{
    // A positive notch lowers the value by 64, towards the top. A hidden bar ignores the wheel, as
    // there is nothing to scroll.
    if (scrollBar->flags & kWidgetVisible)
        scrollBar->SetValue(scrollBar->value - double(notches) * kWheelStep);
}
