// EdMap: the editor's document for one open map or prefab. It owns the
// brushes of editable polygons, the material table, the polygon selection,
// the two actor containers "*map" and "*meta", the baked lightmap atlases,
// the map compiler's slots, the records of a drag not yet committed, the
// per-map settings and the undo history through which every change is made.
//
// Every change is an undo action (EdUndoAction) added inside a labelled
// group; when the outermost group closes the brushes are validated (empty
// polygons purged, links, groups and brush actors repaired), so the purge
// undoes together with the edit that caused it.
//
// Brushes and polygons are named by index, actors by reference. Actors are
// reached through the reflection registry by class and property name.
//
// Threads: the map belongs to the main thread. While `busy` is set a
// background task reads it and the views draw the frozen selection bounds;
// `busy` is changed only by atomic exchange.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/Containers/OwnPtr.h"
#include "Core/Containers/RefCounted.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/Object.h"
#include "Core/Reflect/Package.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "Core/Undo/UndoHistory.h"
#include "Geom/Box.h"
#include "Image/Bitmap.h"
#include "editor/ProgressCallback.h"
#include "editor/edpoly/EdPoly.h"
#include "editor/map/EdBrush.h"
#include "editor/map/EdMapSettings.h"
#include "editor/map/EdMapWorld.h"

#include <atomic>
#include <cstdint>

namespace Geom {
struct Frustum;
template<class T>
class AabbTree;
class PointGrid;
}
namespace Engine {
class MapFile;
struct Material;
class MaterialCache;
class ModelCache;
struct MaterialLinkContext;
}
class CsgPolyFinder;
class LightmapBuilder;
class Job;
class JobSystem;
class RenderDevice;
class RenderTexture;
class CommandBuffer;
namespace Engine {
class Brush;
}

// A polygon named by brush index and poly index.
using PolyKey = KeyPair<int32_t, int32_t>;

struct EdMaterialEntry {
    String name;
    int32_t value = 0;
    Engine::Material* material = nullptr;
    Array<int32_t> extra;
};

// The placement of an actor before a drag.
struct EdPendingActor {
    Geom::Vec3 origin;
    Geom::Vec3 angles;
    ObjectPtr<Core::Object> actor;
};

// The rubber band of the 3D view: up to 16 planes (a point is outside a
// plane when n.p + d > 0), a box, and a sphere when radiusSquared > 0.
struct EdSelectionVolume {
    static constexpr int32_t kMaxPlanes = 16;
    Geom::Plane3 planes[kMaxPlanes];
    int32_t planeCount = 0;
    Geom::Box3 box;
    float radiusSquared = 0;
    Geom::Vec3 centre = { 0, 0, 0 };
};

// A map's "*map" and "*meta" containers saved into memory, read back once
// the engine's script classes are new.
struct EdScriptReloadSnapshot {
    RefPtr<MemoryStream> mapStream;
    RefPtr<MemoryStream> metaStream;
};

// The yaw, pitch and roll of an actor while its angles hold a quaternion.
struct EdSavedAngles {
    ObjectPtr<Core::Object> actor;
    Geom::Vec3 angles;
};

class EdMap : public RefCounted, public UndoHistory {
public:
    static constexpr int32_t kUndoLimit = 100;
    static constexpr int32_t kMaxLightmapBases = 4;
    // The half size of the world box that seeds the CSG world.
    static constexpr float kWorldBoxHalfSize = 9984.0f;
    static constexpr uint64_t kWorldBoxFlags = 0x10000832;
    // Bit 31 of an object's flag word: the actor is selected.
    static constexpr uint32_t kSelectedBit = 0x80000000u;

    EdMap(Engine::MaterialCache* materialCache, Engine::ModelCache* modelCache);
    ~EdMap() override;

    // ---- document (EdMap.cpp)
    int32_t FindOrAddMaterial(const String& name);
    // Records adding the polygon to the brush; false for a brush index out
    // of range. ownGroup wraps it in an undo group "Add poly".
    bool AddPoly(int32_t brush, const EdPoly& poly, bool ownGroup);
    int64_t CountVertices() const;
    // The undo history's group operations: BeginGroup raises editBegins;
    // EndGroup validates the brushes when the outermost group closes.
    bool BeginGroup(const String& name) override;
    bool EndGroup() override;
    bool BeginUndoGroup(const String& label) { return BeginGroup(label); }
    bool EndUndoGroup() { return EndGroup(); }
    void SetBusy();
    bool IsBusy() const;
    int32_t ClearBusy();
    void ClearLightmapAtlases();

    // ---- the CSG world box (EdMapWorldBox.cpp)
    void ResetCsgWorld();
    void AddInwardBox(int32_t brushIndex);
    void AddBoxPolys(EdBrush& brush, const Geom::Vec3& halfExtents, const Geom::Vec3& centre,
                     const String& materialName, uint64_t polyFlags);

    // ---- actors (EdMapActors.cpp)
    Core::Object* AddActor(Name className, const Geom::Vec3& origin, bool deselectOthers);
    void PlaceCoronas();
    Core::Object* FindMapInfo() const;
    void InitMapInfo();
    void RelinkBrushActors();
    void HideSelection(bool unselected);
    void CountHidden(int32_t& hiddenActors, int32_t& hiddenPolys);
    bool IsPolyVisible(const EdPoly& poly) const;
    void Clear();
    // Flushes pending edits and drops the undo history, the lightmap atlases,
    // the BSP world and the navmeshes: what Clear and Load discard first.
    void DiscardDerivedState();
    void RecreateActorContainers(bool withoutMapInfo);

