// GuiContext: skin drawing. The element-name table and style records, the
// skin's textures and fonts, nine-slice frames, icons and single quads, the
// skin lookups, and the four GPU programs.
#include "Gui/GuiContext.h"

#include "Geom/Matrix.h"
#include "Gui/GuiAudio.h"
#include "Gui/GuiShaders.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The order must follow the kElement constants, because names are copied and looked up by
// position. An extra string fails to compile, but a missing one leaves a null pointer at the end
// that InitElementNames would pass on.
static const char* const kElementNames[kElementCount] = {
    "button", "button_over", "button_pushed", "button_disabled", "button_enter", "button_exit", "button_push",
    "button_release", "button_click", "button_click_disabled", "tool_button", "tool_button_over",
    "tool_button_pushed", "tool_button_disabled", "scrollbar_slider", "scrollbar_slider_over",
    "scrollbar_background", "edit", "edit_disabled", "checkbox", "checkbox_checked", "checkbox_disabled",
    "code_edit", "label", "label_disabled", "listbox", "listbox_disabled", "listbox_item", "listbox_item_odd",
    "listbox_item_over", "listbox_item_selected", "listbox_item_disabled", "progressbar", "progressbar_progress",
    "tooltip", "menu", "menu_item", "menu_item_disabled", "menu_item_over", "menubar_item", "menubar_item_over",
    "menubar_item_open",
};

// Text colour of every disabled record that has no look of its own.
static constexpr uint32_t kDisabledText = 0xffa0a0a0u;

void GuiContext::InitElementNames()
{
    // The constructor does this before Init can run, and InitStyles copies these strings into the
    // style records, so the names must exist first.
    for (int32_t i = 0; i < kElementCount; i++)
        elementNames[i] = String::StringFromCStr(kElementNames[i]);
}

const String& GuiContext::GetElementName(int32_t index) const
{
    // A static string, so the reference returned for an index out of range stays valid after the
    // call.
    static const String empty;
    return index >= 0 && index < kElementCount ? elementNames[index] : empty;
}

// Index 0 is the normal look, 1 disabled, 2 pushed and 3 under the mouse, for both button kinds.
// The records keep the plain font pointer and do not own it.
static void InitButtonStyles(const String* names, Font* font, GuiStyles& s)
{
    s.button[0] = {names[kElementButton], font, 0xff000000, 0xffc0c0c0, 0xff404040, 0xff404040};
    // The disabled look: the normal colours with grey text.
    s.button[1] = {names[kElementButtonDisabled], font, kDisabledText, 0xffc0c0c0, 0xff404040, 0xff404040};
    s.button[2] = {names[kElementButtonPushed], font, 0xff000000, 0xff606060, 0xff202020, 0xff202020};
    s.button[3] = {names[kElementButtonOver], font, 0xff000000, 0xffe0e0e0, 0xff404040, 0xff404040};
    // Alpha is the top byte, so the 0x00 colours here and in the disabled record are fully
    // transparent: a tool button's fallback face appears when it is pushed or under the mouse.
    s.toolButton[0] = {names[kElementToolButton], font, 0xff000000, 0x00c0c0c0, 0x00404040, 0x00404040};
    s.toolButton[1] = {names[kElementToolButtonDisabled], font, 0xff000000, 0x00e0e0e0, 0x00404040, 0x00404040};
    s.toolButton[2] = {names[kElementToolButtonPushed], font, 0xff000000, 0xffe0e0e0, 0xff404040, 0xff404040};
    s.toolButton[3] = {names[kElementToolButtonOver], font, 0xff000000, 0xffe0e0e0, 0xff404040, 0xff404040};
}

// The disabled edit differs from the normal one in its element name and text colour alone.
static void InitEditStyles(const String* names, Font* font, GuiStyles& s)
{
    s.edit[0] = {names[kElementEdit], font, 0xff000000, 0xffffffff, 0xff101010, 0xffffffff, 0xffd88800};
    s.edit[1] = {names[kElementEditDisabled], font, kDisabledText, 0xffffffff, 0xff101010, 0xffffffff, 0xffd88800};
    static const uint32_t kCodeColors[21] = {0xff000000, 0xff0000ff, 0xff008000, 0xff000000, 0xff980000,
                                             0xffe02020, 0xff008000, 0xffc02080, 0,          0,
                                             0,          0,          0,          0,          0,
                                             0xff000000, 0xffffffff, 0xff101010, 0,          0xffffd6ad,
                                             0};
    s.codeEdit.element = names[kElementCodeEdit];
    s.codeEdit.font = font;
    // The count is written out here and in the table's size, so both must change together with the
    // record's colour array.
    std::copy(kCodeColors, kCodeColors + 21, s.codeEdit.colors);
    std::fill(s.codeEdit.flags, s.codeEdit.flags + 15, uint8_t(0));
}

