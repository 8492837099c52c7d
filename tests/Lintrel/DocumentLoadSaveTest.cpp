// Opening and saving documents: tabs found by normalised path, the pristine
// tab replaced, refusals and their messages, files asked from the game,
// saved bytes against Python's codecs, failed saves, "Save as", copies and
// "Save all".
#include "tests/Lintrel/LintrelWindowFixture.h"

#include "Gui/CodeEdit/CodeText.h"
#include "tests/Lintrel/DocumentTestFiles.h"
#include "tests/Support/OracleProcess.h"

namespace {

using DocumentLoadTest = LintrelWindowTest;
using DocumentSaveTest = LintrelWindowTest;

TEST_F(DocumentLoadTest, NormalisedPathsSelectTheOpenTab)
{
    Start(false);
    // The names differ in case alone, so the test needs a file system that tells "a" from "A"; the
    // two files must get separate tabs.
    ASSERT_EQ(mkdir(folder.Path("a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.Path("A").c_str(), 0755), 0);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a/b.script"), "lower\n"));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("A/b.script"), "upper\n"));
    app->OpenFile(folder.PathString("a/b.script"), false);
    CodeEdit* first = app->currentDocument;
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetLine(0).CStr(), "lower");
    EXPECT_EQ(first->flags & kWidgetReadOnly, 0u);
    EXPECT_FALSE(first->IsModified());
    // Another tab becomes the active one, so the first reopening below has to switch back to the
    // document instead of finding it already selected.
    app->CreateTab(S("other.txt"));
    // The folder "a/c" does not exist, so "a/c/../b.script" matches only if the path is folded as
    // text, without asking the file system.
    for (const char* same : {"a/./b.script", "a/c/../b.script", "a//b.script"}) {
        app->OpenFile(folder.PathString(same), false);
        EXPECT_EQ(app->currentDocument, first) << same;
        EXPECT_EQ(app->documents.Count(), 2) << same;
    }
    app->OpenFile(folder.PathString("A/b.script"), false);
    EXPECT_EQ(app->documents.Count(), 3);
    EXPECT_STREQ(app->currentDocument->GetLine(0).CStr(), "upper");
    // Both tabs show the same file name; the tooltip carries the full path that tells them apart.
    EXPECT_STREQ(app->GetTabButton(app->currentDocument)->tooltip.CStr(), folder.Path("A/b.script").c_str());
}

TEST_F(DocumentLoadTest, OnlyALonePristineTabIsReplaced)
{
    Start(false);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.script"), "a\n"));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("b.script"), "b\n"));
    app->NewTab();
    app->OpenFile(folder.PathString("a.script"), false);
    // The untouched "*new0" was the sole tab, so the opened file takes its place instead of
    // standing beside it.
    EXPECT_EQ(Paths(), (std::vector<std::string>{folder.Path("a.script")}));

    app->NewTab();
    app->OpenFile(folder.PathString("b.script"), false);
    // "*new1" is just as untouched, but a.script is open next to it, so it stays. Its number also
    // shows that the count goes on after "*new0" has gone.
    EXPECT_EQ(Paths(), (std::vector<std::string>{folder.Path("a.script"), "*new1", folder.Path("b.script")}));
}

TEST_F(DocumentLoadTest, FailedLoadsReportAndCloseTheTab)
{
    Start(false);
    ASSERT_TRUE(MakeUnreadableFiles(folder));

    struct Case { const char* name; const char* message; };
    const Case cases[] = {
        {"huge.script", "Refuse to open files over 1Gb: huge.script"},
        {"pipe.script", "Failed to open pipe.script"},
        {"dir.script", "Failed to open dir.script"},
    };
    // A tab with text, so that it is not taken for the pristine one.
    Type(app->CreateTab(S("keep.txt")), "k");
    // After each refusal the list of tabs must be back to keep.txt alone, and no box may be left
    // once the error has been taken; otherwise the next case would start from a different state.
    for (const Case& c : cases) {
        app->OpenFile(folder.PathString(c.name), false);
        EXPECT_EQ(TakeError(), c.message);
        EXPECT_EQ(Paths(), (std::vector<std::string>{"keep.txt"})) << c.name;
        EXPECT_EQ(ModalCount(), 0);
    }
}

