// The GUI core beside Dear ImGui (core only) on one screen: 200 buttons and
// 200 labels in a grid, a 1,000-row list in a clipped panel and a tooltip.
// Our side is built from plain widgets that draw skin frames and text of
// the default skin through the GuiContext (the toolkit's button, label and
// list widgets come later), on a render device without OpenGL; the frame's
// batch is replayed onto it outside the timed part.
//
// Printed: CPU microseconds per frame to produce the draw data (ours: Update
// and Render into the command buffer; ImGui: NewFrame, the widgets and
// Render into ImDrawData), draw calls per frame (ours: replayed draws;
// ImGui: draw commands), and how many of 1,000 idle frames each draws
// (ours redraws when ConsumeDirty asks for it, ImGui every frame).
#include "Core/Core.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/GuiContext.h"
#include "Gui/Tooltip.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "bench/LoadAverage.h"
#include "tests/Gui/GuiTestDevice.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

static constexpr int32_t kWidth = 1280, kHeight = 800;
static constexpr int32_t kGridItems = 400, kColumns = 20, kRows = 1000;
static constexpr int32_t kTimedFrames = 200, kRounds = 7;

// Process CPU time; each timed round spans many frames, so the clock's
// microsecond steps do not matter.
static double CpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

static String S(const char* text) { return String::StringFromCStr(text); }

// A widget drawing an optional skin frame and one line of text.
class TextBox : public Widget {
public:
    TextBox(const char* frameName, const char* label)
        : Widget(nullptr), frame(S(frameName)), text(S(label)), fontName(S("label"))
    {
    }
    void Draw(CommandBuffer* cb) override
    {
        GuiContext* gui = GetGuiContext();
        Image::Rect screen = GetScreenRect();
        if (!frame.IsEmpty())
            gui->DrawFrame(frame, screen, flags & kWidgetJoinMask, 0xFFFFFFFFu);
        Font* font = gui->GetFont(fontName);
        if (font)
            font->DrawText(cb, text, Geom::Vec2{float(screen.x + 4), float(screen.y + 2)}, Geom::Vec2{1.0f, 1.0f});
    }
    String frame, text, fontName;
};

struct OurScreen {
    GuiTestDevice device;
    RefPtr<CommandBuffer> cb;
    RefPtr<GuiContext> gui;
    int32_t drawCalls = 0;

    bool Build()
    {
        cb = new CommandBuffer();
        cb->SetDevice(&device, false);
        cb->SetMaxVertices(65535);
        gui = new GuiContext(false);
        gui->Init(cb.Get(), nullptr, nullptr);
        gui->softwareCursor = false;
        if (!gui->LoadSkin(S("gui/Skin.default/Skin.txt")))
            return false;
        gui->SetSize(kWidth, kHeight);
        gui->SetProjection(Geom::Mat4::Ortho(0, 0, float(kWidth), float(kHeight), -1, 1));
        Widget* root = gui->GetRoot();
        char label[32];
        for (int32_t i = 0; i < kGridItems; i++) {
            std::snprintf(label, sizeof label, i % 2 ? "Label %d" : "Button %d", i);
            TextBox* box = new TextBox(i % 2 ? "" : "button", label);
            box->rect = Image::Rect{(i % kColumns) * 40, (i / kColumns) * 20, 40, 20};
            if (i == 0)
                box->SetTooltipText("The first button of the grid");
            root->AddChild(box, 0.0f, -1);
        }
        Widget* panel = root->AddChild(new TextBox("listbox", ""), 0.0f, -1);
        panel->rect = Image::Rect{820, 0, 440, 780};
        Widget* content = panel->AddChild(new Widget(nullptr), 0.0f, -1);
        content->flags |= kWidgetNoDraw;
        content->rect = Image::Rect{0, 0, 440, kRows * 20};
        for (int32_t i = 0; i < kRows; i++) {
            std::snprintf(label, sizeof label, "Row %d", i);
            TextBox* row = new TextBox(i % 2 ? "listbox_item_odd" : "listbox_item", label);
            row->rect = Image::Rect{0, i * 20, 440, 20};
            content->AddChild(row, 0.0f, -1);
        }
        // Rest the mouse on the first button until its tooltip shows.
        InputEvent move = MakeInputEvent(kInputMouse);
        move.mouseKind = kMousePosition;
        move.x = 10;
        move.y = 10;
        gui->HandleInput(move);
        gui->Update(1.1f);
        return gui->GetTooltip() && gui->GetTooltip()->IsVisible();
    }

    void Produce()
    {
        cb->BeginFrame(false);
        gui->Update(1.0f / 60.0f);
        gui->Render();
    }