static void InitListStyles(const String* names, Font* font, GuiStyles& s)
{
    s.listBox[0] = {names[kElementListBox], 0xffffffff, 0xfff4f4f4, 0xff808080, 0xff202020};
    s.listBox[1] = {names[kElementListBoxDisabled], 0xffffffff, 0xfff4f4f4, 0xff808080, 0xff202020};
    // Rows are indexed 0 normal, 1 odd, 2 under the mouse, 3 selected and 4 disabled. The hover
    // colour is the selection colour at about half alpha, 0x80 against 0xff.
    s.listItem[0] = {names[kElementListBoxItem], font, 0xff000000, 0xffffffff};
    s.listItem[1] = {names[kElementListBoxItemOdd], font, 0xff000000, 0xfff4f4f4};
    s.listItem[2] = {names[kElementListBoxItemOver], font, 0xffffffff, 0x80805030};
    s.listItem[3] = {names[kElementListBoxItemSelected], font, 0xffffffff, 0xff805030};
    s.listItem[4] = {names[kElementListBoxItemDisabled], font, 0xff808080, 0xff303030};
}

// These records carry no font of their own: the font field is null, unlike in the other groups,
// which get the default font.
static void InitMenuStyles(const String* names, GuiStyles& s)
{
    s.tooltip = {names[kElementTooltip], nullptr, 0xff000000, 0xffe0e0e0, 0xff000000};
    s.menu = {names[kElementMenu], nullptr, 0xffe0e0e0, 0xff000000};
    s.menuItem[0] = {names[kElementMenuItem], nullptr, 0xff000000, 0xffe0e0e0, 0};
    s.menuItem[1] = {names[kElementMenuItemOver], nullptr, 0xff000000, 0xffffe0e0, 0};
    s.menuItem[2] = {names[kElementMenuItemDisabled], nullptr, 0xffc0c0c0, 0xffe0e0e0, 0};
    s.menuBarItem[0] = {names[kElementMenuBarItem], nullptr, 0xff000000, 0xffe0e0e0, 0};
    s.menuBarItem[1] = {names[kElementMenuBarItemOver], nullptr, 0xff000000, 0xffffe0e0, 0};
    s.menuBarItem[2] = {names[kElementMenuBarItemOpen], nullptr, 0xff000000, 0xffe0e0e0, 0};
}

void GuiContext::InitStyles()
{
    const String* names = elementNames;
    Font* font = defaultFont;
    // Starts from empty records, so a repeated call leaves nothing of the earlier values.
    styles = GuiStyles();
    styles.label[0] = {names[kElementLabel], font, 0xff000000};
    styles.label[1] = {names[kElementLabelDisabled], font, 0xffa0a0a0};
    InitButtonStyles(names, font, styles);
    InitEditStyles(names, font, styles);
    // Both scroll bar records share the background; the second differs in the slider used under
    // the mouse.
    styles.scrollBar[0] = {names[kElementScrollBarBackground], names[kElementScrollBarSlider], 0xffffffff, 0x80808080};
    styles.scrollBar[1] = {names[kElementScrollBarBackground], names[kElementScrollBarSliderOver], 0xffffffff,
                           0x80808080};
    // Index 1 is disabled and 2 is checked, an order of its own that differs from the element
    // table's.
    styles.checkBox[0] = {names[kElementCheckBox], font, 0xffffffff, 0xc0c0c0c0};
    styles.checkBox[1] = {names[kElementCheckBoxDisabled], font, kDisabledText, 0xc0c0c0c0};
    styles.checkBox[2] = {names[kElementCheckBoxChecked], font, 0xffffffff, 0xc0c0c0c0};
    InitListStyles(names, font, styles);
    styles.progressBar[0] = {names[kElementProgressBar], font, 0xff000000, 0xffffffff};
    styles.progressBar[1] = {names[kElementProgressBar], font, 0xffffffff, 0xffff3020};
    InitMenuStyles(names, styles);
}

