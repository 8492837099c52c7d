// The file dialog without OpenGL on a temporary folder: the widgets it is
// built of, filters, the name a typed file takes, acceptance in the three
// modes with its error and confirmation boxes, exactly one of OnOk and
// OnCancel, the sort buttons, the path field, new folders, and the places
// scan on a job system without waiting and without touching a dialog that
// is gone.
#include "Core/IO/FileSystem.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/Thread.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/ComboBox.h"
#include "Gui/Edit.h"
#include "Gui/FileDialog.h"
#include "Gui/FileList.h"
#include "Gui/Label.h"
#include "Gui/MessageBox.h"
#include "tests/Gui/ListBoxFixture.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

// Runs the file dialog on a real temporary folder and drives it mostly through clicks and typed
// characters. Open connects OnOk and OnCancel to the log, which TakeLog reads and empties, so a
// test can prove that exactly one callback fired. Message boxes are found on top of the modal
// stack and answered by button caption. A closed dialog stays usable until Drain runs, so checks
// on it come before that call. The last test runs the places scan on a job system, where Drain
// delivers the results.
static String S(const char* text) { return String::StringFromCStr(text); }

class FileDialogs : public ListBoxes {
protected:
    // The files must exist before Open lists the folder. The tests rely on these exact entries:
    // two files with different extensions and one folder. The 800 x 600 area holds the whole
    // dialog, which reaches to (700, 510).
    void SetUp() override
    {
        ListBoxes::SetUp();
        gui->SetSize(800, 600);
        ASSERT_TRUE(TempFolder::WriteText(temp.Path("scene.xmap"), "map"));
        ASSERT_TRUE(TempFolder::WriteText(temp.Path("notes.txt"), "text"));
        ASSERT_EQ(mkdir(temp.Path("maps").c_str(), 0700), 0);
    }
    // The callbacks are connected before the dialog becomes modal. SetFolder is checked with
    // EXPECT because GoogleTest's ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    FileDialog* Open(JobSystem* jobs = nullptr)
    {
        FileDialog* dialog = new FileDialog(jobs);
        gui->GetRoot()->AddChild(dialog, 0.0f, -1);
        dialog->SetSize(600, 420);
        dialog->SetPosition(100, 90);
        dialog->OnOk = Delegate<void(FileDialog*)>::FromLambda([this](FileDialog* d) {
            log.push_back(std::string("ok ") + d->GetFileName().CStr());
        });
        dialog->OnCancel = Delegate<void(FileDialog*)>::FromLambda([this](FileDialog*) { log.push_back("cancel"); });
        gui->AddModal(dialog);
        EXPECT_TRUE(dialog->SetFolder(temp.FolderString()));
        return dialog;
    }
    // Clicks the middle of the widget's screen rect. A null widget is reported here, so callers
    // can pass the result of BoxButton straight in. A failed ASSERT leaves this helper but not the
    // calling test. The width check catches a widget that has not been laid out.
    void Press(Widget* widget)
    {
        ASSERT_NE(widget, nullptr);
        const Image::Rect r = widget->GetScreenRect();
        ASSERT_GT(r.width, 0);
        Click(r.x + r.width / 2, r.y + r.height / 2);
    }
    // Types the text and leaves the field, which takes the name without
    // accepting the dialog (Enter would accept it).
    void TypeInto(Edit* edit, const char* text)
    {
        edit->SetFocus();
        // Empties the field first, so the typed characters replace the old text and are not added
        // to it.
        edit->SetText(String());
        // Sends one event per byte, so the text has to be ASCII.
        for (const char* c = text; *c; c++)
            Send(CharEvent(*c));
        gui->ClearFocus(nullptr);
    }
    // The message box on top of the modal stack, or null.
    MessageBox* TopBox() const
    {
        // The count is tested first because Last needs an entry. The cast gives null when the top
        // entry is some other widget, such as the file dialog itself.
        return gui->modalStack.Count() > 0 ? dynamic_cast<MessageBox*>(gui->modalStack.Last().Get()) : nullptr;
    }
    // Children of the row that are not buttons are skipped. A null result is also useful: it
    // proves that a box lacks a certain button.
    Button* BoxButton(MessageBox* box, const char* caption)
    {
        for (int32_t i = 0; i < box->buttonRow->GetChildCount(); i++) {
            Button* button = dynamic_cast<Button*>(box->buttonRow->GetChild(i));
            if (button && button->text.EqualsCStr(caption))
                return button;
        }
        return nullptr;
    }
    // Compares pointers and never reads through the one passed in, so it can be asked about a
    // dialog that has just closed.
    bool OnModalStack(Widget* widget) const
    {
        for (int32_t i = 0; i < gui->modalStack.Count(); i++)
            if (gui->modalStack[i].Get() == widget)
                return true;
        return false;
    }
    std::string InFolder(const char* name) const { return temp.Path(name); }

