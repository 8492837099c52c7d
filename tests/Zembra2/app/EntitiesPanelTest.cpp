// The "Entities" page on a GUI of the recording device: the filtered list of
// the current map's actors, a list left alone when nothing changed, selecting
// a brush actor with its polygons, and the reorder buttons.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "tests/Zembra2/app/AppGuiFixture.h"

#include "Core/Reflect/Package.h"
#include "Gui/BoxLayout.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace {

// Drives the entity list through its application calls and checks it against the map's own list of
// actors. SetUp builds the panel into the GUI root; the tests then change the map or the filter
// text, call RebuildEntityList and compare Listed with MapOrder. A changed map needs
// RequestEntityListRebuild first, since a rebuild without a request leaves the rows alone.
// Selection and reordering are checked in the other direction, from a chosen row to the map's
// polygons, actor flags and actor order.
class EntitiesPanelTest : public AppGuiTest {
protected:
    void SetUp() override
    {
        // The base runs first because the lines below already use app->gui.
        AppGuiTest::SetUp();
        panel = new VertLayout(0, 0);
        app->gui->GetRoot()->AddChild(panel, 0.0f, -1);
        app->BuildEntitiesPanel(panel);
    }

    std::vector<std::string> Listed()
    {
        std::vector<std::string> names;
        for (int32_t i = 0; i < app->entityList->GetItemCount(); i++)
            names.push_back(app->entityList->GetItemText(i).CStr());
        return names;
    }
    // Reads the order straight from the map's container, so it serves as the expected value
    // without passing through the panel.
    std::vector<std::string> MapOrder()
    {
        std::vector<std::string> names;
        for (const ObjectPtr<Core::Object>& actor : map->mapContainer->children)
            names.push_back(actor->name.ToString().CStr());
        return names;
    }
    static std::string NameOf(Core::Object* actor) { return actor->name.ToString().CStr(); }
    // Makes no rebuild request of its own: the tests expect a new filter text to be enough for the
    // rebuild to refill the list.
    void Filter(const char* text)
    {
        app->entityFilterEdit->SetText(String::StringFromCStr(text));
        app->RebuildEntityList();
    }

    VertLayout* panel = nullptr;
};

TEST_F(EntitiesPanelTest, FilterIsALowerCaseSubstringAndAnUnchangedListStays)
{
    Core::Object* brush = AddActor("Engine::Brush");
    Core::Object* light = AddActor("Engine::Light");
    ASSERT_NE(brush, nullptr);
    ASSERT_NE(light, nullptr);
    app->RequestEntityListRebuild();
    app->RebuildEntityList();
    EXPECT_EQ(Listed(), MapOrder());
    EXPECT_STREQ(app->entityCountLabel->text.CStr(), ("filt(" + std::to_string(MapOrder().size()) + "):").c_str());

    // Upper-case filter text finds the actor through its lowered name.
    std::string lightName = NameOf(light);
    std::string upper;
    // Takes five characters after the "::", so a name beginning "Engine::Light" gives "LIGHT". The
    // name must contain "::".
    for (char c : lightName.substr(lightName.find("::") + 2, 5))
        upper += char(std::toupper(static_cast<unsigned char>(c)));
    Filter(upper.c_str());
    ASSERT_EQ(Listed(), std::vector<std::string>{ lightName });
    EXPECT_STREQ(app->entityCountLabel->text.CStr(), "filt(1):");

    // Nothing changed: the list keeps its selection through a rebuild.
    app->entityList->SetSelected(0, true);
    app->RequestEntityListRebuild();
    app->RebuildEntityList();
    EXPECT_EQ(app->entityList->GetSelected(), 0);
    // No request, no work: a new actor shows only after the next request.
    Core::Object* second = AddActor("Engine::Light");
    app->RebuildEntityList();
    // The filter still matches the second light, so one row here shows the rebuild was skipped,
    // not that the actor was filtered out.
    EXPECT_EQ(Listed().size(), 1u);
    app->RequestEntityListRebuild();
    app->RebuildEntityList();
    EXPECT_EQ(Listed(), (std::vector<std::string>{ lightName, NameOf(second) }));

    Filter("no actor has this");
    EXPECT_TRUE(Listed().empty());
    EXPECT_STREQ(app->entityCountLabel->text.CStr(), "filt(0):");
}