    // ---- the script reload (EdMapScriptReload.cpp)
    // Saves both containers into a new reload snapshot, which replaces an
    // older one; false, leaving the map as it was, when either did not save.
    bool ParkContainers();
    // Fresh "*map" and "*meta" containers; with defaults "*meta" gets its
    // map information object, without them both stay empty.
    void ResetPackages(bool withDefaults);
    // Loads the containers from the reload snapshot, which stays; false when
    // either did not load.
    bool LoadParkedContainers();
    // Attaches the loaded objects to the map: every brush to the brush
    // actor that names it, none where no actor does.
    void RelinkObjects();
    // Records a property edit of the property view (no group of its own).
    bool RecordPropertyChange(Core::Object* actor, Name path, const String& text);
    // The property view's array operations: insert at the index, append,
    // delete at the index; any other operation records nothing.
    static constexpr int32_t kArrayInsert = 4;
    static constexpr int32_t kArrayAppend = 6;
    static constexpr int32_t kArrayDelete = 7;
    void RecordArrayChange(Core::Object* actor, Name path, int32_t operation, int32_t index);

    // ---- selection (EdMapSelection.cpp)
    bool SelectPoly(int32_t brush, int32_t poly, bool toggle, bool skipBoundsUpdate = false);
    bool DeselectPoly(int32_t brush, int32_t poly, bool skipBoundsUpdate);
    bool SelectActor(Core::Object* actor, bool toggle, bool noNotify);
    bool SelectWholeBrushes();
    void UpdateSelectionBounds();
    // Undo actions that shrink the selection mark its bounds stale instead of
    // recomputing them per action; the step recomputes them once at its end.
    void MarkSelectionBoundsStale() { selectionBoundsStale = true; }
    void NotifySelectionChanged();
    void ClearPolySelection();
    void RefreshSelection();
    const Geom::Box3& GetSelectionBounds() const;
    Geom::Vec3 GetSelectionCenter() const;
    void RestrictSelectionToBrushZero();

    // ---- validation and groups (EdMapValidate.cpp)
    void ValidateBrushes(bool purge);
    // Recomputes every polygon's bounds (and a patch's tessellation) and
    // texture coordinates, then every brush's bounds.
    void RebuildPolys();
    void GroupSelection();
    // The largest group id of all polygons plus one; 0 without groups.
    int32_t NextGroupId() const;
    void RemoveCsgTargetPolys(HashSet<PolyKey>& set);
    // Rewrites the selection after the polygons of a brush moved: old index
    // k becomes newIndex[k] (-1: removed).
    void RenumberSelection(int32_t brush, const Array<int32_t>& newIndex);

    // ---- pending edits (EdMapPending.cpp)
    bool BeginPendingEdits();
    void MoveSelection(const Geom::Vec3& delta);
    void CommitPendingEdits(const String& label);
    void FlushPendingEdits();
    bool HasPendingEdits() const;
    void CancelEdit();
    bool NoSelectedVertices() const;
    void ClearVertexSelection();

    // ---- surface attributes of the selected polys (EdMapSurface.cpp).
    // Each records one labelled undo group, one action per selected poly,
    // and does nothing on an empty selection.
    void ApplyItem(Name item);
    // The material's table index, added even when nothing is selected.
    int32_t ApplyMaterial(const String& name);
    // flags = value | (flags & ~mask) on every selected poly.
    void ApplyFlags(uint64_t value, uint64_t mask);
    // An EdPoly::TexOp; a reset (9) with a non-zero aspect takes the aspect
    // of the poly's texture when it has one.
    void ApplyTexOp(int32_t op, float a, float b);
    // Copies the source's material (unless wrap) and, with copyMapping, its
    // texture mapping; wrap turns the mapping onto each target's plane so the
    // texture runs on over the shared edge.
    void CopyMaterial(PolyKey source, bool copyMapping, bool wrap);
    // Width and height of the entry's texture; (0, 0) when the entry, its
    // material, its texture name or the texture is missing.
    Geom::Vec2 GetMaterialTextureSize(int32_t index) const;
    void ResolveMaterials(Engine::MaterialLinkContext* context);
    void RefreshMaterials();

    // ---- ray picks and the 3D snap (EdMapPick.cpp). Distances count in
    // lengths of the ray's direction; a miss gives 1e37.
    // The nearest visible poly; hit and normal are written only on a hit.
    float PickPoly(const Geom::Ray3& ray, float maxDistance, PolyKey& hit, Geom::Vec3* normal = nullptr);
    // One poly with the pick's visibility rules and its fragments when it is
    // concave or bent.
    float RayHitsPoly(const Geom::Ray3& ray, EdPoly& poly, float maxDistance, float tolerance, bool twoSided,
                      Geom::Vec3& normal);
    // The fan of a plain poly with the tolerance scaled down by each
    // triangle's longest edge.
    float RayHitsPolyScaled(const Geom::Ray3& ray, const EdPoly& poly, float maxDistance, float tolerance,
                            Geom::Vec3& normal) const;
    // The hit test of one convex poly or patch without the visibility rules.
    float RayHitPolyTest(const Geom::Ray3& ray, const EdPoly& poly, float maxDistance, float tolerance, bool twoSided,
                         Geom::Vec3& normal) const;
    // A vertex within radius of the ray, or the grid point on the surface
    // under it; false when there is neither. normal is zero for a vertex.
    bool PickSnapPoint(const Geom::Ray3& ray, float radius, Geom::Vec3& point, Geom::Vec3& normal);

