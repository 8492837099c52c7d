// PreviewView: the frame buffer, its blit into the GUI and the turning input.
#include "Zembra2/views/PreviewView.h"

#include "Core/Diag/Log.h"
#include "Gui/GuiContext.h"
#include "Image/Bitmap.h"
#include "Image/Srgb.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderDevice.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"

#include <cmath>

static constexpr int32_t kDepthBuffer = 5;
// The colour texture is a plain 2D texture: face 0 would name the first
// face of a cube map, which it has not, leaving the texture without storage
// and the frame buffer without colour.
static constexpr int32_t kPlainFace = -1;
// Mid grey, as the sRGB byte 0x80.
static constexpr float kBackgroundSrgb = 128.0f / 255.0f;

PreviewView::PreviewView()
    : Widget(nullptr), rebuildDelay(0.0f), lastX(0), lastY(0), cameraPosition{10.0f, 0.0f, 0.0f}, yaw(0.0f),
      pitch(0.0f)
{
}

PreviewView::~PreviewView() {}

// Null until the widget belongs to a GUI context that has a command buffer; callers then put the
// GPU work off.
static RenderDevice* GuiDevice(const Widget& widget)
{
    GuiContext* context = widget.GetGuiContext();
    return context && context->commandBuffer ? context->commandBuffer->device : nullptr;
}

void PreviewView::SetSize(int32_t w, int32_t h)
{
    Widget::SetSize(w, h);
    // Without a device only the size is stored, and Draw builds the frame buffer later.
    if (!GuiDevice(*this))
        return;
    if (!frameBuffer)
        RebuildFramebuffer();
    else if (rebuildDelay <= 0.0f)
        rebuildDelay = kRebuildDelay;
}

float PreviewView::NextUpdateDue()
{
    if (IsShown())
        return 0.0f;
    // A hidden preview needs no frames, but it still asks to be woken for a pending rebuild.
    return rebuildDelay > 0.0f ? rebuildDelay : kNoUpdateDue;
}

void PreviewView::TickRebuild(float seconds)
{
    if (rebuildDelay <= 0.0f)
        return;
    rebuildDelay -= seconds;
    if (rebuildDelay <= 0.0f)
        RebuildFramebuffer();
}

void PreviewView::RebuildFramebuffer()
{
    RenderDevice* device = GuiDevice(*this);
    if (!device)
        return;
    // A rebuild can start from Draw, SetSize or the timer, so the frame buffer and texture that
    // were bound before are put back afterwards.
    RenderFrameBuffer* bound = device->GetBoundFrameBuffer();
    frameBuffer = RefPtr<RenderFrameBuffer>(device->CreateFrameBuffer());
    depthBuffer = RefPtr<RenderBuffer>(device->CreateRenderBuffer(kDepthBuffer, rect.width, rect.height));
    // The device refuses sides outside 1-16384; the preview then draws
    // nothing until a later rebuild succeeds.
    colorTexture = RefPtr<RenderTexture>(device->CreateTexture(kTexture2D, rect.width, rect.height, kFormatRgba16f, 1));
    if (colorTexture) {
        RenderTexture* previous = device->GetBoundTexture(0);
        device->BindTexture(kTexture2D, 0, colorTexture.Get());
        device->SetTextureFilter(false, 0);
        device->SetTextureWrap(true, true);
        // The empty bitmap supplies no pixels; the call is there to give the texture its storage
        // before it is attached.
        device->SetTextureData(0, Image::Bitmap(), kPlainFace);
        device->BindTexture(kTexture2D, 0, previous);
    }
    device->BindFrameBuffer(frameBuffer.Get());
    device->AttachTexture(kAttachColor0, colorTexture.Get(), 0, kPlainFace);
    device->AttachRenderBuffer(depthBuffer.Get());
    // An incomplete frame buffer is only logged. Draw decides by the two pointers, not by this
    // result.
    if (!device->CheckFrameBuffer())
        Log::Printf("RebuildFramebuffer => incomplete framebuffer!");
    device->BindFrameBuffer(bound);
    Invalidate();
    // Clearing the delay also cancels a pending rebuild, so a direct call is not followed by a
    // second one from TickRebuild.
    rebuildDelay = 0.0f;
}

