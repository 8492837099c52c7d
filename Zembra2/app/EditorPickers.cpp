// Pickers: what a property's button (and a panel's clickable label) opens to
// choose an asset name, and how the choice goes back into the Edit that
// asked, as if typed there.
#include "Zembra2/app/EditorApp.h"

#include "Audio/HighLevelAudio.h"
#include "Core/IO/FileSystem.h"
#include "Gui/Action.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/Dialog.h"
#include "Gui/Edit.h"
#include "Gui/FileDialog.h"
#include "Gui/GuiContext.h"
#include "Zembra2/views/BrowserDialog.h"
#include "Zembra2/views/MaterialBrowser.h"
#include "Zembra2/views/ModelBrowser.h"
#include "Zembra2/views/ParticleBrowser.h"
#include "Zembra2/views/SoundBrowser.h"

#include <cctype>

namespace {

constexpr float kMusicFade = 0.1f;  // [s]
constexpr int32_t kFileMustExist = 2;  // file dialog mode
// Labels and patterns alternate between the bars, and a semicolon joins two patterns under one
// label. The mod entry lists both spellings because a file system that tells cases apart would
// match just one of them.
const char* const kMusicFilter = "zyl files|*.zyl|mood files|*.mood|xm files|*.xm|s3m files|*.s3m|mod files|*.mod;*.MOD";
const char* const kFontFilter = "font files|*.fnt";
const char* const kImageFilter = "image files|*.png";

// The dialog's chosen file as a path.
String ChosenPath(FileDialog* dialog)
{
    // The dialog's name is normalized before use, so that RelativeTo compares two paths in the
    // same form, since it normalizes the folder as well.
    String path = dialog->GetFileName();
    path.NormalizePath();
    return path;
}

// Works on a copy, so the caller's path stays as it was. With the folder /game/music, the choice
// /game/music/town/a.xm becomes town/a.xm.
String RelativeTo(const String& path, const String& folder)
{
    String relative = path;
    relative.MakeRelativePath(folder.GetNormalizedPath());
    return relative;
}

// A picker's start folder under the game folder. The game keeps its folders
// in lower case ("music", "fonts"), and a file system that tells cases
// apart finds only that spelling; a folder spelt as given is the fallback.
String PickerFolder(const String& current, const char* name)
{
    // The zero fill ends the string, and the loop stops one short of the array size to keep that
    // end: at most 31 characters are copied. "Music" becomes "music". The cast to unsigned char is
    // needed because tolower is undefined for negative values.
    char lower[32] = {};
    for (size_t i = 0; name[i] != 0 && i + 1 < sizeof lower; i++)
        lower[i] = char(std::tolower(static_cast<unsigned char>(name[i])));
    String folder = current;
    folder.AppendPathCStr(lower);
    if (FolderExists(folder))
        return folder;
    // Start again from the current folder, since the lower-case name has already been appended to
    // the first copy. This second path is returned without a check that it exists.
    folder = current;
    folder.AppendPathCStr(name);
    return folder;
}

Button* AddRowButton(Widget* row, const char* text, int32_t after)
{
    Button* button = new Button();
    button->SetText(text);
    row->AddChild(button, 0.5f, after);
    return button;
}

} // namespace

// Turns the two characters backslash and n into one real line break, so a single-line field
// holding a\nb is shown as two lines. SingleLineEditText does the reverse when the dialog commits.
String MultilineEditText(const String& text)
{
    String lines = text;
    lines.ReplaceCStr("\\n", "\n");
    return lines;
}

String SingleLineEditText(const String& text)
{
    String line = text;
    line.ReplaceCStr("\n", "\\n");
    return line;
}

// The common end of the picks made through pickTarget. Without a target it does nothing, so a
// commit that arrives after a cancel changes no field.
void EditorApp::CommitPick(const String& text)
{
    // The target is taken and cleared before the delegates run, so a handler that reaches
    // CommitPick again finds no pick pending and cannot commit the same one twice.
    Edit* target = pickTarget;
    pickTarget = nullptr;
    if (!target)
        return;
    // SetText fires the change delegate; Accept is the commit.
    target->SetText(text);
    target->SetFocus();
    target->OnAccept.Invoke(target);
    // The field keeps no focus it did not have: keys typed next go where
    // they went before the pick (with none, to the view under the mouse).
    if (gui) {
        // The earlier focus is kept as an id and looked up again here, so a widget that went away
        // during the pick is simply not found, where a stored pointer would dangle. Zero stands
        // for no focus.
        Widget* back = pickReturnFocus != 0 ? gui->GetRoot()->FindById(pickReturnFocus) : nullptr;
        pickReturnFocus = 0;
        // A widget hidden since (the filter of a picker closed meanwhile)
        // takes no keys: the focus then goes nowhere.
        for (Widget* at = back; at && back; at = at->GetParent())
            if (!at->IsVisible())
                back = nullptr;
        if (back)
            gui->SetFocus(back->id);
        else
            gui->ClearFocus(nullptr);
    }
}

