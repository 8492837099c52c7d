// A busy GUI frame recorded twice: once with the text and skin writers
// doing the lazy clip's work on their own quads (they hand over the box of
// what they wrote and cut their glyphs to the clip as they write them, text
// along the axes on its own path), and once with the lazy clip reading
// every position back and cutting every quad itself, all text written the
// general way. Both replays are read through the device, triangle by
// triangle, and must draw the same: the same vertices on the same program
// and texture, over the same part of the screen once the scissor in force
// is applied. Triangles that cover no pixel (cut to nothing, or outside the
// scissor) are left out of the comparison: one side does not draw them.
#include "Core/Vfs/Vfs.h"
#include "Gui/GuiContext.h"
#include "Gui/Tooltip.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "tests/Gui/GuiTestDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string kDataFolder = std::string(TEST_DATA_DIR) + "/../../data";

String S(const char* text) { return String::StringFromCStr(text); }

// A triangle as drawn: its vertices, the program and texture bound, and the
// box of its vertices cut to the scissor (every pixel the triangle covers
// lies in it).
struct DrawnTriangle {
    CommandVertex v[3];
    std::string program, texture;
    float x0, y0, x1, y1;

    bool operator==(const DrawnTriangle& o) const
    {
        return std::memcmp(v, o.v, sizeof v) == 0 && program == o.program && texture == o.texture && x0 == o.x0 &&
               y0 == o.y0 && x1 == o.x1 && y1 == o.y1;
    }
};

std::ostream& operator<<(std::ostream& out, const DrawnTriangle& t)
{
    char text[256];
    std::snprintf(text, sizeof text, "(%g %g) (%g %g) (%g %g) uv (%g %g) on %s/%s, seen [%g %g %g %g]", t.v[0].x,
                  t.v[0].y, t.v[1].x, t.v[1].y, t.v[2].x, t.v[2].y, t.v[0].u, t.v[0].v, t.program.c_str(),
                  t.texture.c_str(), t.x0, t.y0, t.x1, t.y1);
    return out << text;
}

// The device side of a replay: keeps what was uploaded into each buffer
// and the state in force, and turns every indexed triangle draw into the
// triangles it draws.
class DrawReader : public GuiTestDevice {
public:
    bool BindVertexBuffer(RenderVertexBuffer* buffer) override
    {
        boundVertices = buffer;
        return GuiTestDevice::BindVertexBuffer(buffer);
    }
    bool BindIndexBuffer(RenderIndexBuffer* buffer) override
    {
        boundIndices = buffer;
        return GuiTestDevice::BindIndexBuffer(buffer);
    }
    RenderVertexBuffer* CreateVertexBuffer(int32_t count, int32_t usage, const VertexLayout& layout) override
    {
        RenderVertexBuffer* buffer = GuiTestDevice::CreateVertexBuffer(count, usage, layout);
        strides[buffer] = layout.stride;
        return buffer;
    }
    // Only the command buffer's 32-byte vertices are kept; the fonts' own
    // quad tables are not drawn by the frame.
    bool SetVertexBufferData(const void* data, int32_t first, int32_t count) override
    {
        if (strides[boundVertices] == int32_t(sizeof(CommandVertex))) {
            std::vector<CommandVertex>& store = vertices[boundVertices];
            store.resize(std::max(store.size(), size_t(first + count)));
            std::memcpy(store.data() + first, data, size_t(count) * sizeof(CommandVertex));
        }
        return GuiTestDevice::SetVertexBufferData(data, first, count);
    }
    bool SetIndexBufferData(const void* data, int32_t first, int32_t count) override
    {
        std::vector<uint16_t>& store = indices[boundIndices];
        store.resize(std::max(store.size(), size_t(first + count)));
        std::memcpy(store.data() + first, data, size_t(count) * sizeof(uint16_t));
        return GuiTestDevice::SetIndexBufferData(data, first, count);
    }
    bool SetScissor(const Image::Rect& rect) override
    {
        scissor = rect;
        return GuiTestDevice::SetScissor(rect);
    }
    bool SetProgram(RenderProgram* newProgram) override
    {
        program = Text(newProgram);
        return GuiTestDevice::SetProgram(newProgram);
    }
    bool BindTexture(int32_t kind, int32_t unit, RenderTexture* texture) override
    {
        if (unit == 0)
            texture0 = Text(texture);
        return GuiTestDevice::BindTexture(kind, unit, texture);
    }
    bool DrawIndexed(int32_t primitive, int32_t first, int32_t count) override
    {
        EXPECT_EQ(primitive, int32_t(kPrimitiveTriangles));
        const std::vector<uint16_t>& list = indices[boundIndices];
        const std::vector<CommandVertex>& store = vertices[boundVertices];
        for (int32_t i = first; i + 3 <= first + count; i += 3) {
            DrawnTriangle t;
            for (int32_t k = 0; k < 3; k++) {
                const uint16_t at = list.at(size_t(i + k));
                t.v[k] = store.at(at);
            }
            t.program = program;
            t.texture = texture0;
            if (Seen(t))
                drawn.push_back(t);
        }
        return GuiTestDevice::DrawIndexed(primitive, first, count);
    }