// Skin ----------------------------------------------------------------------------------------

bool GuiContext::LoadSkin(const String& path)
{
    // Loaded into a new object, so a file that fails to load leaves the present skin and its
    // textures in use.
    RefPtr<GuiSkin> loaded = new GuiSkin();
    if (!loaded->Load(path))
        return false;
    // Set first, because ApplySkin reads its pages, fonts and sounds through this member.
    skin = loaded;
    ApplySkin();
    return true;
}

static RenderTexture* MakePageTexture(RenderDevice* device, const Image::Bitmap& pixels)
{
    RenderTexture* texture = device->CreateTexture(0, pixels.width, pixels.height, 1, 1);
    if (!texture)
        return nullptr;
    // The filter, wrap and data calls below act on the bound texture, so the bind has to come
    // first.
    device->BindTexture(0, 0, texture);
    device->SetTextureFilter(true, 1);
    device->SetTextureWrap(true, true);
    device->SetTextureData(0, pixels, -1);
    return texture;
}

// A skin font whose text can be drawn from the atlas with the textured
// program and give the same pixels: plain coverage glyphs, sampled
// bilinearly as the atlas is.
static bool CanDrawFromAtlas(const GuiSkin::Font& definition)
{
    // Glyphs with either flag need a shader of their own, so the plain textured program would draw
    // them differently.
    const uint32_t ownProgram = Image::Font::FlagDistanceField | Image::Font::FlagSubPixel;
    return definition.glyphs && !definition.nofilter && !(definition.glyphs->GetFlags() & ownProgram) &&
           definition.glyphs->GetPageCount() > 0;
}

// The glyph images of every font that can draw from the atlas, copied onto
// it before the pages become textures; one entry per skin font definition,
// empty for fonts that keep their own pages.
static void PlaceFontsOnAtlas(GuiSkin& skin, Array<Array<GuiSkin::Place>>& placed)
{
    placed.Clear();
    HashMap<String, int32_t> seen;
    for (int32_t i = 0; i < skin.fonts.Count(); i++) {
        // Added before any skip, so entry i belongs to font definition i whatever happens to it.
        placed.Add(Array<GuiSkin::Place>());
        const GuiSkin::Font& definition = skin.fonts.ValueAt(i);
        // Several font names may share one source. The first places its glyphs, and ApplySkin
        // likewise builds one font from the first definition with that source.
        if (seen.Find(definition.source) >= 0 || !CanDrawFromAtlas(definition))
            continue;
        seen.ValueAt(seen.FindOrAdd(definition.source)) = i;
        // A failed placement may leave a partial list. Emptying it makes the font keep its own
        // pages.
        if (!skin.PlaceGlyphImages(*definition.glyphs, placed[i]))
            placed[i].Clear();
    }
}

// Moves a skin font onto the atlas textures and the textured program; it
// keeps its own pages when that fails.
void GuiContext::DrawFontFromAtlas(Font* font, const Array<GuiSkin::Place>& places)
{
    Array<FontImagePlace> images;
    for (int32_t i = 0; i < places.Count(); i++)
        images.Add(FontImagePlace{places[i].page, places[i].x, places[i].y});
    RenderDevice* device = commandBuffer ? commandBuffer->device : nullptr;
    const FontPageSet& pages = skin->GetAtlas();
    // The textured program is switched on only after the font has accepted the shared pages;
    // otherwise its own pages and program stay as they were.
    if (texturedProgram && font->UseSharedPages(device, images, atlasTextures, pages.pageWidth, pages.pageHeight))
        font->SetAltColourProgram(texturedProgram.Get());
}