    // ---- transforms while a handle is dragged (EdMapTransform.cpp). Each
    // rebuilds the pending polys and actors from the snapshots taken by
    // BeginPendingEdits, so repeated calls during one drag never accumulate:
    // the last call alone decides. In vertex and edge modes only marked
    // vertices move. Each ends by updating the selection bounds.
    // Points are row vectors: p' = (p - pivot) M + pivot.
    void RotateSelection(const Geom::Vec3& pivot, const Geom::Mat3& matrix);
    // Pushes every vertex along the edge normals of the polys meeting at
    // its position; bits 0-2 of axisMask keep the x, y, z components.
    void InflateSelection(int32_t axisMask, float distance);
    // Moves the faces of the selection bounds on the handle's side by delta
    // and maps the snapshots from startBox into that box.
    void ResizeSelection(const Geom::Vec3& delta, const Geom::Box3& startBox, const Geom::Vec3& handle);
    void ShearSelection(const Geom::Vec3& delta, const Geom::Box3& startBox, const Geom::Vec3& handle,
                        const Geom::Vec3& direction);
    // Moves p along the dominant axis of direction by (direction . delta),
    // weighted from 1 at the box face beside the handle to 0 at the opposite
    // face. p comes back unchanged for an empty box, a handle inside the box
    // or a box with no extent on the weighting axis.
    static Geom::Vec3 ShearPoint(const Geom::Vec3& p, const Geom::Vec3& delta, const Geom::Box3& box,
                                 const Geom::Vec3& handle, const Geom::Vec3& direction);

    // ---- selection commands of the menus and views (EdMapSelectCommands.cpp,
    // EdMapSelectVertices.cpp). Selections are not undoable.
    // Faces modes: every visible actor and poly but brush 2 and the world
    // box; vertex modes: all vertices of the selected polys, or none.
    void SelectAll();
    // The rubber band of a 2D view; in vertex mode it marks vertices of the
    // selected polys. edgeTest asks for an edge crossing the box.
    void SelectInBox(const Geom::Box3& box, bool edgeTest, bool polysOnly);
    void SelectVerticesInVolume(const EdSelectionVolume& volume);
    // Marks the vertices (edge midpoints in edge mode) within pickDistance
    // of the line whose parameter lies in [tMin, tMax]. cycle turns a second
    // click on a patch vertex into its column, then its row.
    void PickVertices(const Geom::Ray3& line, float tMin, float tMax, float pickDistance, bool cycle, bool toggle);
    bool HitTestSelectedVertices(const Geom::Ray3& line, float tMin, float tMax, float pickDistance,
                                 bool anyVertex) const;
    // CSG-linked selected polys take the vertex marks of the selected brush
    // polys at the same positions.
    void SyncLinkedVertexSelection();
    // Adds one ring of visible polys adjacent to the selection in the same
    // brush; false without a selection.
    bool SelectConnectedPolys(bool slope, bool sameMaterial, bool sameItem);
    bool SelectPolysInsideBounds();
    void SelectMatchingActors(bool byTag, bool byCsgType);
    bool SelectPolysWithSameMaterial();
    void UnhideAll();
    // ---- geometry clean-up, deletion and merging (EdMapCleanup.cpp)
    void CleanupGeometry();
    // The polys one T-vertex step of a brush changed (ascending) and each as
    // it stood before the step.
    struct TVertexChanges {
        Array<int32_t> polys;
        Array<EdPoly> before;
    };
    // welded: brush 1's positions are as its last WeldBrushVertices left
    // them, give or take vertices inserted, merged or dropped (the CSG world
    // build's passes), so the weld can be spared. lastRepair (with welded):
    // brush 1 is as the FixBrushTVertices that filled it left it, so the
    // cleanup is spared when it would only repeat that step.
    void CleanupCsgGeometry(bool welded = false, const TVertexChanges* lastRepair = nullptr);
    // The weld-and-collinear and T-vertex steps of one brush, recorded into
    // the open group.
    void WeldBrushVertices(int32_t brush);
    // WeldBrushVertices of a brush whose positions are as its last weld left
    // them, give or take vertices inserted from other polys, merged or
    // dropped: the same result without the grid.
    void WeldBrushVerticesAgain(int32_t brush);
    // changes, when given, is filled anew with the polys the step changed.
    void FixBrushTVertices(int32_t brush, TVertexChanges* changes = nullptr);
    // Poly `poly` of brush `brush` becomes `after`, as a recorded
    // ModifyPolyAction makes it. Without an open group `after` receives the
    // poly as it was; with one it is left unspecified.
    void ReplacePoly(int32_t brush, int32_t poly, EdPoly& after);
    // The poly loses its vertices and keeps its other fields, as a recorded
    // ModifyPolyAction to an emptied copy makes it.
    void ClearPoly(int32_t brush, int32_t poly);
    void DeleteSelectedPolys();
    void Merge();
    // Merges coplanar neighbours of the set (the selection when null) until
    // a pass merges nothing; the merged-away polys are emptied, the set keeps
    // the survivors. Returns the number of merges.
    int32_t MergePolys(HashSet<PolyKey>* set, bool sameLightmap);
    // MergePolys over the set of every poly of the brush that has vertices,
    // without building the set.
    int32_t MergeBrushPolys(int32_t brush, bool sameLightmap);
    void ClearOppositeDuplicates();
    // Brush ascending, poly descending: removing the pairs in this order
    // never shifts an index still to be removed.
    static void SortForRemoval(Array<PolyKey>& pairs);

