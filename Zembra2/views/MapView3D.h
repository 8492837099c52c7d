// MapView3D: the perspective map view ("Perspective (3D)"). A fly-through
// camera (position, yaw and pitch in degrees) moves with W, A, S, D,
// PageUp and PageDown while mouse look holds the capture, turns with the
// relative mouse motion, and steps forward with the wheel at any time. The
// camera is mirrored into the map's 3D camera record. The scene (the map's
// polys with their materials and lightmaps or flat with a headlight, the
// models, translucency back to front, the selection and the debug
// overlays) is rendered into the frame buffer only on request
// (MapView3DScene.cpp, MapView3DOverlays.cpp); every GUI frame blits it and
// draws the status line on top.
//
// The frame buffer has twice the widget's width and height. Screen and
// world conversions use the frustum of the last render.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/BitArray.h"
#include "Core/Text/String.h"
#include "Geom/Frustum.h"
#include "Zembra2/views/MapView.h"

class EdBrush;
class EdPoly;
namespace Engine {
struct Material;
}

class MapView3D : public MapView {
public:
    // Bits of moveKeys.
    static constexpr int32_t kMoveLeft = 0x1, kMoveRight = 0x2, kMoveForward = 0x4, kMoveBack = 0x8, kMoveUp = 0x10,
                             kMoveDown = 0x20, kMoveShift = 0x40, kMoveControl = 0x80;
    // Engine key codes the view reacts to.
    static constexpr int32_t kKeyShift = 1, kKeyControl = 2, kKeyEnter = 13, kKeyEscape = 27, kKeyA = 65, kKeyB = 66,
                             kKeyD = 68, kKeyP = 80, kKeyS = 83, kKeyW = 87, kKeyPageUp = 100, kKeyPageDown = 101;
    // Projection: the vertical half-angle has the tangent 0.75.
    static constexpr float kNearPlane = 0.25f;
    static constexpr float kFarPlane = 3000.0f;
    static constexpr float kPitchLimit = 89.9f;
    // Degrees of turn per pixel of relative mouse motion.
    static constexpr float kLookDegreesPerPixel = 0.25f;
    // World units per second of plain movement.
    static constexpr float kMoveSpeed = 4.0f;

    MapView3D(Engine::MaterialCache* materialCache, Engine::ModelCache* modelCache);
    ~MapView3D() override;

    // Widget.
    void OnCreate(RenderDevice* device) override;
    void Draw(CommandBuffer* cb) override;
    void OnUpdate(float seconds) override;
    // While the mouse is captured the camera flies with the held keys.
    float NextUpdateDue() override;
    void OnKey(int32_t key, bool down) override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseWheel(float notches) override;
    void OnMouseDelta(float dx, float dy) override;

    // MapView.
    void RequestRender() override { renderRequested = true; }
    void UpdateView() override {}
    void ResetView() override;
    void RenderIfDirty() override;
    void ClearCaches() override {}
    void GetViewAxes(Geom::Vec3& left, Geom::Vec3& up) override;
    bool IsBoxVisible(const Geom::Box3& box) override;

    // The application's camera operations.
    bool LoadUnlitProgram(RenderDevice* device);
    void SetCamera(const Geom::Vec3& position, const Geom::Vec3& angles);
    void LookAt(const Geom::Vec3& point);
    Geom::Vec3 GetCameraPosition() const { return cameraPosition; }
    Geom::Vec3 GetCameraAngles() const { return {yaw, pitch, 0.0f}; }

    // Mouse look: the start hides the system cursor, captures the mouse in
    // relative mode and takes the focus; the end gives all three back and
    // clears the held keys.
    void BeginMouseLook();
    void EndMouseLook();

    // Yaw wrapped by fmod, pitch clamped, then the projection, the view,
    // the view-projection and the frustum of the widget's current size; the
    // forward direction goes to the map's camera record.
    void UpdateCamera();
    // Rows: forward, left, up of the current yaw and pitch.
    Geom::Mat3 CameraRotation() const;
    // Unit direction from the camera through the view-local pixel.
    Geom::Vec3 ScreenToRay(float x, float y) const;
    // View-local pixel of a world point, through the near plane; no
    // clipping.
    Geom::Vec2 WorldToScreen(const Geom::Vec3& p) const;
    // The zone holding the camera; -1 while the map is busy or when no
    // compiled leaf holds it.
    int32_t CameraZone() const;
    String FormatStatusLine() const;

    // Scene rendering (MapView3DScene.cpp).
    void RenderScene();
    void DrawPoly(CommandBuffer* cb, EdPoly& poly, uint32_t color, const Geom::Mat3* shadeRotation, bool useColor,
                  bool outline);
    void DrawPatchPoly(CommandBuffer* cb, const EdPoly& poly, uint32_t color, bool outline, int32_t lightmapSet);
    // The material (or the lit program) of a poly drawn with its material
    // and lightmap; false, binding nothing, when it is drawn flat.
    bool BindPolyMaterial(CommandBuffer* cb, const EdPoly& poly, Engine::Material* material, bool& lightmapSet);
    // The material of a map material index: its entry of the per-render
    // table, the missing material for -1 and for an index outside the table.
    Engine::Material* MaterialOf(int32_t materialIndex) const;

    // Debug overlays (MapView3DOverlays.cpp).
    void DrawMoverKeyframes(CommandBuffer* cb, const EdBrush& brush);
    void DrawConvexPolygon(CommandBuffer* cb, const Geom::Vec3* points, int32_t count, bool reverse,
                           uint32_t fillColor, uint32_t outlineColor);
    void DrawNavMesh(CommandBuffer* cb);
    void DrawPortals(CommandBuffer* cb);

