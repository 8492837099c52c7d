// Documents and tabs: file kinds, new tabs, captions, the tab that follows a
// closed one, and the close prompts.
#include "tests/Lintrel/LintrelWindowFixture.h"

namespace {

using DocumentsTest = LintrelWindowTest;

TEST_F(DocumentsTest, FileKindsFollowTheExtensionExactly)
{
    Start(false);
    struct Case { const char* path; const char* kind; };
    // Case matters: "x.C" is C++ and "x.c" is C, while "a.GLSL" and "b.Script" match nothing and
    // fall back to Text, as do names without an extension.
    const Case cases[] = {
        {"a.GLSL", "Text"}, {"b.Script", "Text"}, {"x.C", "C++"}, {"x.c", "C"}, {"s/sky.frag", "GLSL"},
        {"v.hlsl", "GLSL"}, {"ai.script", "Script"}, {"m.orlim", "Script"}, {"u.h++", "C++"}, {"*new3", "Text"},
        {"notes", "Text"},
    };
    for (const Case& c : cases) {
        CodeEdit* document = app->CreateTab(S(c.path));
        ASSERT_NE(document, nullptr);
        EXPECT_STREQ(app->highlightBox->edit->text.CStr(), c.kind) << c.path;
    }
    // Selecting a tab shows its kind again.
    app->SelectTab(app->documents[2]);
    // Index 2 is "x.C". The last tab created, "notes", had left the box at Text, so the value must
    // come from the selection.
    EXPECT_STREQ(app->highlightBox->edit->text.CStr(), "C++");
}

TEST_F(DocumentsTest, NewTabsAreNumberedFromZero)
{
    Start(false);
    app->NewTab();
    app->NewTab();
    EXPECT_EQ(Paths(), (std::vector<std::string>{"*new0", "*new1"}));
    EXPECT_EQ(Caption(app->documents[0]), "*new0");
    EXPECT_EQ(app->currentDocument, app->documents[1]);
    // Exactly one tab is active: its button is checked and its document shown, while the other's
    // button is released and its document hidden.
    EXPECT_TRUE(app->GetTabButton(app->documents[1])->IsChecked());
    EXPECT_FALSE(app->GetTabButton(app->documents[0])->IsChecked());
    EXPECT_FALSE(app->documents[0]->IsVisible());
    EXPECT_EQ(app->documents[1]->GetRightMargin(), 79);
    EXPECT_STREQ(app->activeFile.CStr(), "*new1");
    EXPECT_STREQ(app->statusLabel->text.CStr(), "*new1");
}

TEST_F(DocumentsTest, ViewerModeMakesNoNewTabsAndReadOnlyDocuments)
{
    Start(true);
    app->NewTab();
    EXPECT_EQ(app->documents.Count(), 0);
    // Viewer mode blocks new empty tabs, but a tab for a named file can still be made; it is
    // read-only and has a right margin of 0, where an editable document has 79.
    CodeEdit* document = app->CreateTab(S("a.script"));
    EXPECT_NE(document->flags & kWidgetReadOnly, 0u);
    EXPECT_EQ(document->GetRightMargin(), 0);
}

TEST_F(DocumentsTest, CaptionShowsTheModifiedState)
{
    Start(false);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.script"), "void main()\n"));
    app->OpenFile(folder.PathString("a.script"), false);
    CodeEdit* document = app->currentDocument;
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(Caption(document), "a.script");
    Type(document, "x");
    EXPECT_EQ(Caption(document), "*a.script");
    EXPECT_TRUE(app->SaveDocument(document));
    EXPECT_EQ(Caption(document), "a.script");
    EXPECT_EQ(TempFolder::ReadText(folder.Path("a.script")), "xvoid main()\n");
}

// Five tabs, the middle one active; the filter hides some. The successor is
// the nearest visible tab to the right, else to the left, else none.
TEST_F(DocumentsTest, ClosingTheActiveTabSelectsTheNearestVisibleOne)
{
    struct Case { const char* filter; const char* successor; };
    // The active tab is c.txt, and the words of a filter are alternatives. "a e" hides d, so the
    // search to the right goes on to e. "a b" leaves nothing on the right, so it turns left and
    // takes b, which is nearer than a. "zzz" hides all five, so no tab becomes active.
    const Case cases[] = {
        {"", "d.txt"},
        {"a e", "e.txt"},
        {"a b", "b.txt"},
        {"zzz", ""},
    };
    for (const Case& c : cases) {
        Start(false);
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
            app->CreateTab(S(name));
        app->SelectTab(app->documents[2]);
        cv_tab_filter.value = S(c.filter);
        // Setting the value does not go through the filter's edit field, so the filter is applied
        // by hand before the tab is closed.
        app->FilterTabs();
        app->CloseCurrentTab();
        EXPECT_EQ(app->documents.Count(), 4) << c.filter;
        std::string now = app->currentDocument ? app->currentDocument->GetPath().CStr() : "";
        EXPECT_EQ(now, c.successor) << c.filter;
        // Hidden tabs remain children of the bar and of the document area; just the closed one
        // leaves both, so four of five remain whatever the filter.
        EXPECT_EQ(app->tabBar->GetChildCount(), 4) << c.filter;
        EXPECT_EQ(app->documentArea->GetChildCount(), 4) << c.filter;
        if (app->currentDocument) {
            EXPECT_TRUE(app->currentDocument->IsVisible());
            EXPECT_TRUE(app->GetTabButton(app->currentDocument)->IsChecked());
        }
        app->Release();
        app = nullptr;
    }
}

TEST_F(DocumentsTest, ClosingAnotherTabKeepsTheActiveOne)
{
    Start(false);
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        app->CreateTab(S(name));
    CodeEdit* active = app->currentDocument;
    app->CloseTab(app->documents[0]);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(app->currentDocument, active);
    EXPECT_TRUE(app->GetTabButton(active)->IsChecked());
    // A null document is accepted and closes nothing.
    app->CloseTab(nullptr);
    EXPECT_EQ(app->documents.Count(), 2);
}

// A document closes itself with Ctrl+W from its own key handler; it must
// survive until that handler has returned.
TEST_F(DocumentsTest, CloseRequestFromTheDocumentItself)
{
    Start(false);
    app->CreateTab(S("a.txt"));
    CodeEdit* document = app->CreateTab(S("b.txt"));
    document->OnCloseRequest(document);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"a.txt"}));
    // The document has left the widget tree but still exists, or this call would read freed
    // memory. The queue is run last, and the pointer must not be used after that.
    EXPECT_EQ(document->GetParent(), nullptr);
    app->DrainMainThreadQueue();
}