// Rebuilds everything derived from the skin: glyphs are placed on the atlas, pages become
// textures, fonts are built on those textures, sounds are loaded ahead, and the source data is let
// go. The order matters, since each step reads what an earlier one prepared.
void GuiContext::ApplySkin()
{
    RenderDevice* device = commandBuffer ? commandBuffer->device : nullptr;
    Array<Array<GuiSkin::Place>> fontPlaces;
    // Must come before the page loop below, as placing glyphs changes the page images that are
    // uploaded there.
    if (textFromAtlas && device)
        PlaceFontsOnAtlas(*skin, fontPlaces);
    atlasTextures.Clear();
    const FontPageSet& pages = skin->GetAtlas();
    // One entry per page even without a device or when a texture fails, so the index still equals
    // the page number; such an entry is null.
    for (int32_t i = 0; i < pages.GetPageCount(); i++)
        atlasTextures.Add(RefPtr<RenderTexture>(device ? MakePageTexture(device, pages.GetPage(i).bitmap) : nullptr));
    // This entry holds a counted reference to a font, which would otherwise outlive the glyph data
    // cleared below.
    lastFont = FontByName();
    // Fonts go before the glyphs they read from.
    skinFonts.Clear();
    skinGlyphs.Clear();
    for (int32_t i = 0; i < skin->fonts.Count(); i++) {
        const GuiSkin::Font& definition = skin->fonts.ValueAt(i);
        if (skinFonts.Find(definition.source) >= 0)
            continue;
        RefPtr<Font> font = new Font();
        if (definition.glyphs && device) {
            // The atlas is used only if the font initialised and has places. The bounds test
            // covers the case where no placing was done and fontPlaces is empty.
            if (font->Init(definition.glyphs.Get(), device, definition.nofilter ? Font::kOptionNearest : 0) &&
                i < fontPlaces.Count() && fontPlaces[i].Count() > 0)
                DrawFontFromAtlas(font.Get(), fontPlaces[i]);
            skinGlyphs.Add(definition.glyphs);
        }
        // Stored by source rather than by name, so all names with the same source lead to one Font
        // object.
        skinFonts.ValueAt(skinFonts.FindOrAdd(definition.source)) = font;
    }
    for (int32_t i = 0; i < skin->sounds.Count(); i++) {
        const String& path = skin->sounds.ValueAt(i);
        if (!path.IsEmpty() && audio)
            audio->Precache(path);
    }
    // Comes last because the page images and glyph data are read by the steps above.
    skin->ReleaseSourceData(releaseAtlasPixels);
}

// Without a skin the result is null, as for an unknown name. DrawFrame and DrawIcon accept that
// null, draw nothing and return it, which tells the caller to use its fallback colours.
const GuiSkin::Frame* GuiContext::FindSkinFrame(const String& name) const
{
    return skin ? skin->FindFrame(name) : nullptr;
}

const GuiSkin::Icon* GuiContext::FindSkinIcon(const String& name) const
{
    return skin ? skin->FindIcon(name) : nullptr;
}

String GuiContext::GetSkinSound(const String& name) const
{
    return skin ? skin->FindSound(name) : String();
}

// Finds the definition by name, then the font by the definition's source, and sets it up for this
// name. The pointer is not owned by the caller and is null for an unknown name or a missing skin.
Font* GuiContext::GetFont(const String& name)
{
    if (!skin)
        return nullptr;
    // The remembered font is valid only for the same name in the same skin; the skin is compared
    // by object, so loading another one misses here.
    if (!lastFont.font || lastFont.skin != skin || !lastFont.name.Equals(name)) {
        const GuiSkin::Font* definition = skin->FindFont(name);
        if (!definition)
            return nullptr;
        RefPtr<Font>* found = skinFonts.FindValue(definition->source);
        if (!found || !*found)
            return nullptr;
        lastFont = FontByName{name, skin, *found, definition->spacing, definition->color};
    }
    Font* font = lastFont.font.Get();
    // Set on every call, even for a remembered name, because names that share a source share the
    // Font. If one has spacing 0 and another 2, the later request changes both, so text should be
    // drawn before the next font is asked for.
    font->SetLetterSpacing(lastFont.spacing);
    font->SetColorRGBA8(lastFont.color);
    font->SetTransform(projection);
    return font;
}

RenderTexture* GuiContext::GetAtlasTexture(int32_t page) const
{
    // Page numbers below zero mark places without a texture, and they give null here.
    return page >= 0 && page < atlasTextures.Count() ? atlasTextures[page].Get() : nullptr;
}

// Drawing -------------------------------------------------------------------------------------

static uint32_t TintColor(uint32_t tint, uint32_t color)
{
    uint32_t out = 0;
    for (int32_t shift = 0; shift < 32; shift += 8) {
        uint32_t t = (tint >> shift) & 0xFF, c = (color >> shift) & 0xFF;
        // Adding 1 makes full tint exact: 255 gives (256 * c) >> 8 = c, while tint 0 gives 0. Tint
        // 127 on a channel of 200 gives (128 * 200) >> 8 = 100. Alpha is multiplied in the same
        // way.
        out |= (((t + 1) * c) >> 8) << shift;
    }
    return out;
}

