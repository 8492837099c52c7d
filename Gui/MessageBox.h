// MessageBox: the toolkit's modal question and notice box. A dialog with a
// centred text, an optional one-line input field and a row of buttons chosen
// by flag bits (left to right Yes, Yes to all, No, No to all, Ok, Cancel).
// The editor asks its "Note:" questions with it, the file dialog shows its
// error, overwrite and new-folder boxes, the script editor its own questions.
//
// The caller builds the box, binds OnResult, adds it to the GUI's root, sizes
// and places it and pushes it on the modal stack. A button press fires
// OnResult with the button's flag while the box is still whole (the input
// line can be read there), then takes it off the modal stack, which detaches
// it and queues its deletion (widget flag 0x200). Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Text/String.h"
#include "Gui/Dialog.h"

#include <cstdint>

class Button;
class Edit;
class HorzLayout;
class Label;
class VertLayout;

// Button bits of MessageBox::SetButtons; only the low 8 bits of a flag word
// are read.
enum MessageBoxFlags : int32_t {
    kMessageBoxYes = 0x01,
    kMessageBoxYesToAll = 0x02,
    kMessageBoxNo = 0x04,
    kMessageBoxNoToAll = 0x08,
    kMessageBoxOk = 0x10,
    kMessageBoxCancel = 0x20,
    kMessageBoxInputLine = 0x40,  // constructor only: adds the input line
};

// A button a dialog may show: its flag and default caption.
struct MessageBoxButton {
    int32_t flag;
    const char* caption;
};

// One skin-element remap a button receives when it is made.
struct MessageBoxRemap {
    String element;
    String replacement;
};

class MessageBox : public Dialog {
public:
    explicit MessageBox(int32_t buttonFlags);

    ~MessageBox() override;
    void SetSize(int32_t w, int32_t h) override;

    void SetText(const String& text);
    // Replaces the whole button row.
    MessageBox* SetButtons(int32_t buttonFlags);
    void AddButton(int32_t flag, const String& caption);
    void OnButtonClicked(Button* button);

    // Sizes a dialog and fits its content column to the body: the SetSize of
    // every dialog built on one column (progress, find, go to line).
    static void SizeWithColumn(Dialog* dialog, VertLayout* column, int32_t w, int32_t h);
    // A widget that draws nothing and only takes its layout share.
    static Widget* MakeSpacer();

    Delegate<void(int32_t)> OnResult;
    VertLayout* column;
    Label* textLabel;
    Edit* inputLine;  // null without flag 0x40
    HorzLayout* buttonRow;
    // Filled by callers before SetButtons; keyed by button flag.
    HashMap<int32_t, String> captionOverrides;
    HashMap<int32_t, Array<MessageBoxRemap>> elementRemaps;
    HashMap<int32_t, String> elementPrefixes;

protected:
    // The content column with its text row only; the subclass adds the rest.
    struct ColumnOnly {};
    explicit MessageBox(ColumnOnly);
    // Rebuilds the button row from the table entries whose flag is set,
    // centred between two spacers.
    void FillButtonRow(int32_t buttonFlags, const MessageBoxButton* table, int32_t count);
    // Appends the button row (20 pixels high) to the column.
    void AddButtonRow();
};