    // ---- shapes fitted to the selection (EdMapHull.cpp). Each replaces the
    // selection with its new polys; false (and nothing recorded) on an empty
    // selection or when the shape cannot be fitted.
    bool ConvexHull(bool deleteSources);
    bool ConvexHullChain(bool deleteSources);
    bool BuildOrientedBox();
    // A new poly through the positions with the current material, Structural
    // when new polys are.
    EdPoly MakeShapePoly(int32_t count, const Geom::Vec3* positions);
    void DeleteShapeSources(const String& label);
    void AddSelectedShapePoly(const EdPoly& poly);
    void MergeShapeSelection();

    // ---- extrusion of the selected world polys (EdMapExtrude.cpp), one
    // undo step "Extrude". Length: brushDepth x gridSize.
    struct PolyReplacement {
        PolyKey key;
        EdPoly poly;
    };
    void Extrude(bool capped);
    void ExtrudePoly(const Geom::AabbTree<PolyKey>& tree, PolyKey entry, const EdPoly& poly, bool capped,
                     Array<PolyReplacement>& out);
    void ExtrudeCurve(PolyKey entry, const EdPoly& curve, bool capped, Array<PolyReplacement>& out);

    // ---- patches built from the selected polys in place (EdMapPatchBuild.cpp),
    // one undo step each; false on an empty selection. The poly selection
    // is emptied afterwards.
    bool BuildSimplePatch(int32_t width, int32_t height);
    bool BuildPatchFromQuads(int32_t width, int32_t height);
    bool BuildRoundPatch(int32_t columns, const char* label);
    bool BuildBevelPatch();
    bool BuildCylinderPatch();
    bool BuildEndCapPatch();
    bool BuildSmoothCylinderPatch();
    // Closes the selected patches: loops get a cap fanning to their
    // centroid, open patches a cap at each end row.
    bool CapPatches();
    // Runs shape(source, copy) on a copy of every selected poly and records
    // the copies that shape accepts.
    template<class Shape>
    bool BuildPatches(const char* label, Shape shape);

    // ---- patch operations (EdMapPatchOps.cpp), each one undo step.
    // mode bit 0 doubles the spans along the rows, bit 1 along the columns.
    void SubdividePatches(int32_t mode);
    void TransposePatch();
    void BakePatchesToPolys();
    void BakeCurveToWaypoints();
    // Removes exactly the selected polys, highest index first, into the open
    // group, then empties the poly selection.
    void RemoveSelectedPolys();
    // The selection's (brush, poly) pairs in selection order.
    Array<PolyKey> SelectionKeys() const;

    // ---- revolve and other shape operations (EdMapRevolve.cpp)
    void Revolve(const Geom::Vec3& pivot, const Geom::Vec3& axis);
    // Appends, for each edge of the poly that no other poly of the tree
    // holds reversed, the edge's two vertices and the entry twice.
    void FindOpenEdges(const Geom::AabbTree<PolyKey>& tree, PolyKey entry, const EdPoly& poly,
                       Array<EdPolyVertex>& vertices, Array<PolyKey>& entries);
    bool FlipAxis(int32_t axis);
    bool FlipNormals();
    // axisMode 0-2: the coordinate a 2D view drops; negative: in 3D.
    void InsertVertex(const Geom::Vec3& point, int32_t axisMode, float maxDistance);
    void AssignPolysToBrush();
    // Appends an empty brush without undo; returns its index.
    int32_t AddBrush();

    // ---- vertex and edge operations (EdMapVertexEdge.cpp)
    void SewVertices();
    void WeldVertices(bool lastSelected);
    bool SnapSelectionToGrid();
    void SnapToGrid(Geom::Vec3& point) const;
    bool SplitEdges();
    bool SplitPolys();
    bool SwapAxes(int32_t first, int32_t second);
    void Triangulate(bool tessellate, bool noGroup);

    // ---- copy, paste, duplicate and delete (EdMapClipboard.cpp)
    void DeleteSelection(bool noGroup);
    void DuplicateSelection(bool polysOnly, bool toBrushZero);
    void CopySelectionTo(EdMap& destination);
    void CopyTo(EdMap& destination);
    // target: where "Paste to camera" centres the pasted content; null
    // pastes in place.
    void Paste(EdMap& source, const Geom::Vec3* target);
    void ChangeClass(Name classId);
    void ReorderActor(const String& name, int32_t where);
    void SetCurrentMaterial(const String& name) { currentMaterial = name; }