TEST_F(DocumentLoadTest, AMissingFileIsAskedFromTheGame)
{
    Start(false);
    ASSERT_TRUE(ConnectLink());
    app->link.disconnected = 1;  // the request does not wait for the link to be up
    // The document opens at once, empty and editable, without waiting for the game's answer. The
    // second argument becomes its modified state: true gives the caption "*gone.script" here,
    // false gives a plain "other.script" below.
    app->OpenFile(S("scripts/./gone.script"), true);
    CodeEdit* document = app->currentDocument;
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(document->IsEmpty());
    EXPECT_EQ(document->flags & kWidgetReadOnly, 0u);
    EXPECT_TRUE(document->IsModified());
    EXPECT_EQ(Caption(document), "*gone.script");
    // The request carries the folded path, "scripts/gone.script" without the "./", on a line of
    // its own after the request name.
    EXPECT_EQ(ReceivedUntilMarker(), (std::vector<std::string>{"query_file\nscripts/gone.script"}));

    app->OpenFile(S("other.script"), false);
    EXPECT_FALSE(app->currentDocument->IsModified());
    EXPECT_EQ(Caption(app->currentDocument), "other.script");
    EXPECT_EQ(ReceivedUntilMarker(), (std::vector<std::string>{"query_file\nother.script"}));
}

TEST_F(DocumentLoadTest, RelativePathsOpenBelowTheProjectFolder)
{
    Start(false);
    ASSERT_TRUE(ConnectLink());
    ASSERT_EQ(mkdir(folder.Path("scripts").c_str(), 0755), 0);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("scripts/ai.script"), "think();\n"));
    // With a project folder set, the relative path is resolved for reading the disk, yet the
    // document and its tooltip keep the short form. That short form is also what the game is told.
    app->projectFolder = folder.FolderString();
    app->OpenFile(S("scripts/ai.script"), false);
    CodeEdit* document = app->currentDocument;
    EXPECT_STREQ(document->GetPath().CStr(), "scripts/ai.script");
    EXPECT_STREQ(document->GetLine(0).CStr(), "think();");
    EXPECT_STREQ(app->GetTabButton(document)->tooltip.CStr(), "scripts/ai.script");
    // The file was found on disk, so the game must not be asked for it.
    EXPECT_TRUE(ReceivedUntilMarker().empty());

    // The file is missing below the project folder too, so the request goes out, with the relative
    // path and not the resolved one.
    app->OpenFile(S("scripts/remote.script"), false);
    EXPECT_EQ(ReceivedUntilMarker(), (std::vector<std::string>{"query_file\nscripts/remote.script"}));
    String resolved = S("scripts/x.script");
    // The path is rewritten in place, so the argument has to be a named string that can be read
    // afterwards.
    app->ResolvePath(resolved);
    EXPECT_STREQ(resolved.CStr(), folder.Path("scripts/x.script").c_str());
}

TEST_F(DocumentLoadTest, ViewerDocumentsStayReadOnly)
{
    Start(true);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.script"), "a\n"));
    // Being read-only must not keep the loader from filling the document, hence the check of its
    // first line as well as of the flag.
    app->OpenFile(folder.PathString("a.script"), false);
    ASSERT_NE(app->currentDocument, nullptr);
    EXPECT_NE(app->currentDocument->flags & kWidgetReadOnly, 0u);
    EXPECT_STREQ(app->currentDocument->GetLine(0).CStr(), "a");
}

