// MapView3D scene: the map drawn into the view's frame buffer on request,
// through the perspective camera of the last UpdateCamera.
#include "editor/views/MapView3D.h"

#include "Gui/GuiContext.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderResources.h"
#include "editor/map/EdMap.h"

#include <cmath>

namespace {

// The clear colour as sRGB bytes R, G, B, A.
constexpr uint32_t kClearSrgb = 0x40u | (0x60u << 8) | (0x90u << 16) | (0xffu << 24);

} // namespace

void MapView3D::RenderIfDirty()
{
    if (renderRequested)
        RenderScene();
}

void MapView3D::RenderScene()
{
    int32_t w = rect.width, h = rect.height;
    // Without a map, while a background job holds it, before the frame
    // buffer exists or without an area the request stays pending.
    if (!map || map->IsBusy() || !frameBuffer || !commandBuffer || w <= 0 || h <= 0)
        return;
    CommandBuffer* cb = commandBuffer;
    cb->BeginFrame(false);
    UpdateCamera();
    int32_t s = doubleResolution ? 2 : 1;
    cb->SetRenderTarget(frameBuffer.Get());
    cb->PushViewport(Image::Rect{0, 0, w * s, h * s});
    // Stored linear, so that the blit shows the colour as written.
    cb->SetClearColor(SrgbToLinearColor(kClearSrgb));
    cb->Clear(kClearColor | kClearDepth);
    cb->SetDepthTest(1);

    GuiContext* gui = GetGuiContext();
    Geom::Mat4 saved = gui ? gui->projection : Geom::Mat4::Identity;
    if (gui)
        gui->SetProjection(viewProjection);
    BindPrograms(cb);

    if (gui)
        gui->SetProjection(saved);
    cb->PopViewport();
    cb->SetRenderTarget(nullptr);
    cb->EndFrame(true);
    renderRequested = false;
}
