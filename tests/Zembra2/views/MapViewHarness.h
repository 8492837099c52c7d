// A 2D map view on an editor map, without OpenGL: the engine classes
// registered (as the map tests have them), a GUI context on a replaying
// device, the GUI's 32-byte command buffer and the view's 60-byte one on the
// same device, and the view sized 400 x 300 at the root's top-left corner.
// Renders come back as decoded draws (SceneReplayDevice).
#pragma once

#include "Gui/GuiAudio.h"
#include "Gui/GuiContext.h"
#include "Platform/GameApplication.h"
#include "Zembra2/views/EditorCommandBuffer.h"
#include "Zembra2/views/MapView2D.h"
#include "tests/editor/map/EdMapFixture.h"
#include "tests/Zembra2/views/SceneReplayDevice.h"

#include <vector>

class SilentAudio : public GuiAudio {
public:
    bool PlaySound(const String&, float, float, float) override { return true; }
    void Precache(const String&) override {}
};

class MapViewHarness : public EdMapTest {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        app = new GameApplication();
        guiBuffer = new CommandBuffer();
        guiBuffer->SetDevice(&device, false);
        sceneBuffer = new EditorCommandBuffer();
        sceneBuffer->SetDevice(&device, false);
        gui = new GuiContext(false);
        gui->Init(guiBuffer.Get(), nullptr, &audio);
        gui->softwareCursor = false;
        gui->SetSize(400, 300);
        view = MakeView(int32_t(MapViewType::Top));
    }
    void TearDown() override
    {
        view = nullptr;
        gui = nullptr;
        app->DrainMainThreadQueue();
        sceneBuffer = nullptr;
        guiBuffer = nullptr;
        app = nullptr;
        EdMapTest::TearDown();
    }

    MapView2D* MakeView(int32_t type)
    {
        MapView2D* v = new MapView2D(nullptr, nullptr);
        v->viewType = type;
        v->SetMap(map.Get());
        v->SetCommandBuffer(sceneBuffer.Get());
        gui->GetRoot()->AddChild(v, 0.0f, -1);
        v->rect.x = 0;
        v->rect.y = 0;
        v->SetSize(400, 300);
        v->UpdateView();
        return v;
    }

    // Renders the view's scene and returns the draws that reached its frame buffer.
    std::vector<ReplayedDraw> Render(MapView* v = nullptr)
    {
        v = v ? v : static_cast<MapView*>(view);
        device.draws.clear();
        v->RequestRender();
        v->RenderIfDirty();
        std::vector<ReplayedDraw> out;
        for (const ReplayedDraw& d : device.draws)
            if (d.toFrameBuffer)
                out.push_back(d);
        return out;
    }

    RefPtr<GameApplication> app;
    SceneReplayDevice device;
    RefPtr<CommandBuffer> guiBuffer;
    RefPtr<EditorCommandBuffer> sceneBuffer;
    SilentAudio audio;
    RefPtr<GuiContext> gui;
    MapView2D* view = nullptr; // held by the root
};

// Line segments of the draws: (a, b, colour) per pair of line-list vertices.
struct Segment {
    Geom::Vec3 a, b;
    uint32_t color;
    float width;
};

inline std::vector<Segment> Segments(const std::vector<ReplayedDraw>& draws)
{
    std::vector<Segment> out;
    for (const ReplayedDraw& d : draws) {
        if (d.primitive != kPrimitiveLines)
            continue;
        for (size_t k = 0; k + 1 < d.vertices.size(); k += 2) {
            const EditorVertex& a = d.vertices[k];
            const EditorVertex& b = d.vertices[k + 1];
            out.push_back(Segment{{a.x, a.y, a.z}, {b.x, b.y, b.z}, a.color, d.lineWidth});
        }
    }
    return out;
}
