// A busy GUI frame on Mesa drawn twice, once as the widgets record it (each
// widget's clip rectangle, the skin fonts on their own pages and programs)
// and once batched (clips recorded only where they cut, the skin fonts'
// glyphs on the skin's atlas, so that widgets join few draw calls): both
// read back the same, pixel for pixel. The frame holds skin frames (joined and
// tinted), icons (rotated and greyscale), labels in three skin fonts that
// overflow their widgets and are clipped, colour codes, a panel of rows
// scrolled under its clip, flat fills and distance-field text, which keeps
// its own program, between them.
#include "tests/Render/Linux/DeviceFixture.h"
#include "tests/Render/Linux/GlCallRecorder.h"

#include "Core/Vfs/Vfs.h"
#include "Gui/GuiContext.h"
#include "Gui/ScreenRect.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

String S(const char* text) { return String::StringFromCStr(text); }

// One widget: an optional frame, an optional icon, then a line of text in a
// skin font, or in the distance-field font when one is given.
class BusyBox : public Widget {
public:
    BusyBox(const char* frameName, const char* fontName, const char* label)
        : Widget(nullptr), frame(S(frameName)), fontName(S(fontName)), text(S(label))
    {
    }
    void Draw(CommandBuffer* cb) override
    {
        GuiContext* gui = GetGuiContext();
        const Image::Rect screen = GetScreenRect();
        if (fill)
            FillRect(cb, screen, fill);
        if (!frame.IsEmpty())
            gui->DrawFrame(tint, frame, screen, flags & kWidgetJoinMask, 0xFFFFFFFFu);
        if (!icon.IsEmpty())
            gui->DrawIcon(icon, Image::Rect{screen.x + 1, screen.y + 1, 0, 0}, angle, greyscale, false);
        Font* font = distanceFont ? distanceFont : gui->GetFont(fontName);
        if (!font || text.IsEmpty())
            return;
        font->SetTransform(gui->projection);
        const bool codes = font->EnableColorCodes(colorCodes);
        font->DrawText(cb, text, Geom::Vec2{float(screen.x + textX), float(screen.y + 2)}, Geom::Vec2{1.0f, 1.0f});
        font->EnableColorCodes(codes);
    }
    String frame, fontName, text, icon;
    uint32_t tint = 0xFFFFFFFFu, fill = 0;
    float angle = 0.0f;
    bool greyscale = false, colorCodes = false;
    int32_t textX = 4;
    Font* distanceFont = nullptr;
};

// A distance-field font of three glyphs 'A', 'B', 'C' on one 32 x 16 page:
// each a square of distance rising towards its middle, so that the
// threshold and the outline band both cross it.
bool MakeDistanceSource(Image::Font& source)
{
    if (!source.Reset(32, 16, 12, 'A', 'C'))
        return false;
    source.SetFlags(Image::Font::FlagDistanceField);
    Image::Bitmap page(32, 16);
    for (int32_t y = 0; y < 16; y++)
        for (int32_t x = 0; x < 32; x++) {
            const int32_t cx = x % 10, edge = std::min(std::min(cx, 9 - cx), std::min(y, 9 - y));
            page.Row(y)[x] = uint32_t(std::clamp(40 + edge * 40, 0, 255)) << 24 | 0xFFFFFFu;
        }
    source.AddPage(page);
    for (int32_t i = 0; i < 3; i++) {
        Image::FontGlyph g = {};
        g.code = 'A' + i;
        g.advance = 11.0f;
        g.x = 10 * i;
        g.width = 10;
        g.height = 10;
        source.SetGlyph(g);
    }
    return true;
}

