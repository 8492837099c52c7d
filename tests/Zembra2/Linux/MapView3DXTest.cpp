// The perspective view on the X11 application's window under Xvfb, driven
// by XTest as a user would: a right click starts mouse look (the pointer
// grabbed in relative mode), a 40-pixel move to the right turns the camera
// 10 degrees right, and after a second right click a wheel step moves it
// one unit along its view direction. The map's camera record follows.
#include "Geom/GeomModule.h"
#include "Gui/GuiContext.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/EditorCommandBuffer.h"
#include "Zembra2/views/MapView3D.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/map/MapInfo.h"
#include "tests/Gui/GuiTestDevice.h"
// Last: the X11 headers define macros that clash with the names above.
#include "tests/Gui/Linux/GuiX11TestApp.h"

#include <cmath>

namespace {

class MapView3DOnX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        GeomInit();
        ImageInit();
        Engine::MapInfo::RegisterClass(true);
        RegisterNativeClasses();
        ASSERT_TRUE(OpenFocusedWindow(app, 0, kWidth, kHeight));
        // One pixel of pointer motion is one pixel of relative motion (the
        // X11 layer's own default scales it by 0.34).
        app.relativeMouseScale = 1.0f;
        guiBuffer = new CommandBuffer();
        guiBuffer->SetDevice(&device, false);
        sceneBuffer = new EditorCommandBuffer();
        sceneBuffer->SetDevice(&device, false);
        app.gui = new GuiContext(false);
        app.gui->Init(guiBuffer.Get(), nullptr, nullptr);
        app.gui->softwareCursor = false;
        app.gui->SetSize(kWidth, kHeight);
        // The application's wiring of the capture to the window.
        app.gui->captureMouseHook =
            Delegate<bool(bool)>::FromLambda([this](bool relative) { return app.CaptureMouse(relative); });
        app.gui->releaseMouseHook = Delegate<bool()>::FromLambda([this]() { return app.ReleaseMouseCapture(); });
        map = new EdMap(nullptr, nullptr);
        view = new MapView3D(nullptr, nullptr);
        view->SetMap(map.Get());
        view->SetCommandBuffer(sceneBuffer.Get());
        app.gui->GetRoot()->AddChild(view, 0.0f, -1);
        view->SetSize(kWidth, kHeight);
    }
    void TearDown() override
    {
        app.ReleaseMouseCapture();
        view = nullptr;
        app.gui = nullptr;
        map = nullptr;
        sceneBuffer = nullptr;
        guiBuffer = nullptr;
        UnregisterNativeClasses();
        Engine::MapInfo::RegisterClass(false);
        ImageShutdown();
        GeomShutdown();
    }
    void Button(unsigned int button)
    {
        XTestFakeButtonEvent(app.GetDisplay(), button, True, CurrentTime);
        XTestFakeButtonEvent(app.GetDisplay(), button, False, CurrentTime);
        SyncAndPump(app);
    }

    static constexpr int32_t kWidth = 400, kHeight = 300;
    GuiX11TestApp app;
    GuiTestDevice device;
    RefPtr<CommandBuffer> guiBuffer;
    RefPtr<EditorCommandBuffer> sceneBuffer;
    RefPtr<EdMap> map;
    MapView3D* view = nullptr; // held by the root
};

} // namespace

TEST_F(MapView3DOnX11, RightClickLooksAroundAndTheWheelStepsForward)
{
    XTestFakeMotionEvent(app.GetDisplay(), DefaultScreen(app.GetDisplay()), 100, 100, CurrentTime);
    ASSERT_TRUE(PumpUntil(app, [&] {
        int32_t x = 0, y = 0;
        return app.gui->GetMousePos(&x, &y) && x == 100 && y == 100;
    }));
    Button(3); // right
    ASSERT_TRUE(PumpUntil(app, [&] { return view->HasCapture(); }));
    EXPECT_TRUE(view->HasFocus());
    // The grab recentres the pointer; its motion event is no turn.
    SyncAndPump(app);
    EXPECT_EQ(view->yaw, 0.0f);
    XTestFakeRelativeMotionEvent(app.GetDisplay(), 40, 0, CurrentTime);
    ASSERT_TRUE(PumpUntil(app, [&] { return view->yaw != 0.0f; }));
    EXPECT_FLOAT_EQ(view->yaw, -10.0f);
    EXPECT_FLOAT_EQ(view->pitch, 0.0f);
    view->OnUpdate(0.016f);
    EXPECT_FLOAT_EQ(map->settings.cameraAngles.x, -10.0f);
    EXPECT_TRUE(view->renderRequested);

    Button(3); // ends mouse look
    ASSERT_TRUE(PumpUntil(app, [&] { return !view->HasCapture(); }));
    Button(4); // one wheel notch up
    ASSERT_TRUE(PumpUntil(app, [&] { return view->cameraPosition.x != 0.0f; }));
    const float yaw = -10.0f * float(M_PI / 180.0);
    EXPECT_NEAR(view->cameraPosition.x, std::cos(yaw), 1e-5f);
    EXPECT_NEAR(view->cameraPosition.y, std::sin(yaw), 1e-5f);
    EXPECT_NEAR(view->cameraPosition.z, 0.0f, 1e-6f);
    EXPECT_EQ(map->settings.cameraPosition.x, view->cameraPosition.x);
    EXPECT_EQ(map->settings.cameraPosition.y, view->cameraPosition.y);
}
