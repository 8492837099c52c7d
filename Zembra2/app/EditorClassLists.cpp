// The lists made from the class registry and the current map's actors: the
// class tree of the "Classes" page, the toolbar's brush-class box, and the
// lists of the class and tag browsers. Each filler clears its widget and
// fills it again, so a script reload only has to call it once more.
// The particle definitions use names that Xlib, behind the application
// header, defines as macros: they come first.
#include "Zembra2/views/ParticleBrowser.h"
#include "Zembra2/app/EditorApp.h"

#include "Core/Locks/Mutex.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Package.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"
#include "Gui/TreeView.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "Zembra2/views/BrowserDialog.h"

#include "Core/Containers/HashMap.h"

#include <algorithm>

namespace {

// Bits of ClassInfo::classFlags. They are tested separately, so a class may carry both.
constexpr uint32_t kClassPlaceable = 0x1;
constexpr uint32_t kClassState = 0x2;
// The map's actors that the editor lists.
constexpr uint32_t kActorListed = 0x1;

// Label colours, 0xAABBGGRR.
constexpr uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    // Red lands in the lowest byte: Rgba(0xc0, 0x20, 0x20, 0xff) gives 0xff2020c0. Nothing is
    // masked, so each component must stay within 0 to 255 or it spills into its neighbour.
    return a << 24 | b << 16 | g << 8 | r;
}
constexpr uint32_t kNativeColor = Rgba(0xc0, 0x20, 0x20, 0xff);
constexpr uint32_t kStateColor = Rgba(0x20, 0x20, 0xc0, 0x80);
constexpr uint32_t kPlaceableColor = Rgba(0x20, 0x80, 0x20, 0xff);
constexpr uint32_t kScriptColor = Rgba(0x00, 0x00, 0x00, 0xff);

const char* YesNo(bool value)
{
    return value ? "yes" : "no";
}

}  // namespace

// The pointers are copied under the registry's lock, so callers can walk the list without holding
// it. The array does not own the classes and must not be kept beyond their lifetime. Without a
// registry it comes back empty.
Array<ClassInfo*> EditorApp::RegisteredClasses()
{
    Array<ClassInfo*> out;
    ClassRegistry* registry = ClassRegistry::Get();
    if (!registry)
        return out;
    MutexLock lock(&registry->mutex);
    for (int32_t i = 0; i < registry->classes.Count(); i++)
        out.Add(registry->classes[i]);
    return out;
}

// Builds the tree in one pass, remembering the node of each class added so far. A base class must
// therefore come before its derived classes in the list, or they are added with parent -1 instead
// of beneath it.
void EditorApp::FillClassTree(const Array<ClassInfo*>& classes)
{
    classTree->Clear();
    HashMap<ClassInfo*, int32_t> nodes;
    for (int32_t i = 0; i < classes.Count(); i++) {
        ClassInfo* info = classes[i];
        int32_t parent = -1;
        if (info->baseClass)
            if (int32_t* node = nodes.FindValue(info->baseClass))
                parent = *node;
        bool placeable = (info->classFlags & kClassPlaceable) != 0;
        bool state = (info->classFlags & kClassState) != 0;
        String tooltip;
        uint32_t color;
        // Stays null for native classes and for script classes without source information; only
        // labels with a source become clickable below.
        const ClassSourceInfo* source = nullptr;
        if (!info->IsScriptClass()) {
            tooltip = String::Printf("native class, placeable: %s", YesNo(placeable));
            color = kNativeColor;
        } else {
            tooltip = String::Printf("script class, placeable: %s state: %s", YesNo(placeable), YesNo(state));
            source = info->GetSourceInfo();
            if (source)
                tooltip.Append(String::Printf("\n#808010%s #000000line #202080%d", source->file.CStr(), source->line));
            // State wins over placeable: a script class with both flags gets the state colour,
            // though its tooltip still reports both.
            color = state ? kStateColor : placeable ? kPlaceableColor : kScriptColor;
        }
        int32_t node = classTree->AddItem(info->classId.ToString(), nullptr, parent, tooltip);
        // A class that got no node is not remembered either, so classes derived from it are added
        // with parent -1.
        if (node < 0)
            continue;
        nodes.ValueAt(nodes.FindOrAdd(info)) = node;
        Label* label = classTree->GetItem(node)->label;
        label->SetColor(color);
        if (source) {
            // The click handler keeps its own copy of the path and line, so it does not rely on
            // the class's source information still existing at the click.
            FileLocation location;
            location.path = source->file;
            location.line = source->line;
            label->OnClick = Delegate<void(Label*)>::FromLambda([this, location](Label*) { OpenClassSource(location); });
        }
    }
    // The filter is emptied first, then the filter box's change delegate is run as if the user had
    // typed, so text still in the box can be applied to the new nodes.
    classTree->SetFilter(String());
    if (classFilter) {
        classFilter->OnChange.Invoke(classFilter);
        if (Widget* row = classFilter->GetParent())
            row->Invalidate();
    }
}