// The slice of the atlas, where it goes, program k of UseProgram and the
// atlas page's texture.
struct GuiContext::SkinQuad {
    // Borrowed, so the slice has to outlive the recording of the quad.
    const GuiSkin::Place* place;
    Image::Rect rect;
    int32_t program;
    RenderTexture* texture;
};

const GuiSkin::Frame* GuiContext::DrawFrame(const String& name, const Image::Rect& rect, uint32_t joined,
                                            uint32_t partsMask)
{
    // A white tint leaves the frame's own colour unchanged, as TintColor shows.
    return DrawFrame(0xFFFFFFFFu, FindSkinFrame(name), rect, joined, partsMask);
}

const GuiSkin::Frame* GuiContext::DrawFrame(uint32_t tint, const String& name, const Image::Rect& rect,
                                            uint32_t joined, uint32_t partsMask)
{
    return DrawFrame(tint, FindSkinFrame(name), rect, joined, partsMask);
}

// Texture coordinates divide by the page's own size: a skin may set its
// atlas size after the first placement fixed the page size.
static void PageScale(const GuiSkin* skin, float* su, float* sv)
{
    // Without a skin or a page size the scale is 0, which avoids a division by zero and puts every
    // texture coordinate at 0.
    const FontPageSet* pages = skin ? &skin->GetAtlas() : nullptr;
    *su = pages && pages->pageWidth > 0 ? 1.0f / float(pages->pageWidth) : 0.0f;
    *sv = pages && pages->pageHeight > 0 ? 1.0f / float(pages->pageHeight) : 0.0f;
}

// Slice k of a group: 0 TL, 1 T, 2 TR, 3 L, 4 C, 5 R, 6 BL, 7 B, 8 BR.
enum { kTL, kT, kTR, kL, kC, kR, kBL, kB, kBR };

// Cuts the rectangle into corners at their natural size, edges stretched between them and a centre
// filling the rest, then records the slices that are wanted. Null means there was no frame and
// nothing was drawn.
const GuiSkin::Frame* GuiContext::DrawFrame(uint32_t tint, const GuiSkin::Frame* frame, const Image::Rect& rect,
                                            uint32_t joined, uint32_t partsMask)
{
    if (!frame)
        return nullptr;
    const uint32_t color = TintColor(tint, frame->color);
    // A slice is drawn if both the frame has it and the caller wants it. Slice k sits at bit 8 -
    // k: top left (0) is 0x100, the centre (4) is 0x10, bottom right (8) is 0x01.
    const uint32_t parts = frame->mask & partsMask;
    const GuiSkin::Place* a = frame->slices;
    // The second nine slices are the look for sides joined to a neighbour, in the same order as
    // the first nine.
    const GuiSkin::Place* b = frame->slices + 9;
    const bool top = joined & kWidgetJoinTop, bottom = joined & kWidgetJoinBottom;
    const bool left = joined & kWidgetJoinLeft, right = joined & kWidgetJoinRight;
    const int32_t X = rect.x, Y = rect.y, W = rect.width, H = rect.height;
    // The slices are gathered and recorded together: most lie on one atlas
    // page, so a frame takes one reservation instead of nine.
    SkinQuad quads[9];
    // Each of the nine blocks below adds at most one quad, so the array cannot overflow.
    int32_t count = 0;
    auto draw = [&](const GuiSkin::Place& slice, int32_t x, int32_t y, int32_t w, int32_t h) {
        quads[count++] = MakeSkinQuad(slice, Image::Rect{x, y, w, h}, false);
    };
    if (parts & 0x100) {
        // A corner touches two sides, so a join on either one selects the joined slice. An edge
        // looks at its own side alone.
        const GuiSkin::Place& s = (top || left) ? b[kTL] : a[kTL];
        draw(s, X, Y, s.w, s.h);
    }
    if (parts & 0x80) {
        const GuiSkin::Place* s = top ? b : a;
        // With W = 100 and corners 8 and 6 wide, the top edge starts at X + 8 and is 86 wide. The
        // corner sizes come from the same set as the edge.
        draw(s[kT], X + s[kTL].w, Y, W - s[kTR].w - s[kTL].w, s[kT].h);
    }
    if (parts & 0x40) {
        const GuiSkin::Place& s = (top || right) ? b[kTR] : a[kTR];
        draw(s, X + W - s.w, Y, s.w, s.h);
    }
    if (parts & 0x20) {
        const GuiSkin::Place* s = left ? b : a;
        draw(s[kL], X, Y + s[kTL].h, s[kL].w, H - s[kBL].h - s[kTL].h);
    }
    if (parts & 0x10) {
        // Each inset is the thicker of the edge and a corner beside it: a 4-wide edge with an
        // 8-wide corner gives 8. The normal slices are used even on joined sides, so the centre
        // does not shift when a widget is joined.
        const int32_t l = std::max(a[kL].w, a[kTL].w), t = std::max(a[kT].h, a[kTL].h);
        const int32_t r = std::max(a[kR].w, a[kBR].w), bt = std::max(a[kB].h, a[kBR].h);
        draw(a[kC], X + l, Y + t, W - r - l, H - bt - t);
    }
    if (parts & 0x08) {
        const GuiSkin::Place* s = right ? b : a;
        // Placed back from the right side by the slice's own width, so slices of different widths
        // all end flush with the rectangle.
        draw(s[kR], X + W - s[kR].w, Y + s[kTR].h, s[kR].w, H - s[kBR].h - s[kTR].h);
    }
    if (parts & 0x04) {
        const GuiSkin::Place& s = (bottom || left) ? b[kBL] : a[kBL];
        draw(s, X, Y + H - s.h, s.w, s.h);
    }
    if (parts & 0x02) {
        const GuiSkin::Place* s = bottom ? b : a;
        draw(s[kB], X + s[kBL].w, Y + H - s[kB].h, W - s[kBR].w - s[kBL].w, s[kB].h);
    }
    if (parts & 0x01) {
        const GuiSkin::Place& s = (bottom || right) ? b[kBR] : a[kBR];
        draw(s, X + W - s.w, Y + H - s.h, s.w, s.h);
    }
    RecordSkinQuads(quads, count, color, 0.0f);
    return frame;
}

