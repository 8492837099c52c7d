// The render device on a real context: a small window under Xvfb on Mesa,
// its GLX context (2.1 legacy, or 3.2 core for the parameter kCore) made
// the way the X11 application makes it, and a RenderDeviceGLES20 on it.
// Tests that depend on the compressed families set r_assume_dxt and
// r_assume_rgtc and call MakeDevice again.
// gtest first: Xlib defines macros that clash with its names.
#pragma once

#include <gtest/gtest.h>

#include "Core/Config/CVar.h"
#include "Image/Bitmap.h"
#include "Render/OpenGLWrapper.h"
#include "Render/RenderDeviceGLES20.h"
#include "Render/TextureFormat.h"
#include "tests/Render/Linux/GlCallRecorder.h"
#include "tests/Render/Linux/GlTestWindow.h"
#include "tests/Render/Linux/KeepSystemLibGL.h"
#include "tests/Support/CoreStartup.h"

#include <memory>
#include <string>

extern IntCVar cv_gl_debug_context;
extern IntCVar cv_r_assume_dxt;
extern IntCVar cv_r_assume_rgtc;

enum ContextKind { kLegacy = 0, kCore = 1 };

inline std::string ContextName(const ::testing::TestParamInfo<int>& info)
{
    return info.param == kCore ? "Core32" : "Legacy21";
}

class DeviceTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        KeepSystemLibGL();
        cv_gl_debug_context.value = 0;
        gl.window.display = XOpenDisplay(nullptr);
        ASSERT_NE(gl.window.display, nullptr);
        OpenGLWrapper::Init();
        ASSERT_NE(g_glx.glXCreateContext, nullptr);
        if (GetParam() == kCore)
            OpenGLWrapper::SetGLVersion(3, 2);
        ASSERT_TRUE(gl.Open(kWindowNoDepth));
        MakeDevice();
    }

    void TearDown() override
    {
        device.reset();
        gl.Close();
        OpenGLWrapper::Shutdown();
        OpenGLWrapper::SetGLVersion(2, 1);
        cv_r_assume_dxt.value = 0;
        cv_r_assume_rgtc.value = 0;
    }

    void MakeDevice()
    {
        device.reset();
        device = std::make_unique<RenderDeviceGLES20>();
    }

    // A back buffer of the size, bound, with a matching viewport.
    void UseBackBuffer(int32_t width, int32_t height)
    {
        ASSERT_NE(device->CreateBackBuffer(width, height, false), nullptr);
        device->BindFrameBuffer(nullptr);
        device->SetViewport(Image::Rect{ 0, 0, width, height });
    }

    // Attaches the texture's level as colour 0 of target and binds target
    // again, since draw and read buffers follow the records at binding.
    void AttachAndBind(RenderFrameBuffer* target, RenderTexture* texture, int32_t face)
    {
        device->BindFrameBuffer(target);
        device->AttachTexture(0, texture, 0, face);
        device->BindFrameBuffer(nullptr);
        device->BindFrameBuffer(target);
    }

    // A linked program from ES 2.0 style sources, adapted to the context.
    RenderProgram* BuildProgram(const char* vertexSource, const char* fragmentSource)
    {
        String vertex = OpenGLWrapper::AdaptVertexShader(String::StringFromCStr(vertexSource));
        String fragment = OpenGLWrapper::AdaptFragmentShader(String::StringFromCStr(fragmentSource));
        RenderProgram* program = device->CreateProgram();
        if (program && !RenderProgram::Build(program, device.get(), vertex.CStr(), fragment.CStr())) {
            delete program;
            return nullptr;
        }
        return program;
    }

    GLint GetInteger(GLenum what) const
    {
        GLint value = -12345;
        g_gl.glGetIntegerv(what, &value);
        return value;
    }

    float GetFloat(GLenum what) const
    {
        GLfloat value[4] = { -1, -1, -1, -1 };
        g_gl.glGetFloatv(what, value);
        return value[0];
    }

    CoreStartup core;
    GlTestWindow gl;
    std::unique_ptr<RenderDeviceGLES20> device;
};

#define INSTANTIATE_DEVICE_TESTS(Fixture) \
    INSTANTIATE_TEST_SUITE_P(Contexts, Fixture, ::testing::Values(int(kLegacy), int(kCore)), ContextName)