class GuiBatchPixels : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        ImageInit();
        data = S((std::string(GUI_TEST_SCRIPTS) + "/../../../data").c_str()).GetNormalizedPath();
        ASSERT_TRUE(GetVfs()->Mount(data, String(), String(), nullptr, false));
        UseBackBuffer(kWidth, kHeight);
        ASSERT_TRUE(MakeDistanceSource(distanceSource));
    }
    void TearDown() override
    {
        GetVfs()->Unmount(data);
        ImageShutdown();
        DeviceTest::TearDown();
    }

    // Builds the busy frame on a fresh context and command buffer, draws it
    // and reads it back; counts the frame's OpenGL draw calls.
    void DrawBusyFrame(bool batched, Image::Bitmap& pixels, int32_t& draws)
    {
        RefPtr<CommandBuffer> cb = new CommandBuffer();
        cb->SetDevice(device.get(), false);
        RefPtr<Font> distance = new Font();
        ASSERT_TRUE(distance->Init(&distanceSource, device.get(), 0));
        distance->SetColorRGBA8(0xFF20C0FFu);
        distance->SetOutlineColorRGBA8(0xFF400000u);
        RefPtr<GuiContext> gui = new GuiContext(false);
        gui->Init(cb.Get(), nullptr, nullptr);
        gui->softwareCursor = false;
        gui->textFromAtlas = batched;
        gui->lazyClips = batched;
        ASSERT_TRUE(gui->LoadSkin(S("gui/Skin.default/Skin.txt")));
        gui->SetSize(kWidth, kHeight);
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, float(kWidth), float(kHeight), -1, 1));
        AddWidgets(gui->GetRoot(), distance.Get());
        gui->Update(0.0f);
        cb->BeginFrame(false);
        cb->SetClearColor(0xFF302010u);
        cb->Clear(kClearColor);
        gui->Render();
        {
            GlCallRecorder recorder;
            ASSERT_TRUE(cb->EndFrame(false));
            draws = 0;
            for (const std::string& call : recorder.calls)
                draws += call.compare(0, 14, "glDrawElements") == 0;
        }
        ASSERT_TRUE(device->ReadFrameBufferPixels(0, 0, kWidth, kHeight, pixels));
        gui = nullptr;
        cb = nullptr;
    }

    void AddWidgets(Widget* root, Font* distance)
    {
        auto add = [](Widget* parent, BusyBox* box, int32_t x, int32_t y, int32_t w, int32_t h) {
            box->rect = Image::Rect{x, y, w, h};
            parent->AddChild(box, 0.0f, -1);
            return box;
        };
        const char* fonts[3] = {"label", "label_bold", "edit"};
        char label[48];
        for (int32_t i = 0; i < 24; i++) {
            std::snprintf(label, sizeof label, i % 3 ? "Label %d" : "Button %d wide", i);
            BusyBox* box = add(root, new BusyBox(i % 2 ? "" : "button", fonts[i % 3], label), (i % 6) * 42,
                               (i / 6) * 22, 40, 20);
            if (i % 4 == 1)
                box->flags |= kWidgetJoinBottom | kWidgetJoinRight;
            if (i % 5 == 2)
                box->tint = 0xC0FFA0FFu;
        }
        BusyBox* codes = add(root, new BusyBox("", "label", "#FF0000Red##Hash#40C080Green#F0x#FFFFFFWhite"), 0, 92,
                             150, 20);
        codes->colorCodes = true;
        BusyBox* iconBox = add(root, new BusyBox("", "label", "Icons"), 152, 92, 100, 20);
        iconBox->icon = S("filelist_folder");
        iconBox->textX = 22;
        BusyBox* grey = add(root, new BusyBox("", "label_bold", "Grey"), 152, 114, 100, 20);
        grey->icon = S("filelist_file");
        grey->greyscale = true;
        grey->angle = 90.0f;
        grey->textX = 22;
        BusyBox* flat = add(root, new BusyBox("", "edit", "Flat fill under text"), 0, 114, 150, 20);
        flat->fill = 0xFF70A0E0u;
        BusyBox* field = add(root, new BusyBox("", "", "ABCAB"), 0, 136, 60, 20);
        field->distanceFont = distance;
        add(root, new BusyBox("button", "label", "After the field"), 60, 136, 120, 20);
        // A list panel whose rows start above it: the top row and the last
        // ones are cut by the panel's clip.
        BusyBox* panel = add(root, new BusyBox("listbox", "", ""), 4, 160, 150, 90);
        Widget* content = panel->AddChild(new Widget(nullptr), 0.0f, -1);
        content->flags |= kWidgetNoDraw;
        content->rect = Image::Rect{0, -7, 150, 200};
        for (int32_t i = 0; i < 10; i++) {
            std::snprintf(label, sizeof label, "Row %d of the panel", i);
            add(content, new BusyBox(i % 2 ? "listbox_item_odd" : "listbox_item", "label", label), 0, i * 20, 150,
                20);
        }
    }

    static constexpr int32_t kWidth = 256, kHeight = 256;
    String data;
    Image::Font distanceSource;
};

} // namespace

TEST_P(GuiBatchPixels, BatchedDrawingGivesTheSameFrameInFewerDraws)
{
    Image::Bitmap own, atlas;
    int32_t ownDraws = 0, atlasDraws = 0;
    DrawBusyFrame(false, own, ownDraws);
    DrawBusyFrame(true, atlas, atlasDraws);
    ASSERT_EQ(own.width, kWidth);
    ASSERT_EQ(atlas.width, kWidth);
    int32_t mismatches = 0, drawn = 0;
    for (int32_t y = 0; y < kHeight; y++)
        for (int32_t x = 0; x < kWidth; x++) {
            const uint32_t a = own.Row(y)[x] & 0xFFFFFFu, b = atlas.Row(y)[x] & 0xFFFFFFu;
            drawn += a != 0x102030u;
            if (a != b && mismatches++ < 8)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << b << " not " << a;
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(drawn, kWidth * kHeight / 3) << "the frame is mostly drawn";
    EXPECT_LT(atlasDraws, ownDraws);
    std::printf("draw calls: %d per widget clip, %d batched\n", ownDraws, atlasDraws);
}

INSTANTIATE_DEVICE_TESTS(GuiBatchPixels);