    // ---- map files (EdMapFile.cpp, EdMapFileLoad.cpp)
    // The version every save writes; loading accepts it and all older ones.
    static constexpr uint32_t kMapFileVersion = 65554;
    // The whole map as a ".xmap" / ".pfab" file. False at the first failed
    // write or when a lightmap page fails to encode; the stream then holds
    // a partial file (SaveMapFile keeps the old file in that case).
    bool Save(Stream* stream);
    // Deflate expands up to about 1000:1, so without a cap a small file could
    // make the reader allocate a thousand times its own size.
    static constexpr int32_t kMaxGeometryBytes = 1 << 30;
    // Resets the map and reads a file of any version up to the current one.
    // False, with one error line naming the problem, when the file is
    // refused; the map then holds what was read so far. A geometry block
    // that inflates beyond maxGeometryBytes [Limit: > 0] [Units: bytes] is
    // refused before more than that is held.
    bool Load(Stream* stream, int32_t maxGeometryBytes = kMaxGeometryBytes);
    void PurgeNullBrushes();
    void PurgeUnusedMaterials();
    // The save writes the map as the loader keeps it: without the brushes
    // and materials the loader would purge, renumbered in its order, and
    // with the views' cameras after the navigation-mesh slots, so save,
    // load and save again give the same bytes.
    struct SaveRemap;
    void BeginSaveRemap(SaveRemap& remap);
    void EndSaveRemap(const SaveRemap& remap);
    bool SaveRemapped(Stream* stream, SaveRemap& remap);
    // Reads the cameras' block when the file has one; false when it is cut.
    bool ReadCameraBlock(Stream* stream);
    // Actors that keep their rotation as a quaternion get the vector part
    // of it (w >= 0) in "angles" while the map is written; Restore puts the
    // remembered yaw, pitch and roll back.
    void ConvertActorAnglesForExport(Array<EdSavedAngles>& saved);
    void RestoreActorAngles(const Array<EdSavedAngles>& saved);

    // ---- CSG: the inside test, the boolean operation and CSG brushes
    // (defined by the map compiler, engineexport/csg/). Trees hold polygon
    // indices of the brush they are queried for.
    enum class CsgMode : int32_t { Add, AddSemisolid, AddNonsolid, Subtract, Intersect, Deintersect, Carve };
    // Whether the point lies inside the solid bounded by the tree's polygons
    // of the brush. Two opposite casts decide; when they disagree, pairs of
    // casts in directions drawn from the point's hash vote. The same point
    // always gets the same answer; safe on many threads at once.
    bool IsPointInside(int32_t brush, bool flipped, const Geom::Vec3& point, const Geom::Vec3& direction,
                       const CsgPolyFinder& finder, bool outsideWhenNoHit, bool farthest) const;
    bool IsPointInside(int32_t brush, bool flipped, const Geom::Vec3& point, const Geom::Vec3& direction,
                       const Geom::AabbTree<int32_t>& tree, bool outsideWhenNoHit, bool farthest) const;
    // One cast: the facing of the nearest (or farthest) polygon hit. Polygons
    // holding the point are skipped; two nearest hits within 1/576 of each
    // other re-cast in a direction fixed by depth, up to depth 8.
    bool CsgRayCast(int32_t brush, bool flipped, const Geom::Vec3& point, const Geom::Vec3& direction,
                    const CsgPolyFinder& finder, bool outsideWhenNoHit, bool farthest, int32_t depth) const;
    // Combines the polys of worldBrush named in polys with its other
    // (structural) polys; the survivors replace their sources through undo
    // actions. False, changing nothing, when a side is empty.
    bool ApplyCsg(CsgMode mode, HashSet<PolyKey>& polys, int32_t worldBrush, bool interactive, bool batch);
    // Cuts the source polys of the brush by the cutters' polys that overlap
    // them; out receives the pieces, each tagged with its source.
    void FragmentPolys(BspWorld& bsp, const Geom::Box3& selectionBox, EdBrush& brush, Geom::PointGrid* grid,
                       const Array<int32_t>& sources, const CsgPolyFinder& cutters, Array<EdPoly>& out,
                       bool keepAll, const Geom::Box3* extraBox);
    // brushIndex -1 makes a new CSG brush of the polys in the group "CSG
    // brush"; otherwise the polys of that existing brush are applied.
    bool MakeCsgBrush(bool deleteSource, int32_t operation, HashSet<PolyKey>& polys, int32_t brushIndex, bool batch,
                      int32_t worldBrush, bool carve, bool noCsg);
    // A new CSG brush with its world copies, without the boolean operation.
    bool AddCsgBrush(int32_t operation, HashSet<PolyKey>& polys);
    // A new brush actor of the class holding copies of the selected polys.
    void AddBrushActor(bool deleteSource, Name className);

    // ---- exports of "Save map as" (engineexport/export/). Each writes
    // through the stream and returns false at the first failed write.
    // The web preview mesh ".prev": triangles grouped by material and
    // lightmap atlas, cut into parts of 16-bit indices.
    bool ExportPreview(Stream& out);
    // Options of ExportObj.
    static constexpr uint32_t kObjNoNormals = 0x1;
    static constexpr uint32_t kObjTriangulate = 0x2;
    static constexpr uint32_t kObjSkipPortals = 0x4;
    static constexpr uint32_t kObjSkipBothSided = 0x8;
    static constexpr uint32_t kObjSkipInvisible = 0x10;
    static constexpr uint32_t kObjMovers = 0x20;
    // Wavefront OBJ text of the visible world; navigation leaves out the
    // NoCollision polys. Positions are scaled, turned by yaw degrees about
    // z and written with y up.
    bool ExportObj(Stream& out, bool navigation, float scale, uint32_t options, float yaw);
    // The CSG brushes as T3D brush actors of the other level editor.
    bool ExportT3d(Stream& out);
    // Whether the brush's polys enclose their solid inside out.
    bool IsBrushHollow(int32_t brush) const;

