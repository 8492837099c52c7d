// The actor class menu of the map views: choosing a class places a new actor
// of it at the view's context point (or hands the class to the caller), and
// the same menu moves the pivot of selected brushes or a keyframe of
// selected movers to that point.
#include "Core/Reflect/ClassInfo.h"
#include "Gui/GuiContext.h"
#include "Gui/Menu.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "Zembra2/views/MapView.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct FixedClass {
    const char* label;
    const char* icon;
    const char* className;
};

// The first items of the menu, in this order. The backdrop's label keeps
// the spelling users know it by.
constexpr FixedClass kFixedClasses[] = {
    {"Light", "Light_menu", "Engine::Light"},
    {"PathNode", "", "Engine::PathNode"},
    {"PlayerStart", "", "Engine::PlayerStart"},
    {"Backrop", "", "Engine::Backdrop"},
    {"ZoneInfo", "", "Engine::ZoneInfo"},
    {"PhysActor", "", "Engine::PhysActor"},
    {"DynamicLight", "", "Engine::DynamicLight"},
    {"ReflectionProbe", "", "Engine::ReflectionProbe"},
    {"ParticleEffect", "", "Engine::ParticleEffect"},
    {"PathCurve", "", "Engine::PathCurve"},
    {"NavMeshLink", "", "Engine::NavMeshLink"},
};

constexpr uint32_t kPlaceableClass = 0x1;

// The class's editor category, or the one of its most distant ancestor that
// has one; empty when none has.
std::string CategoryOf(const ClassInfo* info)
{
    std::string category = info->group.IsNull() ? std::string() : std::string(info->group.ToString().CStr());
    if (!category.empty())
        return category;
    for (const ClassInfo* at = info->baseClass; at; at = at->baseClass)
        if (!at->group.IsNull() && !at->group.ToString().IsEmpty())
            category = at->group.ToString().CStr();
    return category;
}

} // namespace

uint32_t MapView::ContextAxisMask() const
{
    switch (viewType) {
    case int32_t(MapViewType::Top): return 3;
    case int32_t(MapViewType::Side): return 5;
    case int32_t(MapViewType::Front): return 6;
    default: return 7;
    }
}

void MapView::AddClassItem(Menu* menu, const char* label, const char* icon, Name className,
                           const Delegate<void(Name)>& onClassChosen)
{
    int32_t index = menu->AddItem(label, "", icon);
    MapView* view = this;
    menu->SetItemDelegate(index, Delegate<void(Menu*)>::FromLambda([view, onClassChosen, className](Menu*) {
        if (onClassChosen.IsBound())
            onClassChosen(className);
        else
            view->AddActorAtContextPoint(className, true, Geom::Vec3{0, 0, 0});
    }));
}

