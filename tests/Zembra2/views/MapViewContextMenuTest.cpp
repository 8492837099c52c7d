// The map views' actor class menu: its fixed items, the registry's classes
// grouped by editor category, the brush and keyframe blocks that follow the
// selection, where it opens, and what its items do to the map.
#include "tests/Gui/GuiHarness.h"
#include "tests/Zembra2/views/MapViewHarness.h"

#include "Core/Reflect/ClassInfo.h"
#include "Gui/Menu.h"
#include "engine/classes/EngineClasses.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The index is not checked, so callers must keep it below the item count.
std::string Label(const Menu* menu, int32_t i) { return menu->items[i]->label.CStr(); }

// The editor category a class is listed under (its own, else the most
// distant ancestor's that has one).
std::string ListedCategory(const ClassInfo* info)
{
    std::string own = info->group.IsNull() ? "" : info->group.ToString().CStr();
    if (!own.empty())
        return own;
    std::string found;
    // The loop does not stop at the first category but overwrites it on the way up, so the
    // ancestor nearest the root wins. If a parent has "A" and the grandparent "B", a class without
    // its own is listed under "B".
    for (const ClassInfo* at = info->baseClass; at; at = at->baseClass)
        if (!at->group.IsNull() && !at->group.ToString().IsEmpty())
            found = at->group.ToString().CStr();
    return found;
}

} // namespace

class MapViewMenuTest : public MapViewHarness {
protected:
    // A brush holding the box lo..hi with a selected actor of the class.
    Core::Object* AddBrushWithActor(const char* className, const Geom::Vec3& lo, const Geom::Vec3& hi)
    {
        int32_t b = map->AddBrush();
        // One triangle is enough: its corners lo, hi and (lo.x, hi.y, hi.z) already span the whole
        // box, and the pivot checks depend on nothing but these bounds.
        Geom::Vec3 points[3] = {lo, hi, {lo.x, hi.y, hi.z}};
        EdPoly poly;
        poly.Build(3, points, EdPoly::kPlaneEpsilon);
        // The bounds are brought up to date from the inside out, first the polygon's and then,
        // once it has been added, the brush's.
        poly.UpdateBounds();
        map->Brush(b).polys.Add(poly);
        map->Brush(b).UpdateBounds();
        Core::Object* actor = AddActor(className);
        // The link is made in both directions: the actor stores the index of its brush, and the
        // brush points back to its actor.
        MapActors::SetInt(actor, "mapBrush", b);
        map->Brush(b).actor = actor;
        actor->flags |= EdMap::kSelectedBit;
        return actor;
    }
    // Compares the class name itself, so actors of derived classes are not counted.
    int32_t CountActorsOf(const char* className)
    {
        int32_t n = 0;
        Name wanted = Name::FromCStr(className);
        for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
            if (child.Get() && child->GetClass() && child->GetClass()->classId == wanted)
                n++;
        return n;
    }
};

TEST_F(MapViewMenuTest, FixedItemsThenEveryPlaceableActorClassByCategory)
{
    Menu* menu = view->ShowActorMenu(10, 10, Delegate<void(Name)>());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->rowsPerColumn, 23);
    const char* fixed[] = {"Light", "PathNode", "PlayerStart", "Backrop", "ZoneInfo", "PhysActor", "DynamicLight",
                           "ReflectionProbe", "ParticleEffect", "PathCurve", "NavMeshLink"};
    for (int32_t i = 0; i < 11; i++)
        EXPECT_EQ(Label(menu, i), fixed[i]);
    EXPECT_STREQ(menu->items[0]->icon.CStr(), "Light_menu");
    ASSERT_TRUE(menu->items[11]->separator);

    // The registry's placeable actor classes, split by category.
    std::vector<std::string> plain, categories;
    for (ClassInfo* info : ClassRegistry::Get()->classes) {
        // Leaves out empty slots, classes without the flag, anything that is not an actor, and
        // Engine::Brush with all classes derived from it, which have a menu of their own.
        if (!info || !(info->classFlags & 1) || info->IsAByName(Name::FromCStr("Engine::Brush")) ||
            !info->IsAByName(Name::FromCStr("Engine::Actor")))
            continue;
        std::string category = ListedCategory(info);
        if (category.empty())
            plain.push_back(info->classId.ToString().CStr());
        else if (std::find(categories.begin(), categories.end(), category) == categories.end())
            categories.push_back(category);
    }
    // The menu is expected in alphabetical order, whatever the order of the registry.
    std::sort(plain.begin(), plain.end());
    std::sort(categories.begin(), categories.end());
    // With both lists empty the comparisons at the end would pass without having checked anything.
    ASSERT_FALSE(plain.empty() && categories.empty());
    std::vector<std::string> listedPlain, listedGroups;
    for (int32_t i = 12; i < menu->items.Count(); i++) {
        const MenuItem& item = *menu->items[i];
        ASSERT_FALSE(item.separator) << "nothing selected: the menu ends with the classes";
        // An item without a submenu is a class of its own; one with a submenu stands for a
        // category.
        if (!item.submenu) {
            EXPECT_TRUE(listedGroups.empty()) << "the classes without a category come first";
            listedPlain.push_back(item.label.CStr());
            continue;
        }
        std::string label = item.label.CStr();
        // The label has two characters of frame at each end. A shorter one would make the unsigned
        // size() - 4 wrap round to a huge length.
        ASSERT_GE(label.size(), 4u);
        std::string category = label.substr(2, label.size() - 4);
        EXPECT_EQ(label, "[ " + category + " ]");
        listedGroups.push_back(category);
        std::vector<std::string> names;
        for (const RefPtr<MenuItem>& sub : item.submenu->items) {
            names.push_back(sub->label.CStr());
            ClassInfo* info = ClassRegistry::FindClass(Name::FromCStr(sub->label.CStr()));
            ASSERT_NE(info, nullptr) << sub->label.CStr();
            EXPECT_EQ(ListedCategory(info), category);
        }
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << category;
    }
    // Whole lists are compared in menu order, so a missing, repeated or misplaced entry fails
    // here.
    EXPECT_EQ(listedPlain, plain);
    EXPECT_EQ(listedGroups, categories);
}