const GuiSkin::Icon* GuiContext::DrawIcon(const String& name, const Image::Rect& rect, float angle, bool greyscale,
                                          bool useRectSize)
{
    return DrawIcon(FindSkinIcon(name), rect, angle, greyscale, useRectSize);
}

const GuiSkin::Icon* GuiContext::DrawIcon(const GuiSkin::Icon* icon, const Image::Rect& rect, float angle,
                                          bool greyscale, bool useRectSize)
{
    if (!icon)
        return nullptr;
    // Without useRectSize the rectangle gives just the position, and the icon keeps the size it
    // has in the atlas.
    Image::Rect destination{rect.x, rect.y, useRectSize ? rect.width : icon->tile.w,
                            useRectSize ? rect.height : icon->tile.h};
    DrawSkinQuad(icon->tile, destination, icon->color, angle, greyscale);
    return icon;
}

GuiContext::SkinQuad GuiContext::MakeSkinQuad(const GuiSkin::Place& place, const Image::Rect& rect,
                                               bool greyscale) const
{
    // A place without a page is a plain coloured quad; greyscale has no effect on it, since there
    // are no texels to change.
    const int32_t program = place.page < 0 ? 0 : greyscale ? 3 : 1;
    return SkinQuad{&place, rect, program, GetAtlasTexture(place.page)};
}

// The four corners of a quad: the slice's texels stretched over the
// rectangle, turned by the angle about its centre. su, sv: 1 / the atlas
// page's width and height (PageScale).
static void WriteSkinCorners(const GuiSkin::Place& place, const Image::Rect& rect, uint32_t color, float angle,
                             float su, float sv, CommandVertex* c, PositionBounds& bounds)
{
    const float x0 = float(rect.x), y0 = float(rect.y);
    const float x1 = float(rect.Right()), y1 = float(rect.Bottom());
    const float u0 = float(place.x) * su, v0 = float(place.y) * sv;
    const float u1 = float(place.x + place.w) * su, v1 = float(place.y + place.h) * sv;
    // The corners run around the quad from top left to top right, bottom right and bottom left, as
    // a fan needs.
    c[0] = CommandVertex{x0, y0, 0, color, u0, v0, 0, 0};
    c[1] = CommandVertex{x1, y0, 0, color, u1, v0, 0, 0};
    c[2] = CommandVertex{x1, y1, 0, color, u1, v1, 0, 0};
    c[3] = CommandVertex{x0, y1, 0, color, u0, v1, 0, 0};
    // An unturned rectangle is fully bounded by two opposite corners, so the rotation and the
    // other bounds steps can be skipped.
    if (angle == 0.0f) {
        bounds.Add(x0, y0);
        bounds.Add(x1, y1);
        return;
    }
    const Geom::Mat3 m = Geom::Mat3::FromYawPitchRoll(angle, 0.0f, 0.0f);
    const float cx = (x0 + x1) * 0.5f, cy = (y0 + y1) * 0.5f;
    for (int32_t i = 0; i < 4; i++) {
        // Both offsets are taken before c[i].x is overwritten, because the new y depends on the
        // old x too. The texture coordinates stay with their corners, so the image turns with the
        // quad.
        const float dx = c[i].x - cx, dy = c[i].y - cy;
        c[i].x = cx + dx * m[0].x + dy * m[1].x;
        c[i].y = cy + dx * m[0].y + dy * m[1].y;
        bounds.Add(c[i].x, c[i].y);
    }
}

