// The edit and selection rows of the editor's action table: undo and redo,
// the clipboard, duplicating, deleting, hiding and selecting parts of the
// current map, and centring the views on the selection. Each handler calls
// one operation of the map, which records its own undo group, and refreshes
// the views.
// The particle definitions use names that Xlib, behind the application
// header, defines as macros: they come first.
#include "Zembra2/views/ParticleBrowser.h"
#include "Zembra2/app/EditorApp.h"

#include "Core/Diag/Log.h"
#include "Core/Reflect/Package.h"
#include "Core/Reflect/ValueText.h"
#include "Gui/Action.h"
#include "Gui/GuiContext.h"
#include "Gui/PropertyView.h"
#include "editor/map/EdMap.h"
#include "Zembra2/views/MapView2D.h"
#include "Zembra2/views/MapView3D.h"

void EditorApp::UndoEdit()
{
    EdMap* map = currentMap.Get();
    if (map->faceBuildPoints.Count() > 0) {
        // A face being drawn loses its last point first.
        map->faceBuildPoints.RemoveAt(map->faceBuildPoints.Count() - 1);
    } else if (map->HasPendingEdits()) {
        // Edits still pending from the views are committed by this press.
        map->FlushPendingEdits();
    } else if (map->CanUndo()) {
        map->FlushPendingEdits();
        map->RefreshSelection();
        map->Undo();
        map->ValidateBrushes(false);
    }
    AfterHistoryStep();
}

void EditorApp::RedoEdit()
{
    EdMap* map = currentMap.Get();
    if (!map->CanRedo())
        return;
    map->FlushPendingEdits();
    map->RefreshSelection();
    map->Redo();
    map->ValidateBrushes(false);
    AfterHistoryStep();
}

void EditorApp::AfterHistoryStep()
{
    RefreshViews();
    if (propertyView)
        propertyView->RefreshValues();
    entityListDirty.exchange(1);
}

// The dotted form of a property path that the undo actions resolve: member
// names, and "[i]" for an array element.
static Name DottedPath(const PropertyPath& path)
{
    String dotted;
    for (const PropertyPathElement& step : path.elements) {
        if (!dotted.IsEmpty())
            dotted.AppendCStr(".");
        if (!step.name.IsNull()) {
            dotted.Append(step.name.ToString());
            continue;
        }
        const PropertyInfo* own = step.ownProperty;
        const int64_t size = own && own->type ? int64_t(own->type->size) : 0;
        if (size <= 0)
            return Name();
        dotted.Append(String::Printf("[%d]", int(step.offset / size)));
    }
    return Name::FromCStr(dotted.CStr());
}

bool EditorApp::OnPropertyValueChanged(Core::Object* object, const PropertyPath& path, const String& text)
{
    EdMap* map = currentMap.Get();
    const Name dotted = DottedPath(path);
    if (!map || !object || dotted.IsNull())
        return false;
    if (dotted == Name::FromCStr("name")) {
        if (Core::Package* package = object->GetPackage()) {
            if (text.IsEmpty() || !package->IsNameUnused(Name::FromCStr(text.CStr()))) {
                Log::Printf("name %s is not available", text.CStr());
                return false;
            }
        }
    }
    if (dotted == Name::FromCStr("imageChromaKey"))
        ClearViewCaches();
    map->RecordPropertyChange(object, dotted, text);
    RefreshViews();
    return true;
}

void EditorApp::OnPropertyElementChanged(Core::Object* object, const PropertyPath& path, int32_t operation,
                                         int32_t index)
{
    EdMap* map = currentMap.Get();
    const Name dotted = DottedPath(path);
    if (!map || !object || dotted.IsNull())
        return;
    map->RecordArrayChange(object, dotted, operation, index);
    RefreshViews();
    // Refresh lays the columns out as well: an element row that the new
    // values add or take away shows at once, not at the next rebuild.
    if (propertyView)
        propertyView->Refresh();
}

