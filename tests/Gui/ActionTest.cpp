// Actions and shortcuts: parsing of shortcut texts, registration copies,
// exact matching of held keys, and the menu, modal and refusal rules.
#include "Gui/Action.h"
#include "Platform/KeyNames.h"
#include "tests/Gui/GuiHarness.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

static int32_t Key(const char* name) { return KeyCodeFromName(name); }

// Renders one record as text in a fixed order: action name, modifier mask, key codes as stored,
// then "global" if set. Two records are equal for these tests exactly when their texts are equal,
// and a failing check prints them readably.
static std::string Describe(const Shortcut& s)
{
    std::string text = std::string(s.actionName.CStr()) + " mask " + std::to_string(s.modifierMask) + " keys";
    for (int32_t k : s.keys)
        text += " " + std::to_string(k);
    return text + (s.global ? " global" : "");
}

TEST(ShortcutText, SplitsAlternativesAndKeyNames)
{
    struct Case {
        const char* text;
        std::vector<std::string> records;
    };
    const std::string s = std::to_string(Key("S")), z = std::to_string(Key("Z")), y = std::to_string(Key("Y"));
    const std::string a = std::to_string(Key("A")), minus = std::to_string(Key("Minus"));
    // Ctrl adds 2 to the mask, Shift 1 and Alt 4, so "Ctrl+Shift+S" gives 3. The byte \x01
    // separates alternatives, each of which becomes a record of its own, and empty alternatives
    // give none. " S - A " expects A before S, so the order of keys in the text does not decide
    // the stored order. "Ctrl+Z\x01" and "Ctrl+Y" are separate literals because a hex escape takes
    // in all hex digits that follow, and the C would become part of it.
    const Case cases[] = {
        {"Ctrl+S", {"x mask 2 keys " + s}},
        {"ctrl+s", {"x mask 2 keys " + s}},
        {"Ctrl+Shift+S", {"x mask 3 keys " + s}},
        {"Ctrl+Z\x01"
         "Ctrl+Y",
         {"x mask 2 keys " + z, "x mask 2 keys " + y}},
        {"\x01\x01 S - A \t", {"x mask 0 keys " + a + " " + s}},
        {"Alt-Minus", {"x mask 4 keys " + minus}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Array<Shortcut> out;
        EXPECT_TRUE(ParseShortcutText(String::StringFromCStr(c.text), String::StringFromCStr("x"), false, out)) << c.text;
        std::vector<std::string> got;
        for (const Shortcut& r : out)
            got.push_back(Describe(r));
        EXPECT_EQ(got, c.records) << c.text;
    }
}

class Actions : public GuiHarness {
protected:
    Action scratch;
};

// Fills the action as the applications do before they register it.
static Action& Fill(Action& action, const char* name, const char* keys, int* counter)
{
    // Tests fill the same scratch action more than once, so what an earlier registration left in
    // it has to go first. Flags such as globalShortcut must be set after Fill, not before.
    action.Reset();
    action.name = String::StringFromCStr(name);
    action.shortcut = String::StringFromCStr(keys);
    // The lambda keeps the bare pointer, and the registered copy of the action calls through it,
    // so the counter must live as long as the action can fire.
    action.OnTrigger = Delegate<void()>::FromLambda([counter]() { ++*counter; });
    return action;
}

TEST_F(Actions, UnknownKeyKeepsEarlierAlternativesAndLogsOnce)
{
    LogLines lines;
    int fired = 0;
    gui->AddAction(Fill(scratch, "undo", "Ctrl+Z\x01" "Ctrl+Bogus\x01" "Ctrl+Y", &fired));
    // Parsing stops at the unknown key: Ctrl+Z is kept, while Ctrl+Y is lost although it is valid.
    // The action is registered all the same, and its display text still shows all three
    // alternatives.
    ASSERT_EQ(gui->GetRoot()->shortcuts.Count(), 1);
    EXPECT_EQ(lines.Count("Couldn't find key code for Bogus"), 1);
    Action* registered = gui->GetRoot()->FindAction(String::StringFromCStr("undo"));
    ASSERT_NE(registered, nullptr);
    EXPECT_STREQ(registered->shortcutDisplay.CStr(), "Ctrl+Z , Ctrl+Bogus , Ctrl+Y");
}

TEST_F(Actions, RegistrationStoresACopyAndReplacesByName)
{
    int first = 0, second = 0;
    Action action;
    Fill(action, "save", "Ctrl+S", &first);
    gui->AddAction(action);
    // This changes the caller's object after registration. The registered text must stay empty,
    // which shows that the two share nothing here.
    action.text = String::StringFromCStr("changed later");
    Action* registered = gui->GetRoot()->FindAction(action.name);
    EXPECT_TRUE(registered->text.IsEmpty());
    gui->AddAction(Fill(scratch, "save", "Ctrl+Shift+S", &second));
    EXPECT_EQ(gui->GetRoot()->actions.Count(), 1);
    // Replacing an action swaps the entry with that name but leaves its old shortcut record, so
    // Ctrl+S and Ctrl+Shift+S both remain.
    EXPECT_EQ(gui->GetRoot()->shortcuts.Count(), 2);
    // With key 2 held, S matches the older Ctrl+S record. The record leads to the action by name,
    // so the second counter moves and the first does not.
    PressKey(2);
    EXPECT_TRUE(gui->GetRoot()->HandleShortcut(Key("S"), true, false));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1) << "both records fire the action now registered under the name";
}

