// Test harness of the GUI core without OpenGL: a plain GameApplication (its
// key state and main-thread queue are real), a recording render device that
// also makes fake shaders, programs and textures, a command buffer on it,
// a GuiContext, a recording audio double, probe widgets that log what they
// are told, and builders for input events.
#pragma once

#include "Gui/GuiAudio.h"
#include "Gui/GuiContext.h"
#include "Gui/Widget.h"
#include "Platform/GameApplication.h"
#include "Render/CommandBuffer.h"
#include "tests/Gui/GuiTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

class RecordingAudio : public GuiAudio {
public:
    // Formats the call as one text line and reports success, so the caller goes on as if the sound
    // had started. With %g a volume of 1, a pan of 0 and a pitch of 0.5 give "play <path> 1 0
    // 0.5", without trailing zeros. A line longer than 255 characters is cut.
    bool PlaySound(const String& path, float volume, float pan, float pitch) override
    {
        char line[256];
        std::snprintf(line, sizeof line, "play %s %g %g %g", path.CStr(), double(volume), double(pan), double(pitch));
        calls.push_back(line);
        return true;
    }
    void Precache(const String& path) override { calls.push_back(std::string("precache ") + path.CStr()); }
    std::vector<std::string> calls;
};

// Logs "<name> <event>" lines into a shared log.
class ProbeWidget : public Widget {
public:
    ProbeWidget(std::vector<std::string>* eventLog, const char* probeName) : Widget(nullptr), log(eventLog), name(probeName) {}
    ~ProbeWidget() override
    {
        // Only the destructor tests the pointer, so a null log silences this one line; the
        // handlers that log through Note need a valid log.
        if (log)
            Note("destroyed");
    }
    void Note(const std::string& what) { log->push_back(name + " " + what); }
    bool OnEvent(const InputEvent& event) override
    {
        Note("event " + std::to_string(event.type));
        return false;
    }
    void OnKey(int32_t key, bool down) override { Note("key " + std::to_string(key) + (down ? " down" : " up")); }
    void OnChar(int32_t c) override { Note("char " + std::to_string(c)); }
    void OnMouseButton(int32_t button, bool down) override
    {
        // The press is logged before it is suppressed, so the log shows it even when
        // suppressOnPress is set.
        Note("button " + std::to_string(button) + (down ? " down" : " up"));
        if (suppressOnPress && down)
            GetGuiContext()->SuppressButton(button);
    }
    // The cast drops the fraction toward zero: 1.5 notches log as 1 and 0.5 as 0. OnMouseDelta
    // does the same with its two values.
    void OnMouseWheel(float notches) override { Note("wheel " + std::to_string(int(notches))); }
    void OnMouseMove(int32_t x, int32_t y) override { Note("move " + std::to_string(x) + " " + std::to_string(y)); }
    void OnMouseDelta(float dx, float dy) override { Note("delta " + std::to_string(int(dx)) + " " + std::to_string(int(dy))); }
    void OnMouseEnter() override
    {
        // This override replaces the base handler, so it has to call it. The line is added after
        // the base call returns, as in the leave and focus handlers below.
        Widget::OnMouseEnter();
        Note("enter");
    }
    void OnMouseLeave() override
    {
        Widget::OnMouseLeave();
        Note("leave");
    }
    void OnFocusGained() override
    {
        Widget::OnFocusGained();
        Note("focus");
    }
    void OnFocusLost() override
    {
        Widget::OnFocusLost();
        Note("blur");
    }
    void OnModalClosed() override { Note("modal closed"); }
    void OnOutsideClick() override { Note("outside"); }
    void OnPointer(int32_t id, int32_t x, int32_t y, bool first) override
    {
        Note("pointer " + std::to_string(id) + " " + std::to_string(x) + " " + std::to_string(y) + (first ? " first" : ""));
    }
    void Draw(CommandBuffer*) override { Note("draw"); }
    // Queries are not logged; the answer is whatever the test put in acceptShortcuts.
    bool AcceptsShortcut(const Shortcut&) override { return acceptShortcuts; }

    // Borrowed, not owned. Probes made by AddProbe share the fixture's log, so the order of lines
    // also shows the order between widgets.
    std::vector<std::string>* log;
    std::string name;
    bool suppressOnPress = false;
    bool acceptShortcuts = true;
};

// A position (kMousePosition) or a relative motion (kMouseMotion).
inline InputEvent MouseXY(int32_t kind, double x, double y)
{
    InputEvent e = MakeInputEvent(kInputMouse);
    e.mouseKind = kind;
    e.x = x;
    e.y = y;
    return e;
}

inline InputEvent MousePosition(double x, double y) { return MouseXY(kMousePosition, x, y); }
inline InputEvent MouseMotion(double dx, double dy) { return MouseXY(kMouseMotion, dx, dy); }