TEST_F(DocumentsTest, ClosePromptAnswers)
{
    struct Case { const char* answer; bool stays; const char* file; };
    // The file column tells the answers apart: No drops the tab and the edit, Yes writes "xold"
    // before the tab goes, and Cancel changes nothing on disk and keeps the tab.
    const Case cases[] = {
        {"Cancel", true, "old\n"},
        {"No", false, "old\n"},
        {"Yes", false, "xold\n"},
    };
    for (const Case& c : cases) {
        Start(false);
        ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.script"), "old\n"));
        app->OpenFile(folder.PathString("a.script"), false);
        CodeEdit* document = app->currentDocument;
        Type(document, "x");
        app->CloseCurrentTab();
        ASSERT_NE(TopBox(), nullptr);
        EXPECT_EQ(Title(TopBox()), "Note:");
        EXPECT_STREQ(TopBox()->textLabel->text.CStr(), "File a.script was modified. Save now?");
        EXPECT_EQ(TopBox()->rect.width, 400);
        EXPECT_EQ(TopBox()->rect.height, 200);
        EXPECT_EQ(app->documents.Count(), 1) << "the prompt does not block";
        ASSERT_TRUE(Answer(c.answer));
        EXPECT_EQ(app->documents.Count(), c.stays ? 1 : 0) << c.answer;
        // The pointer may be used only if the tab stayed; after No or Yes the document has been
        // closed.
        if (c.stays) {
            EXPECT_TRUE(document->IsModified());
        }
        EXPECT_EQ(TempFolder::ReadText(folder.Path("a.script")), c.file) << c.answer;
        EXPECT_EQ(ModalCount(), 0);
        app->Release();
        app = nullptr;
    }
}

// Yes whose save fails keeps the tab and its changes.
TEST_F(DocumentsTest, ClosePromptKeepsTheTabWhenTheSaveFails)
{
    Start(false);
    ASSERT_EQ(mkdir(folder.Path("sub").c_str(), 0755), 0);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("sub/a.script"), "old\n"));
    app->OpenFile(folder.PathString("sub/a.script"), false);
    CodeEdit* document = app->currentDocument;
    Type(document, "x");
    // With the file and its folder both removed, the save has nowhere to write. The document in
    // memory is now the sole copy of the text, which is why the tab must not go.
    ASSERT_EQ(std::remove(folder.Path("sub/a.script").c_str()), 0);
    ASSERT_EQ(rmdir(folder.Path("sub").c_str()), 0);
    app->CloseCurrentTab();
    ASSERT_TRUE(Answer("Yes"));
    EXPECT_EQ(TakeError(), "Failed to save a.script");
    ASSERT_EQ(app->documents.Count(), 1);
    EXPECT_TRUE(document->IsModified());
    EXPECT_EQ(Caption(document), "*a.script");
}