TEST_F(DocumentLoadTest, OpenDialogStartsBesideTheActiveDocument)
{
    Start(false);
    ASSERT_EQ(mkdir(folder.Path("s").c_str(), 0755), 0);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("s/a.script"), "a\n"));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("b.script"), "b\n"));
    app->OpenFile(folder.PathString("s/a.script"), false);
    // The active document lies in "s", so the dialog must start there and not in the folder above,
    // where b.script is.
    app->OpenFileDialog();
    FileDialog* dialog = TopFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Title(dialog), "Open file:");
    EXPECT_STREQ(dialog->GetFolder().CStr(), folder.Path("s").c_str());
    EXPECT_EQ(dialog->filterPatterns.Count(), 3);
    EXPECT_EQ(dialog->rect.width, 640);
    // The chosen file is outside the folder the dialog started in; the document must take its path
    // from the choice.
    ASSERT_TRUE(ChooseFile(folder.Path("b.script")));
    EXPECT_STREQ(app->currentDocument->GetPath().CStr(), folder.Path("b.script").c_str());
}

// Round trips: files in every encoding and line ending written by Python's
// codecs; one character typed at the start; the saved bytes must equal
// Python's encoding of the edited text, with the document's line ending
// (the most common one of a mixed file).
TEST_F(DocumentSaveTest, SavedBytesKeepEncodingAndLineEndings)
{
    Start(false);
    // The list of lines ends with an empty one, so both the input and the expected text end with a
    // line ending. In the mixed file three of the four endings are CR LF and one is LF, so the
    // expected bytes use CR LF throughout. U+1D11E lies beyond the 16-bit range and takes a
    // surrogate pair in UTF-16, which checks that such a pair survives the round trip.
    const char* script = R"PY(
import codecs, os, sys
folder = sys.argv[1]
lines = ['void main() // \u00e4\u00f6\u00fc \u20ac', '{', '\tprint("\U0001d11e");', '}', '']
codecs_ = {'utf8': ('utf-8', b''), 'utf8bom': ('utf-8', codecs.BOM_UTF8),
           'utf16lebom': ('utf-16-le', codecs.BOM_UTF16_LE), 'utf16bebom': ('utf-16-be', codecs.BOM_UTF16_BE)}
endings = {'lf': ['\n'], 'crlf': ['\r\n'], 'cr': ['\r'], 'mixed': ['\r\n', '\n', '\r\n', '\r\n']}
saved = {'lf': '\n', 'crlf': '\r\n', 'cr': '\r', 'mixed': '\r\n'}
for cname, (codec, bom) in codecs_.items():
    for ename, seps in endings.items():
        text = ''.join(line + seps[i % len(seps)] for i, line in enumerate(lines[:-1]))
        after = 'x' + saved[ename].join(lines)
        with open(os.path.join(folder, 'in_%s_%s.script' % (cname, ename)), 'wb') as f:
            f.write(bom + text.encode(codec))
        with open(os.path.join(folder, 'want_%s_%s' % (cname, ename)), 'wb') as f:
            f.write(bom + after.encode(codec))
print('ok')
)PY";
    ASSERT_EQ(OracleProcess::RunPython("lintrel_codecs.py", script, folder.FolderString().CStr()), "ok\n");

    struct Case { const char* codec; int32_t encoding; };
    struct Ending { const char* name; int32_t mode; };
    // The numbers are the values the document reports after loading. Four encodings times four
    // endings make 16 files; "mixed" expects the same mode as "crlf", since that ending prevails
    // in it.
    for (const Case& c : {Case{"utf8", 0}, {"utf8bom", 1}, {"utf16lebom", 3}, {"utf16bebom", 5}}) {
        for (const Ending& e : {Ending{"lf", 0}, {"crlf", 1}, {"cr", 2}, {"mixed", 1}}) {
            std::string name = std::string(c.codec) + "_" + e.name;
            std::string path = folder.Path("in_" + name + ".script");
            app->OpenFile(S(path), false);
            CodeEdit* document = app->currentDocument;
            ASSERT_NE(document, nullptr) << name;
            EXPECT_EQ(document->GetEncoding(), c.encoding) << name;
            EXPECT_EQ(document->GetLineEnding(), e.mode) << name;
            Type(document, "x");
            ASSERT_TRUE(app->SaveDocument(document)) << name;
            // The comparison is of whole files, so a lost byte-order mark or a converted line
            // ending fails as surely as wrong text.
            EXPECT_EQ(TempFolder::ReadText(path), TempFolder::ReadText(folder.Path("want_" + name))) << name;
        }
    }
    EXPECT_EQ(TempFolder::Names(folder.FolderString().CStr()).find("_#temp_"), std::string::npos);
}