    // ---- the clipper tool (engineexport/csg/MapClip.cpp). The part in
    // front of the plane is cut away; each call is one undo step.
    // More than two selected polys are closed meshes that get caps in the
    // plane ("Clip manifold"); false only when no cap lies in the plane.
    bool ClipSelection(const Geom::Plane3& plane);
    // Cuts the polys of one brush and adds the pieces of caps that lie in
    // the brush's solid; false when polys is empty.
    bool ClipManifold(const Geom::Plane3& plane, const HashSet<PolyKey>& polys, const Array<EdPoly>& caps);
    // Cuts every crossing poly into two selected halves, one on each side.
    void SplitSelectionByPlane(const Geom::Plane3& plane);

    // ---- pivots of the 2D views' context menu (EdMapPivot.cpp). Bits 0-2
    // of axisMask name the axes changed; an axis on which the brush box has
    // no extent is left as it is.
    void PlaceBrushPivot(const Geom::Vec3& point, int32_t axisMask);
    // Moves keyframe k of every selected mover so that its pivot lands on
    // the point; movers without keyframe k are skipped.
    void PlaceMoverKeyframe(const Geom::Vec3& point, int32_t axisMask, int32_t keyframe);

    // ---- navigation meshes (defined by the map compiler, engineexport/navmesh/)
    // Rebuilds the slots: one per hull of the map information (at most 15,
    // one without map information); the others are left empty. Nothing
    // happens on a map without brushes.
    void BuildNavMesh();
    // The walkable and blocking triangles of the polygons and the area
    // volumes of brushes that split the mesh (their actors' navMeshArea is
    // set to the volume's index, -1 for the others).
    void GatherNavMeshInput(Array<NavInputTriangle>& triangles, Array<AreaVolume>& volumes);
    // The poly's flags with those of its material.
    uint64_t NavMeshSurfaceFlags(const EdPoly& poly) const;
    // The triangles of the models that the map's actors show, placed as the
    // actors are, section by section with the section material's flags.
    void GatherModelNavMeshInput(Array<NavInputTriangle>& triangles);

    // ---- map build stages (defined by the map compiler, engineexport/build/
    // and engineexport/bsp/). The starters run on the main thread and return
    // at once: they mark the map busy and queue the stage's job body on the
    // map-tool job system (2 workers). Every stage reports through
    // lightmapProgress (primary percent, secondary percent or negative to
    // keep, caption or empty to keep) and ends with exactly (-1, -1, "");
    // the job body then invokes taskFinished, which clears the busy flag.
    void StartCsgJob(JobSystem& tools);
    void StartBspJob(JobSystem& tools, bool fullVisibility, bool sampledVisibility, bool allVisible);
    void StartNavMeshJob(JobSystem& tools);
    void RunCsgJob(Job* job);
    void RunBspJob(Job* job);
    void RunNavMeshJob(Job* job);
    // Cancels the running stage: only the BSP stage stops early (its world
    // is left empty); the others run to their end first.
    void CancelBuild(JobSystem& tools);
    // Passes a navigation-mesh builder's reports on to lightmapProgress.
    void ForwardNavMeshProgress(float primary, float secondary, String caption);
    // The CSG world built at once on the calling thread, without the busy
    // flag and without carrying lightmap data over; then polysRebuilt is
    // raised, keeping the selection unless it held CSG world polygons (their
    // indices now name other polygons).
    void RebuildCsgWorld();
    // Throws the CSG world away and recomputes it from the CSG brush actors
    // (brushes null: every one of the map, targets first) or from exactly
    // the given actors. mapOldPolys keeps the lightmap data of polys that
    // come out identical.
    void BuildCsgWorld(bool mapOldPolys, const Array<Engine::Brush*>* brushes);
    void BuildSemisolidAccumulator(const Array<Engine::Brush*>& list, int32_t accumulator);
    void BuildNonsolidAccumulator(const Array<Engine::Brush*>& list, int32_t accumulator);
    void BuildCsgTargets(const Array<Engine::Brush*>& targets);
    void MapOldCsgPolys(const Array<EdPoly>& oldPolys, EdBrush& brush);
    // Marks the CSG world polys that face space no actor can reach and
    // stores the shortest leak path when the flood reaches the outside.
    void RemoveOutsidePolys();
    // The BSP tree, polys in leafs, foliage, leaf reduction, portal flow and
    // visibility of the map's world.
    void BuildBsp(bool fullVisibility, bool sampledVisibility, bool allVisible);
    // Puts the map's current polys into the leafs of the existing tree.
    void RefillBspLeafs();
    // Replaces the automatic vis blocking brushes.
    void RebuildAutoVisSeeds();
    // One invisible box brush filling the free height above the cell
    // low..high (x, y) at height z, rounded down to snap.
    void AddVisBlockingBrush(Name groupName, const Geom::AabbTree<PolyKey>& candidates, const float* low,
                             const float* high, float z, float snap);
    // The index map of the BSP stages: polys of brush 0, then those of the
    // CSG world brush from firstWorldPoly on; each copy's id field holds its
    // entry of ids.
    void GatherBspPolys(int32_t firstWorldPoly, Array<EdPoly>& polys, Array<int32_t>& ids) const;

    // ---- OBJ import (defined by the importers, Import/EdMapImportObj.cpp).
    // Adds the file's faces to brush 0 as one undo step "Import obj" and
    // selects them; each OBJ group gets a new polygon group id. The file's
    // y and z are exchanged, so faces wound counter-clockwise seen from
    // outside (the usual OBJ convention) end up facing outward.
    // materialFromGroup names materials after the OBJ groups instead of
    // "usemtl". False when the map has no brush or the file does not parse.
    bool ImportObj(Stream* stream, const Geom::Vec3& scale, const String& materialPrefix, bool materialFromGroup);

