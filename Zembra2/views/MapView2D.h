// MapView2D: the orthographic map view ("Top (xy)", "Side (xz)", "Front
// (yz)"). It shows the map flat at a zoom of world units per pixel around a
// centre point, mirrors that camera into the map every frame, pans with the
// right button and zooms with the wheel. The map image is rendered into the
// frame buffer only on request (MapView2DScene.cpp); every GUI frame blits
// it and draws the status line and markers on top. Background pictures and
// notes placed in the map come from MapView2DBackground.cpp.
#pragma once

#include "Core/Containers/HashMap.h"
#include "Core/Text/String.h"
#include "Zembra2/views/MapView.h"

class EdPoly;
class EdBrush;

class MapView2D : public MapView {
public:
    // Zoom at construction and after a reset. [Units: world units per pixel]
    static constexpr float kDefaultZoom = 1.0f / 32.0f;
    // The zoom is kept within these bounds, so that hundreds of wheel steps
    // can drive it neither to 0 nor to infinity.
    static constexpr float kMinZoom = 1.0f / 4096.0f;
    static constexpr float kMaxZoom = 64.0f;
    // Half the side of the world square drawn as the frame. [Units: world]
    static constexpr float kWorldLimit = 10000.0f;

    struct Camera {
        Geom::Vec3 centre = {0, 0, 0};
        float zoom = kDefaultZoom;
        Geom::Box3 visibleBox;
    };

    enum DragMode : int32_t {
        DragNone = -1,
        DragPan = 0,
        DragMove = 1,
        DragResize = 2,
        DragShear = 3,
        DragRotate = 4,
        DragScale = 5,
        DragClipPoint = 6,
        DragBoxSelect = 7
    };
    // A poly edge within this many pixels of the mouse picks the poly.
    static constexpr float kPolyPickPixels = 4.0f;
    // Vertex picks: near a vertex within the small radius, and the large
    // radius decides between picking and inserting a vertex. [Units: pixels]
    static constexpr float kVertexPickPixels = 5.0f;
    static constexpr float kVertexInsertPixels = 10.0f;

    MapView2D(Engine::MaterialCache* materialCache, Engine::ModelCache* modelCache);
    ~MapView2D() override;

    // Widget.
    void Draw(CommandBuffer* cb) override;
    void OnUpdate(float seconds) override;
    float NextUpdateDue() override;
    void OnKey(int32_t key, bool down) override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseWheel(float notches) override;
    void OnMouseMove(int32_t x, int32_t y) override;

    // MapView.
    void RequestRender() override { renderRequested = true; }
    void UpdateView() override;
    void ResetView() override;
    void RenderIfDirty() override;
    void ClearCaches() override;
    void GetViewAxes(Geom::Vec3& left, Geom::Vec3& up) override;
    bool IsBoxVisible(const Geom::Box3& box) override;

    // Copies the map's record of this view type into the camera (the
    // application does it when a map becomes the current one).
    void RestoreCamera();
    MapViewAxes Axes() const { return GetMapViewAxes(viewType); }
    // View-local pixel to world, depth 0.
    Geom::Vec3 MouseToWorld(int32_t mx, int32_t my) const;
    // World to screen pixel, for overlays.
    void WorldToScreen(const Geom::Vec3& p, int32_t& sx, int32_t& sy) const;
    // The status line as drawn.
    String FormatStatusLine() const;

    // Scene rendering (MapView2DScene.cpp).
    void RenderScene();
    void DrawGrid(CommandBuffer* cb);
    void DrawWorldFrame(CommandBuffer* cb);
    void DrawBrush(CommandBuffer* cb, int32_t brushIndex);
    // Copies of the brush's polys at each keyframe of its mover (only the
    // map's shown keyframe when one is chosen).
    void DrawKeyframeGhosts(CommandBuffer* cb, const EdBrush& brush, const Geom::Vec3& pivot);
    void DrawPoly(CommandBuffer* cb, EdPoly& poly, uint32_t color, bool selected);
    void DrawPatchGrid(CommandBuffer* cb, const EdPoly& poly, uint32_t color, bool control);
    void DrawPolyHandles(CommandBuffer* cb, const EdPoly& poly, uint32_t color, uint32_t selectedColor);
    void DrawClippedPoly(CommandBuffer* cb, const EdPoly& poly, uint32_t color);
    // The models of the map's actors, culled by the visible box.
    void DrawActorModels(CommandBuffer* cb);
    void DrawPointSquare(CommandBuffer* cb, const Geom::Vec3& point, uint32_t color, float halfSize);
    void DrawBoxRect(CommandBuffer* cb, const Geom::Box3& box, uint32_t color, bool outline);
    // A line strip through the points (closed: back to the first), depth 0.
    void DrawStrip(CommandBuffer* cb, const Geom::Vec3* points, int32_t count, uint32_t color, bool closed);
    // The point with its depth component set to 0.
    Geom::Vec3 Flatten(const Geom::Vec3& p) const;

