// The GUI render target: an off-screen frame buffer of the GUI's logical
// size (the window size divided by the GUI scale) with a colour texture and
// a depth texture, into which the GUI is drawn before the frame stretches it
// onto the window. Dialogs are sized and placed by the same logical size.
#include "Zembra2/app/EditorApp.h"

#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Gui/GuiUpscale.h"
#include "Image/Bitmap.h"
#include "Render/RenderDevice.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"

extern IntCVar cv_resolution_scale_percent;

void EditorApp::RebuildGuiTarget()
{
    if (!device)
        return;
    int32_t percent = cv_resolution_scale_percent.value;
    int32_t logicalWidth = GuiExtent(GetScaledWidth(), percent);
    int32_t logicalHeight = GuiExtent(GetScaledHeight(), percent);
    if (guiFrameBuffer && logicalWidth == guiWidth && logicalHeight == guiHeight)
        return;
    guiColorTexture = nullptr;
    guiDepthTexture = nullptr;
    guiFrameBuffer = nullptr;
    if (!CreateGuiTarget(logicalWidth, logicalHeight, 1, 1))
        Log::Printf("Framebuffer init failed for %d x %d!", logicalWidth, logicalHeight);
}

bool EditorApp::CreateGuiTarget(int32_t width, int32_t height, int32_t scaleX, int32_t scaleY)
{
    guiWidth = width;
    guiHeight = height;
    guiFrameBuffer = device->CreateFrameBuffer();
    int32_t textureWidth = width * scaleX;
    int32_t textureHeight = height * scaleY;
    guiColorTexture = device->CreateTexture(kTexture2D, textureWidth, textureHeight, kFormatRgb, 1);
    if (!guiFrameBuffer || !guiColorTexture)
        return false;
    device->BindTexture(0, 0, guiColorTexture.Get());
    device->SetTextureFilter(true, 1);
    device->SetTextureWrap(true, true);
    device->SetTextureData(0, Image::Bitmap(), -1);
    device->BindFrameBuffer(guiFrameBuffer.Get());
    device->AttachTexture(kAttachColor0, guiColorTexture.Get(), 0, -1);
    guiDepthTexture = device->CreateTexture(kTexture2D, textureWidth, textureHeight, kFormatDepth, 1);
    if (guiDepthTexture) {
        device->BindTexture(0, 0, guiDepthTexture.Get());
        device->SetTextureFilter(false, 0);
        device->SetTextureWrap(true, true);
        device->SetTextureData(0, Image::Bitmap(), -1);
        device->AttachTexture(kAttachDepth, guiDepthTexture.Get(), 0, -1);
    }
    bool complete = device->CheckFrameBuffer();
    device->BindFrameBuffer(nullptr);
    return complete;
}