    // GoogleTest makes a new fixture object for each test, so folders are not shared through this
    // member.
    TempFolder temp;
};

TEST_F(FileDialogs, StartsWithItsTitleFilterPlacesAndNameSort)
{
    FileDialog* dialog = Open();
    EXPECT_STREQ(dialog->titleBar->title.CStr(), "FileDialog");
    EXPECT_EQ(dialog->filterBox->GetItemCount(), 1);
    EXPECT_STREQ(dialog->filterBox->list->GetItemText(0).CStr(), "All files (*)");
    EXPECT_STREQ(dialog->filterBox->edit->text.CStr(), "All files (*)");
    ASSERT_EQ(dialog->placesList->GetItemCount(), 1) << "Linux offers the one drive and no user folders";
    EXPECT_STREQ(dialog->placesList->GetItemText(0).CStr(), "/");
    EXPECT_STREQ(dialog->placesList->items[0].icon.CStr(), "filelist_drive");
    EXPECT_TRUE(dialog->sortButtons[0]->IsChecked());
    EXPECT_FALSE(dialog->sortButtons[1]->IsChecked());
    EXPECT_STREQ(dialog->pathEdit->text.CStr(), temp.FolderString().CStr());
    EXPECT_STREQ(dialog->GetFolder().CStr(), temp.FolderString().CStr());
    EXPECT_TRUE(dialog->fileList->HasFocus());
    EXPECT_STREQ(dialog->newFolderButton->tooltip.CStr(), "new folder");
    // Compares the two widths instead of fixed numbers, so the test survives a change of the
    // weights as long as the file list stays wider.
    EXPECT_GT(dialog->fileList->rect.width, dialog->placesList->rect.width) << "laid out by the weights";

    dialog->placesList->SetSelected(0, false);
    EXPECT_STREQ(dialog->GetFolder().CStr(), "/") << "a place opens its folder";
}

TEST_F(FileDialogs, SetFiltersTakesPairsOnly)
{
    FileDialog* dialog = Open();
    // Four parts make two pairs of name and pattern. The list shows a pair as "Text (*.txt)".
    EXPECT_TRUE(dialog->SetFilters(S("Maps|*.xmap|Text|*.txt"), 0));
    EXPECT_EQ(dialog->filterBox->GetItemCount(), 2);
    EXPECT_STREQ(dialog->filterBox->list->GetItemText(1).CStr(), "Text (*.txt)");
    EXPECT_EQ(dialog->GetFilterIndex(), 0);
    EXPECT_EQ(dialog->fileList->FindItem(S("notes.txt")), -1) << "the first filter applies";
    EXPECT_GE(dialog->fileList->FindItem(S("scene.xmap")), 0);
    EXPECT_GE(dialog->fileList->FindItem(S("maps")), 0) << "folders always show";

    // The first text has three parts, which leaves "b" without a pattern; the others do not hold a
    // full pair either.
    for (const char* bad : {"a|*.x|b", "", "|", "only"})
        EXPECT_FALSE(dialog->SetFilters(S(bad), 0)) << bad;
    EXPECT_EQ(dialog->filterBox->GetItemCount(), 2) << "a refused text changes nothing";
    // The part after the last bar is empty and not counted, so this is one pair. It replaces the
    // two earlier filters, as the count of 1 shows.
    EXPECT_TRUE(dialog->SetFilters(S("Text|*.txt|"), 0)) << "a trailing | adds no part";
    EXPECT_EQ(dialog->filterBox->GetItemCount(), 1);
    EXPECT_GE(dialog->fileList->FindItem(S("notes.txt")), 0);
}

