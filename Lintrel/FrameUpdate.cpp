// Lintrel's frame: the per-frame update (deferred settings save, the empty
// tab, the status message, the position label), the off-screen frame buffer
// of the GUI size and the render pass that draws the GUI into it and blits
// it onto the window. Drawing happens only on frames the platform marks for
// drawing, so an idle window draws nothing.
#include "Lintrel/LintrelApp.h"

#include "Core/Diag/Log.h"
#include "Gui/BoxLayout.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/GuiContext.h"
#include "Gui/Label.h"
#include "Image/Bitmap.h"
#include "Gui/GuiUpscale.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "Render/RenderDevice.h"
#include "Render/TextureFormat.h"

// The grey behind the GUI where no widget draws.
static const Image::Color kClearGrey = {133, 133, 133, 255};
static constexpr int32_t kDepthLess = 1;
static constexpr int32_t kCullBackFaces = 2;
static constexpr uint32_t kOpaqueWhite = 0xffffffffu;

// Sizes -----------------------------------------------------------------------------------------

int32_t LintrelApp::GetPixelWidth() const
{
    return GetScaledWidth();
}

int32_t LintrelApp::GetPixelHeight() const
{
    return GetScaledHeight();
}

int32_t LintrelApp::GetGuiWidth() const
{
    return GuiExtent(GetPixelWidth(), cv_resolution_scale_percent.value);
}

int32_t LintrelApp::GetGuiHeight() const
{
    return GuiExtent(GetPixelHeight(), cv_resolution_scale_percent.value);
}

void LintrelApp::ApplyGuiSize()
{
    gui->SetSize(GetGuiWidth(), GetGuiHeight());
    if (mainLayout)
        mainLayout->SetSize(GetGuiWidth(), GetGuiHeight());
}

// Frame buffer ----------------------------------------------------------------------------------

bool LintrelApp::CreateFrameBuffer(int32_t frameWidth, int32_t frameHeight)
{
    frameBufferWidth = frameWidth;
    frameBufferHeight = frameHeight;
    frameBuffer = device->CreateFrameBuffer();
    frameTexture = device->CreateTexture(0, frameWidth, frameHeight, kFormatRgba, 1);
    if (!frameBuffer || !frameTexture)
        return false;
    device->BindTexture(0, 0, frameTexture.Get());
    device->SetTextureFilter(true, 1);
    device->SetTextureWrap(true, true);
    device->SetTextureData(0, Image::Bitmap(), -1);
    device->BindFrameBuffer(frameBuffer.Get());
    device->AttachTexture(kAttachColor0, frameTexture.Get(), 0, -1);
    bool complete = device->CheckFrameBuffer();
    device->BindFrameBuffer(nullptr);
    return complete;
}

void LintrelApp::ResizeFrameBuffer()
{
    if (!device)
        return;
    int32_t frameWidth = GetGuiWidth();
    int32_t frameHeight = GetGuiHeight();
    if (frameBuffer && frameWidth == frameBufferWidth && frameHeight == frameBufferHeight)
        return;
    frameTexture = nullptr;
    frameBuffer = nullptr;
    if (!CreateFrameBuffer(frameWidth, frameHeight))
        Log::Printf("Framebuffer init failed for %d x %d!", frameWidth, frameHeight);
}

// Update ----------------------------------------------------------------------------------------

void LintrelApp::StepStatusMessage(float dt)
{
    if (statusSeconds <= 0.0f)
        return;
    statusSeconds -= dt;
    if (statusSeconds <= 0.0f && statusLabel && !(statusLabel->text == activeFile))
        statusLabel->SetText(activeFile);
}

void LintrelApp::Tick(float dt)
{
    X11Application::Tick(dt);
    configSave.Step(dt);
    // A non-viewer window always has a document from its first frame on.
    if (!viewer && gui && documentArea && !currentDocument)
        NewTab();
    StepStatusMessage(dt);
    UpdateStatusBar();
    if (ShouldRender())
        RenderFrame();
    if (gui) {
        gui->Update(dt);
        if (gui->ConsumeDirty())
            RequestRedraw();
    }
}

// Render pass -----------------------------------------------------------------------------------