    Geom::Mat4 view;
    Geom::Mat4 viewProjection;
    Geom::Mat4 projection;
    Geom::Vec3 cameraPosition;
    Geom::Frustum frustum;
    // The same frustum with the camera at the origin: screen and world
    // conversions work camera-relative, so that the near plane's 0.25 units
    // keep their sub-pixel precision wherever the camera is.
    Geom::Frustum localFrustum;
    float yaw;
    float pitch;
    int32_t moveKeys;
    Engine::Material* boundMaterial; // not owned
    bool anglesChanged;
    bool hoverValid;
    bool hoverOnVertex;
    Geom::Vec3 hoverPoint, hoverNormal;
    RefPtr<RenderTexture> defaultTexture;
    RefPtr<RenderProgram> litProgram;
    Array<Engine::Material*> materials;  // not owned
    Engine::Material* missingMaterial;   // not owned
    float gizmoSize;
    int32_t hoveredAxis;
    int32_t paintState;
    bool faceDrag;
    RefPtr<RenderProgram> unlitProgram;
    int32_t boxSelectState;
    int32_t boxSelectStartX, boxSelectStartY;

    // Picking and editing gestures (MapView3DEdit.cpp).
    // Maximum pick distances: left-button picks and painting, right-button
    // picks. [Units: world]
    static constexpr float kPickDistance = 3000.0f;
    static constexpr float kContextPickDistance = 60000.0f;
    // Snap radius of face drawing and vertex selection. [Units: world]
    static constexpr float kSnapRadius = 0.125f;
    // The far points of a rectangle selection lie this many near-plane
    // distances out.
    static constexpr float kRectangleDepth = 4096.0f;
    // Side of the square around a projected vertex that picks it. [Units: pixels]
    static constexpr int32_t kVertexPickBox = 7;
    // The shortest side of a face drawn as a rectangle. [Units: world]
    static constexpr float kMinRectangleSide = 1.0f / 2304.0f;
    void OnMouseMove(int32_t x, int32_t y) override;
    void OnLeftPress();
    void OnLeftRelease();
    // Cancels a running gesture (drag, paint stroke, face rectangle, box
    // selection); false when none runs.
    bool CancelGesture();
    // The Control or Alt right click: actor menu or decal at the pick.
    void ContextPick(uint32_t modifiers);
    // The pick ray of a view-local pixel: from the camera through it.
    Geom::Ray3 PickRay(int32_t x, int32_t y) const;
    bool IsVertexPaintActive() const;
    // Sets hoveredAxis from the gizmo arrow under the ray.
    void UpdateGizmoHover(const Geom::Ray3& ray);
    void DragStep(const Geom::Ray3& ray);
    // The rectangle face from start to end on the surfaces with the two
    // normals: [start, corner, end, corner], empty when it cannot be made.
    static Array<Geom::Vec3> BuildDragRectangle(const Geom::Vec3& start, const Geom::Vec3& startNormal,
                                                const Geom::Vec3& end, const Geom::Vec3& endNormal);
    // Finishes an open rectangle selection at the view-local point.
    void FinishRectangleSelection(int32_t x, int32_t y);
    // The vertex of the selected polys whose 7 x 7 pixel square holds the
    // point, nearest to the camera first; false when none.
    bool FindVertexAt(int32_t x, int32_t y, Geom::Vec3& vertex) const;
    // The markers over the blitted scene: face points, vertices of the
    // selected polys, the hover point and the open selection rectangle.
    void DrawEditMarkers(CommandBuffer* cb);
    // A vertex marker's colour (0xAABBGGRR); brushPoint while the paint
    // brush is over a surface.
    uint32_t VertexMarkerColor(const EdPolyVertex& vertex, bool brushPoint) const;
    int32_t dragAxes = 0;
    int32_t gizmoDragMode = 0; // 0 move, 1 resize to the maximum side, 2 to the minimum side
    Geom::Vec3 dragStart = {0, 0, 0};
    Geom::Vec3 dragAxis = {0, 0, 0};
    Geom::Vec3 dragCentre = {0, 0, 0};
    Geom::Vec3 appliedDelta = {0, 0, 0};
    Geom::Box3 dragBounds;
    bool moved = false;
    Geom::Vec3 faceStart = {0, 0, 0};
    Geom::Vec3 faceStartNormal = {0, 0, 0};

    // Per render: translucent materials, whether the bound material's
    // lightmap is in place, and how often a material was bound.
    BitArray translucentMaterials;
    bool lightmapBound;
    // The lit program is bound (boundMaterial is null then too).
    bool litProgramBound;
    int32_t materialBinds;
};

// A colour word 0xAARRGGBB as bytes R, G, B, A.
uint32_t ArgbToRgba(uint32_t argb);
// The 32-bit integer hash of zone and navigation tints.
uint32_t MapView3DHash(uint32_t h);
// The fill colour (A-R-G-B) of a navigation triangle of a polygon with
// that index and sign word.
uint32_t NavTriangleColor(int32_t polygon, int32_t signWord);
// The outline colour (A-R-G-B) of a navigation triangle.
uint32_t NavOutlineColor(int32_t polygon);
// The outline colour (R, G, B bytes, alpha 0xff) of a navigation polygon.
uint32_t NavPolygonColor(int32_t polygon);
// Headlight factor x of a flat poly: (|n . forward| x 0.25 + 0.75) x 255,
// rounded, clamped to 0-255; a channel becomes ((x + 1) x c) >> 8.
int32_t HeadlightFactor(const Geom::Vec3& normal, const Geom::Vec3& forward);
uint32_t ApplyHeadlight(uint32_t color, int32_t factor);
