// The "Paint" page on a GUI of the recording device: what each control
// writes into the current map's settings, and what it does with text that
// is no number.
// gtest first: the X11 headers behind the application define names it uses.
#include <gtest/gtest.h>

#include "tests/Zembra2/app/AppGuiFixture.h"

#include "Gui/BoxLayout.h"
#include "Gui/CheckBox.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/Label.h"
#include "Gui/ListBox.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// The tests work on the widget tree the application builds: they find a control, call its handler
// directly as user input would, and read the result from the map's settings, so no key or mouse
// event has to pass through the GUI. PaintPanelTest builds its page in SetUp and finds controls by
// their visible text through After and Visit. The geometry test further down builds its page
// itself, because what building does to the settings is part of what it checks.
class PaintPanelTest : public AppGuiTest {
protected:
    void SetUp() override
    {
        AppGuiTest::SetUp();
        page = new VertLayout(0, 0);
        app->gui->GetRoot()->AddChild(page, 0.0f, -1);
        app->BuildPaintPanel(page);
    }

    // Depth-first search for the widget of type T after the label text.
    template<class T>
    T* After(const char* text)
    {
        // A label only arms the search, and the next T in the walk is taken, however deep it lies.
        // A check box carries its own text and is matched directly. The first hit is kept, and
        // null comes back when the text is not on the page.
        bool seen = false;
        T* found = nullptr;
        Visit(page, [&](Widget* w) {
            if (found)
                return;
            if (Label* label = dynamic_cast<Label*>(w); label && label->text == text)
                seen = true;
            else if (CheckBox* box = dynamic_cast<CheckBox*>(w); box && box->text == text)
                found = dynamic_cast<T*>(w);
            else if (seen && dynamic_cast<T*>(w))
                found = static_cast<T*>(w);
        });
        return found;
    }
    // Visits a parent before its children and siblings in order. After depends on this, since a
    // label has to be met before the control it names.
    template<class F>
    void Visit(Widget* widget, F&& f)
    {
        f(widget);
        for (Widget* child : widget->children)
            Visit(child, f);
    }
    // Typing and Enter: the edit's commit.
    static void Commit(Edit* edit, const char* text)
    {
        edit->SetText(String::StringFromCStr(text));
        edit->OnAccept(edit);
    }

    VertLayout* page = nullptr;
};

TEST_F(PaintPanelTest, NumbersKeepOrZeroTheirSettingAsEachRowSays)
{
    EdMapSettings& s = map->settings;
    Edit* radius = After<Edit>("Radius");
    // Checks the label search against the edit the application itself keeps for the radius.
    ASSERT_EQ(radius, app->paintRadiusEdit);
    Commit(radius, "12.5");
    EXPECT_EQ(s.paintRadius, 12.5f);
    // Text without a number, including a lone sign and empty text, leaves the radius at 12.5.
    for (const char* text : { "abc", "-", "" }) {
        Commit(radius, text);
        EXPECT_EQ(s.paintRadius, 12.5f) << text;
    }
    Commit(After<Edit>("Strength"), "0.25");
    EXPECT_EQ(s.paintStrength, 0.25f);
    Commit(After<Edit>("Falloff"), "x");

    Edit* scaleMin = After<Edit>("Plant scale min");
    Commit(scaleMin, "3");
    EXPECT_EQ(s.plantScaleMin, 3.0f);
    // The setting was 3 just before, so the 0 below is written by this commit and not left over.
    // This row zeroes where the radius row keeps.
    Commit(scaleMin, "abc");
    EXPECT_EQ(s.plantScaleMin, 0.0f);
    Commit(After<Edit>("Plant height offset"), "-2");
    EXPECT_EQ(s.plantHeightOffset, -2.0f);
}

