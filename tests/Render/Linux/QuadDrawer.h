// Draws axis-aligned quads through the render device for the read-back
// tests: a textured program (nearest sampling, texture row 0 at the quad's
// top) and a flat-colour program, one four-vertex strip buffer refilled per
// quad. Rectangles are in pixels of the current viewport, y down.
#pragma once

#include "Render/OpenGLWrapper.h"
#include "Render/RenderDevice.h"
#include "Render/VertexLayout.h"

#include <gtest/gtest.h>

// Compiles two small programs and one four-vertex buffer up front, then draws a rectangle per
// call. A public draw call sets the program and its uniforms and hands over to Draw, which maps
// pixels to clip space through the viewport current at that moment. Viewport, blend mode and
// scissor are therefore the caller's to set first. The destructor deletes the programs and the
// buffer but not the device, so the device has to outlive this object.
class QuadDrawer {
public:
    explicit QuadDrawer(RenderDevice* renderDevice) : device(renderDevice), layout(16)
    {
        // Offsets 0 and 8 in a 16-byte vertex match the x, y, u, v order of the array in Draw;
        // change both together.
        layout.Set(String::StringFromCStr("pos"), VertexAttribute{ kVertexFloat, 2, 0 });
        layout.Set(String::StringFromCStr("uv"), VertexAttribute{ kVertexFloat, 2, 8 });
        textured = Build("varying vec2 t;\nuniform sampler2D image;\n"
                         "void main() { gl_FragColor = texture2D(image, t); }\n");
        flat = Build("varying vec2 t;\nuniform vec4 color;\nvoid main() { gl_FragColor = color; }\n");
        buffer = device->CreateVertexBuffer(4, kUsageDynamic, layout);
    }
    ~QuadDrawer()
    {
        delete buffer;
        delete textured;
        delete flat;
    }

    bool IsReady() const { return textured && flat && buffer; }

    bool DrawTextured(RenderTexture* texture, const Image::Rect& rect)
    {
        device->BindTexture(texture->kind, 0, texture);
        // Filter and wrap name no texture, so the texture is bound before them.
        device->SetTextureFilter(false, 0);
        device->SetTextureWrap(true, true);
        device->SetProgram(textured);
        device->SetUniformInt(textured->GetUniformLocation("image"), 0);
        return Draw(rect);
    }

    // colour: red, green, blue, alpha in 0-1.
    bool DrawFlat(const float colour[4], const Image::Rect& rect)
    {
        device->SetProgram(flat);
        device->SetUniformVec4(flat->GetUniformLocation("color"), colour);
        return Draw(rect);
    }

    RenderDevice* device;
    VertexLayout layout;
    RenderProgram* textured = nullptr;
    RenderProgram* flat = nullptr;
    RenderVertexBuffer* buffer = nullptr;

private:
    RenderProgram* Build(const char* fragmentSource)
    {
        static const char kVertex[] = "attribute vec2 pos;\nattribute vec2 uv;\nvarying vec2 t;\n"
                                      "void main() { t = uv; gl_Position = vec4(pos, 0.0, 1.0); }\n";
        String vertex = OpenGLWrapper::AdaptVertexShader(String::StringFromCStr(kVertex));
        String fragment = OpenGLWrapper::AdaptFragmentShader(String::StringFromCStr(fragmentSource));
        RenderProgram* program = device->CreateProgram();
        // A failed build gives null, which IsReady then reports.
        if (program && !RenderProgram::Build(program, device, vertex.CStr(), fragment.CStr())) {
            delete program;
            return nullptr;
        }
        return program;
    }

    bool Draw(const Image::Rect& rect)
    {
        Image::Rect view;
        device->GetViewport(view);
        // In an 8 x 8 viewport, the rectangle 2, 2, 4, 4 gives x from -0.5 to 0.5 and y from 0.5
        // down to -0.5.
        float x0 = 2.0f * rect.x / view.width - 1.0f, x1 = 2.0f * (rect.x + rect.width) / view.width - 1.0f;
        float y0 = 1.0f - 2.0f * rect.y / view.height, y1 = 1.0f - 2.0f * (rect.y + rect.height) / view.height;
        // Strip order is top left, bottom left, top right, bottom right.
        const float vertices[16] = { x0, y0, 0, 0, x0, y1, 0, 1, x1, y0, 1, 0, x1, y1, 1, 1 };
        device->BindVertexBuffer(buffer);
        if (!device->SetVertexBufferData(vertices, 0, 4))
            return false;
        return device->DrawArrays(kPrimitiveTriangleStrip, 0, 4);
    }
};
