// FindDialog: collects a search (the text to find, an optional replacement
// and the options) and hands it over as a FindRequest through OnFind. It
// never searches itself: the code editor binds OnFind and runs the find,
// replace, count or line filter on its own text. An empty find text in the
// request means the dialog was cancelled.
//
// One dialog serves every editor tab. The owner creates it once, keeps a
// counted reference, and for every use adds it to the GUI's root, places it
// and calls ShowModal; closing takes it off the modal stack and the root and
// hides it, never deletes it. The request lives in the dialog and keeps the
// option states between uses; the count and filter flags are one-shot and
// cleared by ShowModal, the replace-all flag is the receiver's to reset.
// Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Core/Text/String.h"
#include "Gui/Dialog.h"
#include "Gui/FindRequest.h"

class Button;
class CheckBox;
class Edit;
class HorzLayout;
class Label;
class VertLayout;

class FindDialog : public Dialog {
public:
    FindDialog();

    ~FindDialog() override;
    void OnModalClosed() override;
    void SetSize(int32_t w, int32_t h) override;
    // Empties the status line, clears the count and filter flags, shows the
    // dialog again (closing hid it), goes on the modal stack and gives the
    // find edit the keyboard focus.
    void ShowModal() override;

    // Shows the replace row and names the action button "Replace all" in
    // replace mode, "Count" otherwise; Tab in the find edit moves to the
    // replace edit only in replace mode.
    void SetReplaceMode(bool on);
    // "Filter" and "Invert filter" show only outside replace mode.
    void ShowFilterControls(bool show);
    // Sets the box without firing its OnChange.
    void SetInSelection(bool on);
    // Validates a regular expression (the status line shows why it failed
    // and the dialog stays open), closes and fires OnFind.
    void Execute();
    // Closes and fires OnFind with an empty find text.
    void Cancel();

    // Backslash escapes: \a \b \n \r \t \v give their control characters,
    // any other escaped character stands for itself, a final backslash and
    // invalid UTF-8 are dropped.
    static String Unescape(const String& text);
    // Closing of a reusable dialog: the focus leaves the given edits (either
    // may be null), the dialog leaves the root and is hidden.
    static void TakeOffScreen(Dialog* dialog, Edit* first, Edit* second);

    Delegate<void(FindRequest*)> OnFind;
    FindRequest request;
    VertLayout* column;
    Edit* findEdit;
    HorzLayout* replaceRow;
    Edit* replaceEdit;
    CheckBox* matchCaseBox;
    CheckBox* wholeWordBox;
    CheckBox* regexBox;
    CheckBox* escapeBox;
    CheckBox* inSelectionBox;
    CheckBox* invertFilterBox;
    Button* actionButton;  // "Replace all" or "Count"
    Button* filterButton;
    Label* statusLabel;

private:
    void BuildOptions(HorzLayout* optionsRow);
    void OnActionButton(Button* button);
    void OnFilterButton(Button* button);
    void OnFindTab(Edit* edit);
};
