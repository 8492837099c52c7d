// A Win32 application that records its hooks as text lines, and a fixture
// that gives each test a fresh stand-in with one 1920 x 1080 display.
#pragma once

#include "Platform/Windows/Win32Application.h"
#include "Platform/Windows/Win32GdiStandIn.h"
#include "Platform/Windows/Win32WindowStandIn.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Hook overrides append one text line per call, in call order, so a test can compare a whole
// sequence at once. SetFullscreen and Tick also run the base version. SetFullscreen records first,
// so its line comes before any line the switch itself causes, while Tick records last, after any
// line from the base tick.
class RecordingApp : public Win32Application {
public:
    RecordingApp() : Win32Application(nullptr) {}

    bool SetFullscreen(bool wanted) override
    {
        Record(wanted ? "fullscreen on" : "fullscreen off");
        return Win32Application::SetFullscreen(wanted);
    }
    void Tick(float dt) override
    {
        Win32Application::Tick(dt);
        Record("tick");
    }
    void OnResize(int32_t w, int32_t h) override { Record("resize " + std::to_string(w) + " " + std::to_string(h)); }
    void OnActiveChanged(bool active) override { Record(active ? "active" : "inactive"); }
    void OnKeyEvent(int32_t key, bool down) override { Record("key " + std::to_string(key) + (down ? " down" : " up")); }
    void OnChar(int32_t code) override { Record("char " + std::to_string(code)); }
    void OnMouseButtonEvent(int32_t b, bool down) override
    {
        Record("button " + std::to_string(b) + (down ? " down" : " up"));
    }
    void OnMouseMoveEvent(int32_t x, int32_t y) override { Record("move " + std::to_string(x) + " " + std::to_string(y)); }
    void OnMouseDeltaEvent(float dx, float dy) override
    {
        // The casts cut towards zero, so a delta of 0.9 would be recorded as 0.
        Record("delta " + std::to_string(int(dx)) + " " + std::to_string(int(dy)));
    }
    // std::to_string gives six decimals and four characters are kept: 0.5 becomes "0.50", but -2.5
    // becomes "-2.5" because the sign uses one of them.
    void OnMouseWheelEvent(float d) override { Record("wheel " + std::to_string(d).substr(0, 4)); }
    void OnMouseWheelStepsEvent(int32_t s) override { Record("steps " + std::to_string(s)); }
    void OnMouseCaptureChanged(bool captured) override { Record(captured ? "captured" : "released"); }
    bool CanQuit() override
    {
        Record("can quit");
        return allowQuit;
    }
    void OnShutdown() override { Record("shutdown"); }
    void OnFilesDropped(const Array<String>& names) override
    {
        std::string line = "files";
        for (int32_t i = 0; i < names.Count(); i++)
            line += std::string(" ") + names[i].CStr();
        Record(line);
    }
    void OnInstanceMessage(const String& text) override { Record(std::string("instance ") + text.CStr()); }

    void Record(const std::string& line) { lines.push_back(line); }

    bool allowQuit = true;
    std::vector<std::string> lines;
};

inline Win32GdiStandIn::Display MakeDisplay(const char16_t* name, bool primary, RECT monitor, int32_t refreshHz)
{
    Win32GdiStandIn::Display display;
    display.deviceName = name;
    display.primary = primary;
    display.monitor = monitor;
    int32_t w = monitor.right - monitor.left, h = monitor.bottom - monitor.top;
    // The size comes from the rectangle, so the current mode, the only listed mode and the monitor
    // area agree.
    display.current = {w, h, 32, refreshHz, 0};
    display.modes = {{w, h, 32, refreshHz, 0}};
    return display;
}

class Win32AppTest : public ::testing::Test {
protected:
    Win32AppTest()
    {
        Win32WindowStandIn::Reset();
        Win32GdiStandIn::Reset();
        Win32GdiStandIn::SetDisplays({MakeDisplay(u"\\\\.\\DISPLAY1", true, RECT{0, 0, 1920, 1080}, 60)});
    }
    ~Win32AppTest() override
    {
        DeleteApp();
        Win32WindowStandIn::Reset();
        Win32GdiStandIn::Reset();
    }

    // Creates the application (and the log collector while Core is up).
    RecordingApp* MakeApp()
    {
        // Overwrites the pointer, so call it only while no application exists.
        app = new RecordingApp();
        log.reset(new LogLines());
        return app;
    }
    void DeleteApp()
    {
        log.reset();
        delete app;
        // Clearing the pointer lets the fixture's destructor call this again after a test did, and
        // makes OpenWindow build a new application.
        app = nullptr;
    }
    // A software-mode window of 640 x 480, active.
    HWND OpenWindow(uint32_t flags = kAppResizable)
    {
        if (!app)
            MakeApp();
        EXPECT_TRUE(app->CreateMainWindow(640, 480, flags, "Test window", nullptr));
        // Drops what creation recorded, so tests see only the lines they cause.
        app->lines.clear();
        return app->GetWindow();
    }

    RecordingApp* app = nullptr;
    std::unique_ptr<LogLines> log;
};
