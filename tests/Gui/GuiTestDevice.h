// A render device without OpenGL for the GUI's tests and benchmark: the
// recording device of the render tests, which also makes shaders, programs
// and textures (fakes that compile, link and know their size), so the GUI
// builds its programs, the skin its page textures and fonts their glyph
// pages.
#pragma once

#include "tests/Render/RecordingDevice.h"

#include <string>

class FakeShader : public RenderShader {
public:
    explicit FakeShader(int32_t kind) : RenderShader(kind) {}
    bool SetSource(const char*, const char*) override { return true; }
    bool Compile() override { return true; }
};

class SizedFakeTexture : public FakeTexture {
public:
    SizedFakeTexture(const std::string& label, int32_t w, int32_t h) : FakeTexture(label.c_str(), 0), width(w), height(h) {}
    int32_t GetWidth() const override { return width; }
    int32_t GetHeight() const override { return height; }
    int32_t width, height;
};

// Programs know "proj" (0) and "tex" (1); programs and textures are named
// "p1", "p2", ... and "t1", "t2", ... in creation order.
class GuiTestDevice : public RecordingDevice {
public:
    RenderShader* CreateShader(int32_t kind) override
    {
        RenderShader* shader = new FakeShader(kind);
        registry->Register(shader);
        return shader;
    }
    RenderProgram* CreateProgram() override
    {
        FakeProgram* program = new FakeProgram(("p" + std::to_string(++programs)).c_str());
        program->locations = {{"proj", 0}, {"tex", 1}};
        registry->Register(program);
        return program;
    }
    RenderTexture* CreateTexture(int32_t, int32_t w, int32_t h, int32_t, int32_t) override
    {
        if (failTextures)
            return nullptr;
        RenderTexture* texture = new SizedFakeTexture("t" + std::to_string(++textures), w, h);
        registry->Register(texture);
        return texture;
    }
    int32_t programs = 0, textures = 0;
    bool failTextures = false;
};

