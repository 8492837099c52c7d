// Action, shortcut text parsing, and the widget's action map and shortcut
// matching.
#include "Gui/Action.h"

#include "Core/Containers/Sort.h"
#include "Core/Diag/Log.h"
#include "Gui/GuiContext.h"
#include "Gui/Widget.h"
#include "Platform/KeyNames.h"

#include <algorithm>
#include <cstring>

// Stores named actions on widgets and runs them from key presses. AddAction parses the shortcut
// text into records and keeps a copy of the action under its name. HandleShortcut compares the
// keys held now with those records, then resolves the record's name through FindAction, which
// climbs the parent chain, and triggers the result. Records refer to actions by name alone, so the
// action that runs is the one found at the time of the key press.
static bool ReturnTrue() { return true; }

Action::Action() { Reset(); }

void Action::Reset()
{
    name = String();
    text = String();
    tooltip = String();
    icon = String();
    shortcut = String();
    shortcutDisplay = String();
    enabled = true;
    checked = false;
    globalShortcut = false;
    // Bound rather than left empty, so that UpdateState keeps an action without its own query
    // enabled.
    IsEnabled = Delegate<bool()>::FromFunctionPointer(&ReturnTrue);
    IsChecked.Reset();
    OnTrigger.Reset();
    OnUpdate.Reset();
}

void Action::UpdateState()
{
    enabled = IsEnabled();
    checked = IsChecked();
}

void Action::CopyFrom(const Action& other)
{
    name = other.name;
    text = other.text;
    tooltip = other.tooltip;
    icon = other.icon;
    shortcut = other.shortcut;
    shortcutDisplay = other.shortcutDisplay;
    // The two flags are copied as last stored; no query runs until UpdateState is called on the
    // copy.
    enabled = other.enabled;
    checked = other.checked;
    globalShortcut = other.globalShortcut;
    IsEnabled = other.IsEnabled;
    IsChecked = other.IsChecked;
    OnTrigger = other.OnTrigger;
    OnUpdate = other.OnUpdate;
}

// The pieces of text between separator bytes, empty pieces dropped.
static void SplitAt(const char* begin, const char* end, const char* separators, Array<String>& out)
{
    const char* start = begin;
    // The loop takes one extra step at end so that the last piece is flushed too. atEnd is tested
    // before the byte is read. "Ctrl++S" gives "Ctrl" and "S".
    for (const char* p = begin;; p++) {
        bool atEnd = p == end;
        if (atEnd || std::strchr(separators, *p)) {
            if (p > start)
                out.Add(String::StringFromRange(start, p));
            start = p + 1;
        }
        if (atEnd)
            break;
    }
}

// Records are appended to out, which is not cleared. "Ctrl+Shift+S" becomes mask 2 | 1 = 3 with S
// as the single entry in keys.
bool ParseShortcutText(const String& text, const String& actionName, bool global, Array<Shortcut>& out)
{
    Array<String> alternatives;
    SplitAt(text.CStr(), text.CStr() + text.Length(), "\x01", alternatives);
    for (const String& alternative : alternatives) {
        Shortcut record;
        record.actionName = actionName;
        record.modifierMask = 0;
        record.global = global;
        Array<String> names;
        SplitAt(alternative.CStr(), alternative.CStr() + alternative.Length(), "+- \t", names);
        for (const String& keyName : names) {
            int32_t key = KeyCodeFromName(keyName.CStr());
            if (key == 0) {
                Log::Printf("Couldn't find key code for %s", keyName.CStr());
                return false;
            }
            uint32_t modifier = uint32_t(KeyToModifierMask(key));
            if (modifier)
                record.modifierMask |= modifier;
            else
                record.keys.Add(key);
        }
        // SameKeys compares position by position with an ascending list, so the order in which the
        // text names the keys must not matter.
        std::sort(record.keys.begin(), record.keys.end());
        out.Add(std::move(record));
    }
    return true;
}

void Widget::AddAction(const Action& action)
{
    // The result is ignored: an unknown key name costs the action some shortcuts, but it is still
    // registered.
    if (!action.shortcut.IsEmpty())
        ParseShortcutText(action.shortcut, action.name, action.globalShortcut, shortcuts);
    RefPtr<Action> copy = new Action();
    copy->CopyFrom(action);
    copy->shortcutDisplay = copy->shortcut;
    copy->shortcutDisplay.ReplaceCStr("\x01", " , ");
    actions.ValueAt(actions.FindOrAdd(action.name)) = copy;
    Invalidate();
}

Action* Widget::FindAction(const String& name)
{
    // The nearest widget wins, so a child can override an action of the same name on the root. The
    // returned pointer is borrowed from the map.
    for (Widget* w = this; w; w = w->parent) {
        RefPtr<Action>* found = w->actions.FindValue(name);
        if (found)
            return found->Get();
    }
    return nullptr;
}

// The held non-modifier keys 0-191 with the pressed one, ascending.
static void CollectHeldKeys(const GuiContext* context, int32_t pressed, Array<int32_t>& held)
{
    if (context)
        for (int32_t key = 0; key < 192; key++)
            if (KeyToModifierMask(key) == 0 && context->IsKeyDown(key))
                held.Add(key);
    // The pressed key may not be reported as down yet, or may lie outside the scanned range, so it
    // is added when absent and the order restored.
    if (std::find(held.begin(), held.end(), pressed) == held.end()) {
        held.Add(pressed);
        std::sort(held.begin(), held.end());
    }
}

static bool SameKeys(const Array<int32_t>& a, const Array<int32_t>& b)
{
    return a.Count() == b.Count() && std::equal(a.begin(), a.end(), b.begin());
}

bool Widget::HandleShortcut(int32_t key, bool down, bool globalOnly)
{
    if (!down || shortcuts.Count() == 0)
        return false;
    GuiContext* context = GetGuiContext();
    // An open menu blocks every shortcut, a modal only the global pass.
    if (context && (context->IsMenuOpen() || (globalOnly && context->HasModal())))
        return false;
    uint32_t mask = 0;
    for (int32_t k = 1; k <= 4; k++)
        if (context && context->IsKeyDown(k))
            mask |= uint32_t(KeyToModifierMask(k));
    Array<int32_t> held;
    CollectHeldKeys(context, key, held);
    for (int32_t i = 0; i < shortcuts.Count(); i++) {
        const Shortcut& record = shortcuts[i];
        // The match is exact: with Ctrl and Shift held the mask is 3, so a Ctrl+S record with mask
        // 2 is passed over.
        if ((globalOnly && !record.global) || record.modifierMask != mask || !SameKeys(record.keys, held))
            continue;
        RefPtr<Action> action = FindAction(record.actionName);
        // The first matching record decides; a disabled action ends the search instead of trying
        // later records. The flag is the stored one, not a fresh IsEnabled query.
        if (!action || !action->enabled)
            return false;
        // The record is copied: the action may change this widget's list.
        Shortcut matched = record;
        // A refusal by AcceptsShortcut still returns true, so the caller sees the key as used.
        if (AcceptsShortcut(matched))
            action->OnTrigger();
        return true;
    }
    return false;
}