    void Submit()
    {
        cb->EndFrame(false);
        drawCalls = 0;
        for (const std::string& call : device.Take())
            drawCalls += call.compare(0, 11, "DrawIndexed") == 0;
        device.indexUploads.clear();
    }
};

struct ImGuiScreen {
    std::vector<std::string> gridLabels, rowLabels;
    int32_t drawCalls = 0;

    void Build()
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(kWidth), float(kHeight));
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.MousePos = ImVec2(10, 10);
        char label[32];
        for (int32_t i = 0; i < kGridItems; i++) {
            std::snprintf(label, sizeof label, i % 2 ? "Label %d" : "Button %d", i);
            gridLabels.push_back(label);
        }
        for (int32_t i = 0; i < kRows; i++) {
            std::snprintf(label, sizeof label, "Row %d", i);
            rowLabels.push_back(label);
        }
    }

    void Produce()
    {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 420));
        ImGui::Begin("grid", nullptr, fixed);
        for (int32_t i = 0; i < kGridItems; i++) {
            if (i % kColumns)
                ImGui::SameLine();
            if (i % 2) {
                ImGui::TextUnformatted(gridLabels[i].c_str());
            } else {
                ImGui::Button(gridLabels[i].c_str());
                if (i == 0 && ImGui::IsItemHovered())
                    ImGui::SetTooltip("The first button of the grid");
            }
        }
        ImGui::End();
        ImGui::SetNextWindowPos(ImVec2(820, 0));
        ImGui::SetNextWindowSize(ImVec2(440, 780));
        ImGui::Begin("list", nullptr, fixed);
        for (int32_t i = 0; i < kRows; i++)
            ImGui::Selectable(rowLabels[i].c_str());
        ImGui::End();
        ImGui::Render();
    }

    void Submit()
    {
        ImDrawData* data = ImGui::GetDrawData();
        drawCalls = 0;
        for (int i = 0; i < data->CmdListsCount; i++)
            drawCalls += data->CmdLists[i]->CmdBuffer.Size;
    }
};

// Median CPU microseconds per produced frame over the rounds.
template<class Screen>
static double TimeRound(Screen& screen)
{
    double total = 0.0;
    for (int32_t i = 0; i < kTimedFrames; i++) {
        double start = CpuSeconds();
        screen.Produce();
        total += CpuSeconds() - start;
        screen.Submit();
    }
    return total / kTimedFrames * 1e6;
}

static double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int main()
{
    Core::Init(nullptr);
    ImageInit();
    String data = String::StringFromCStr(SOURCE_DIR "/data").GetNormalizedPath();
    if (!GetVfs()->Mount(data, String(), String(), nullptr, false)) {
        std::printf("cannot mount %s\n", data.CStr());
        return 1;
    }
    int result = 0;
    {
        OurScreen ours;
        ImGuiScreen peer;
        if (!ours.Build()) {
            std::printf("the default skin did not load or the tooltip did not show\n");
            result = 1;
        } else {
            peer.Build();
            std::vector<double> ourTimes, peerTimes;
            for (int32_t round = 0; round < kRounds; round++) {
                // Alternate which side goes first, so both see the same load.
                if (round % 2) {
                    peerTimes.push_back(TimeRound(peer));
                    ourTimes.push_back(TimeRound(ours));
                } else {
                    ourTimes.push_back(TimeRound(ours));
                    peerTimes.push_back(TimeRound(peer));
                }
            }
            int32_t ourIdle = 0;
            bool redraw = true;
            for (int32_t frame = 0; frame < 1000; frame++) {
                ours.gui->Update(1.0f / 60.0f);
                if (redraw) {
                    ours.cb->BeginFrame(false);
                    ours.gui->Render();
                    ours.Submit();
                    ourIdle++;
                }
                redraw = ours.gui->ConsumeDirty();
            }
            const double us = Median(ourTimes), peerUs = Median(peerTimes);
            std::printf("\nGUI frame: %d grid widgets, %d list rows, a tooltip; %d x %d frames, median round\n",
                        kGridItems, kRows, kRounds, kTimedFrames);
            std::printf("%-10s %12s %12s %14s\n", "", "us/frame", "draw calls", "idle drawn");
            std::printf("%-10s %12.1f %12d %14d\n", "ours", us, ours.drawCalls, ourIdle);
            std::printf("%-10s %12.1f %12d %14d\n", "Dear ImGui", peerUs, peer.drawCalls, 1000);
            std::printf("ratio ours / ImGui: time %.2f, draw calls %.2f, idle frames %.3f\n", us / peerUs,
                        double(ours.drawCalls) / std::max(1, peer.drawCalls), ourIdle / 1000.0);
            PrintLoadAverage();
            ImGui::DestroyContext();
        }
    }
    GetVfs()->Unmount(data);
    ImageShutdown();
    Core::Shutdown();
    return result;
}