    // False for a triangle without area or wholly outside the scissor; an
    // empty scissor is clipping off. Scissor edges are whole pixels, so a
    // box cut to no width holds no pixel centre.
    bool Seen(DrawnTriangle& t) const
    {
        const CommandVertex* v = t.v;
        const float area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
        if (area == 0.0f)
            return false;
        t.x0 = std::min({v[0].x, v[1].x, v[2].x});
        t.y0 = std::min({v[0].y, v[1].y, v[2].y});
        t.x1 = std::max({v[0].x, v[1].x, v[2].x});
        t.y1 = std::max({v[0].y, v[1].y, v[2].y});
        if (scissor.width > 0 && scissor.height > 0) {
            t.x0 = std::max(t.x0, float(scissor.x));
            t.y0 = std::max(t.y0, float(scissor.y));
            t.x1 = std::min(t.x1, float(scissor.x + scissor.width));
            t.y1 = std::min(t.y1, float(scissor.y + scissor.height));
        }
        return t.x0 < t.x1 && t.y0 < t.y1;
    }

    std::map<const void*, int32_t> strides;
    std::map<const void*, std::vector<CommandVertex>> vertices;
    std::map<const void*, std::vector<uint16_t>> indices;
    const void* boundVertices = nullptr;
    const void* boundIndices = nullptr;
    Image::Rect scissor{0, 0, 0, 0};
    std::string program, texture0;
    std::vector<DrawnTriangle> drawn;
};

// An optional skin frame, an optional icon, then a line of text in a skin
// font.
class TextBox : public Widget {
public:
    TextBox(const char* frameName, const char* fontName, const char* label)
        : Widget(nullptr), frame(S(frameName)), font(S(fontName)), text(S(label))
    {
    }
    void Draw(CommandBuffer* cb) override
    {
        GuiContext* gui = GetGuiContext();
        const Image::Rect screen = GetScreenRect();
        if (!frame.IsEmpty())
            gui->DrawFrame(frame, screen, flags & kWidgetJoinMask, 0xFFFFFFFFu);
        if (!icon.IsEmpty())
            gui->DrawIcon(icon, Image::Rect{screen.x + 1, screen.y + 1, 0, 0}, angle, false, false);
        Font* drawn = gui->GetFont(font);
        if (!drawn || text.IsEmpty())
            return;
        const bool codes = drawn->EnableColorCodes(colorCodes);
        drawn->DrawText(cb, text, Geom::Vec2{float(screen.x + textX), float(screen.y + textY)},
                        Geom::Vec2{1.0f, 1.0f});
        drawn->EnableColorCodes(codes);
    }
    String frame, font, text, icon;
    float angle = 0.0f;
    bool colorCodes = false;
    int32_t textX = 4, textY = 2;
};

class GuiFrameReference : public ::testing::Test {
protected:
    void SetUp() override
    {
        mount = S(kDataFolder.c_str()).GetNormalizedPath();
        ASSERT_TRUE(GetVfs()->Mount(mount, String(), String(), nullptr, false));
    }
    void TearDown() override { GetVfs()->Unmount(mount); }

