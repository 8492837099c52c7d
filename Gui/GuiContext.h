// GuiContext: joins one widget tree to one application window. The
// application makes one per window, hands it the command buffer, default
// font and audio, loads a skin, feeds it every input event (HandleInput),
// and each frame calls Update, SetSize, SetProjection, Render and
// ConsumeDirty. The context owns the root and the tooltip widget, keeps the
// mouse and button state, and keeps hover, capture and focus as widget ids
// that it re-finds on every use, so a deleted widget is simply not found.
// The modal stack holds counted references; a widget that leaves the tree
// takes its own entries off the stack (Widget::Detach).
//
// Skin drawing (GuiContextDraw.cpp): nine-slice frames, icons and quads from
// the skin atlas through four small GPU programs; style records give the
// fallback colours. The application's window services reach the context
// through the hooks below, which the application binds; unbound hooks do
// nothing. Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Geom/Matrix.h"
#include "Gui/GuiSkin.h"
#include "Gui/GuiStringTable.h"
#include "Gui/GuiStyles.h"
#include "Gui/Widget.h"
#include "Image/Rect.h"
#include "Platform/InputEvent.h"

#include <cstdint>

class CommandBuffer;
class Font;
class GuiAudio;
class RenderProgram;
class RenderTexture;
class Tooltip;

class GuiContext : public RefCounted {
public:
    explicit GuiContext(bool releaseAtlasPixels);
    ~GuiContext() override;

    // Stores the three (not owned), fills the style records and builds the
    // GPU programs on the command buffer's device.
    void Init(CommandBuffer* commandBuffer, Font* defaultFont, GuiAudio* audioSystem);

    // Input and frame.
    void HandleInput(const InputEvent& event);
    void Update(float seconds);
    // Seconds until Update has timed work (a tooltip to show, a widget's
    // NextUpdateDue) if no input comes; kNoUpdateDue when nothing is timed.
    float NextUpdateDue();
    void Render();
    bool ConsumeDirty();
    // Whether something was invalidated since the last ConsumeDirty, without
    // clearing it.
    bool IsDirty() const;
    void SetSize(int32_t w, int32_t h);
    void SetProjection(const Geom::Mat4& matrix) { projection = matrix; }
    void AddAction(const Action& action);
    void ShowTooltip(const String& text);
    void UpdateHover();

    // Focus, capture, modals.
    void SetFocus(int64_t widgetId);
    void ClearFocus(Widget* widget);
    int64_t GetFocused(bool skipCheck);
    void SetCapture(int64_t widgetId, bool lockPointer);
    void ReleaseCapture(Widget* widget);
    int64_t GetCaptured(bool skipCheck);
    void AddModal(Widget* widget);
    bool RemoveModal(Widget* widget);
    bool HasModal() const { return modalStack.Count() > 0; }
    // Drops every modal entry that is the widget or lies inside it.
    void DropModalsWithin(Widget* widget);
    bool IsReachable(const Widget* widget) const;
    bool IsMenuOpen() const;
    void CloseMenus();
    void SuppressButton(int32_t button);
    void RequestRelayout() { relayoutRequested = true; }
    bool GetMousePos(int32_t* x, int32_t* y) const;
    Widget* GetRoot() const { return root.Get(); }
    Tooltip* GetTooltip() const { return tooltipWidget.Get(); }

    // Application services.
    bool IsKeyDown(int32_t key) const;
    String GetClipboardText() const { return getClipboardHook(); }
    bool SetClipboardText(const String& text) { return setClipboardHook(text); }
    void SuppressNextChar();
    void SetTranslationTable(GuiStringTable* table);
    void SetTranslationTable(const RefPtr<GuiStringTable>& table);
    GuiStringTable* GetTranslationTable() const { return translationTable; }
    String Translate(const String& text) const { return TranslateText(translationTable, text); }

    // Skin drawing (GuiContextDraw.cpp).
    void InitElementNames();
    void InitStyles();
    bool LoadSkin(const String& path);
    void ApplySkin();
    const GuiSkin::Frame* DrawFrame(const String& name, const Image::Rect& rect, uint32_t joined, uint32_t partsMask);
    const GuiSkin::Frame* DrawFrame(uint32_t tint, const String& name, const Image::Rect& rect, uint32_t joined,
                                    uint32_t partsMask);
    const GuiSkin::Frame* DrawFrame(uint32_t tint, const GuiSkin::Frame* frame, const Image::Rect& rect,
                                    uint32_t joined, uint32_t partsMask);
    const GuiSkin::Icon* DrawIcon(const String& name, const Image::Rect& rect, float angle, bool greyscale,
                                  bool useRectSize);
    const GuiSkin::Icon* DrawIcon(const GuiSkin::Icon* icon, const Image::Rect& rect, float angle, bool greyscale,
                                  bool useRectSize);
    // [angle: degrees, about the rect's centre]
    bool DrawSkinQuad(const GuiSkin::Place& place, const Image::Rect& rect, uint32_t color, float angle,
                      bool greyscale);
    const GuiSkin::Frame* FindSkinFrame(const String& name) const;
    const GuiSkin::Icon* FindSkinIcon(const String& name) const;
    Font* GetFont(const String& name);
    String GetSkinSound(const String& name) const;
    bool GetIconUV(const GuiSkin::Icon* icon, float* uMin, float* vMin, float* uMax, float* vMax) const;
    void BindIconTexture(CommandBuffer* cb, const GuiSkin::Icon* icon);
    uint8_t GetIconAlpha(const String& name, float u, float v) const;
    // The colour program with "proj" = the projection, on cb or, for null,
    // on the context's command buffer.
    void BindGuiProgram(CommandBuffer* cb);
    // The textured program the GUI draws its images with: texels as stored.
    void BindGuiTexturedProgram(CommandBuffer* cb) { UseProgram(cb, 1); }
    const String& GetElementName(int32_t index) const;
    RenderTexture* GetAtlasTexture(int32_t page) const;