// Text in a single-byte code page opens as UTF-8 (there is no byte-order
// mark and no zero byte to say otherwise); its bytes, valid UTF-8 or not,
// come back unchanged on save, also after an edit on the same line.
TEST_F(DocumentSaveTest, CodePageTextKeepsItsBytes)
{
    Start(false);
    const char* script = R"PY(
import os, sys
folder = sys.argv[1]
texts = {'latin1': ('latin-1', 'caf\u00e9 na\u00efve\r\n// \u00fcber \u00df\r\nend'),
         'cp1252': ('cp1252', '\u201cquoted\u201d \u2013 \u20ac5\r\n\u00e9\r\n')}
for name, (codec, text) in texts.items():
    data = text.encode(codec)
    open(os.path.join(folder, name + '.script'), 'wb').write(data)
    open(os.path.join(folder, 'want_' + name), 'wb').write(b'x' + data)
print('ok')
)PY";
    ASSERT_EQ(OracleProcess::RunPython("lintrel_code_pages.py", script, folder.FolderString().CStr()), "ok\n");
    for (const char* name : {"latin1", "cp1252"}) {
        std::string path = folder.Path(std::string(name) + ".script");
        app->OpenFile(S(path), false);
        CodeEdit* document = app->currentDocument;
        ASSERT_NE(document, nullptr) << name;
        EXPECT_EQ(document->GetEncoding(), 0) << name;
        EXPECT_EQ(document->GetLineEnding(), 1) << name;
        // The first line of both files holds bytes above 0x7F, so this edit forces a line with
        // such bytes to be rebuilt, not merely copied.
        Type(document, "x");
        ASSERT_TRUE(app->SaveDocument(document)) << name;
        EXPECT_EQ(TempFolder::ReadText(path), TempFolder::ReadText(folder.Path(std::string("want_") + name))) << name;
    }
}

// The encoding and line-ending commands change the next save, as an undoable
// edit; Python decodes what was written.
TEST_F(DocumentSaveTest, ChosenEncodingReachesTheFile)
{
    Start(false);
    // The file starts as UTF-8 without a mark and with LF endings, so both commands below change
    // something. "\xc3\xa4" is the UTF-8 form of U+00E4.
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.script"), "\xc3\xa4 one\ntwo\n"));
    app->OpenFile(folder.PathString("a.script"), false);
    CodeEdit* document = app->currentDocument;
    // The commands are found by their label and triggered directly, so the test depends on these
    // exact texts; the assertions stop it before a null action is used.
    Action* encoding = app->gui->GetRoot()->FindAction(S("UTF-16LE BOM"));
    Action* ending = app->gui->GetRoot()->FindAction(S("DOS EOL"));
    ASSERT_NE(encoding, nullptr);
    ASSERT_NE(ending, nullptr);
    encoding->OnTrigger();
    ending->OnTrigger();
    // No text was typed, yet the star appears: the choice of encoding and ending alone makes the
    // document modified. Without that the save below would have nothing to write.
    EXPECT_EQ(Caption(document), "*a.script");
    EXPECT_STREQ(app->encodingLabel->text.CStr(), "DOS CR LF (UTF-16LE BOM)");
    ASSERT_TRUE(app->SaveDocument(document));
    // The UTF-16LE mark is two bytes long, so the text starts at offset 2. Each LF of the original
    // must come back as CR LF.
    const char* check = R"PY(
import codecs, sys
data = open(sys.argv[1], 'rb').read()
print(data.startswith(codecs.BOM_UTF16_LE) and data[2:].decode('utf-16-le') == '\u00e4 one\r\ntwo\r\n')
)PY";
    EXPECT_EQ(OracleProcess::RunPython("lintrel_check.py", check, folder.Path("a.script")), "True\n");
}