// Must run before a picker opens and takes the focus, because CommitPick gives the focus back to
// the widget noted here.
void EditorApp::RememberFocusForPick()
{
    pickReturnFocus = gui ? gui->GetFocused(false) : 0;
}

// Wraps the overload that takes the filter first. The OK delegate is left empty, so callers set
// OnOk on the returned dialog before they show it; cancelling drops the pending target.
FileDialog* EditorApp::ShowFileDialog(const char* title, int32_t mode, const String& filter, const String& folder)
{
    FileDialog* dialog = ShowFileDialog(mode, filter.CStr(), title, folder, Delegate<void(FileDialog*)>());
    dialog->OnCancel = Delegate<void(FileDialog*)>::FromLambda([this](FileDialog*) { pickTarget = nullptr; });
    return dialog;
}

void EditorApp::PickForProperty(Edit* target, uint32_t hints)
{
    if (!gui || !target)
        return;
    // Clears what an earlier pick may have left, so that hints matching no branch below leave no
    // target waiting.
    pickTarget = nullptr;
    classPickForPlanting = false;
    RememberFocusForPick();
    BrowserDialog* browser = nullptr;
    // The hints are bits tested in a fixed order and the first match wins: with both the material
    // and the model bit set, the material picker opens. Browsers come before the file dialogs
    // further down.
    if (hints & kPickMaterial)
        browser = materialPicker;
    else if (hints & kPickModel)
        browser = modelPicker;
    else if (hints & kPickParticle)
        browser = particlePicker;
    else if (hints & kPickSound)
        browser = soundPicker;
    else if (hints & kPickReverb)
        browser = reverbPicker;
    else if (hints & kPickTag)
        browser = tagBrowser;
    else if (hints & kPickClass)
        browser = classBrowser;
    if (browser) {
        OpenPickerFor(target, browser);
        return;
    }
    const String current = GetCurrentFolder();
    if (hints & kPickMusic) {
        String folder = PickerFolder(current, "Music");
        pickTarget = target;
        FileDialog* dialog = ShowFileDialog("Pick music:", kFileMustExist, String::StringFromCStr(kMusicFilter), folder);
        // Play and Stop join the row that already holds the OK button, so the user can listen to a
        // file before choosing it.
        Widget* row = dialog->okButton->GetParent();
        Button* play = AddRowButton(row, "Play", 0);
        AddRowButton(row, "Stop", 1)->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) {
            if (audio)
                audio->StopMusic(kMusicFade);
        });
        // The file name is read at the moment of the click, so Play follows the current choice. It
        // plays the full path, while OK commits the path relative to the music folder.
        play->OnClick = Delegate<void(Button*)>::FromLambda([this, dialog](Button*) {
            if (!audio || dialog->GetFileName().IsEmpty())
                return;
            audio->PlayMusic(ChosenPath(dialog), kMusicFade, true);
        });
        dialog->OnOk = Delegate<void(FileDialog*)>::FromLambda(
            [this, folder](FileDialog* from) { CommitPick(RelativeTo(ChosenPath(from), folder)); });
        dialog->ShowModal();
    } else if (hints & kPickFont) {
        String folder = PickerFolder(current, "Fonts");
        pickTarget = target;
        FileDialog* dialog = ShowFileDialog("Pick font:", kFileMustExist, String::StringFromCStr(kFontFilter), folder);
        dialog->OnOk = Delegate<void(FileDialog*)>::FromLambda([this, folder](FileDialog* from) {
            String name = RelativeTo(ChosenPath(from), folder);
            int32_t dot = name.FindExtension();
            // Font names are stored without their extension: for menu/title.fnt the dot is at 10,
            // and the first 10 characters give menu/title. A negative index means there is no
            // extension and the name stays whole.
            if (dot >= 0)
                name = name.Mid(0, dot);
            CommitPick(name);
        });
        dialog->ShowModal();
    } else if (hints & kPickImage) {
        // Unlike music and fonts, images are named relative to the game folder itself, so any
        // subfolder remains part of the committed name.
        pickTarget = target;
        FileDialog* dialog = ShowFileDialog("Pick image:", kFileMustExist, String::StringFromCStr(kImageFilter), current);
        dialog->OnOk = Delegate<void(FileDialog*)>::FromLambda(
            [this, current](FileDialog* from) { CommitPick(RelativeTo(ChosenPath(from), current)); });
        dialog->ShowModal();
    } else if (hints & kPickMultilineText) {
        pickTarget = target;
        ShowMultilineTextDialog(target->text);
    }
}