TEST_F(Actions, MatchesTheHeldKeysExactly)
{
    int fired = 0;
    gui->AddAction(Fill(scratch, "save", "Ctrl+S", &fired));
    gui->AddAction(Fill(scratch, "hide", "H", &fired));
    Widget* root = gui->GetRoot();
    struct Case {
        std::vector<int32_t> held;
        int32_t pressed;
        bool down;
        bool handled;
    };
    // Held keys must equal the shortcut, no more and no less: Ctrl+S fails with key 1 held as well
    // and with nothing held, and H fails while J is down. The pressed key itself may already be
    // among the held ones, as in the last case. A key release fires nothing.
    const Case cases[] = {
        {{2}, Key("S"), true, true},
        {{2, 1}, Key("S"), true, false},
        {{}, Key("S"), true, false},
        {{2}, Key("S"), false, false},
        {{}, Key("H"), true, true},
        {{Key("J")}, Key("H"), true, false},
        {{Key("H")}, Key("H"), true, true},
    };
    for (const Case& c : cases) {
        for (int32_t k : c.held)
            PressKey(k);
        // Both actions count into the same variable, so it starts at zero for each case.
        fired = 0;
        EXPECT_EQ(root->HandleShortcut(c.pressed, c.down, false), c.handled) << c.pressed << " with " << c.held.size();
        EXPECT_EQ(fired, c.handled ? 1 : 0);
        // Keys left down would count as extra held keys in the next case and make it fail.
        for (int32_t k : c.held)
            ReleaseKey(k);
    }
}

TEST_F(Actions, DisabledActionLeavesTheKeyUnhandled)
{
    int fired = 0;
    Action action;
    Fill(action, "save", "Ctrl+S", &fired);
    // The action sits on the root while edit has the focus. Being global makes it a candidate
    // there, so a count of zero is due to the disabled state and not to the focus.
    action.globalShortcut = true;
    action.IsEnabled = Delegate<bool()>();  // returns false
    gui->AddAction(action);
    ProbeWidget* edit = AddProbe("edit", {0, 0, 50, 50}, nullptr, kWidgetFocusable);
    edit->SetFocus();
    // An update copies the result of IsEnabled into the registered action, so one frame runs
    // before the key arrives.
    gui->Update(0.0f);
    PressKey(2);
    Send(KeyEvent(Key("S"), true));
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(Logged("edit key " + std::to_string(Key("S")) + " down"));
}