    // Application hooks, bound by the application to its window.
    Delegate<bool(bool)> captureMouseHook;      // lock pointer -> CaptureMouse
    Delegate<bool()> releaseMouseHook;          // ReleaseMouseCapture
    Delegate<bool(bool)> showCursorHook;        // ShowCursor; the toolkit never calls it
    Delegate<void(int32_t)> cursorShapeHook;    // SetCursorShape
    Delegate<String()> getClipboardHook;        // GetClipboardText
    Delegate<bool(const String&)> setClipboardHook;  // SetClipboardText

    GuiStringTable* translationTable;
    RefPtr<GuiStringTable> ownedTranslationTable;
    String elementNames[kElementCount];
    GuiStyles styles;
    Array<RefPtr<RenderTexture>> atlasTextures;
    // The glyph data of the skin fonts: a font reads it while it lives, and
    // the skin drops its own references in ApplySkin. Declared before the
    // fonts, so it dies after them.
    Array<RefPtr<Image::Font>> skinGlyphs;
    HashMap<String, RefPtr<Font>> skinFonts;
    // The last font GetFont found by name, with the skin it came from and
    // its definition's spacing and colour: widgets ask for the same few
    // names over and over. Emptied when the skin's fonts are rebuilt.
    struct FontByName {
        String name;
        RefPtr<GuiSkin> skin;
        RefPtr<Font> font;
        int32_t spacing;
        uint32_t color;
    };
    FontByName lastFont;
    RefPtr<RenderProgram> colorProgram, texturedProgram, alphaTestProgram, greyscaleProgram;
    // "proj" and "tex" of the colour, textured, alpha-tested and greyscale
    // programs, found once: every quad sets them.
    int32_t projLocations[4];
    int32_t texLocations[4];
    Geom::Mat4 projection;
    RefPtr<Widget> root;
    RefPtr<Tooltip> tooltipWidget;
    RefPtr<GuiSkin> skin;
    double mouseX, mouseY;
    int64_t hoveredId, capturedId, focusedId;
    uint32_t suppressedButtons;  // bits 1, 2, 4 for buttons 1, 2, 3
    float tooltipTimer;          // -1 blocks the tooltip until the hover changes
    uint32_t buttonState;        // bit n while button n is down
    Array<RefPtr<Widget>> modalStack;  // top last
    CommandBuffer* commandBuffer;
    Font* defaultFont;
    GuiAudio* audio;
    int32_t inputSerial;
    bool softwareCursor;
    bool releaseAtlasPixels;
    bool relayoutRequested;
    // Skin fonts that can draw their text from the atlas with the textured
    // program do so, so that a widget's frame and its label join one draw
    // call; set before LoadSkin. True after construction.
    bool textFromAtlas;
    // Render records a widget's clip rectangle only where it cuts what the
    // widget draws (CommandBuffer::SetLazyClip). True after construction.
    bool lazyClips;

private:
    Widget* FindWidget(int64_t widgetId) const;
    Widget* TopModal() const { return modalStack.Count() > 0 ? modalStack.Last().Get() : nullptr; }
    bool RoutePointer(const InputEvent& event);
    bool RouteWheel(const InputEvent& event);
    void RouteMotion(const InputEvent& event);
    bool RouteButton(const InputEvent& event, bool* closeMenus);
    void MoveFocusOnPress(Widget* target);
    bool RouteKeyboard(const InputEvent& event);
    void UpdateTooltip(float seconds);
    void DrawSoftwareCursor();
    void BuildPrograms();
    void DrawFontFromAtlas(Font* font, const Array<GuiSkin::Place>& places);
    // Binds program k (0 colour, 1 textured, 2 alpha-tested, 3 greyscale)
    // with the projection, and sampler unit 0 for the textured ones.
    void UseProgram(CommandBuffer* cb, int32_t k);
    // A skin quad to record (GuiContextDraw.cpp).
    struct SkinQuad;
    SkinQuad MakeSkinQuad(const GuiSkin::Place& place, const Image::Rect& rect, bool greyscale) const;
    // Records the quads in order, one reservation per run on one program
    // and texture, each quad's corners written straight into the
    // reservation.
    void RecordSkinQuads(const SkinQuad* quads, int32_t count, uint32_t color, float angle);
};

// Rounds half away from zero, as every GUI position is.
inline int32_t RoundGui(double value)
{
    return int32_t(value < 0.0 ? value - 0.5 : value + 0.5);
}