// Needs a valid gui, which PickForProperty has checked, and a pickTarget set beforehand, since
// closing the dialog commits to it. The returned edit belongs to the dialog.
CodeEdit* EditorApp::ShowMultilineTextDialog(const String& text)
{
    Dialog* dialog = new Dialog();
    gui->GetRoot()->AddChild(dialog, 0.0f, -1);
    dialog->SetTitle(String::StringFromCStr("multiline text"));
    // Closing deletes the dialog together with its child widgets, so nothing may use the dialog or
    // the edit after CloseModal.
    dialog->flags |= kWidgetDeleteOnModalClose;
    dialog->SetStyle(kDialogResizable | kDialogMovable | kDialogCloseButton);
    VertLayout* body = new VertLayout(4, 8);
    HorzLayout* row = new HorzLayout(4, 8);
    CodeEdit* edit = new CodeEdit(mapToolJobs);
    row->AddChild(edit, 1.0f, -1);
    body->AddChild(row, 1.0f, -1);
    dialog->body->AddChild(body, 1.0f, -1);
    edit->SetTabSize(4);
    edit->SetIndentMode(1);
    edit->SetLineEnding(0);

    dialog->OnResize =
        Delegate<void(int32_t, int32_t)>::FromLambda([dialog, body](int32_t, int32_t) { LayoutDialogBody(dialog, body); });
    edit->OnMouseButtonEvent = Delegate<void(CodeEdit*, int32_t)>::FromLambda([dialog](CodeEdit* from, int32_t) {
        dialog->SetVisible(true);
        dialog->BringToFront();
        from->SetFocus();
    });
    // Closing always commits: there is no cancel.
    dialog->OnClose = Delegate<void(Widget*)>::FromLambda([this, dialog, edit](Widget*) {
        // The text is read and committed before CloseModal, because closing may delete the edit it
        // comes from.
        CommitPick(SingleLineEditText(edit->JoinLines()));
        dialog->CloseModal();
    });
    // Both shortcuts invoke OnClose and so take the same committing path as the close button. They
    // are added to the edit and to the dialog, so they are present on either one.
    Action commit;
    commit.OnTrigger = Delegate<void()>::FromLambda([dialog] { dialog->OnClose.Invoke(dialog); });
    for (const char* key : {"Ctrl+F4", "Ctrl+S"}) {
        commit.shortcut = String::StringFromCStr(key);
        edit->AddAction(commit);
        dialog->AddAction(commit);
    }

    // Half the size at a quarter offset centres the dialog: on a 1920 by 1080 screen it is 960 by
    // 540 at 480, 270.
    dialog->SetSize(guiWidth / 2, guiHeight / 2);
    dialog->SetPosition(guiWidth / 4, guiHeight / 4);
    LayoutDialogBody(dialog, body);
    edit->SetFocus();
    dialog->SetVisible(true);
    dialog->ShowModal();
    Array<String> lines;
    const String shown = MultilineEditText(text);
    int32_t start = 0;
    // The loop runs one step past the last character so that the final line is added too. For a,
    // break, b, step 1 adds "a" and moves start to 2, then step 3 adds "b". Empty text gives one
    // empty line.
    for (int32_t i = 0; i <= shown.Length(); i++) {
        if (i == shown.Length() || shown.CStr()[i] == '\n') {
            lines.Add(shown.Mid(start, i - start));
            start = i + 1;
        }
    }
    edit->SetLines(lines);
    return edit;
}

// Bypasses pickTarget and CommitPick: the delegate holds the target itself, so that field must
// live as long as the dialog.
void EditorApp::ShowSelectFileDialog(Edit* target, const String& filter)
{
    if (!gui || !target)
        return;
    FileDialog* dialog = ShowFileDialog("Select file:", kFileMustExist, filter,
                                        lastMapFolder.IsEmpty() ? GetCurrentFolder() : lastMapFolder);
    // The builder reads the text when it builds: no change or commit.
    dialog->OnOk = Delegate<void(FileDialog*)>::FromLambda([this, target](FileDialog* from) {
        // The folder is remembered on OK alone, so a cancelled dialog leaves the next start folder
        // unchanged. The name written to the field is still relative to the current folder, not to
        // this one.
        lastMapFolder = from->GetFolder();
        target->SetText(RelativeTo(ChosenPath(from), GetCurrentFolder()));
    });
    dialog->ShowModal();
}