inline InputEvent MouseButton(int32_t button, bool down)
{
    InputEvent e = MakeInputEvent(kInputMouse);
    e.mouseKind = kMouseButton;
    e.button = button;
    e.buttonDown = down;
    return e;
}

// Sets only the wheel fields; the rest keeps what MakeInputEvent filled in, and the same goes for
// the other builders.
inline InputEvent MouseWheel(float notches)
{
    InputEvent e = MakeInputEvent(kInputMouse);
    e.mouseKind = kMouseWheel;
    e.wheelDelta = notches;
    return e;
}

inline InputEvent KeyEvent(int32_t key, bool down)
{
    InputEvent e = MakeInputEvent(kInputKeyboard);
    e.keyKind = kKeyPress;
    e.key = key;
    e.keyDown = down;
    return e;
}

inline InputEvent CharEvent(int32_t c)
{
    InputEvent e = MakeInputEvent(kInputKeyboard);
    e.keyKind = kKeyChar;
    e.charCode = c;
    return e;
}

// One vertex staged in the command buffer.
inline CommandVertex StagedVertex(const CommandBufferBase& cb, int32_t index)
{
    CommandVertex v;
    // A staged vertex takes 32 bytes, so index 3 starts at byte 96. Copying the bytes avoids
    // reading them through a cast pointer. The index is not checked and must be below the number
    // of staged vertices.
    std::memcpy(&v, cb.vertexStaging.Data() + int64_t(index) * 32, 32);
    return v;
}

// Fixture that builds the application, command buffer and context afresh for each test. Device,
// audio and log are plain members, so they outlive the objects released in TearDown that point to
// them.
class GuiHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        app = new GameApplication();
        cb = new CommandBuffer();
        cb->SetDevice(&device, false);
        gui = new GuiContext(false);
        gui->Init(cb.Get(), nullptr, &audio);
        gui->softwareCursor = false;
        // The hook captures the fixture; TearDown drops its reference to the context while
        // cursorShapes still exists.
        gui->cursorShapeHook = Delegate<void(int32_t)>::FromLambda([this](int32_t shape) { cursorShapes.push_back(shape); });
        gui->SetSize(400, 300);
    }
    void TearDown() override
    {
        // The context goes first, then the queue is drained, so that work queued up to that point
        // still runs while the command buffer and application exist.
        gui = nullptr;
        Drain();
        cb = nullptr;
        app = nullptr;
    }

    // A probe of the given rect added to parent (the root for null).
    ProbeWidget* AddProbe(const char* name, Image::Rect rect, Widget* parentWidget = nullptr, uint32_t extraFlags = 0)
    {
        // The probe is handed to its parent and not deleted here; the returned pointer is for the
        // test to look at and does not keep the probe alive.
        ProbeWidget* probe = new ProbeWidget(&log, name);
        probe->rect = rect;
        // Added to the flags the constructor set, not in place of them. Rect and flags are final
        // before AddChild, so attaching sees the real values.
        probe->flags |= extraFlags;
        (parentWidget ? parentWidget : gui->GetRoot())->AddChild(probe, 0.0f, -1);
        return probe;
    }
    // Empties the command buffer's batch: commands, clip table and staged vertices.
    void Restart()
    {
        cb->Reset(false);
        cb->BeginFrame(false);
    }
    void Send(const InputEvent& event) { gui->HandleInput(event); }
    void Click(double x, double y, int32_t button = 1)
    {
        // The move comes first, so press and release happen with the pointer already at (x, y).
        // The position also passes through the context and may log lines of its own.
        Send(MousePosition(x, y));
        Send(MouseButton(button, true));
        Send(MouseButton(button, false));
    }
    // Goes to the application's key handling and not through HandleInput; to give the context a
    // key event, Send a KeyEvent.
    void PressKey(int32_t key) { app->OnKey(key, true); }
    void ReleaseKey(int32_t key) { app->OnKey(key, false); }
    void Drain() { app->DrainMainThreadQueue(); }
    std::vector<std::string> TakeLog()
    {
        // Swapping empties the log but keeps the same vector object, so the probes' pointers stay
        // valid and later lines start a fresh list.
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    // Compares whole lines, so "a key 1" does not match "a key 1 down". The log is left as it is.
    bool Logged(const std::string& line) const
    {
        for (const std::string& l : log)
            if (l == line)
                return true;
        return false;
    }

    RefPtr<GameApplication> app;
    GuiTestDevice device;
    RefPtr<CommandBuffer> cb;
    RecordingAudio audio;
    RefPtr<GuiContext> gui;
    std::vector<std::string> log;
    std::vector<int32_t> cursorShapes;
};
