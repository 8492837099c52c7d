// PolyUvView: the UV page of the polygon surface panel. Shows one polygon's
// texture coordinates over its material's texture (repeating) and lets the
// user drag the coordinates, scale them about the selected point, pan with
// the right button and zoom with the wheel. The view edits its own copy of
// the polygon and never touches the map: the release of a coordinate drag
// hands the edited copy to OnEdited, and the panel turns it into map
// operations.
//
// The points are a patch's tessellated points, else the vertices; a patch's
// per-vertex edits reach its control points as well. Screen mapping: one
// texture unit spans zoom × aspect pixels along u and zoom pixels along v
// (aspect = texture width / height, 1 without a texture), y grows downwards
// and (panU, panV) sits at the widget's centre. Colours are 0xAABBGGRR.
// Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Geom/Matrix.h"
#include "Gui/Widget.h"
#include "editor/edpoly/EdPoly.h"

#include <cstdint>

class RenderProgram;
class RenderTexture;

class PolyUvView : public Widget {
public:
    static constexpr float kInitialZoom = 100.0f;  // [Units: pixels per texture unit along v]
    static constexpr float kWheelFactor = 1.2f;
    static constexpr float kPickRadius = 8.0f;     // [Units: pixels]
    static constexpr float kNoScale = 1e-37f;
    static constexpr uint32_t kTextureColor = 0xffbfbfbfu;
    static constexpr uint32_t kOutlineColor = 0xffaaffaau;
    static constexpr uint32_t kMarkerColor = 0xffffffffu;
    static constexpr uint32_t kSelectedMarkerColor = 0xff000000u;
    enum DragMode : int32_t { kDragNone = 0, kDragCoordinates = 1, kDragPan = 2 };

    explicit PolyUvView(RenderProgram* textureProgram);
    ~PolyUvView() override;

    void Draw(CommandBuffer* cb) override;
    void OnKey(int32_t key, bool down) override;
    void OnMouseButton(int32_t button, bool down) override;
    void OnMouseWheel(float notches) override;
    void OnMouseMove(int32_t x, int32_t y) override;
    void SetSize(int32_t w, int32_t h) override;

    // Shows a copy of the polygon (nothing for null) over the texture (may be
    // null). Without keepView the view centres on it and selects point 0.
    void SetPoly(const EdPoly* source, RenderTexture* newTexture, bool keepView);
    // Pans to the centre of the bounds of the control points' coordinates.
    void CentreOnPoly();
    void UpdateTransform();
    // Window pixels of a texture coordinate.
    Geom::Vec2 UvToScreen(const Geom::Vec2& uv) const;
    // Texture coordinate of a widget-local pixel.
    Geom::Vec2 UvFromLocal(float x, float y) const;
    // A left press (or G with grabAll): selects a point or starts a
    // coordinate drag.
    void BeginDrag(bool grabAll);
    // Ends a coordinate drag without reporting it, restoring the polygon;
    // false when no coordinate drag is held.
    bool CancelDrag();
    // target[i].uv = (source[i].uv - pivot) * factors + pivot.
    static void ScaleUvs(EdPolyVertex* target, const EdPolyVertex* source, int32_t count, const Geom::Vec2& pivot,
                         const Geom::Vec2& factors);
    // A 5 x 5 square whose top-left corner is the rounded screen point - 2.
    void DrawVertexMarker(CommandBuffer* cb, uint32_t color, const Geom::Vec2& uv);

    // The points the view shows and edits.
    int32_t PointCount() const;
    const EdPolyVertex& Point(int32_t index) const;

    Delegate<void(const EdPoly&)> OnEdited;
    Delegate<void()> OnClose;
    RefPtr<RenderProgram> program;
    int32_t selectedVertex;
    Geom::Mat3 screenFromUv;
    Geom::Mat3 uvFromScreen;
    float panU, panV;
    float zoom;
    int32_t dragStartX, dragStartY;
    int32_t dragVertex;
    float panAtDragStart[2];
    int32_t dragMode;
    EdPoly startPoly;
    EdPoly* poly;  // &ownPoly or null
    EdPoly ownPoly;
    RenderTexture* texture;  // not owned

private:
    int32_t FindNearestPoint(int32_t x, int32_t y, float* distance) const;
    void ScaleAboutSelected(const Geom::Vec2& delta);
    void MoveAll(const Geom::Vec2& delta);
    void DrawOutline(CommandBuffer* cb);
};