TEST_F(MapViewMenuTest, ClassItemsPlaceAnActorOrGoToTheCallersDelegate)
{
    map->gridSize = 0.5f;
    view->contextPoint = {1.2f, 2.8f, 0.0f};
    view->contextNormal = {0, 0, 0};
    Menu* menu = view->ShowActorMenu(10, 10, Delegate<void(Name)>());
    ASSERT_EQ(Label(menu, 3), "Backrop");
    // Counted first, so that the check holds whatever the map already contains.
    int32_t before = CountActorsOf("Engine::Backdrop");
    menu->ActivateItem(3);
    ASSERT_EQ(CountActorsOf("Engine::Backdrop"), before + 1);
    EXPECT_STREQ(map->GetUndoName().CStr(), "Add Engine::Backdrop");

    std::vector<std::string> chosen;
    // With a bound delegate the menu only reports the class. The item labelled "Light" passes on
    // the full name "Engine::Light", and no actor is added.
    menu = view->ShowContextMenu(true, 10, 10, Delegate<void(Name)>::FromLambda([&chosen](Name name) {
        chosen.push_back(name.ToString().CStr());
    }));
    menu->ActivateItem(0);
    EXPECT_EQ(chosen, std::vector<std::string>{"Engine::Light"});
    EXPECT_EQ(CountActorsOf("Engine::Light"), 0);
}

TEST_F(MapViewMenuTest, BrushClassesAreListedOnlyWhenAsked)
{
    Menu* menu = view->ShowContextMenu(true, 10, 10, Delegate<void(Name)>());
    // Nothing is selected, so no pivot or keyframe items follow and the brush group comes last.
    const MenuItem& last = *menu->items[menu->items.Count() - 1];
    EXPECT_STREQ(last.label.CStr(), "[[ Brushes ]]");
    EXPECT_EQ(last.textColor, 0xffa0a020u);
    ASSERT_TRUE(last.submenu);
    std::vector<std::string> names;
    for (const RefPtr<MenuItem>& sub : last.submenu->items)
        names.push_back(sub->label.CStr());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "Engine::Mover"), names.end());

    menu = view->ShowActorMenu(10, 10, Delegate<void(Name)>());
    for (const RefPtr<MenuItem>& item : menu->items)
        EXPECT_STRNE(item->label.CStr(), "[[ Brushes ]]");
}