    // ---- vertex painting and planting (EdMapPaint.cpp). One step of a
    // stroke at the brush centre: the selected polys' vertices within
    // paintRadius change by the paint mode, each changed poly's state from
    // before the stroke goes into the pending records (the caller commits
    // them as one undo step). "Paint vegetation" plants actors instead, at
    // most once per 50 ms of paintClock.
    void PaintAt(const Geom::Vec3& centre, bool erase);
    // Empties paintBrushImage, then loads "PaintBrushes/" + name into it;
    // a failed load leaves it empty and painting works without an image.
    bool LoadPaintBrushImage(const String& name);
    // The generator of planting's sample points, angles and scales: one for
    // the whole program.
    static PlantGenerator& PlantingGenerator();
    // The millisecond clock of the planting gate; null is the system clock.
    uint32_t (*paintClock)() = nullptr;

    // ---- the lightmap bake (defined by the baker,
    // engineexport/lightmap/EdMapLightmapBake.cpp). Start fills the builder
    // on the calling (main) thread, sets busy and runs the bake as one job
    // on the job system restarted with 2 workers; the job reports progress
    // -1 at its end and raises taskFinished only when the bake was not
    // cancelled. Cancel stops the job system (waiting for the job) and
    // clears busy itself. Start returns false, with the map untouched and
    // the builder's refusal set, when the bake would not fit in memory; a
    // bake that the grouping stage refuses ends without taskFinished and
    // leaves the map free.
    bool StartLightmapBake(JobSystem& jobSystem, LightmapBuilder& builder);
    void RunLightmapBake(Job* job);
    void CancelLightmapBake(JobSystem& jobSystem, LightmapBuilder& builder);
    // Copies a finished bake back (main thread): per-vertex lightmap
    // coordinates, tangents and normals matched by exact position, lightmap
    // indices, actors' lightmap placement, the dynamic light records and the
    // atlases. full false writes only the tangents and normals. Results that
    // name a poly which no longer exists, or a patch whose grid changed
    // while the bake ran, are skipped.
    void ApplyLightmapBake(LightmapBuilder& builder, bool full);
    // Recomputes the smoothed normals (and tangents) of every lit poly with
    // the baker's preparation stages, without a bake; the compiled-map
    // writer calls it before it writes the polys.
    void RebuildVertexNormals();
    // Lights, polys, emptied atlases and the lighting of the materials
    // used. False, before the atlases are emptied, when the builder finds
    // that the bake would not fit in memory (LightmapBuilder::InputFits).
    bool PrepareLightmapInput(LightmapBuilder& builder);
    // Whether a bake would find any light: a light with intensity and a
    // colour, or a lit material with an emissive colour on a baked poly.
    bool HasBakeLight() const;
    // Every lit plain poly as fan triangles, every lit patch as its grid;
    // the material index of each poly added goes into usedMaterials.
    void AddPolysToBaker(LightmapBuilder& builder, HashSet<int32_t>& usedMaterials);

    // ---- automatic light hints (defined by the map compiler,
    // engineexport/EdMapLightHints.cpp). Deletes the hint brush made before
    // (found by its actor's editor group) and stacks horizontal hint quads
    // through the world's height at the map information's spacing, in a new
    // non-solid CSG brush. Main thread; records its own undo groups.
    void RebuildAutoLightHints();

    // ---- lightmap atlases on the render device (EdMapLightmapUpload.cpp).
    // Creates and fills the textures of the atlases that have none: bases 0
    // and 1 as the two layers of one RGB9E5 array texture, base 2 as RG8,
    // each with the baked-dynamic lights' pieces added. A map whose
    // lightmapping is disabled gets a flat base 0.
    void UploadLightmapAtlases(RenderDevice& device);
    // The textures a poly with that atlas index draws with, on the
    // material's two lightmap units; the device's fallback lightmap textures
    // for an index without atlases.
    void BindLightmapTextures(CommandBuffer& commands, const Engine::Material& material, int32_t atlasIndex);
    // Per base, the texture of each atlas (null until uploaded); ClearLightmapAtlases
    // releases them.
    Array<RefPtr<RenderTexture>> lightmapTextures[kMaxLightmapBases];

    // ---- lightmap bake input (EdMapBake.cpp). The triangle flag word the
    // baker gets for a poly, from its flags and its material's.
    uint32_t GetBakeTriangleFlags(const EdPoly& poly) const;
    // The same from a poly flag word (already OR the material's surface
    // flags) and the material's render flags.
    static uint32_t MakeBakeTriangleFlags(uint64_t polyFlags, uint32_t materialFlags);
    // The material part alone, as static-model materials are registered.
    static uint32_t MakeBakeMaterialFlags(uint32_t materialFlags);

