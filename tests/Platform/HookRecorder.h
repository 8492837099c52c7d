// The application hooks recorded as text lines ("key 65 down", "wheel
// 1.000000"), for the tests of the application base and of the platform
// layers built on it. Base is GameApplication or a platform layer's class.
#pragma once

#include <string>
#include <vector>

template<class Base>
class HookRecorder : public Base {
public:
    bool SetFullscreen(bool wanted) override
    {
        Record(wanted ? "fullscreen on" : "fullscreen off");
        return Base::SetFullscreen(wanted);
    }
    void OnResize(int32_t w, int32_t h) override { Record("resize " + std::to_string(w) + "x" + std::to_string(h)); }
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
        Record("delta " + std::to_string(dx) + " " + std::to_string(dy));
    }
    void OnMouseWheelEvent(float d) override { Record("wheel " + std::to_string(d)); }
    void OnMouseWheelStepsEvent(int32_t s) override { Record("steps " + std::to_string(s)); }

    void Record(const std::string& line) { lines.push_back(line); }
    // The lines so far, which are then forgotten.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        taken.swap(lines);
        return taken;
    }

    std::vector<std::string> lines;
};