TEST_F(MapViewMenuTest, SelectedBrushesAndMoversAddPivotAndKeyframeItems)
{
    Core::Object* brush = AddBrushWithActor("Engine::Brush", {0, 0, 0}, {2, 4, 8});
    auto* mover = static_cast<Engine::Mover*>(AddBrushWithActor("Engine::Mover", {0, 0, 0}, {2, 4, 8}));
    Menu* menu = view->ShowActorMenu(10, 10, Delegate<void(Name)>());
    // The number of class items depends on the registry, so the indices are counted from the end.
    // The block has 13 items: a separator, the pivot item, a second separator and ten keyframes.
    int32_t n = menu->items.Count();
    ASSERT_GT(n, 13);
    EXPECT_TRUE(menu->items[n - 13]->separator);
    EXPECT_EQ(Label(menu, n - 12), "place brush pivot");
    EXPECT_EQ(menu->items[n - 12]->textColor, 0xffa0a020u);
    EXPECT_TRUE(menu->items[n - 11]->separator);
    for (int32_t k = 0; k < 10; k++) {
        EXPECT_EQ(Label(menu, n - 10 + k), "place mover keyframe " + std::to_string(k));
        EXPECT_EQ(menu->items[n - 10 + k]->textColor, 0xff808008u);
    }

    // The top view applies x and y of the context point (1, 1, 2) only.
    // The brushes span (0, 0, 0)-(2, 4, 8); the mover's pivot sits at the
    // box centre (1, 2, 4), so keyframe 1 moves by the point minus it.
    mover->keyframes[1].origin = {5, 7, 9};
    struct Case { int32_t type; Geom::Vec3 pivot; Geom::Vec3 keyframe; };
    // The pivot is the point as a fraction of the box: (1/2, 1/4, 2/8) = (0.5, 0.25, 0.25). The
    // keyframe is the point minus the centre: (1 - 1, 1 - 2, 2 - 4) = (0, -1, -2). Each 2D view
    // leaves one axis alone: z in the top view, y in the side view and x in the front view. There
    // the pivot stays at 0.5 and the keyframe keeps its 9, 7 or 5.
    const Case cases[] = {
        {int32_t(MapViewType::Top), {0.5f, 0.25f, 0.5f}, {0, -1, 9}},
        {int32_t(MapViewType::Side), {0.5f, 0.5f, 0.25f}, {0, 7, -2}},
        {int32_t(MapViewType::Front), {0.5f, 0.25f, 0.25f}, {5, -1, -2}},
        {int32_t(MapViewType::Perspective), {0.5f, 0.25f, 0.25f}, {0, -1, -2}},
    };
    for (const Case& c : cases) {
        MapView2D* v = MakeView(c.type);
        v->contextPoint = {1, 1, 2};
        menu = v->ShowActorMenu(10, 10, Delegate<void(Name)>());
        int32_t count = menu->items.Count();
        // The ten keyframe items come last, so count - 10 is keyframe 0 and one more is keyframe
        // 1.
        menu->ActivateItem(count - 10 + 1);
        EXPECT_EQ(mover->keyframes[1].origin, c.keyframe) << c.type;
        EXPECT_STREQ(map->GetUndoName().CStr(), "keyframe pivot");
        // Undo puts the keyframe back to (5, 7, 9) before the next view runs. Without it, an axis
        // that view leaves alone would still show the value from the view before.
        ASSERT_TRUE(map->Undo());
        EXPECT_EQ(mover->keyframes[1].origin, (Geom::Vec3{5, 7, 9}));
        menu = v->ShowActorMenu(10, 10, Delegate<void(Name)>());
        menu->ActivateItem(count - 12);
        EXPECT_EQ(MapActors::GetVec3(brush, "exportPivot"), c.pivot) << c.type;
        EXPECT_STREQ(map->GetUndoName().CStr(), "set pivot");
        ASSERT_TRUE(map->Undo());
    }
}

TEST_F(MapViewMenuTest, MenuNearTheCornerEndsThreePixelsInsideAndIgnoresTheOpeningRelease)
{
    // Two pixels from the corner: the menu (small without a font) would
    // cross both edges.
    gui->HandleInput(MousePosition(398, 298));
    // With Control held, the right press opens the menu here. Control is let go only after the
    // press, as it must be down at that moment.
    app->OnKey(2, true); // Control
    gui->HandleInput(MouseButton(2, true));
    app->OnKey(2, false);
    Menu* menu = nullptr;
    // The menu is not returned to the test, so it is looked up as the visible Menu among the
    // children of the root widget.
    for (Widget* child : gui->GetRoot()->children)
        if (Menu* m = dynamic_cast<Menu*>(child); m && m->IsVisible())
            menu = m;
    ASSERT_NE(menu, nullptr);
    Image::Rect r = menu->GetScreenRect();
    ASSERT_GT(r.width, 3);
    ASSERT_GT(r.height, 3);
    EXPECT_EQ(r.x + r.width, 400 - 3);
    EXPECT_EQ(r.y + r.height, 300 - 3);
    // The release of the button that opened it chooses nothing.
    int32_t actors = map->mapContainer->children.Count();
    gui->HandleInput(MouseButton(2, false));
    EXPECT_TRUE(menu->IsVisible());
    EXPECT_EQ(map->mapContainer->children.Count(), actors);
}