void EditorApp::CopySelection()
{
    clipboardMap = nullptr;
    clipboardMap = new EdMap(&materials, &models);
    currentMap->CopySelectionTo(*clipboardMap);
}

void EditorApp::CenterViewsOnSelection()
{
    EdMap* map = currentMap.Get();
    bool hasBounds = !map->selectionBounds.IsEmpty();
    Geom::Vec3 target = hasBounds ? map->selectionBounds.Centre() : map->settings.cameraPosition;
    // Front, Side, then Top: each keeps its zoom.
    for (int32_t index : {2, 3, 1}) {
        MapView2D* view = dynamic_cast<MapView2D*>(views[index]);
        if (!view)
            continue;
        view->camera.centre = target;
        view->UpdateView();
        view->RequestRender();
    }
    if (hasBounds)
        if (MapView3D* view = dynamic_cast<MapView3D*>(views[0]))
            view->LookAt(target);
    RefreshViews();
}

Menu* EditorApp::ShowActorClassMenu()
{
    if (!views[0])
        return nullptr;
    // The brush classes are listed too: a selected brush actor can become
    // another brush class (a mover, say); EdMap::ChangeClass changes only
    // the selected actors whose brush-ness matches the chosen class.
    return views[0]->ShowContextMenu(true, 64, 64, Delegate<void(Name)>::FromLambda([this](Name className) {
        ChangeSelectedActorsClass(className);
    }));
}

void EditorApp::ChangeSelectedActorsClass(Name className)
{
    Log::Printf("changing class to %s", className.ToString().CStr());
    currentMap->ChangeClass(className);
    RefreshViews();
}