void PreviewView::Draw(CommandBuffer* cb)
{
    GuiContext* context = GetGuiContext();
    if (!context)
        return;
    if (!frameBuffer)
        RebuildFramebuffer();
    if (!frameBuffer || !colorTexture)
        return;
    // The texture's own size is used, not the widget's, because the two differ while a rebuild is
    // pending. The quad below uses the widget's size and so stretches the old image.
    const Image::Rect image{0, 0, colorTexture->GetWidth(), colorTexture->GetHeight()};
    RenderFrameBuffer* target = cb->GetRenderTarget();
    cb->SetRenderTarget(frameBuffer.Get());
    cb->PushViewport(image);
    cb->PushClipRect(image, true);
    RenderScene(cb);
    cb->PopViewport();
    cb->PopClipRect();
    // The previous target must be back before the quad is drawn, or the image would be drawn into
    // itself.
    cb->SetRenderTarget(target);

    if (blitProgram) {
        cb->SetProgram(blitProgram.Get());
        cb->SetUniformInt("tex", 0);
        cb->SetUniformMat4("proj", context->projection);
    }
    cb->SetBlendMode(0);
    cb->SetTexture(kTexture2D, 0, colorTexture.Get());
    const Image::Rect screen = GetScreenRect();
    // The frame buffer's rows run bottom-up.
    cb->DrawQuad(screen.x, screen.y, screen.width, screen.height, 0xffffffffu, Geom::Vec2{0.0f, 1.0f},
                 Geom::Vec2{1.0f, 0.0f});
    cb->SetBlendMode(1);
    // The blit replaced the program, and widgets drawn after this one expect the GUI's.
    context->BindGuiProgram(context->commandBuffer);
}

void PreviewView::OnMouseButton(int32_t button, bool down)
{
    if (button != 1)
        return;
    if (down) {
        SetCapture(false);
        // Starting from the press position keeps the first move from turning the object by the
        // distance to an older position.
        GetLocalMousePos(&lastX, &lastY);
    } else {
        ReleaseCapture();
    }
}

void PreviewView::OnMouseMove(int32_t x, int32_t y)
{
    if (!HasCapture())
        return;
    // Each move adds only the travel since the previous one. 90 pixels right adds 45 degrees of
    // yaw, and 80 pixels down adds 10 degrees of pitch.
    const int32_t dx = x - lastX, dy = y - lastY;
    lastX = x;
    lastY = y;
    yaw += float(dx) * kYawPerPixel;
    pitch += float(dy) * kPitchPerPixel;
    Invalidate();
}

void PreviewView::OnMouseWheel(float notches)
{
    // A positive notch moves the camera nearer: one takes the initial 10 to 9.5, and after twenty
    // it stands at the origin.
    cameraPosition.x -= notches * kDistancePerNotch;
    Invalidate();
}

bool PreviewView::IsShown() const
{
    for (const Widget* w = this; w; w = w->parent)
        if (!(w->flags & kWidgetVisible))
            return false;
    return true;
}

Geom::Mat4 PreviewView::SceneMatrix(int32_t width, int32_t height) const
{
    // A height of 0 would divide by zero, so the aspect falls back to 1.
    const float aspect = height > 0 ? float(width) / float(height) : 1.0f;
    const Geom::Mat4 projection =
        Geom::Mat4::Perspective(Geom::Mat4::HorizontalFov(aspect, 1.0f), aspect, kNear, kFar, 1.0f);
    // Half a turn of yaw makes the camera on the +x side look back at the origin. The matrix first
    // describes where the camera stands; Invert turns it into the world-to-camera transform.
    Geom::Mat4 camera = Geom::Mat4::FromYawPitchRoll(180.0f, 0.0f, 0.0f);
    camera.SetTranslation(cameraPosition);
    camera.Invert();
    // With row vectors the camera applies first, then the axis change, then the projection. The
    // object's yaw and pitch are not included, so a scene has to apply them itself.
    return Geom::Mat4::Multiply(Geom::Mat4::Multiply(camera, Geom::Mat4::AxisChange), projection);
}

void PreviewView::ClearScene(CommandBuffer* cb)
{
    // The colour buffer holds linear values, so the sRGB grey is converted first: 128 / 255
    // becomes about 0.216, which rounds to the byte 55.
    const uint32_t grey = uint32_t(std::lround(Image::SrgbToLinearValue(kBackgroundSrgb) * 255.0f));
    cb->SetClearColor(0xff000000u | grey << 16 | grey << 8 | grey);
    cb->Clear(3);
}

// guiProjection has to be saved by the caller before the scene sets its own. A GUI context is
// required, which Draw has checked before it calls RenderScene.
void PreviewView::RestoreGuiState(CommandBuffer* cb, const Geom::Mat4& guiProjection)
{
    GuiContext* context = GetGuiContext();
    cb->SetCullMode(0);
    cb->SetDrawBufferMask(1);
    cb->SetPolygonOffset(0.0f, 0.0f);
    cb->SetDepthWrite(0);
    cb->SetDepthTest(0);
    cb->SetDepthFunc(1);
    cb->SetBlendMode(1);
    cb->RestoreVertexBuffer();
    cb->RestoreIndexBuffer();
    context->SetProjection(guiProjection);
    context->BindGuiProgram(context->commandBuffer);
}
