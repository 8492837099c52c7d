// Action: a named command of an application (label, tooltip, icon, keyboard
// shortcut, enabled and checked queries, the delegate that runs it), and
// Shortcut, one parsed alternative of an action's shortcut text. The
// applications register their commands on the root widget; menus and tool
// buttons find them by name up the widget tree (Widget::FindAction), and
// Widget::HandleShortcut fires them from keys.
//
// Shortcut texts: alternatives separated by the byte 0x01, each a list of
// key names separated by "+", "-", space or tab ("Ctrl+Shift+S"), looked up
// case-insensitively with KeyCodeFromName. Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"

#include <cstdint>

class Action : public RefCounted {
public:
    Action();

    // Back to the state of a newly constructed action.
    void Reset();
    // enabled = IsEnabled(), checked = IsChecked().
    void UpdateState();
    // The strings, flags and delegates (closures shared) of other.
    void CopyFrom(const Action& other);

    String name;
    String text;
    String tooltip;
    String icon;
    String shortcut;
    String shortcutDisplay;
    bool enabled;
    bool checked;
    bool globalShortcut;
    Delegate<bool()> IsEnabled;
    Delegate<bool()> IsChecked;
    Delegate<void()> OnTrigger;
    Delegate<void(Action*)> OnUpdate;
};

// One alternative of a registered action's shortcut text.
struct Shortcut {
    String actionName;
    Array<int32_t> keys;    // non-modifier key codes, ascending
    uint32_t modifierMask;  // 1 Shift, 2 Control, 4 Alt, 8 Win
    bool global;
};

// Splits a shortcut text into records for the action name. An unknown key
// name logs "Couldn't find key code for %s" and ends the parse; the records
// of earlier alternatives are kept. Returns false after such a name.
bool ParseShortcutText(const String& text, const String& actionName, bool global, Array<Shortcut>& out);