TEST_F(Actions, AnOpenMenuBlocksEveryShortcut)
{
    int fired = 0;
    Fill(scratch, "save", "Ctrl+S", &fired).globalShortcut = true;
    gui->AddAction(scratch);
    ProbeWidget* edit = AddProbe("edit", {0, 0, 50, 50}, nullptr, kWidgetFocusable);
    ProbeWidget* menu = AddProbe("menu", {100, 100, 50, 50});
    // The probe counts as a menu through its class name alone, and only while it is visible, as
    // hiding it below shows.
    menu->className = Name::FromCStr("Menu");
    edit->SetFocus();
    PressKey(2);
    Send(KeyEvent(Key("S"), true));
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(Logged("edit key " + std::to_string(Key("S")) + " down")) << "the key still reaches the focused widget";
    menu->SetVisible(false);
    // Key 2 is still held from above, so the same press now matches and fires.
    Send(KeyEvent(Key("S"), true));
    EXPECT_EQ(fired, 1);
}

TEST_F(Actions, AModalBlocksGlobalShortcutsButNotTheFocusedWidgets)
{
    int global = 0, local = 0;
    Action save;
    Fill(save, "save", "Ctrl+S", &global);
    save.globalShortcut = true;
    gui->AddAction(save);
    ProbeWidget* dialog = AddProbe("dialog", {0, 0, 200, 200});
    // The edit is a child of the dialog, so the focus stays inside the modal once the dialog is
    // shown as one.
    ProbeWidget* edit = AddProbe("edit", {10, 10, 50, 20}, dialog, kWidgetFocusable);
    edit->AddAction(Fill(scratch, "find", "Ctrl+F", &local));
    edit->SetFocus();
    PressKey(2);
    Send(KeyEvent(Key("S"), true));
    EXPECT_EQ(global, 1) << "without a modal the root's global shortcut fires first";
    dialog->ShowModal();
    Send(KeyEvent(Key("S"), true));
    EXPECT_EQ(global, 1);
    // The find action belongs to the focused widget and is not global, so the modal does not stand
    // in its way.
    Send(KeyEvent(Key("F"), true));
    EXPECT_EQ(local, 1);
}

TEST_F(Actions, ARefusedShortcutIsStillHandled)
{
    int fired = 0;
    ProbeWidget* edit = AddProbe("edit", {0, 0, 50, 50}, nullptr, kWidgetFocusable);
    edit->AddAction(Fill(scratch, "save", "Ctrl+S", &fired));
    // The widget refuses shortcuts, yet the matching key is used up: the action does not fire and
    // the key is not passed on to the widget as ordinary input either.
    edit->acceptShortcuts = false;
    edit->SetFocus();
    TakeLog();
    PressKey(2);
    Send(KeyEvent(Key("S"), true));
    EXPECT_EQ(fired, 0);
    EXPECT_FALSE(Logged("edit key " + std::to_string(Key("S")) + " down"));
}

TEST_F(Actions, UpdateRefreshesStateAndCallsOnUpdate)
{
    int updates = 0;
    bool enabled = false;
    Action action;
    action.name = String::StringFromCStr("toggle");
    action.IsEnabled = Delegate<bool()>::FromLambda([&enabled]() { return enabled; });
    action.IsChecked = Delegate<bool()>::FromLambda([]() { return true; });
    // Adds 1 if checked is already refreshed when OnUpdate runs and 100 if not. A total of 1
    // therefore proves both a single call and that the state is refreshed before the callback.
    action.OnUpdate = Delegate<void(Action*)>::FromLambda([&updates](Action* a) { updates += a->checked ? 1 : 100; });
    gui->AddAction(action);
    gui->Update(0.0f);
    Action* registered = gui->GetRoot()->FindAction(action.name);
    EXPECT_FALSE(registered->enabled);
    EXPECT_TRUE(registered->checked);
    EXPECT_EQ(updates, 1);
    // Reset binds defaults rather than leaving the delegates empty: IsEnabled answers true,
    // whereas an empty Delegate<bool()> would return false and disable the action. It also clears
    // the name, so the lookup above has to come first.
    action.Reset();
    EXPECT_TRUE(action.IsEnabled());
    EXPECT_FALSE(action.IsChecked());
    EXPECT_TRUE(action.name.IsEmpty());
}
