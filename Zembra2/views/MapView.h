// MapView: the base of the editor's four map viewports (one perspective, three
// orthographic). A view is a GUI widget that owns an off-screen frame buffer:
// the derived view renders the map into it only after RequestRender, through
// its own command buffer (`commandBuffer`, 60-byte scene vertices), and
// Widget::Draw merely copies the finished image into the GUI. The base also
// holds what all views share: the map, the four programs, actor picking and
// placement, closing a freshly clicked polygon, the selection box, line, cone
// and arrow primitives and the drawing of actors (MapViewActors.cpp).
//
// Main thread only. Colours are 0xAABBGGRR words (red in the low byte).
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Reflect/Object.h"
#include "Core/Text/Name.h"
#include "Geom/Box.h"
#include "Geom/Matrix.h"
#include "Geom/Ray.h"
#include "Gui/Widget.h"
#include "editor/edpoly/EdPolyVertex.h"
#include "Zembra2/views/MapViewType.h"
#include "engine/classes/EngineClasses.h"

#include <cstdint>

class CommandBuffer;
class EdMap;
class GuiContext;
class Menu;
class RenderBuffer;
class RenderDevice;
class RenderFrameBuffer;
class RenderProgram;
class RenderTexture;
namespace Geom {
struct Frustum;
}
namespace Engine {
class MaterialCache;
class ModelCache;
}

class MapView : public Widget {
public:
    // The distance of every pick that hit nothing.
    static constexpr float kNoHit = 1e37f;
    // A resize rebuilds the frame buffer this long after the first of a
    // stream of resizes. [Units: s]
    static constexpr float kRebuildDelay = 0.125f;
    // A scheduled rebuild runs at the next update.
    static constexpr float kScheduledRebuild = 0.000001f;
    // Bits of the actor flag word's high half (the object's kind word).
    static constexpr uint16_t kKindLive = 0x1, kKindPhysics = 0x2, kKindBrush = 0x4, kKindMover = 0x8,
                              kKindDynamicLight = 0x10;

    MapView(Engine::MaterialCache* materialCache, Engine::ModelCache* modelCache);
    ~MapView() override;

    // Widget.
    void Draw(CommandBuffer* cb) override;
    void OnUpdate(float seconds) override;
    float NextUpdateDue() override;
    void SetSize(int32_t w, int32_t h) override;

    // The views' own operations.
    virtual void RequestRender() = 0;
    virtual void UpdateView() = 0;
    virtual void ResetView() {}
    virtual void RenderIfDirty() {}
    virtual void ClearCaches() {}
    // World directions that point left and up on the screen.
    virtual void GetViewAxes(Geom::Vec3& left, Geom::Vec3& up) = 0;
    virtual bool IsBoxVisible(const Geom::Box3& box) = 0;
    virtual float RayHitActorModel(const Geom::Ray3& ray, Core::Object* actor);

    void SetCommandBuffer(CommandBuffer* cb) { commandBuffer = cb; }
    void SetMap(EdMap* newMap);
    // Loads the four programs from the editor's shader files on the device;
    // a program that fails to build stays null and the GUI's stands in.
    void LoadPrograms(RenderDevice* device);
    void ScheduleFramebufferRebuild() { rebuildCountdown = kScheduledRebuild; }
    void RebuildFramebuffer();

    // Programs: each binds on cb (null: the GUI's command buffer).
    void BindPrograms(CommandBuffer* cb);
    void UseColorProgram(CommandBuffer* cb);
    void UseTexProgram(CommandBuffer* cb);
    void UseGuiTexturedProgram(GuiContext* gui, CommandBuffer* cb);

    // Picking and editing.
    float PickActor(const Geom::Ray3& ray, Core::Object*& actor);
    float RayTestActor(const Geom::Ray3& ray, const Geom::Vec3& left, const Geom::Vec3& up, Core::Object* actor);
    Core::Object* AddActorAtContextPoint(Name className, bool keepOnSurface, const Geom::Vec3& offset);
    void FinishPoly(bool shallow);
    Geom::Box3 GetSelectionBox() const;
    void CollectSelectedVertices(Array<EdPolyVertex>& out) const;

    // Scene primitives in the 60-byte vertex format: position and colour,
    // every other field zero.
    void DrawLine(CommandBuffer* cb, const Geom::Vec3& from, const Geom::Vec3& to, uint32_t color);
    void DrawCone(CommandBuffer* cb, const Geom::Vec3& base, const Geom::Vec3& axis, float radius, uint32_t color);
    void DrawArrow(CommandBuffer* cb, const Geom::Vec3& from, const Geom::Vec3& to, uint32_t color,
                   bool noDepthTest);
    void DrawAxisArrows(CommandBuffer* cb, const Geom::Vec3& origin, float length, uint32_t axisMask,
                        uint32_t highlightMask);

    // Actor drawing (MapViewActors.cpp).
    void DrawWaypointPaths(CommandBuffer* cb);
    void DrawActorShapes(CommandBuffer* cb, Core::Object* actor);
    void DrawLightFrustum(CommandBuffer* cb, const Engine::DynamicLight& light);
    void DrawActorIcon(CommandBuffer* cb, float iconSize, const Geom::Vec3& position, Name icon, float boxWidth,
                       float boxHeight, bool selected);