    // Background images and notes (MapView2DBackground.cpp).
    void DrawBackgroundImages(CommandBuffer* cb);
    void DrawBackgroundTexts(CommandBuffer* cb);
    RenderTexture* FindOrLoadBackgroundImage(const String& file, uint32_t chromaKey);

    Geom::Mat4 viewMatrix;
    Camera camera;
    int32_t lastMouseX, lastMouseY;
    int32_t dragMode;
    int32_t visiblePolyCount;
    bool viewChanged;
    bool fillPass;
    bool creatingFace;
    Geom::Vec3 createCursor;
    HashMap<String, RefPtr<RenderTexture>> backgroundImages;

    // Editing tools (MapView2DEdit.cpp): selecting, moving, resizing,
    // shearing, rotating and scaling the selection, drawing faces, clip
    // points and box selection.
    // Handles the tool keys; false when the key is not one of them.
    bool HandleToolKey(int32_t key);
    void OnLeftButton(bool down);
    void OnRightPress();
    // Starts panning with the right button (cancelling a running tool).
    void StartPan();
    void OnToolMouseMove(int32_t x, int32_t y);
    // Ends a move: commits it as "Move selection" when it moved, else
    // restores the snapshot.
    void EndGrab();
    void BeginSelectionDrag();
    void BeginVertexDrag();
    // The point with its horizontal and vertical components on the grid,
    // and its depth component too when asked.
    Geom::Vec3 SnapToGrid(const Geom::Vec3& point, bool withDepth) const;
    // Whether an edge of the poly passes within 4 pixels of the point, in the
    // view plane.
    bool IsPolyNearPoint(const Geom::Vec3& point, const EdPoly& poly) const;
    bool IsEdgeNearPoint(const Geom::Vec3& point, Geom::Vec3 a, Geom::Vec3 b) const;
    void SelectPolysAt(const Geom::Vec3& point);
    void FinishCreateDrag();
    // The second status line while rotating or scaling, else empty.
    String FormatToolLine() const;
    // The mouse in world units: depth 0, or the map's cursor point depth.
    Geom::Vec3 MousePoint(bool cursorDepth) const;
    Geom::Vec3 ActorPlacementPoint() const;
    bool AnyPolyNear(const Geom::Vec3& point) const;

    Geom::Vec3 dragAnchor = {0, 0, 0};
    Geom::Box3 dragBounds;
    Geom::Vec3 grabPoint = {0, 0, 0};
    Geom::Vec3 shearDirection = {0, 0, 0};
    Geom::Vec3 shearOffset = {0, 0, 0};
    bool moved = false;
    // The last left press in edit-faces mode met no actor and no polygon:
    // released without a drag, it clears the selection.
    bool pressedOnNothing = false;
    Geom::Vec3 rotatePivot = {0, 0, 0};
    Geom::Vec3 rotatePoint = {0, 0, 0};
    float rotateStartAngle = 0.0f; // [Units: degrees]
    float rotateAngle = 0.0f;      // [Units: degrees]
    Geom::Vec3 scalePivot = {0, 0, 0};
    Geom::Vec3 scalePoint = {0, 0, 0};
    float scaleFactor = 1.0f;
    float scaleStartDistance = 0.0f;
    int32_t scaleAxisMask = 7;
    bool scaleInset = false;
};

// Colours of the scene as RGBA bytes packed 0xAABBGGRR.
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return r | (g << 8) | (b << 16) | (a << 24);
}
// The colour of a CSG type (0 none, 1 active, 2 add, 3 add semisolid, 4 add
// nonsolid, 5 subtract); out of range gives the colour of none.
uint32_t CsgColor(int32_t csgType);