TEST_F(FileDialogs, TypedNameTakesTheFilterExtension)
{
    struct Case {
        const char* filters;
        const char* typed;
        const char* chosen;  // in the folder; empty: nothing chosen
    };
    // An extension is added when the filter has a single definite pattern and the typed name has
    // no extension: "scene" with "*.xmap" becomes "scene.xmap". Two patterns or a bare "*" leave
    // the name alone, and so does a name such as "scene.old". The pattern may be written "*.txt",
    // ".txt" or "txt", and a typed subfolder is kept in the path.
    const Case cases[] = {
        {"xmap files|*.xmap", "scene", "scene.xmap"},
        {"maps|*.xmap;*.pfab", "scene", "scene"},
        {"All files|*", "scene", "scene"},
        {"xmap files|*.xmap", "scene.old", "scene.old"},
        {"text|.txt", "notes", "notes.txt"},
        {"text|txt", "notes", "notes.txt"},
        {"xmap files|*.xmap", "maps/inner", "maps/inner.xmap"},
        {"xmap files|*.xmap", "", ""},
    };
    for (const Case& c : cases) {
        FileDialog* dialog = Open();
        ASSERT_TRUE(dialog->SetFilters(S(c.filters), 0));
        TypeInto(dialog->nameEdit, c.typed);
        // An empty result has to stay empty; joining it to the folder would expect the folder's
        // own path.
        const std::string expected = *c.chosen ? InFolder(c.chosen) : "";
        EXPECT_STREQ(dialog->GetFileName().CStr(), expected.c_str()) << c.filters << " " << c.typed;
        // These dialogs are never accepted, so they are deleted by hand before the next case opens
        // its own.
        Widget::DeleteWidget(dialog);
        Drain();
    }
}

TEST_F(FileDialogs, AcceptShowsErrorsAndClosesOnceWithOk)
{
    struct Case {
        int32_t mode;
        const char* typed;
        const char* error;  // null: closes with OnOk
    };
    // "notes.txt" exists from SetUp, while "missing.txt" and "fresh.txt" do not. Both modes that
    // check for existence are tried with a name that passes and one that fails.
    const Case cases[] = {
        {0, "", "Filename is empty!"},
        {FileDialog::kModeMustExist, "missing.txt", "File must exist!"},
        {FileDialog::kModeMustExist, "notes.txt", nullptr},
        {FileDialog::kModeRefuseExisting, "notes.txt", "File already exists"},
        {FileDialog::kModeRefuseExisting, "fresh.txt", nullptr},
        {0, "notes.txt", nullptr},
    };
    for (const Case& c : cases) {
        FileDialog* dialog = Open();
        dialog->SetMode(c.mode);
        if (*c.typed)
            TypeInto(dialog->nameEdit, c.typed);
        // Throws away whatever opening and typing logged, so the checks below see the effect of
        // the button alone.
        TakeLog();
        Press(dialog->okButton);
        if (c.error) {
            MessageBox* box = TopBox();
            ASSERT_NE(box, nullptr) << c.error;
            EXPECT_STREQ(box->titleBar->title.CStr(), "Error:");
            EXPECT_STREQ(box->textLabel->text.CStr(), c.error);
            // The box takes two thirds of the dialog's width and half its height, 400 x 210, and
            // is centred over it at (100 + 100, 90 + 105) = (200, 195).
            EXPECT_EQ(box->rect.width, 2 * 600 / 3);
            EXPECT_EQ(box->rect.height, 420 / 2);
            EXPECT_EQ(box->rect.x, 100 + (600 - 400) / 2);
            EXPECT_EQ(box->rect.y, 90 + (420 - 210) / 2);
            EXPECT_TRUE(TakeLog().empty());
            // The box is modal and lies above the dialog, so it is answered before the dialog is
            // looked at again.
            Press(BoxButton(box, "Ok"));
            EXPECT_TRUE(OnModalStack(dialog)) << "the dialog stays open";
            // After an error the dialog is still open and must be removed by hand. In the other
            // branch accepting it has already closed it.
            Widget::DeleteWidget(dialog);
        } else {
            EXPECT_EQ(TakeLog(), (std::vector<std::string>{"ok " + InFolder(c.typed)}));
            EXPECT_FALSE(OnModalStack(dialog));
        }
        Drain();
    }
}

// Enter in the name field accepts the dialog as "Ok" does, with the same
// checks; Enter on an empty name chooses nothing and keeps it open.
TEST_F(FileDialogs, EnterInTheNameFieldAcceptsAsOk)
{
    struct Case {
        int32_t mode;
        const char* typed;
        const char* logged;  // empty: the dialog stays open
    };
    const Case cases[] = {
        {0, "fresh.txt", "fresh.txt"},
        {FileDialog::kModeMustExist, "notes.txt", "notes.txt"},
        {FileDialog::kModeMustExist, "missing.txt", ""},
        {0, "", ""},
    };
    for (const Case& c : cases) {
        FileDialog* dialog = Open();
        dialog->SetMode(c.mode);
        // TypeInto would not do here: it clears the focus at the end, and Enter must arrive while
        // the field still has it.
        dialog->nameEdit->SetFocus();
        for (const char* t = c.typed; *t; t++)
            Send(CharEvent(*t));
        TakeLog();
        // 13 is the carriage return character, which is what Enter sends.
        Send(CharEvent(13));
        if (*c.logged) {
            EXPECT_EQ(TakeLog(), (std::vector<std::string>{"ok " + InFolder(c.logged)})) << c.typed;
            EXPECT_FALSE(OnModalStack(dialog)) << c.typed;
        } else {
            EXPECT_TRUE(TakeLog().empty()) << c.typed;
            // A box is answered if there is one but not demanded, so this test does not fix how a
            // refusal is shown. AcceptShowsErrorsAndClosesOnceWithOk checks the messages.
            if (MessageBox* box = TopBox())
                Press(BoxButton(box, "Ok"));
            EXPECT_TRUE(OnModalStack(dialog)) << c.typed;
            Widget::DeleteWidget(dialog);
        }
        Drain();
    }
}