// The GUI at its own size into the off-screen frame buffer.
static void DrawGuiPass(LintrelApp* app, RenderDevice* device, CommandBuffer* cb, int32_t guiWidth,
                        int32_t guiHeight)
{
    device->ResetStateCache();
    device->SetViewport(Image::Rect{0, 0, guiWidth, guiHeight});
    device->SetDepthTest(true);
    device->SetDepthFunc(kDepthLess);
    device->SetClearColor(kClearGrey);
    device->SetCullMode(kCullBackFaces);

    Geom::Mat4 guiProjection = Geom::Mat4::Ortho(0.0f, 0.0f, float(guiWidth), float(guiHeight), 0.0f, 1.0f);
    if (app->uiFont)
        app->uiFont->SetTransform(guiProjection);
    cb->BeginFrame(false);
    cb->SetRenderTarget(app->frameBuffer.Get());
    cb->SetViewport(Image::Rect{0, 0, guiWidth, guiHeight});
    cb->Clear(kClearColor | kClearDepth);
    app->gui->SetProjection(guiProjection);
    app->gui->Render();
    cb->SetRenderTarget(nullptr);
}

// The frame buffer stretched over the window: the GUI's textured program at
// whole-number scales, the supersampling blit program otherwise.
static void BlitPass(LintrelApp* app, CommandBuffer* cb, int32_t pixelWidth, int32_t pixelHeight)
{
    int32_t percent = cv_resolution_scale_percent.value;
    Geom::Mat4 windowProjection = Geom::Mat4::Ortho(0.0f, 0.0f, float(pixelWidth), float(pixelHeight), 0.0f, 1.0f);
    app->gui->SetProjection(windowProjection);
    if (UsesPlainBlit(percent) || !app->blitProgram) {
        cb->SetProgram(app->gui->texturedProgram.Get());
    } else {
        cb->SetProgram(app->blitProgram.Get());
        cb->SetUniformFloat("sharpenStrength", BlitSharpenStrength(cv_resolution_scale_sharpen.value));
    }
    cb->SetUniformMat4("proj", windowProjection);
    cb->SetUniformInt("tex", 0);
    cb->SetUniformVec4("ofs", Geom::Vec4{0.5f / float(pixelWidth), 0.5f / float(pixelHeight), 0.0f, 0.0f});
    cb->SetTexture(0, 0, app->frameTexture.Get());
    // The picture replaces the window's pixels: GUI text leaves alpha below
    // 1 in it, which blending would mix with whatever the window held.
    cb->SetBlendMode(0);
    cb->SetDepthTest(0);
    cb->SetDepthWrite(0);
    cb->SetViewport(Image::Rect{0, 0, pixelWidth, pixelHeight});
    if (pixelWidth > 0 && pixelHeight > 0) {
        float u = 0.0f, v = 0.0f;
        BlitQuadUv(pixelWidth, pixelHeight, app->frameBufferWidth, app->frameBufferHeight, percent, &u, &v);
        const CommandVertex corners[4] = {
            {0.0f, 0.0f, 0.0f, kOpaqueWhite, 0.0f, v, 0.0f, 0.0f},
            {float(pixelWidth), 0.0f, 0.0f, kOpaqueWhite, u, v, 0.0f, 0.0f},
            {float(pixelWidth), float(pixelHeight), 0.0f, kOpaqueWhite, u, 0.0f, 0.0f, 0.0f},
            {0.0f, float(pixelHeight), 0.0f, kOpaqueWhite, 0.0f, 0.0f, 0.0f, 0.0f},
        };
        cb->AddPrimitives(kCmdTriangleFan, corners, 4);
    }
    cb->SetDepthTest(1);
    cb->SetDepthWrite(1);
    cb->EndFrame(false);
}

void LintrelApp::RenderFrame()
{
    if (!gui || !device || !commandBuffer || !frameBuffer)
        return;
    ApplyGuiSize();
    DrawGuiPass(this, device, commandBuffer.Get(), GetGuiWidth(), GetGuiHeight());
    BlitPass(this, commandBuffer.Get(), GetPixelWidth(), GetPixelHeight());
}