void EditorApp::FillClassTree()
{
    if (classTree)
        FillClassTree(RegisteredClasses());
}

// Lists the placeable classes derived from Engine::Brush, leaving out Engine::Brush itself. The
// brush class is looked up in a pass of its own because it may stand anywhere in the list; if it
// is missing, the box stays empty.
void EditorApp::FillBrushClassBox(ComboBox* box, const Array<ClassInfo*>& classes)
{
    box->Clear();
    ClassInfo* brush = nullptr;
    for (int32_t i = 0; i < classes.Count(); i++)
        if (classes[i]->classId == Name::FromCStr("Engine::Brush"))
            brush = classes[i];
    int32_t mover = -1;
    for (int32_t i = 0; i < classes.Count(); i++) {
        ClassInfo* info = classes[i];
        if (!brush || info == brush || !info->IsA(brush) || !(info->classFlags & kClassPlaceable))
            continue;
        String name = info->classId.ToString();
        int32_t index = box->AddItem(name, String(), String(), 0);
        if (name == String::StringFromCStr("Engine::Mover"))
            mover = index;
    }
    // Engine::Mover is preselected wherever it landed; if it was not listed, row 0 is asked for,
    // even when the box is empty.
    box->SelectItem(mover >= 0 ? mover : 0, true);
}

void EditorApp::FillBrushClassBox()
{
    if (brushClassBox)
        FillBrushClassBox(brushClassBox, RegisteredClasses());
}

// Brush classes are left out, as are state classes, whatever the last argument says. If
// Engine::Brush is not in the list, the brush test is skipped and the other tests still apply.
void EditorApp::FillClassBrowser(ListBox* list, const Array<ClassInfo*>& classes, bool placeableActorsOnly)
{
    ClassInfo* brush = nullptr;
    for (int32_t i = 0; i < classes.Count(); i++)
        if (classes[i]->classId == Name::FromCStr("Engine::Brush"))
            brush = classes[i];
    // The actor test goes by name, so unlike the brush test it needs no matching entry in the
    // list.
    const Name actor = Name::FromCStr("Engine::Actor");
    Array<String> names;
    for (int32_t i = 0; i < classes.Count(); i++) {
        ClassInfo* info = classes[i];
        if ((brush && info->IsA(brush)) || (info->classFlags & kClassState))
            continue;
        // Planting adds actors to the map: objects that are no actor, and
        // actor classes not marked placeable, cannot stand there.
        if (placeableActorsOnly && (!info->IsAByName(actor) || !(info->classFlags & kClassPlaceable)))
            continue;
        names.Add(info->classId.ToString());
    }
    FillBrowserList(list, names, false);
}

void EditorApp::FillClassBrowser(ListBox* list)
{
    // The planting switch is read on each fill, so it must be set before the browser is filled.
    FillClassBrowser(list, RegisteredClasses(), classPickForPlanting);
}

// Counts how many listed actors carry each tag. Tags door, lamp, door give two rows: door with "2
// actors" and lamp with "1 actors". Without a map the list is left empty.
void EditorApp::FillTagBrowser(ListBox* list)
{
    list->Clear();
    Core::Package* actors = currentMap ? currentMap->mapContainer.Get() : nullptr;
    if (!actors)
        return;
    struct TagCount {
        String tag;
        int32_t count;
    };
    Array<TagCount> tags;
    for (int32_t i = 0; i < actors->children.Count(); i++) {
        Core::Object* actor = actors->children[i].Get();
        // Children can be null. The listed bit belongs to the object's own flags, not to the class
        // flags above, although it has the same value as the placeable bit.
        if (!actor || !(actor->flags & kActorListed))
            continue;
        String tag = MapActors::GetName(actor, "tag").ToString();
        if (tag.IsEmpty())
            continue;
        int32_t found = -1;
        // The search ends at the first match through its loop condition. Each tag has one entry,
        // so there is no second match to miss.
        for (int32_t t = 0; t < tags.Count() && found < 0; t++)
            if (tags[t].tag == tag)
                found = t;
        if (found < 0)
            tags.Add(TagCount{tag, 1});
        else
            tags[found].count++;
    }
    // Sorted only after counting, since found is an index into the array. Tags are unique here, so
    // no two entries compare equal.
    std::sort(tags.begin(), tags.end(), [](const TagCount& a, const TagCount& b) { return a.tag < b.tag; });
    for (int32_t t = 0; t < tags.Count(); t++)
        list->AddItem(tags[t].tag, String(), String::Printf("%d actors", tags[t].count), 0);
}