// A document without a file goes only once its "Save as" dialog wrote it.
TEST_F(DocumentsTest, ClosePromptOfANewDocumentWaitsForSaveAs)
{
    Start(false);
    app->NewTab();
    CodeEdit* document = app->currentDocument;
    Type(document, "text");
    app->CloseCurrentTab();
    // Yes cannot save in place, as "*new0" names no file, so it opens the "Save as" dialog and the
    // tab waits for its result.
    ASSERT_TRUE(Answer("Yes"));
    ASSERT_NE(TopFileDialog(), nullptr);
    EXPECT_EQ(Title(TopFileDialog()), "Save *new0 as:");
    // Cancelling the dialog also gives up the close: the document stays, still modified, and can
    // be closed again below with a fresh prompt.
    TopFileDialog()->Close(TopFileDialog()->OnCancel);
    app->DrainMainThreadQueue();
    EXPECT_EQ(app->documents.Count(), 1);
    EXPECT_TRUE(document->IsModified());

    app->CloseCurrentTab();
    ASSERT_TRUE(Answer("Yes"));
    ASSERT_TRUE(ChooseFile(folder.Path("kept.txt")));
    // The write succeeded, so the close that started the dialog is now carried out without another
    // request.
    EXPECT_EQ(app->documents.Count(), 0);
    EXPECT_EQ(TempFolder::ReadText(folder.Path("kept.txt")), "text");
}

// The tab may go while its prompt is open (closed again and answered No);
// the first prompt's answer then finds nothing.
TEST_F(DocumentsTest, APromptForAClosedTabDoesNothing)
{
    Start(false);
    app->NewTab();
    Type(app->currentDocument, "a");
    app->CloseCurrentTab();
    app->CloseCurrentTab();
    // The second request does not reuse the open prompt but puts another on top, and No answers
    // that one and removes the tab.
    ASSERT_EQ(ModalCount(), 2);
    ASSERT_TRUE(Answer("No"));
    EXPECT_EQ(app->documents.Count(), 0);
    // This answers the older prompt. Were the document still looked up by a stale pointer, Yes
    // would save it or open a "Save as" dialog; the count of 0 shows that no dialog came up.
    ASSERT_TRUE(Answer("Yes"));
    EXPECT_EQ(ModalCount(), 0);
}

TEST_F(DocumentsTest, CloseAllPromptsForEveryModifiedDocument)
{
    Start(false);
    for (int32_t i = 0; i < 4; i++) {
        app->NewTab();
        // "*new1" stays unmodified and is closed at once, without a prompt; the other three wait
        // for their answers.
        if (i != 1)
            Type(app->currentDocument, "x");
    }
    app->CloseAll();
    EXPECT_EQ(ModalCount(), 3);
    EXPECT_EQ(Paths(), (std::vector<std::string>{"*new0", "*new2", "*new3"}));
    for (int32_t i = 0; i < 3; i++)
        ASSERT_TRUE(Answer("No"));
    EXPECT_EQ(app->documents.Count(), 0);
    EXPECT_EQ(app->currentDocument, nullptr);

    for (int32_t i = 0; i < 3; i++)
        app->NewTab();
    // The numbers go on from 4, so the new tabs are "*new4" to "*new6" and index 1 is "*new5".
    // They are unmodified, so the others close without a prompt.
    app->SelectTab(app->documents[1]);
    app->CloseAllButCurrent();
    EXPECT_EQ(Paths(), (std::vector<std::string>{"*new5"}));
}

TEST_F(DocumentsTest, ErrorBoxGivesTheFocusBack)
{
    Start(false);
    app->NewTab();
    app->ShowError(S("Something failed"));
    EXPECT_EQ(Title(TopBox()), "Error!");
    // The focus is dropped while the box is open, so the document can have it at the end only if
    // closing the box gives it back.
    app->gui->ClearFocus(nullptr);
    EXPECT_EQ(TakeError(), "Something failed");
    EXPECT_TRUE(app->currentDocument->HasFocus());
}

}  // namespace