    // ---- the compiled map (defined by the map compiler, engineexport/compile/)
    // The BSP world into the compiled map after the world brush is compiled;
    // exportIndexMap names each world polygon's compiled polygon.
    void ExportBspToMapFile(Engine::MapFile& map);
    // Hands a curve polygon's points to the nearest path curve actor.
    void ExportPathCurve(const Array<EdPolyVertex>& points);
    // One brush (or the given stand-in for it) into the next brush model of
    // the file; fills exportIndexMap with each polygon's compiled polygon.
    void CompileBrush(int32_t j, Engine::MapFile& file, EdBrush* brush);
    // The whole map as a ".cmap" at compression level 0 (none) to 11; with
    // the map information's mergeFinalCsgPolys the merge runs on a copy.
    // Actor angles are restored in every case.
    bool ExportCompiledMap(Stream* stream, uint8_t level);
    // False, writing nothing, for a map of fewer than 2 brushes; else the
    // result of saving the compiled map.
    bool WriteCompiledMap(Stream* stream, uint8_t level);
    // The lightmap pages of every basis, the dynamic lights' 8 x 8-texel
    // cells and the navigation hulls into the compiled map.
    void ExportLightmapPages(Engine::MapFile& file);
    void ExportDynamicLightCells(Engine::MapFile& file);
    void ExportNavMeshLinks(Engine::MapFile& file);

    // ---- support of the views' editing tools (EdMapPivotPoint.cpp)
    // The centre of the selection bounds; in the vertex and edge modes the
    // average of the marked vertices (the bounds' centre when none is).
    Geom::Vec3 GetPivot() const;
    // (EdMapViewPicks.cpp) The rectangle selection of the 3D view: in "Edit
    // vertices" the vertices of the selected polys inside the frustum.
    void SelectInFrustum(const Geom::Frustum& frustum);
    // One dab of vertex paint at the point; alternate is the paint mode's
    // other action (a stroke started with Control).
    void PaintVertices(const Geom::Vec3& point, bool alternate);
    // One name drawn from the decal material list with the editor's random
    // generator; empty when the list is empty.
    String PickRandomDecalMaterial();

    EdBrush& Brush(int32_t index) { return *brushes[index]; }
    const EdBrush& Brush(int32_t index) const { return *brushes[index]; }
    EdPoly& Poly(int32_t brush, int32_t poly) { return brushes[brush]->polys[poly]; }
    bool IsValidPoly(int32_t brush, int32_t poly) const
    {
        return uint32_t(brush) < uint32_t(brushes.Count()) && uint32_t(poly) < uint32_t(brushes[brush]->polys.Count());
    }

    String filePath;
    String autosaveDigest;
    Delegate<void(int32_t brush, EdPoly* poly)> polySelected;
    Delegate<void()> taskFinished;
    Delegate<void(Array<ObjectPtr<Core::Object>> selected)> selectionChanged;
    Delegate<void(EdPoly* poly)> polyPicked;
    Delegate<void()> paintSettingsChanged;
    // Raised on the calling thread after the map rebuilt its polygons
    // outside an undo step; the flag says whether the selection still holds.
    Delegate<void(bool keepSelection)> polysRebuilt;
    Delegate<void(String label)> editBegins;
    Array<RefPtr<EdBrush>> brushes;
    EdMapSettings settings;
    int32_t lastPaintTime;
    HashMap<String, EdMaterialEntry> materials;
    HashSet<PolyKey> selection;
    Geom::Box3 selectionBounds;
    bool selectionBoundsStale = false;
    Geom::Box3 frozenSelectionBounds;
    Geom::Vec3 dragOffset;
    float gridSize;
    Geom::Vec3 viewDragOffset;
    Array<Geom::Vec3> faceBuildPoints;
    int32_t lightmapBaseCount;
    Array<Image::Bitmap> lightmapAtlases[kMaxLightmapBases];
    ProgressCallback lightmapProgress;
    // Set by a caller that may call off a CSG world build of this map: once
    // it reads true the build stops at its next brush or pass and leaves the
    // world unfinished, for that caller to put back. Null: every build runs
    // to its end.
    const std::atomic<bool>* csgCancel = nullptr;
    BspWorld world;
    EdNavMesh navmeshSlots[16];
    int32_t lightmapFallbackVariant;
    bool clearWorldLinks;
    String statusText;
    // The drawing mode word of the map views' model drawing: 3 while a
    // selected actor's model is drawn, 2 after every model draw.
    int32_t modelDrawMode = 2;
    Array<Geom::Vec3> leakPath;
    // While the engine's scripts reload (and after a reload that failed,
    // until one succeeds) the two containers wait here as saved streams.
    OwnPtr<EdScriptReloadSnapshot> scriptReloadSnapshot;
    int32_t busy;
    ObjectPtr<Core::Package> mapContainer;
    ObjectPtr<Core::Package> metaContainer;
    Array<LightmapLight> dynamicLightRecords;
    HashMap<PolyKey, EdPoly> pendingPolyEdits;
    HashMap<int32_t, Geom::Box3> pendingBrushBounds;
    Array<EdPendingActor> pendingActorEdits;
    Engine::MaterialCache* materialCache;
    Engine::ModelCache* modelCache;
    String currentMaterial;
    HashMap<int32_t, int32_t> exportIndexMap;
    uint8_t bspBuildOptions[3];
    LightmapBuilder* lightmapBuilder;
    // The materials' reduced reflection bitmaps of the last bake input: the
    // builder reads them through pointers while it bakes.
    Array<OwnPtr<Image::Bitmap>> bakeReflectionBitmaps;

protected:
    void AfterUndoOrRedo() override;

private:
    ObjectPtr<Core::Package> NewContainer(const char* name);
    void BindContainerHooks();
    void CreateMapInfo();
};

// Installs the engine's serialisation hooks (script function pointers and
// delegates) on a context the map's containers save or load through; does
// nothing while no engine runs.
void InstallEngineSerializeHooks(SerializeContext* context);