    // Actor models (MapViewModels.cpp). DrawActorModel draws one model
    // through its materials, placed as the actor is: position (raised by
    // the definition's vertical offset times the actor's scale; the
    // caller's vector changes), rotation, uniform scale. viewMatrices are
    // the four billboard rotations of the view (Engine::BuildBillboardMatrices);
    // a null materialOverride takes the actor's own. False when nothing was
    // drawn: no cache, definition or model file, or a box outside the frustum.
    bool DrawActorModel(const Geom::Frustum& frustum, CommandBuffer* cb, const Geom::Mat4 viewMatrices[4],
                        const String& modelName, Geom::Vec3& position, const Geom::Mat3& rotation, float scale,
                        Engine::Actor* actor, const String* materialOverride);
    // The shown actors of the map that name a model (live, not hidden in the
    // editor), in container order; each model is started loading.
    void CollectModelActors(Array<Engine::Actor*>& out);
    // DrawActorModel for the actor as the map places it, with its angles as
    // yaw, pitch and roll.
    bool DrawPlacedActorModel(const Geom::Frustum& frustum, CommandBuffer* cb, const Geom::Mat4 viewMatrices[4],
                              Engine::Actor* actor);
    // Whether the actor's model file is marked translucent (drawn after
    // the translucent polys in the perspective view).
    bool IsTranslucentModel(const Engine::Actor* actor) const;

    // The actor class menu (MapViewContextMenu.cpp), opened at the
    // view-local point. A chosen class goes to onClassChosen when it is
    // bound, else a new actor of it is placed at contextPoint. With brush
    // classes the menu lists them too; without, it offers to move selected
    // brushes' pivots and movers' keyframes to contextPoint. Returns the
    // menu (held by the GUI's root), null without a GUI.
    static constexpr int32_t kMenuRowsPerColumn = 23;
    static constexpr int32_t kMenuEdgeInset = 3;
    static constexpr uint32_t kPivotItemColor = 0xffa0a020u;
    static constexpr uint32_t kKeyframeItemColor = 0xff808008u;
    Menu* ShowContextMenu(bool includeBrushClasses, int32_t x, int32_t y, const Delegate<void(Name)>& onClassChosen);
    Menu* ShowActorMenu(int32_t x, int32_t y, const Delegate<void(Name)>& onClassChosen);
    // The world axes a context point applies: the two a 2D view shows (bit
    // 0 x, 1 y, 2 z), all three in the perspective view.
    uint32_t ContextAxisMask() const;
    void AddClassItem(Menu* menu, const char* label, const char* icon, Name className,
                      const Delegate<void(Name)>& onClassChosen);
    // Empties the items of the menus this view opened (their actions point
    // at the view).
    void ReleaseContextMenus();
    // The menus (and submenus) of the last opening.
    Array<RefPtr<Menu>> contextMenus;

    // The GUI's command buffer and its device; null without a context.
    CommandBuffer* GuiCommandBuffer() const;
    RenderDevice* GuiDevice() const;

    RefPtr<EdMap> map;
    Delegate<void(bool full)> OnRedrawViews;
    Delegate<void(Core::Object* actor)> OnActorsChanged;
    int32_t viewType;
    RefPtr<RenderProgram> blendProgram;
    RefPtr<RenderProgram> colorProgram;
    RefPtr<RenderProgram> texProgram;
    RefPtr<RenderProgram> texAlphaTestProgram;
    Engine::MaterialCache* materialCache; // not owned
    Engine::ModelCache* modelCache;       // not owned
    CommandBuffer* commandBuffer;     // not owned
    Name defaultIconName;
    Geom::Vec3 contextPoint;
    Geom::Vec3 contextNormal;
    RefPtr<RenderFrameBuffer> frameBuffer;
    RefPtr<RenderBuffer> depthBuffer;
    RefPtr<RenderTexture> colorTexture;
    float rebuildCountdown; // [Units: s] 0 or less: no rebuild pending
    bool doubleResolution;
    bool renderRequested;
};

// The actor's editor record, null for an object that is no actor.
Engine::Actor::EditorVars* EditorVarsOf(Core::Object* actor);
// The actor's kind bits (MapView::kKind...), 0 for an object that is no actor.
uint16_t ActorKindOf(Core::Object* object);

// What a model drawn in a map view hands its lightmap binder: the map the
// actor stands in and the lightmap page of its baked light (-1: none).
struct ModelLightmapArgument {
    EdMap* map;
    int32_t atlas;
};

// Readies the editor's model cache before it loads definitions: its models
// keep their lightmap charts (the bake reads them), and a statically lit
// model is drawn with the lightmap pages of the map it stands in on its
// material's lightmap units (the device's fallback lightmap without a page).
void BindEditorModelLightmaps(Engine::ModelCache& models);

// The placement of an actor's model: rotation scaled by scale, then moved
// to position (row vectors, as Geom::Mat4 transforms points).
Geom::Mat4 ModelPlacement(const Geom::Mat3& rotation, float scale, const Geom::Vec3& position);

// Builds the program from two editor shader files read through the virtual
// file system, adapted to the context's shading language; false (logged)
// when a file cannot be read or the program does not build.
bool BuildProgramFromFiles(RenderProgram* program, RenderDevice* device, const char* vertexPath,
                           const char* fragmentPath);

// An sRGB colour (bytes R, G, B, A) as the bytes of its linear value, alpha
// unchanged: a clear colour the blit's conversion shows as written.
uint32_t SrgbToLinearColor(uint32_t srgb);

// Writes one scene vertex (position and colour, the rest zero) at out.
void WriteSceneVertex(uint8_t* out, const Geom::Vec3& position, uint32_t color);

// A program from two of the editor's shader files, adapted to the context;
// null (with a warning) when either file is missing or the build fails.
RefPtr<RenderProgram> LoadProgram(RenderDevice* device, const char* vertexPath, const char* fragmentPath);

// The coordinate on the nearest line of a grid of the given size; a damaged
// grid size (zero, negative, NaN, infinite) leaves it unchanged.
float SnapCoordinate(float c, float grid);