    // Records the frame and replays it onto the reader; the triangles drawn
    // and how many were recorded in all.
    void DrawFrame(bool writersClip, std::vector<DrawnTriangle>& drawn, int32_t& recorded)
    {
        DrawReader reader;
        RefPtr<CommandBuffer> cb = new CommandBuffer();
        cb->SetDevice(&reader, false);
        cb->writersClip = writersClip;
        RefPtr<GuiContext> gui = new GuiContext(false);
        gui->Init(cb.Get(), nullptr, nullptr);
        gui->softwareCursor = false;
        ASSERT_TRUE(gui->LoadSkin(S("gui/Skin.default/Skin.txt")));
        // The plain side also sends text along the axes the general way.
        for (int32_t i = 0; i < gui->skinFonts.Count(); i++)
            gui->skinFonts.ValueAt(i)->uprightPath = writersClip;
        gui->SetSize(kWidth, kHeight);
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, float(kWidth), float(kHeight), -1, 1));
        AddWidgets(gui->GetRoot());
        // Rest the mouse on the first box until its tooltip shows.
        InputEvent move = MakeInputEvent(kInputMouse);
        move.mouseKind = kMousePosition;
        move.x = 10;
        move.y = 10;
        gui->HandleInput(move);
        gui->Update(1.1f);
        ASSERT_TRUE(gui->GetTooltip() && gui->GetTooltip()->IsVisible());
        cb->BeginFrame(false);
        gui->Render();
        ASSERT_TRUE(cb->EndFrame(false));
        drawn = reader.drawn;
        recorded = 0;
        for (const auto& buffer : reader.indices)
            recorded += int32_t(buffer.second.size() / 3);
        gui = nullptr;
    }

    // Boxes whose text overflows them in three fonts (some with colour
    // codes, one set above its box so that its top is cut), a rotated
    // icon, and a list panel scrolled so that its first and last rows are
    // cut by its clip.
    void AddWidgets(Widget* root)
    {
        auto add = [](Widget* parent, TextBox* box, int32_t x, int32_t y, int32_t w, int32_t h) {
            box->rect = Image::Rect{x, y, w, h};
            parent->AddChild(box, 0.0f, -1);
            return box;
        };
        const char* fonts[3] = {"label", "label_bold", "edit"};
        char label[48];
        for (int32_t i = 0; i < 30; i++) {
            std::snprintf(label, sizeof label, i % 3 ? "Label %d" : "Button %d wide", i);
            TextBox* box = add(root, new TextBox(i % 2 ? "" : "button", fonts[i % 3], label), (i % 6) * 42,
                               (i / 6) * 22, 40, 20);
            if (i == 0)
                box->SetTooltipText("The first box of the grid");
            if (i % 4 == 1)
                box->flags |= kWidgetJoinBottom | kWidgetJoinRight;
            if (i % 7 == 3)
                box->textY = -6;
        }
        TextBox* codes = add(root, new TextBox("", "label", "#FF0000Red##Hash#40C080Green#F0x#FFFFFFWhite"), 0,
                             112, 90, 20);
        codes->colorCodes = true;
        TextBox* turned = add(root, new TextBox("", "label_bold", "Turned icon"), 92, 112, 60, 20);
        turned->icon = S("filelist_file");
        turned->angle = 90.0f;
        turned->textX = 22;
        TextBox* panel = add(root, new TextBox("listbox", "", ""), 4, 136, 150, 90);
        Widget* content = panel->AddChild(new Widget(nullptr), 0.0f, -1);
        content->flags |= kWidgetNoDraw;
        content->rect = Image::Rect{0, -7, 150, 400};
        for (int32_t i = 0; i < 20; i++) {
            std::snprintf(label, sizeof label, "Row %d of the panel, long enough to be cut", i);
            add(content, new TextBox(i % 2 ? "listbox_item_odd" : "listbox_item", "label", label), 0, i * 20, 150,
                20);
        }
    }

    static constexpr int32_t kWidth = 320, kHeight = 240;
    String mount;
};

} // namespace

TEST_F(GuiFrameReference, WritersClippingTheirOwnQuadsDrawTheSameAsTheLazyClip)
{
    std::vector<DrawnTriangle> plain, fast;
    int32_t plainRecorded = 0, fastRecorded = 0;
    DrawFrame(false, plain, plainRecorded);
    DrawFrame(true, fast, fastRecorded);
    ASSERT_GT(plain.size(), 500u);
    // Glyphs with nothing inside their clip are not even recorded.
    EXPECT_LT(fastRecorded, plainRecorded);
    ASSERT_EQ(fast.size(), plain.size());
    int32_t differences = 0;
    for (size_t i = 0; i < plain.size() && differences < 5; i++)
        if (!(fast[i] == plain[i])) {
            ADD_FAILURE() << "triangle " << i << ": " << fast[i] << "\n  the lazy clip alone: " << plain[i];
            differences++;
        }
}