// Splits the list into runs of neighbours with the same program and texture and reserves each run
// in one go. Quads on pages 0, 0, 1 make runs of 2 and 1. The order is not changed, so later quads
// still cover earlier ones.
void GuiContext::RecordSkinQuads(const SkinQuad* quads, int32_t count, uint32_t color, float angle)
{
    CommandBuffer* cb = commandBuffer;
    if (!cb)
        return;
    float su, sv;
    PageScale(skin.Get(), &su, &sv);
    // A quad takes four vertices, so a run is cut at a quarter of the buffer's vertex limit, and
    // never below one quad, so the loop moves on.
    const int32_t most = std::max(1, cb->maxVertices / 4);
    for (int32_t i = 0, n = 1; i < count; i += n) {
        n = 1;
        while (i + n < count && n < most && quads[i + n].program == quads[i].program &&
               quads[i + n].texture == quads[i].texture)
            n++;
        // Set for each run, since neighbouring runs differ in program or texture; a run of plain
        // colour quads binds a null texture.
        UseProgram(cb, quads[i].program);
        cb->SetTexture(0, 0, quads[i].texture);
        uint8_t* out = cb->BeginQuadFans(n, int32_t(sizeof(CommandVertex)));
        // A refused reservation loses this run alone; the loop steps over it to the next.
        if (!out)
            continue;
        CommandVertex* corners = reinterpret_cast<CommandVertex*>(out);
        PositionBounds bounds;
        for (int32_t k = 0; k < n; k++)
            WriteSkinCorners(*quads[i + k].place, quads[i + k].rect, color, angle, su, sv, corners + 4 * k, bounds);
        // Passed on once the whole run is written, so the bounds cover every corner, including
        // turned ones.
        cb->SetReservedBounds(bounds);
    }
}

bool GuiContext::DrawSkinQuad(const GuiSkin::Place& place, const Image::Rect& rect, uint32_t color, float angle,
                              bool greyscale)
{
    // The result is true even with nothing to record into, so it does not tell whether something
    // was drawn.
    if (!commandBuffer)
        return true;
    const SkinQuad quad = MakeSkinQuad(place, rect, greyscale);
    RecordSkinQuads(&quad, 1, color, angle);
    return true;
}

bool GuiContext::GetIconUV(const GuiSkin::Icon* icon, float* uMin, float* vMin, float* uMax, float* vMax) const
{
    // On false the four outputs are left untouched, so the caller must not read them.
    if (!icon)
        return false;
    float su, sv;
    // A tile at x = 64, 32 wide, on a page 256 wide gives u from 0.25 to 0.375.
    PageScale(skin.Get(), &su, &sv);
    *uMin = float(icon->tile.x) * su;
    *vMin = float(icon->tile.y) * sv;
    *uMax = float(icon->tile.x + icon->tile.w) * su;
    *vMax = float(icon->tile.y + icon->tile.h) * sv;
    return true;
}

void GuiContext::BindIconTexture(CommandBuffer* cb, const GuiSkin::Icon* icon)
{
    // A null icon leaves the texture that is already bound in place.
    if (icon)
        cb->SetTexture(0, 0, GetAtlasTexture(icon->tile.page));
}