TEST_F(PaintPanelTest, ChoicesChecksAndTextsReachTheMap)
{
    EdMapSettings& s = map->settings;
    ComboBox* modes = app->paintModeBox;
    ASSERT_EQ(modes->GetItemCount(), 12);
    modes->OnSelect(modes->list.Get(), 10);
    EXPECT_EQ(s.paintMode, 10);

    ComboBox* channel = After<ComboBox>("Paint channel");
    ASSERT_NE(channel, nullptr);
    channel->OnSelect(channel->list.Get(), 7);
    // Index 7 is not stored as it stands; the channel ends as 3.
    EXPECT_EQ(s.paintChannel, 3);

    CheckBox* enable = After<CheckBox>("Enable vertex paint");
    ASSERT_NE(enable, nullptr);
    enable->OnChange(enable, true);
    EXPECT_TRUE(s.vertexPaintEnabled);
    CheckBox* keep = After<CheckBox>("Keep transform");
    keep->OnChange(keep, true);
    EXPECT_TRUE(s.plantKeepTransform);

    // These text rows write as the text changes: SetText is enough, with no OnAccept as in Commit.
    After<Edit>("Plant class")->SetText(String::StringFromCStr("Engine::Light"));
    EXPECT_STREQ(s.plantClass.CStr(), "Engine::Light");
    // Both ';' and ',' separate names, and the empty piece between the two commas is dropped, so
    // four pieces give three models. The setting itself keeps the text as typed.
    After<Edit>("Plant model")->SetText(String::StringFromCStr("rock.mdl;tree.mdl,,bush.mdl"));
    EXPECT_STREQ(s.plantModel.CStr(), "rock.mdl;tree.mdl,,bush.mdl");
    ASSERT_EQ(s.plantModels.Count(), 3);
    EXPECT_STREQ(s.plantModels[0].CStr(), "rock.mdl");
    EXPECT_STREQ(s.plantModels[1].CStr(), "tree.mdl");
    EXPECT_STREQ(s.plantModels[2].CStr(), "bush.mdl");

    // A brush texture that does not load leaves painting without an image.
    s.paintBrushImage = Image::Bitmap(4, 4);
    // The 4 x 4 image set above makes the check meaningful: width 0 can only come from the failed
    // load clearing it.
    Commit(After<Edit>("Brush texture"), "no_such_brush.png");
    EXPECT_EQ(s.paintBrushImage.width, 0);
}

} // namespace

namespace {

class GeometryPanelTest : public AppGuiTest {};

TEST_F(GeometryPanelTest, RevolveEditsStoreWhatTheyReadAndZeroForLetters)
{
    VertLayout* page = new VertLayout(0, 0);
    app->gui->GetRoot()->AddChild(page, 0.0f, -1);
    EdMapSettings& s = map->settings;
    // These values differ from the defaults 8, 90 and 0 that the edits show, so a build that wrote
    // its defaults back would be noticed.
    s.revolveSteps = 5;
    s.revolveArc = 45;
    s.revolveHeightIncrement = 2.0f;
    app->BuildGeometryPanel(page);
    // Building shows the defaults without writing them.
    EXPECT_EQ(s.revolveSteps, 5);
    int32_t children = page->GetChildCount();
    // Building again on the same page must not add a second set of rows. The edits are collected
    // only afterwards, so the pointers belong to the widgets now on the page.
    app->BuildGeometryPanel(page);
    EXPECT_EQ(page->GetChildCount(), children);

    std::vector<Edit*> edits;
    // A std::function, because the lambda has to call itself by name.
    std::function<void(Widget*)> collect = [&](Widget* w) {
        // Takes only edits whose grandparent is the page, that is, those directly inside one of
        // its rows.
        if (Edit* e = dynamic_cast<Edit*>(w); e && w->parent && w->parent->parent == page)
            edits.push_back(e);
        for (Widget* child : w->children)
            collect(child);
    };
    collect(page);
    ASSERT_GE(edits.size(), 3u);
    EXPECT_STREQ(edits[0]->text.CStr(), "8");
    EXPECT_STREQ(edits[1]->text.CStr(), "90");
    EXPECT_STREQ(edits[2]->text.CStr(), "0");
    struct Case {
        size_t edit;
        const char* text;
        int32_t steps, arc;
        float height;
    };
    // The cases run in order on the same settings, and each lists the full state expected after
    // it: "12" changes the steps while the arc stays 45, and "many" later zeroes the steps but
    // leaves arc 180 and height 0.5.
    for (const Case& c : { Case{ 0, "12", 12, 45, 2.0f }, Case{ 1, "180", 12, 180, 2.0f }, Case{ 2, "0.5", 12, 180, 0.5f },
                           Case{ 0, "many", 0, 180, 0.5f }, Case{ 2, "up", 0, 180, 0.0f } }) {
        edits[c.edit]->SetText(String::StringFromCStr(c.text));
        edits[c.edit]->OnAccept(edits[c.edit]);
        EXPECT_EQ(s.revolveSteps, c.steps) << c.text;
        EXPECT_EQ(s.revolveArc, c.arc) << c.text;
        EXPECT_EQ(s.revolveHeightIncrement, c.height) << c.text;
    }
    EXPECT_EQ(app->brushBuilderBox->GetItemCount(), 0);
}

} // namespace