TEST_F(DocumentSaveTest, SavingTellsTheGameOnlyWhileConnected)
{
    Start(false);
    ASSERT_TRUE(ConnectLink());
    ASSERT_EQ(mkdir(folder.Path("scripts").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(folder.Path("shaders").c_str(), 0755), 0);
    app->projectFolder = folder.FolderString();
    struct Case { const char* path; std::vector<std::string> sent; };
    // The saved path goes out first and the reload request after it. "a.shader" and "b.hlsl" get
    // no reload, although an .hlsl file is highlighted as GLSL: highlighting and reloading follow
    // different lists of extensions.
    const Case cases[] = {
        {"scripts/ai.script", {"saved_file scripts/ai.script", "reload_scripts"}},
        {"shaders/sky.frag", {"saved_file shaders/sky.frag", "reload_shaders"}},
        {"a.shader", {"saved_file a.shader"}},
        {"b.hlsl", {"saved_file b.hlsl"}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(TempFolder::WriteText(folder.Path(c.path), "old\n"));
        app->OpenFile(S(c.path), false);
        Type(app->currentDocument, "x");
        ASSERT_TRUE(app->SaveDocument(app->currentDocument));
        EXPECT_EQ(ReceivedUntilMarker(), c.sent) << c.path;
        EXPECT_EQ(TempFolder::ReadText(folder.Path(c.path)), "xold\n");
    }
    // The loop leaves b.hlsl as the active document. With the link marked as down, the save must
    // still succeed while the game hears nothing of it.
    app->link.disconnected = 1;
    Type(app->currentDocument, "y");
    ASSERT_TRUE(app->SaveDocument(app->currentDocument));
    EXPECT_TRUE(ReceivedUntilMarker().empty());

    // Nothing to save: nothing written or sent, even with the file gone.
    app->link.disconnected = 0;
    ASSERT_EQ(std::remove(folder.Path("b.hlsl").c_str()), 0);
    EXPECT_TRUE(app->SaveDocument(app->currentDocument));
    EXPECT_FALSE(TempFolder::Exists(folder.Path("b.hlsl")));
    EXPECT_TRUE(ReceivedUntilMarker().empty());
}

// The write stops half-way at the child's file size limit: the old file stays
// whole, no temporary file is left, and the document stays modified.
TEST_F(DocumentSaveTest, FailedWriteKeepsTheOldFile)
{
    Start(false);
    std::string path = folder.Path("a.script");
    ASSERT_TRUE(TempFolder::WriteText(path, "old content\n"));
    app->OpenFile(S(path), false);
    CodeEdit* document = app->currentDocument;
    // The text has to exceed the child's limit of 4096 bytes by far, or the write would succeed.
    Type(document, std::string(100000, 'x').c_str());
    // Encoding waits for the file watch's jobs; none may be running at the
    // fork, as the child has no worker to finish them.
    document->EncodeText();
    // The child works on a copy of the whole application, so its error box and the document's
    // state exist there alone and have to be judged inside the body. The parent sees no more than
    // the exit status and what happened on disk. The null check on the box comes first, so that a
    // missing box counts as a failure and is not dereferenced.
    EXPECT_TRUE(RunWithFileSizeLimit([&]() {
        bool saved = app->SaveDocument(document);
        bool reported = TopBox() && TopBox()->textLabel->text.EqualsCStr("Failed to save a.script");
        return !saved && reported && document->IsModified();
    }));
    EXPECT_EQ(TempFolder::ReadText(path), "old content\n");
    EXPECT_EQ(TempFolder::Names(folder.FolderString().CStr()).find("_#temp_"), std::string::npos);
}

TEST_F(DocumentSaveTest, SaveAsStoresThePathRelativeToTheProject)
{
    struct Case { const char* chosen; const char* stored; std::vector<std::string> sent; };
    // The project is the folder "p". A file inside it is stored without that prefix; one in the
    // sibling folder "q" is stored with "../" and is still reported to the game in that form.
    const Case cases[] = {
        {"p/scripts/x.script", "scripts/x.script", {"saved_file scripts/x.script", "reload_scripts"}},
        {"q/x.script", "../q/x.script", {"saved_file ../q/x.script", "reload_scripts"}},
    };
    for (const Case& c : cases) {
        Start(false);
        ASSERT_TRUE(ConnectLink());
        // The temporary folder outlives the pass while the application does not, so in the second
        // pass these folders already exist and the calls fail harmlessly; their results are
        // therefore not asserted.
        mkdir(folder.Path("p").c_str(), 0755);
        mkdir(folder.Path("p/scripts").c_str(), 0755);
        mkdir(folder.Path("q").c_str(), 0755);
        app->projectFolder = folder.PathString("p");
        app->NewTab();
        CodeEdit* document = app->currentDocument;
        Type(document, "code");
        // This merely opens the dialog. The path, the kind and the file change once a name has
        // been chosen below.
        app->SaveAs(document);
        ASSERT_NE(TopFileDialog(), nullptr);
        EXPECT_EQ(Title(TopFileDialog()), "Save *new0 as:");
        // A new document has no folder of its own, so the dialog starts in the project folder.
        EXPECT_STREQ(TopFileDialog()->GetFolder().CStr(), folder.Path("p").c_str());
        ASSERT_TRUE(ChooseFile(folder.Path(c.chosen)));
        EXPECT_STREQ(document->GetPath().CStr(), c.stored);
        EXPECT_EQ(Caption(document), "x.script");
        EXPECT_STREQ(app->GetTabButton(document)->tooltip.CStr(), c.stored);
        // "*new0" has no known extension; the kind is chosen again from the new name.
        EXPECT_STREQ(app->highlightBox->edit->text.CStr(), "Script");
        EXPECT_FALSE(document->IsModified());
        EXPECT_EQ(TempFolder::ReadText(folder.Path(c.chosen)), "code");
        EXPECT_EQ(ReceivedUntilMarker(), c.sent);
        // The next pass starts a new application and a new link, so both are taken down here, the
        // peer first, and the pointers cleared so that neither refers to an object already gone.
        delete peer;
        peer = nullptr;
        app->Release();
        app = nullptr;
    }
}

// A confirmed "Save as" whose write fails: the document already carries the
// new path and kind, and keeps its changes.
TEST_F(DocumentSaveTest, FailedSaveAsKeepsTheChanges)
{
    Start(false);
    app->NewTab();
    CodeEdit* document = app->currentDocument;
    Type(document, "code");
    app->SaveAs(document);
    // The folder "gone" was never created, so the write fails after the name has been accepted.
    ASSERT_TRUE(ChooseFile(folder.Path("gone/x.frag")));
    EXPECT_EQ(TakeError(), "Failed to save x.frag");
    // No project folder is set in this test, so the chosen path is stored in full.
    EXPECT_STREQ(document->GetPath().CStr(), folder.Path("gone/x.frag").c_str());
    EXPECT_STREQ(app->highlightBox->edit->text.CStr(), "GLSL");
    EXPECT_TRUE(document->IsModified());
    EXPECT_EQ(Caption(document), "*x.frag");
    EXPECT_EQ(app->documents.Count(), 1);
}

// The dialogs offer the document's own file name; Ok on it saves in place
// after the overwrite question. A new document offers none.
TEST_F(DocumentSaveTest, SaveAsOffersTheDocumentsFileName)
{
    Start(false);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.script"), "one\n"));
    app->OpenFile(folder.PathString("a.script"), false);
    CodeEdit* document = app->currentDocument;
    Type(document, "x");
    app->SaveCopyAs(document);
    ASSERT_NE(TopFileDialog(), nullptr);
    EXPECT_STREQ(TopFileDialog()->nameEdit->text.CStr(), "a.script");
    // The edit field holds the bare name; the dialog puts its folder in front to form the full
    // path.
    EXPECT_STREQ(TopFileDialog()->GetFileName().CStr(), folder.Path("a.script").c_str());
    // Closing with the cancel handler stands for the Cancel button. The queue is run before the
    // next dialog opens, so that TopFileDialog() below finds the new one.
    TopFileDialog()->Close(TopFileDialog()->OnCancel);
    app->DrainMainThreadQueue();

    app->SaveAs(document);
    ASSERT_NE(TopFileDialog(), nullptr);
    EXPECT_STREQ(TopFileDialog()->nameEdit->text.CStr(), "a.script");
    // The name is accepted unchanged. As the file exists, the overwrite question comes first, and
    // the save takes effect once it is answered and the queue has run.
    TopFileDialog()->Accept();
    ASSERT_TRUE(Answer("Yes"));
    app->DrainMainThreadQueue();
    EXPECT_EQ(TempFolder::ReadText(folder.Path("a.script")), "xone\n");
    EXPECT_FALSE(document->IsModified());

    app->NewTab();
    app->SaveAs(app->currentDocument);
    ASSERT_NE(TopFileDialog(), nullptr);
    EXPECT_STREQ(TopFileDialog()->nameEdit->text.CStr(), "");
    // Without a name the result is empty and not the bare folder, so a folder cannot be mistaken
    // for a chosen file.
    EXPECT_STREQ(TopFileDialog()->GetFileName().CStr(), "");
}

TEST_F(DocumentSaveTest, SaveCopyLeavesTheDocumentAsItWas)
{
    Start(false);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.script"), "one\r\ntwo\r\n"));
    app->OpenFile(folder.PathString("a.script"), false);
    CodeEdit* document = app->currentDocument;
    // The new encoding and the typed character are both unsaved, so the copy must be made from the
    // document in memory: it gets the mark, the "x" and the CR LF endings, while a.script keeps
    // its old bytes.
    app->gui->GetRoot()->FindAction(S("UTF-8 BOM"))->OnTrigger();
    Type(document, "x");
    app->SaveCopyAs(document);
    EXPECT_EQ(Title(TopFileDialog()), "Save copy of " + folder.Path("a.script") + " as:");
    ASSERT_TRUE(ChooseFile(folder.Path("copy.script")));
    EXPECT_EQ(TempFolder::ReadText(folder.Path("copy.script")), "\xef\xbb\xbfxone\r\ntwo\r\n");
    EXPECT_EQ(TempFolder::ReadText(folder.Path("a.script")), "one\r\ntwo\r\n");
    EXPECT_STREQ(document->GetPath().CStr(), folder.Path("a.script").c_str());
    // Writing a copy does not count as a save: the star stays, because a.script still lacks the
    // changes.
    EXPECT_EQ(Caption(document), "*a.script");

    // Called without the dialog, to reach a folder that does not exist; the failure is both
    // returned and shown.
    EXPECT_FALSE(app->WriteCopy(document, folder.PathString("no/such/copy.script")));
    EXPECT_EQ(TakeError(), "Failed to save copy.script");
}

TEST_F(DocumentSaveTest, SaveAllWritesEveryModifiedFile)
{
    Start(false);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        ASSERT_TRUE(TempFolder::WriteText(folder.Path(name), "old"));
        app->OpenFile(folder.PathString(name), false);
        // b.txt is opened but not edited, so "Save all" has to pass it over.
        if (name[0] != 'b')
            Type(app->currentDocument, "x");
    }
    // "*new0" stays untouched and "*new1" gets text, so a single "Save as" dialog is expected, and
    // it must be for "*new1".
    app->NewTab();
    app->NewTab();
    Type(app->currentDocument, "new");
    // The disk copy changes after loading. If the unmodified document were written as well, this
    // text would be replaced by "old".
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("b.txt"), "changed on disk"));
    app->SaveAll();
    EXPECT_EQ(TempFolder::ReadText(folder.Path("a.txt")), "xold");
    EXPECT_EQ(TempFolder::ReadText(folder.Path("b.txt")), "changed on disk");
    EXPECT_EQ(TempFolder::ReadText(folder.Path("c.txt")), "xold");
    EXPECT_EQ(ModalCount(), 1);
    EXPECT_EQ(Title(TopFileDialog()), "Save *new1 as:");
}

}  // namespace