TEST_F(FileDialogs, OverwriteIsConfirmedAndNoKeepsTheDialogOpen)
{
    FileDialog* dialog = Open();
    dialog->SetMode(FileDialog::kModeConfirmOverwrite);
    // Selecting a row from code also fills the name field, so nothing needs to be typed.
    dialog->fileList->SetSelected(dialog->fileList->FindItem(S("scene.xmap")), false);
    EXPECT_STREQ(dialog->nameEdit->text.CStr(), "scene.xmap");
    TakeLog();
    Press(dialog->okButton);
    MessageBox* box = TopBox();
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(box->titleBar->title.CStr(), "Confirm:");
    EXPECT_STREQ(box->textLabel->text.CStr(), "File already exists. Overwrite?");
    // This box asks a question, so it offers "Yes" and "No" in place of "Ok".
    EXPECT_EQ(BoxButton(box, "Ok"), nullptr);
    Press(BoxButton(box, "No"));
    EXPECT_TRUE(OnModalStack(dialog));
    EXPECT_TRUE(TakeLog().empty());

    Press(dialog->okButton);
    // The first box was answered, so the old pointer must not be used again; the second press
    // brings up a new box.
    box = TopBox();
    ASSERT_NE(box, nullptr);
    Press(BoxButton(box, "Yes"));
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"ok " + InFolder("scene.xmap")}));
    EXPECT_FALSE(OnModalStack(dialog));
    // The dialog is closed but not yet deleted, so both ways of closing can be tried again.
    // Neither may call back a second time. This has to happen before Drain, after which the root
    // has no children left.
    dialog->Accept();
    dialog->Close(dialog->OnCancel);
    EXPECT_TRUE(TakeLog().empty()) << "one close only";
    Drain();
    EXPECT_EQ(gui->GetRoot()->GetChildCount(), 0) << "closing deleted the dialog";
}

TEST_F(FileDialogs, DoubleClickOnAFileAcceptsAndCancelFiresOnce)
{
    FileDialog* dialog = Open();
    const int32_t row = dialog->fileList->FindItem(S("notes.txt"));
    TakeLog();
    // Two clicks on the same row make the double click, and the log must then hold a single "ok"
    // entry.
    ClickRow(dialog->fileList, row);
    ClickRow(dialog->fileList, row);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"ok " + InFolder("notes.txt")}));
    // Lets the accepted dialog go before another one is opened in its place.
    Drain();

    dialog = Open();
    TakeLog();
    Press(dialog->cancelButton);
    EXPECT_EQ(TakeLog(), (std::vector<std::string>{"cancel"}));
    EXPECT_FALSE(OnModalStack(dialog));
}

TEST_F(FileDialogs, FoldersOpenOnAClickAndThePathFieldFollows)
{
    FileDialog* dialog = Open();
    // Chooses a file first, so that the empty name further down proves that changing the folder
    // cleared it.
    dialog->fileList->SetSelected(dialog->fileList->FindItem(S("notes.txt")), false);
    ASSERT_STREQ(dialog->GetFileName().CStr(), InFolder("notes.txt").c_str());
    // One click is enough to open a folder, while a file needs two to be accepted.
    ClickRow(dialog->fileList, dialog->fileList->FindItem(S("maps")));
    EXPECT_STREQ(dialog->GetFolder().CStr(), InFolder("maps").c_str());
    EXPECT_STREQ(dialog->pathEdit->text.CStr(), InFolder("maps").c_str());
    EXPECT_TRUE(dialog->nameEdit->text.IsEmpty());
    EXPECT_TRUE(dialog->GetFileName().IsEmpty());

    // A path that cannot be listed brings the previous folder back.
    TypeInto(dialog->pathEdit, temp.Path("nowhere").c_str());
    // Both the folder and the text in the path field go back to "maps", so the field never keeps
    // showing a path that is not open.
    EXPECT_STREQ(dialog->GetFolder().CStr(), InFolder("maps").c_str());
    EXPECT_STREQ(dialog->pathEdit->text.CStr(), InFolder("maps").c_str());
    EXPECT_FALSE(dialog->pathEdit->HasFocus());
    TypeInto(dialog->pathEdit, temp.FolderString().CStr());
    EXPECT_STREQ(dialog->GetFolder().CStr(), temp.FolderString().CStr());
    EXPECT_GE(dialog->fileList->FindItem(S("notes.txt")), 0);
}

