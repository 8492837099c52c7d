// The side panel's "Entities" page: the current map's actors by name under
// a filter, selecting from the list, and the four reorder buttons.
#include "Zembra2/app/EditorApp.h"

#include "Core/Reflect/Package.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Gui/MessageBox.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"

// Negative, as with the toolbar's 24-wide buttons: the rows keep this height, while the list,
// added with a positive 1.0, takes a share of the panel.
static constexpr float kRowHeight = -24.0f;

// ASCII letters only: actor names are identifiers.
static String LowerAscii(const String& text)
{
    // Returning here means no pointer is ever taken from an empty array below.
    if (text.IsEmpty())
        return String();
    Array<char> bytes;
    bytes.Resize(text.Length());
    for (int32_t i = 0; i < text.Length(); i++) {
        char c = text.At(i);
        // 'Q' becomes 'q'; digits, underscores and bytes outside A to Z pass through unchanged, so
        // the length stays the same.
        bytes[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return String::StringFromChars(bytes.Data(), bytes.Count());
}

void EditorApp::BuildEntitiesPanel(VertLayout* panel)
{
    HorzLayout* filterRow = new HorzLayout(0, 0);
    panel->AddChild(filterRow, kRowHeight, -1);
    entityCountLabel = new Label();
    entityCountLabel->SetTextCStr("filt(0):");
    entityCountLabel->SetTextAlign(kWidgetAlignCentreX | kWidgetAlignCentreY);
    filterRow->AddChild(entityCountLabel, 1.0f, -1);
    entityFilterEdit = new Edit();
    // Typing only stores the text and raises the flag. The next tick rebuilds the list, so several
    // changes between two ticks cost one scan.
    entityFilterEdit->OnChange = Delegate<void(Edit*)>::FromLambda([this](Edit* edit) {
        entityFilter = edit->text;
        RequestEntityListRebuild();
    });
    filterRow->AddChild(entityFilterEdit, 4.0f, -1);

    entityList = new ListBox();
    entityList->OnSelect =
        Delegate<void(ListBox*, int32_t)>::FromLambda([this](ListBox* list, int32_t index) { SelectListedEntity(list, index); });
    panel->AddChild(entityList, 1.0f, -1);

    HorzLayout* buttons = new HorzLayout(1, 1);
    panel->AddChild(buttons, kRowHeight, -1);
    // The position of a label is the mode handed to ReorderActor, 0 for "Move up" through 3 for
    // "Make last", so the order here must match what that call expects.
    static const char* const kLabels[4] = { "Move up", "Move down", "Make first", "Make last" };
    for (int32_t mode = 0; mode < 4; mode++) {
        Button* button = new Button();
        button->SetText(kLabels[mode]);
        button->OnClick = Delegate<void(Button*)>::FromLambda([this, mode](Button*) { ReorderListedEntity(mode); });
        buttons->AddChild(button, 1.0f, -1);
    }
    panel->AddChild(MessageBox::MakeSpacer(), -8.0f, -1);
}

// The raised flag also makes IdleWaitMs return 0, so the loop runs its next pass without sleeping.
void EditorApp::RequestEntityListRebuild() { entityListDirty.exchange(1); }

void EditorApp::RebuildEntityList()
{
    // A request made before the panel exists waits for it.
    if (!entityList || entityListDirty.exchange(0) == 0)
        return;
    // The flag is already down at this point, so a request raised during the scan survives for the
    // next tick.
    String filter = LowerAscii(entityFilter);
    Array<String> names;
    if (currentMap && currentMap->mapContainer) {
        for (const ObjectPtr<Core::Object>& actor : currentMap->mapContainer->children) {
            if (!actor)
                continue;
            String name = actor->name.ToString();
            // The filter matches anywhere in the name and ignores case: "ght" keeps "Light3". The
            // list shows the name in its own case.
            if (filter.IsEmpty() || LowerAscii(name).FindString(filter) >= 0)
                names.Add(name);
        }
    }
    // An unchanged list is left alone, so its selection and scroll stay.
    bool same = entityList->GetItemCount() == names.Count();
    // Names are compared position by position, so a changed order counts as a difference even when
    // the count is equal.
    for (int32_t i = 0; same && i < names.Count(); i++)
        same = entityList->GetItemText(i) == names[i];
    if (same)
        return;
    entityList->Clear();
    for (const String& name : names)
        entityList->AddItem(name, String(), String(), 0);
    entityList->Invalidate();
    if (entityCountLabel)
        entityCountLabel->SetText(String::Printf("filt(%d):", names.Count()));
}

// Looks the actor up by name because rows hold only text. If two actors share a name, the first in
// the container is returned.
static Core::Object* FindActorNamed(EdMap& map, const String& name)
{
    if (!map.mapContainer)
        return nullptr;
    Name wanted = Name::FromCStr(name.CStr());
    for (const ObjectPtr<Core::Object>& actor : map.mapContainer->children)
        if (actor && actor->name == wanted)
            return actor.Get();
    return nullptr;
}

void EditorApp::SelectListedEntity(ListBox* list, int32_t index)
{
    // The row may be older than the map, for example after its actor was removed; the lookup then
    // finds nothing and the selection stays as it was.
    Core::Object* actor = currentMap ? FindActorNamed(*currentMap, list->GetItemText(index)) : nullptr;
    if (!actor) {
        list->ClearFocus();
        return;
    }
    EdMap& map = *currentMap;
    map.FlushPendingEdits();
    map.RefreshSelection();
    map.SelectActor(actor, false, false);
    if (actor->IsA(Engine::Brush::StaticClass())) {
        int32_t b = static_cast<Engine::Brush*>(actor)->mapBrush;
        // mapBrush indexes map.brushes; an actor whose index is out of range is still selected,
        // but without polygons.
        if (b >= 0 && b < map.brushes.Count()) {
            for (int32_t p = 0; p < map.Brush(b).polys.Count(); p++)
                map.SelectPoly(b, p, false, true);
            // Polygons in brush 1 name their source brush in linkBrush. For b = 5, all polygons of
            // brush 5 are selected, then those in brush 1 whose linkBrush is 5.
            if (map.brushes.Count() > 1) {
                const Array<EdPoly>& world = map.Brush(1).polys;
                for (int32_t p = 0; p < world.Count(); p++)
                    if (world[p].linkBrush == b)
                        map.SelectPoly(1, p, false, true);
            }
            map.UpdateSelectionBounds();
        }
    }
    RefreshViews();
    list->ClearFocus();
}

void EditorApp::ReorderListedEntity(int32_t mode)
{
    if (!entityList || !currentMap)
        return;
    // The name is kept because the row index no longer identifies the actor once the order
    // changes.
    String name = entityList->GetItemText(entityList->GetSelected());
    if (name.IsEmpty())
        return;
    currentMap->ReorderActor(name, mode);
    // RebuildEntityList does nothing unless the flag is up, so it is raised first. Rebuilding now
    // instead of at the next tick lets FindItem below search the new order.
    RequestEntityListRebuild();
    RebuildEntityList();
    entityList->SetSelected(entityList->FindItem(name), false);
}