// Reads the alpha of one icon texel from the atlas image in memory, with u and v running from 0 to
// 1 across the tile. Whatever cannot be looked up counts as fully transparent.
uint8_t GuiContext::GetIconAlpha(const String& name, float u, float v) const
{
    const GuiSkin::Icon* icon = FindSkinIcon(name);
    // A found icon implies a loaded skin, so the skin can be used from here on without its own
    // null test.
    if (!icon || icon->tile.page < 0 || icon->tile.page >= skin->GetAtlas().GetPageCount())
        return 0;
    // Computed coordinates outside the tile would read outside it, maybe
    // outside the page; the NaN test fails both comparisons too.
    if (!(u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f))
        return 0;
    const Image::Bitmap& page = skin->GetAtlas().GetPage(icon->tile.page).bitmap;
    // Scaling by width - 1 makes u = 1 land on the last column instead of one past it: a tile at x
    // = 10, 5 wide, with u = 0.5 gives 4 * 0.5 + 10 = 12.
    const int32_t px = RoundGui(double(icon->tile.w - 1) * u + icon->tile.x);
    const int32_t py = RoundGui(double(icon->tile.h - 1) * v + icon->tile.y);
    // A page whose pixels are no longer held in memory is empty, and the answer is then 0.
    if (page.IsEmpty() || px < 0 || py < 0 || px >= page.width || py >= page.height)
        return 0;
    return uint8_t(page.Row(py)[px] >> 24);
}

// Programs ------------------------------------------------------------------------------------

void GuiContext::BindGuiProgram(CommandBuffer* cb)
{
    if (!cb)
        cb = commandBuffer;
    if (!cb)
        return;
    UseProgram(cb, 0);
}

// Takes k from 0 to 3 without checking it, as it indexes all three tables. The order here must
// match the one in BuildPrograms, or a program would get another one's uniform locations.
void GuiContext::UseProgram(CommandBuffer* cb, int32_t k)
{
    RenderProgram* programs[4] = {colorProgram.Get(), texturedProgram.Get(), alphaTestProgram.Get(),
                                  greyscaleProgram.Get()};
    cb->SetProgram(programs[k]);
    // Uniforms go to the bound program, so they are set after SetProgram. The projection is sent
    // on each bind, which lets SetProjection simply store a new matrix.
    cb->SetUniformMat4At(projLocations[k], projection);
    // Sampler unit 0 is where RecordSkinQuads and BindIconTexture put the atlas page.
    if (k != 0)
        cb->SetUniformIntAt(texLocations[k], 0);
}

// A program that does not build stays null: nothing is reported.
static RefPtr<RenderProgram> BuildProgram(RenderDevice* device, const char* vertex, const char* fragment)
{
    RefPtr<RenderProgram> program = device->CreateProgram();
    if (!program)
        return program;
    // The shader sources are adapted by the OpenGL wrapper before they are compiled. Both strings
    // are locals that live until Build returns, which keeps the CStr pointers valid.
    String vertexText = OpenGLWrapper::AdaptVertexShader(String::StringFromCStr(vertex));
    String fragmentText = OpenGLWrapper::AdaptFragmentShader(String::StringFromCStr(fragment));
    if (!RenderProgram::Build(program.Get(), device, vertexText.CStr(), fragmentText.CStr()))
        return RefPtr<RenderProgram>();
    return program;
}

void GuiContext::BuildPrograms()
{
    RenderDevice* device = commandBuffer ? commandBuffer->device : nullptr;
    // Without a device the programs stay null and the locations stay at -1.
    if (!device)
        return;
    colorProgram = BuildProgram(device, GuiShaders::kColorVertex, GuiShaders::kColorFragment);
    texturedProgram = BuildProgram(device, GuiShaders::kTexturedVertex, GuiShaders::kTexturedFragment);
    // The last three programs share one vertex shader and differ in how the fragment shader treats
    // the texel.
    alphaTestProgram = BuildProgram(device, GuiShaders::kTexturedVertex, GuiShaders::kAlphaTestFragment);
    greyscaleProgram = BuildProgram(device, GuiShaders::kTexturedVertex, GuiShaders::kGreyscaleFragment);
    RenderProgram* programs[4] = {colorProgram.Get(), texturedProgram.Get(), alphaTestProgram.Get(),
                                  greyscaleProgram.Get()};
    for (int32_t k = 0; k < 4; k++) {
        // A program that failed to build gets -1 for both uniforms, the same value the constructor
        // sets.
        projLocations[k] = programs[k] ? programs[k]->GetUniformLocation("proj") : -1;
        texLocations[k] = programs[k] ? programs[k]->GetUniformLocation("tex") : -1;
    }
}