TEST_F(EntitiesPanelTest, SelectingABrushActorSelectsItsPolysAndItsCsgWorldPolys)
{
    Core::Object* actor = AddActor("Engine::Brush");
    AddBrushesUpTo(3);
    MapActors::SetInt(actor, "mapBrush", 3);
    AddSquares(3, 2, 2.0f);
    AddSquares(0, 1, 2.0f);
    AddSquares(1, 3, 2.0f);
    // Polygons 0 and 2 of brush 1 point back at brush 3 while polygon 1 does not, so selecting all
    // of brush 1 would fail the test.
    map->Poly(1, 0).linkBrush = 3;
    map->Poly(1, 2).linkBrush = 3;
    // An earlier selection that must be gone afterwards: { 0, 0 } is missing from the expected
    // pairs.
    map->SelectPoly(0, 0, false);

    Filter("");
    app->RequestEntityListRebuild();
    app->RebuildEntityList();
    int32_t index = app->entityList->FindItem(actor->name.ToString());
    ASSERT_GE(index, 0);
    // Nothing later touches the map, so the selection and the actor flag checked below must come
    // from this call.
    app->entityList->SetSelected(index, false);
    std::vector<std::pair<int32_t, int32_t>> selected;
    for (int32_t i = 0; i < map->selection.Count(); i++)
        selected.push_back({ map->selection.KeyAt(i).first, map->selection.KeyAt(i).second });
    // Sorted so that the comparison does not depend on the order in which the selection keeps its
    // keys.
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<std::pair<int32_t, int32_t>>{ { 1, 0 }, { 1, 2 }, { 3, 0 }, { 3, 1 } }));
    EXPECT_NE(actor->flags & EdMap::kSelectedBit, 0u);
}

TEST_F(EntitiesPanelTest, ReorderButtonsMoveTheListedActorAndKeepItSelected)
{
    Core::Object* a = AddActor("Engine::Light");
    Core::Object* b = AddActor("Engine::Light");
    Core::Object* c = AddActor("Engine::Light");
    (void)a;
    (void)c;
    app->RequestEntityListRebuild();
    app->RebuildEntityList();
    std::vector<std::string> before = MapOrder();
    struct Case {
        int32_t mode;
        int32_t expectedIndex;  // of b in the map's order afterwards
    };
    int32_t last = int32_t(before.size()) - 1;
    // Mode 3 moves to the end, 0 one place up, 2 to the front and 1 one place down. Each step
    // starts from the order the last one left: with last = 2, b goes to 2, 1, 0 and 1.
    for (const Case& step : { Case{ 3, last }, Case{ 0, last - 1 }, Case{ 2, 0 }, Case{ 1, 1 } }) {
        // Looked up by name each time, because b's row changes with every move.
        app->entityList->SetSelected(app->entityList->FindItem(b->name.ToString()), true);
        app->ReorderListedEntity(step.mode);
        std::vector<std::string> order = MapOrder();
        EXPECT_EQ(order[size_t(step.expectedIndex)], NameOf(b)) << step.mode;
        // No rebuild is requested here, so the reorder itself has to refresh the list.
        EXPECT_EQ(Listed(), order) << step.mode;
        EXPECT_EQ(app->entityList->GetItemText(app->entityList->GetSelected()).CStr(), NameOf(b)) << step.mode;
    }
    // Nothing selected: nothing moves.
    app->entityList->SetSelected(-1, true);
    std::vector<std::string> order = MapOrder();
    // Mode 2 would bring a selected actor to the front, so an unchanged order shows that row -1 is
    // ignored.
    app->ReorderListedEntity(2);
    EXPECT_EQ(MapOrder(), order);
}

} // namespace