void EditorApp::AddEditActions()
{
    using Trigger = Delegate<void()>;
    using Predicate = Delegate<bool()>;
    auto method = [this](void (EditorApp::*operation)()) {
        Trigger trigger;
        trigger.BindMethod(this, operation);
        return trigger;
    };
    auto predicate = [this](bool (EditorApp::*test)()) {
        Predicate bound;
        bound.BindMethod(this, test);
        return bound;
    };
    Predicate box = predicate(&EditorApp::HasSelectionBox);
    Predicate bounds = predicate(&EditorApp::HasSelectionBounds);
    Predicate clipboard = predicate(&EditorApp::HasClipboard);

    Action* undo = AddEditorAction("Undo", "", "Ctrl+Z", predicate(&EditorApp::CanUndoEdit), method(&EditorApp::UndoEdit));
    undo->icon = String::StringFromCStr("undo");
    undo->OnUpdate.BindMethod(this, &EditorApp::UpdateUndoLabel);
    Action* redo = AddEditorAction("Redo", "", "Ctrl+Y", predicate(&EditorApp::CanRedoEdit), method(&EditorApp::RedoEdit));
    redo->icon = String::StringFromCStr("redo");
    redo->OnUpdate.BindMethod(this, &EditorApp::UpdateRedoLabel);

    AddEditorAction("Copy", "Copy", "Ctrl+C", box, method(&EditorApp::CopySelection));
    AddEditorAction("Paste", "Paste", "Ctrl+V", clipboard, method(&EditorApp::Paste));
    AddEditorAction("Paste to camera", "Paste to camera", "Ctrl+Shift+V", clipboard, method(&EditorApp::PasteToCamera));

    // Rows that run one map operation and refresh the views. The hide and
    // selection rows skip the operation when no map is open.
    struct MapRow {
        const char* name;
        const char* text;
        const char* shortcut;
        int32_t enabled;  // 0 always, 1 selection box, 2 selection bounds, 3 polys selected
        bool needsMap;
        void (*operation)(EditorApp*, EdMap*);
    };
    static const MapRow kRows[] = {
        {"Duplicate", "Duplicate selection", "Ctrl+D", 1, false,
         [](EditorApp*, EdMap* map) { map->DuplicateSelection(false, true); }},
        {"Duplicate polys", "Duplicate polys (to world)", "Shift+D", 1, false,
         [](EditorApp*, EdMap* map) { map->DuplicateSelection(true, true); }},
        {"Duplicate polys within brush", "Duplicate polys within brush", "Ctrl+Shift+D", 1, false,
         [](EditorApp*, EdMap* map) { map->DuplicateSelection(true, false); }},
        {"Delete selection", "Delete selection", "Delete\x01" "Backspace", 2, false,
         [](EditorApp*, EdMap* map) { map->DeleteSelection(false); }},
        {"Delete polys only", "Delete polys only", "", 1, false, [](EditorApp*, EdMap* map) { map->DeleteSelectedPolys(); }},
        {"Assign polys to brush", "Assign polys to brush", "", 1, false,
         [](EditorApp*, EdMap* map) { map->AssignPolysToBrush(); }},
        {"Hide selection", "Hide selection", "H", 1, true, [](EditorApp*, EdMap* map) { map->HideSelection(false); }},
        {"Hide unselected", "Hide unselected", "Ctrl+H", 1, true, [](EditorApp*, EdMap* map) { map->HideSelection(true); }},
        {"Unhide all", "Unhide all", "Shift+H", 0, true, [](EditorApp*, EdMap* map) { map->UnhideAll(); }},
        {"Select all", "Select all", "A", 0, true, [](EditorApp*, EdMap* map) { map->SelectAll(); }},
        {"Select matching class actors", "Select matching class actors", "", 1, true,
         [](EditorApp*, EdMap* map) { map->SelectMatchingActors(false, false); }},
        {"Select matching tag actors", "Select matching tag actors", "", 1, true,
         [](EditorApp*, EdMap* map) { map->SelectMatchingActors(true, false); }},
        {"Select matching CSG brush type", "Select matching CSG brush type", "", 1, true,
         [](EditorApp*, EdMap* map) { map->SelectMatchingActors(false, true); }},
        {"Select matching brush polys", "Same brush", "Shift+B", 1, true,
         [](EditorApp*, EdMap* map) { map->SelectWholeBrushes(); }},
        {"Select connected polys", "Connected polys", "Shift+C", 1, true,
         [](EditorApp*, EdMap* map) { map->SelectConnectedPolys(false, false, false); }},
        {"Select connected polys with similar slope", "Connected slope polys", "Shift+F", 1, true,
         [](EditorApp*, EdMap* map) { map->SelectConnectedPolys(true, false, false); }},
        {"Select connected polys with same material", "Connected polys with same material", "Shift+M", 1, true,
         [](EditorApp*, EdMap* map) { map->SelectConnectedPolys(false, true, false); }},
        {"Select connected polys with same item", "Connected polys with same item", "Shift+I", 1, true,
         [](EditorApp*, EdMap* map) { map->SelectConnectedPolys(false, false, true); }},
        {"Select polys with same material", "Polys with same material", "", 1, true,
         [](EditorApp*, EdMap* map) { map->SelectPolysWithSameMaterial(); }},
        {"Select selbox-inside polys", "Select selbox-inside polys", "Ctrl+Shift+I", 3, true,
         [](EditorApp*, EdMap* map) { map->SelectPolysInsideBounds(); }},
    };
    Predicate byKind[] = {Predicate(), box, bounds, predicate(&EditorApp::HasPolySelection)};
    for (const MapRow& row : kRows) {
        AddEditorAction(row.name, row.text, row.shortcut, byKind[row.enabled], Trigger::FromLambda([this, row]() {
            if (currentMap || !row.needsMap)
                row.operation(this, currentMap.Get());
            RefreshViews();
        }));
    }

    AddEditorAction("Change actor class", "Change actor class", "", box, Trigger::FromLambda([this]() {
        RunOnMainThread(Delegate<void()>::FromLambda([this]() { ShowActorClassMenu(); }));
    }));
    AddEditorAction("Center on selection", "Center on selection", "Space", bounds,
                    method(&EditorApp::CenterViewsOnSelection));
}