Menu* MapView::ShowContextMenu(bool includeBrushClasses, int32_t x, int32_t y, const Delegate<void(Name)>& onClassChosen)
{
    GuiContext* gui = GetGuiContext();
    if (!gui)
        return nullptr;
    gui->CloseMenus();
    ReleaseContextMenus();
    Menu* menu = new Menu(true);
    gui->GetRoot()->AddChild(menu, 0.0f, -1);
    contextMenus.Add(RefPtr<Menu>(menu));
    menu->SetRowsPerColumn(kMenuRowsPerColumn);
    for (const FixedClass& fixed : kFixedClasses)
        AddClassItem(menu, fixed.label, fixed.icon, Name::FromCStr(fixed.className), onClassChosen);
    menu->AddSeparator();

    // Every placeable class by name: brushes to their own list, actors into
    // groups by editor category (the empty category first).
    Array<ClassInfo*> classes;
    {
        ClassRegistry* registry = ClassRegistry::Get();
        MutexLock lock(&registry->mutex);
        for (ClassInfo* info : registry->classes)
            if (info)
                classes.Add(info);
    }
    std::vector<std::pair<std::string, ClassInfo*>> sorted;
    for (ClassInfo* info : classes)
        sorted.emplace_back(info->classId.ToString().CStr(), info);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Name brushClass = Name::FromCStr("Engine::Brush"), actorClass = Name::FromCStr("Engine::Actor");
    std::vector<std::string> brushes;
    if (includeBrushClasses)
        brushes.push_back("Engine::Mover");
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& [name, info] : sorted) {
        if (!(info->classFlags & kPlaceableClass))
            continue;
        if (info->IsAByName(brushClass))
            brushes.push_back(name);
        else if (info->IsAByName(actorClass))
            groups[CategoryOf(info)].push_back(name);
    }
    for (const auto& [category, names] : groups) {
        if (category.empty()) {
            for (const std::string& name : names)
                AddClassItem(menu, name.c_str(), "", Name::FromCStr(name.c_str()), onClassChosen);
            continue;
        }
        RefPtr<Menu> submenu = new Menu();
        contextMenus.Add(submenu);
        for (const std::string& name : names)
            AddClassItem(submenu.Get(), name.c_str(), "", Name::FromCStr(name.c_str()), onClassChosen);
        String label = String::Printf("[ %s ]", category.c_str());
        menu->AddItem(label, String(), String(), submenu.Get());
    }
    if (includeBrushClasses) {
        std::sort(brushes.begin(), brushes.end());
        RefPtr<Menu> submenu = new Menu();
        contextMenus.Add(submenu);
        for (const std::string& name : brushes)
            AddClassItem(submenu.Get(), name.c_str(), "", Name::FromCStr(name.c_str()), onClassChosen);
        int32_t index = menu->AddItem(String::StringFromCStr("[[ Brushes ]]"), String(), String(), submenu.Get());
        menu->SetItemColor(index, kPivotItemColor);
    } else if (map && map->mapContainer) {
        bool brushSelected = false, moverSelected = false;
        for (const ObjectPtr<Core::Object>& child : map->mapContainer->children) {
            Core::Object* actor = child.Get();
            if (!actor || !(actor->flags & EdMap::kSelectedBit))
                continue;
            brushSelected = brushSelected || (ActorKindOf(actor) & kKindBrush);
            moverSelected = moverSelected || (ActorKindOf(actor) & kKindMover);
        }
        MapView* view = this;
        int32_t axisMask = int32_t(ContextAxisMask());
        if (brushSelected) {
            menu->AddSeparator();
            int32_t index = menu->AddItem("place brush pivot", "");
            menu->SetItemColor(index, kPivotItemColor);
            menu->SetItemDelegate(index, Delegate<void(Menu*)>::FromLambda([view, axisMask](Menu*) {
                if (!view->map)
                    return;
                view->map->PlaceBrushPivot(view->contextPoint, axisMask);
                view->OnRedrawViews(true);
                view->OnActorsChanged(nullptr);
            }));
        }
        if (moverSelected) {
            menu->AddSeparator();
            for (int32_t k = 0; k < 10; k++) {
                String label = String::Printf("place mover keyframe %d", k);
                int32_t index = menu->AddItem(label, String(), String(), nullptr);
                menu->SetItemColor(index, kKeyframeItemColor);
                menu->SetItemDelegate(index, Delegate<void(Menu*)>::FromLambda([view, axisMask, k](Menu*) {
                    if (!view->map)
                        return;
                    view->map->PlaceMoverKeyframe(view->contextPoint, axisMask, k);
                    view->OnRedrawViews(true);
                    view->OnActorsChanged(nullptr);
                }));
            }
        }
    }

    // At the view's point, moved left or up to stay inside the window.
    Image::Rect size = menu->GetLayoutSize();
    menu->SetSize(size.width, size.height);
    Image::Rect screen = GetScreenRect();
    Image::Rect root = gui->GetRoot()->rect;
    int32_t mx = screen.x + x, my = screen.y + y;
    mx = std::min(mx, root.x + root.width - kMenuEdgeInset - size.width);
    my = std::min(my, root.y + root.height - kMenuEdgeInset - size.height);
    menu->SetPosition(mx, my);
    menu->SetVisible(true);
    // The release of the right button that opened the menu must not choose
    // an item.
    gui->SuppressButton(2);
    return menu;
}

void MapView::ReleaseContextMenus()
{
    // The items' actions point at this view: a menu the GUI still shows
    // keeps no item that could call into a deleted view.
    for (RefPtr<Menu>& menu : contextMenus)
        menu->items.Clear();
    contextMenus.Clear();
}

Menu* MapView::ShowActorMenu(int32_t x, int32_t y, const Delegate<void(Name)>& onClassChosen)
{
    return ShowContextMenu(false, x, y, onClassChosen);
}