TEST_F(FileDialogs, SortButtonsPushOneAndSetTheMode)
{
    FileDialog* dialog = Open();
    // The dialog starts sorted by column 0, so going from 2 down to 0 makes every press a real
    // change.
    for (int32_t k : {2, 1, 0}) {
        Press(dialog->sortButtons[k]);
        // Checks all three buttons, since pushing one must also release the one pushed before.
        for (int32_t i = 0; i < 3; i++)
            EXPECT_EQ(dialog->sortButtons[i]->IsChecked(), i == k);
        EXPECT_EQ(dialog->sortColumn, k);
        EXPECT_EQ(dialog->fileList->GetSortMode(), k);
        EXPECT_TRUE(dialog->fileList->HasFocus());
    }
}

TEST_F(FileDialogs, NewFolderIsMadeAndOpened)
{
    FileDialog* dialog = Open();
    Press(dialog->newFolderButton);
    MessageBox* box = TopBox();
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(box->titleBar->title.CStr(), "Create folder");
    EXPECT_STREQ(box->textLabel->text.CStr(), "Create new folder:");
    ASSERT_NE(box->inputLine, nullptr);
    EXPECT_TRUE(box->inputLine->HasFocus());
    // No field is focused by hand: the characters reach the box because it gave its input line the
    // focus when it opened.
    for (const char* c = "made"; *c; c++)
        Send(CharEvent(*c));
    Press(BoxButton(box, "Ok"));
    // Looks at the disk as well as the dialog, so a folder that was merely shown would not pass.
    EXPECT_TRUE(FolderExists(temp.PathString("made")));
    EXPECT_STREQ(dialog->GetFolder().CStr(), InFolder("made").c_str());

    // An existing name changes nothing.
    dialog->SetFolder(temp.FolderString());
    // "maps" was made in SetUp, so this name is already taken, and the dialog must stay in the
    // folder it was in.
    Press(dialog->newFolderButton);
    box = TopBox();
    ASSERT_NE(box, nullptr);
    box->inputLine->SetText(S("maps"));
    Press(BoxButton(box, "Ok"));
    EXPECT_STREQ(dialog->GetFolder().CStr(), temp.FolderString().CStr());
}

TEST_F(FileDialogs, PlacesScanOnJobsNeverWaitsAndSkipsAGoneDialog)
{
    JobSystem jobs;
    jobs.Start(3);
    FileDialog* dialog = Open(&jobs);
    // The test holds its own reference, so the token can still be read after the dialog is deleted
    // below.
    RefPtr<PlacesScanToken> token = dialog->scanToken;
    // Several refreshes in a row: none waits, only the newest is applied.
    for (int32_t i = 0; i < 5; i++)
        dialog->RefreshPlaces();
    // Results are applied by Drain on this thread, so waiting without it would never bring the
    // count down. The loop gives up after 500 rounds of 10 ms, about 5 seconds, so a lost result
    // fails the next check and does not hang the test.
    for (int32_t i = 0; i < 500 && token->pending.load() > 0; i++) {
        Drain();
        Thread::Sleep(10);
    }
    EXPECT_EQ(token->pending.load(), 0);
    // Five refreshes still leave one entry, so the results of older scans were not added on top.
    EXPECT_EQ(dialog->placesList->GetItemCount(), 1);

    // A result queued for a dialog that is gone is dropped.
    dialog->RefreshPlaces();
    // Finishes the scan without draining, which holds its result in the queue. The dialog must be
    // deleted in exactly this state, between the end of the job and the delivery of its result.
    jobs.WaitForAll();
    EXPECT_EQ(token->pending.load(), 1) << "the result waits in the main-thread queue";
    Widget::DeleteWidget(dialog);
    EXPECT_TRUE(token->cancelled);
    for (int32_t i = 0; i < 500 && token->pending.load() > 0; i++) {
        Drain();
        Thread::Sleep(10);
    }
    // A dropped result has to lower the count as well, or anyone waiting for zero would wait
    // forever.
    EXPECT_EQ(token->pending.load(), 0);
    // The job system is stopped last, once the dialog is gone and no result is pending.
    jobs.Stop();
}
