// BrushBuilderHost: runs the editor's brush-builder plug-ins, Orlim scripts
// "plugins/*.script" compiled into a script module of their own. Each
// plug-in is a script class that registers itself from `InitPlugins`; the
// editor lists them (GetPluginNames), lets one build its settings rows
// (InitGui) and runs its `Build` method on the open map. Whatever polygons
// the plug-in adds through the natives (BrushBuilderNatives.cpp) enter the
// map as one undo step "Build geometry"; actors and map-wide operations are
// queued on the application's main-thread queue and run after Build.
//
// One host at a time, reached through GetBrushBuilderHost (null without one).
// Everything runs on the main thread; the script context is used by no other
// thread. `map` is set only while Build runs.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/IdAllocator.h"
#include "Core/Containers/RefCounted.h"
#include "Core/IO/Stream.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "Geom/Box.h"
#include "Geom/Vector.h"

#include <cstdint>

class Edit;
class EdMap;
class ScriptContext;
class ScriptModule;
class Widget;

// The .map import plug-in's default scale (its "Scale:" row starts at it):
// Quake-family map units to one world unit, so an imported level has the
// engine's size (a map unit is about an inch, a world unit about a metre).
constexpr float kQuakeMapUnitsPerWorldUnit = 32.0f;

// One polygon or patch a plug-in added that is not yet in the map.
struct PendingPoly {
    Array<Geom::Vec3> positions; // corners in order, or a patch's control grid row by row
    Array<Geom::Vec3> texCoords; // per corner u, v and a paint weight; may be shorter
    String material;             // empty: the map's default material
    Geom::Vec3 textureOrigin = { 0, 0, 0 };
    Geom::Vec3 uAxis = { 0, 0, 0 };
    Geom::Vec3 vAxis = { 0, 0, 0 };
    uint64_t flags = 0;          // EdPoly flag word; bit 0: uv follows the texture axes
    bool hasVertexData = false;  // from the textured natives: built corner by corner
    int32_t patchWidth = 0;      // control points per row; 0 for a plain polygon
    int32_t patchHeight = 0;     // rows
    int32_t group = -1;
    uint64_t item = 0;
};

class BrushBuilderHost {
public:
    static void Create();
    static void Destroy();

    // Unloads everything, then lists, compiles and registers the plug-ins:
    // true when every plug-in file compiled. useJit runs them as machine
    // code, otherwise in the checking interpreter.
    bool ScanPlugins(bool useJit);
    Array<Name> GetPluginNames() const { return pluginNames; }
    void SetGuiParent(Widget* parent) { guiParent = parent; }
    // The caller passes an index of GetPluginNames; others do nothing.
    void InitGui(int32_t index);
    // Runs plug-in index against the map; force builds even when nothing is
    // selected and the plug-in cannot build without a selection.
    void Build(EdMap* target, int32_t index, bool force);

    // Used by the natives and the map import.
    void UnloadPlugins();
    void ClearPendingPolys();
    // Adds every pending polygon to the map's world brush, selected, inside
    // the undo group the caller has open. Needs `map`.
    void FlushPendingPolys();
    // A row of a label and an edit field under guiParent; with a filter,
    // clicking the label asks selectFile for a file path.
    Edit* AddGuiRow(const String& label, const String& filter);
    // Appends a pending polygon; false (logged) when the patch size does not
    // match the positions. flip reverses the ring or each patch row; the
    // texture coordinates, when given, are padded to the positions' count.
    bool AddPendingPoly(PendingPoly& poly, bool flip, bool withTexCoords);
    // Imports a Quake-family .map file into the map of the running Build
    // as one undo step "Paste" and rebuilds its CSG world. An import whose
    // estimated memory exceeds what the system has available (or
    // importMemoryLimit, when set) is refused before anything is built; one
    // that importProgress calls off leaves the map and its undo history as
    // they were.
    void ImportQuakeMap(const String& path, const String& textureFolder, const String& materialPrefix,
                        const String& clipMaterialList, int32_t ignored, float scale, int32_t defaultTextureSize);
    // Registers every native the plug-ins may declare.
    void RegisterNatives();
    // The script object registration of RegisterBuilderPlugin.
    void RegisterPlugin(Name className);

    Delegate<void(Edit* edit, String filter)> selectFile;
    RefPtr<ScriptModule> module;
    RefPtr<ScriptContext> context;
    Widget* guiParent = nullptr;
    EdMap* map = nullptr;
    Array<Name> pluginNames;
    Array<void*> plugins; // script objects, one strong reference each
    Array<PendingPoly> pending;
    int32_t currentGroup = -1;
    int32_t groupCounter = -1;
    uint64_t currentItem = 0;
    Array<Stream*> files; // index = handle; null entries allowed; owned
    IdAllocator fileIds;
    // Bytes a .map import may take; 0: what the system has available.
    uint64_t importMemoryLimit = 0;
    // Hears a .map import's progress on the main thread while it runs: the
    // part of the stage done, the stage's whole and a caption naming the
    // stage; false calls the import off, which then leaves the map as it
    // was. Every import that reported ends with (-1, -1, ""). Unbound, an
    // import reports nothing and runs to its end.
    Delegate<bool(float done, float total, String caption)> importProgress;

private:
    BrushBuilderHost();
    ~BrushBuilderHost();
    void CloseFiles();
    // The plug-in's answer, false when the call failed.
    bool CallCanBuildEmpty(int32_t index);
    // True when the method ran without error.
    bool CallBuild(int32_t index, const Geom::Box3& bounds);
};

BrushBuilderHost* GetBrushBuilderHost();

// A light colour component 0..1 as its byte: clamped, scaled, rounded.
uint8_t LightColorByte(float value);
