// PreviewView: the base of the model and particle previews. It renders a
// scene into a frame buffer of its own (16-bit float colour and depth) and
// shows the image in the GUI through the blit program. A left drag turns
// the shown object (0.5 degrees of yaw per pixel right, 0.125 degrees of
// pitch per pixel down), the wheel moves the camera 0.5 units per notch,
// without limits. The camera sits on the +x side at cameraPosition and looks
// back along -x.
//
// Resizing rebuilds the frame buffer 0.125 seconds after the first size
// change of a burst; until then the old image is stretched. A frame buffer
// the device refused (a side of 0 or above 16384) draws nothing until a
// rebuild succeeds. Main thread only.
#pragma once

#include "Core/Containers/RefCounted.h"
#include "Geom/Matrix.h"
#include "Geom/Vector.h"
#include "Gui/Widget.h"

#include <cstdint>

class RenderBuffer;
class RenderFrameBuffer;
class RenderProgram;
class RenderTexture;

class PreviewView : public Widget {
public:
    static constexpr float kRebuildDelay = 0.125f;    // [Units: seconds]
    static constexpr float kYawPerPixel = 0.5f;       // [Units: degrees]
    static constexpr float kPitchPerPixel = 0.125f;   // [Units: degrees]
    static constexpr float kDistancePerNotch = 0.5f;  // [Units: world units]
    static constexpr float kNear = 0.25f, kFar = 3000.0f;

    PreviewView();
    ~PreviewView() override;
    void Draw(CommandBuffer* cb) override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseWheel(float notches) override;
    void OnMouseMove(int32_t x, int32_t y) override;
    void SetSize(int32_t w, int32_t h) override;
    // A shown preview animates: it wants every frame.
    float NextUpdateDue() override;

    // Renders into the frame buffer, which is bound with its viewport.
    virtual void RenderScene(CommandBuffer* cb) = 0;

    // Counts a pending rebuild down and rebuilds when it is due.
    void TickRebuild(float seconds);
    void RebuildFramebuffer();
    // The camera × axis change × perspective matrix of the preview for an
    // image of that size (row vectors).
    Geom::Mat4 SceneMatrix(int32_t width, int32_t height) const;
    // The grey background, converted to linear, cleared with depth.
    static void ClearScene(CommandBuffer* cb);
    // Back to the GUI's drawing state after a scene pass.
    void RestoreGuiState(CommandBuffer* cb, const Geom::Mat4& guiProjection);
    // Whether the widget and every ancestor are visible.
    bool IsShown() const;

    RefPtr<RenderProgram> blitProgram;
    RefPtr<RenderFrameBuffer> frameBuffer;
    RefPtr<RenderBuffer> depthBuffer;
    RefPtr<RenderTexture> colorTexture;  // null while the device refuses the size
    float rebuildDelay;                  // [Units: seconds] 0 or less: none pending
    int32_t lastX, lastY;
    Geom::Vec3 cameraPosition;           // x: the camera distance
    float yaw, pitch;                    // [Units: degrees] the shown object's turn
};
