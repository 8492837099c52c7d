// The reload prompts: a real file in a temporary folder that Python rewrites
// (in another encoding and line ending) or that the test deletes, a document
// watching it on a job system, frames driven by the test with bounded waits,
// and the prompt's buttons pressed.
#include "tests/Lintrel/LintrelWindowFixture.h"

#include "Lintrel/FileChangeWatch.h"

#include "Core/Threads/Thread.h"
#include "Gui/CodeEdit/CodeText.h"
#include "tests/Support/OracleProcess.h"

#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

String Text(const std::string& text)
{
    return String::StringFromChars(text.data(), int32_t(text.size()));
}

TEST(FileChangeRules, PromptTexts)
{
    EXPECT_STREQ(FileChangePrompt(Text("scripts/ai/walk.script"), false).CStr(), "File walk.script was changed. Reload?");
    EXPECT_STREQ(FileChangePrompt(Text("scripts\\ai\\walk.script"), true).CStr(), "File walk.script was deleted. Keep in editor?");
    EXPECT_STREQ(FileChangePrompt(Text("/abs/x/../100%s.txt"), false).CStr(), "File 100%s.txt was changed. Reload?");
}

// Lintrel's main window with documents opened from a temporary folder, as
// the user opens them; their watches run on the program's job system.
class FileChangeWatchTest : public LintrelWindowTest {
protected:
    void SetUp() override { Start(false); }
    // Python writes the file in the encoding and line ending and dates it
    // back by the given seconds, so the watch sees a new time at once.
    void WriteFile(const std::string& name, const std::string& text, const char* encoding, const char* newline, int32_t back)
    {
        std::string script = "import os, sys, time\n"
                             "path, encoding, newline, back = sys.argv[1:5]\n"
                             "newline = {'lf': '\\n', 'crlf': '\\r\\n'}[newline]\n"
                             "with open(path, 'w', encoding=encoding, newline=newline) as f:\n"
                             "    f.write(" + PythonLiteral(text) + ")\n"
                             "t = time.time() - int(back)\n"
                             "os.utime(path, (t, t))\n"
                             "print('ok')\n";
        std::string args = folder.Path(name) + " " + encoding + " " + newline + " " + std::to_string(back);
        ASSERT_EQ(OracleProcess::RunPython("filewatch.py", script, args), "ok\n");
    }
    static std::string PythonLiteral(const std::string& text)
    {
        std::string out = "'";
        for (char c : text)
            out += c == '\n' ? std::string("\\n") : std::string(1, c);
        return out + "'";
    }
    // Opens the file in a tab and waits until its watch has read the time.
    CodeEdit* Open(const std::string& name)
    {
        app->OpenFile(folder.PathString(name), false);
        CodeEdit* document = app->currentDocument;
        EXPECT_NE(document, nullptr);
        if (document)
            document->SetPath(document->GetPath());
        return document;
    }
    // A tab on a file that another program then rewrote, its prompt open;
    // null when no prompt came.
    CodeEdit* OpenThenChange(const std::string& name, const char* before, const char* after)
    {
        WriteFile(name, before, "utf-8", "lf", 200);
        CodeEdit* document = Open(name);
        if (!document)
            return nullptr;
        WriteFile(name, after, "utf-8", "lf", 100);
        return FramesUntilPrompt(document) ? document : nullptr;
    }
    // Frames of the watch's interval until a box shows; false after about
    // five seconds.
    bool FramesUntilPrompt(CodeEdit* document)
    {
        for (int32_t i = 0; i < 1000 && !TopBox(); i++) {
            document->OnUpdate(i % 50 == 0 ? kFileWatchSeconds : 0.0f);
            Thread::Sleep(5);
        }
        return TopBox() != nullptr;
    }
    // Frames that would report a change; no box may show after them.
    void QuietFrames(CodeEdit* document)
    {
        for (int32_t i = 0; i < 40; i++) {
            document->OnUpdate(i % 10 == 0 ? kFileWatchSeconds : 0.0f);
            Thread::Sleep(2);
        }
    }
    static std::vector<std::string> Lines(CodeEdit* document)
    {
        std::vector<std::string> lines;
        for (int32_t i = 0; i < document->GetLineCount(); i++)
            lines.push_back(document->GetLine(i).CStr());
        return lines;
    }
};

} // namespace

TEST_F(FileChangeWatchTest, ChangedFileAsksOnceAndReloadTakesTheNewEncoding)
{
    WriteFile("w.script", "old one\nold two\n", "utf-8", "lf", 200);
    CodeEdit* document = Open("w.script");
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(Lines(document), (std::vector<std::string>{"old one", "old two", ""}));
    EXPECT_EQ(document->GetEncoding(), kEncodingUtf8);
    EXPECT_EQ(document->GetLineEnding(), kLineEndingLf);
    QuietFrames(document);
    EXPECT_EQ(TopBox(), nullptr) << "an unchanged file asks nothing";

    // Python's "utf-16" writes a byte order mark, little endian here.
    WriteFile("w.script", "new one\nnew two\n", "utf-16", "crlf", 100);
    ASSERT_TRUE(FramesUntilPrompt(document));
    EXPECT_EQ(Title(TopBox()), "Note:");
    EXPECT_STREQ(TopBox()->textLabel->text.CStr(), "File w.script was changed. Reload?");
    EXPECT_EQ(Caption(document), "*w.script");

    // The watch is off while the prompt is open: a further change asks nothing.
    WriteFile("w.script", "newer\n", "utf-16", "crlf", 50);
    QuietFrames(document);
    EXPECT_EQ(ModalCount(), 1);
    WriteFile("w.script", "new one\nnew two\n", "utf-16", "crlf", 100);

    ASSERT_TRUE(Answer("Yes"));
    EXPECT_EQ(Lines(document), (std::vector<std::string>{"new one", "new two", ""}));
    EXPECT_EQ(document->GetEncoding(), kEncodingUtf16LeBom);
    EXPECT_EQ(document->GetLineEnding(), kLineEndingCrLf);
    EXPECT_FALSE(document->IsModified());
    EXPECT_EQ(Caption(document), "w.script");

    // Reloaded means watched again, from the new time on.
    document->SetPath(document->GetPath());
    QuietFrames(document);
    EXPECT_EQ(TopBox(), nullptr);
    WriteFile("w.script", "third\n", "utf-8", "lf", 10);
    ASSERT_TRUE(FramesUntilPrompt(document));
    ASSERT_TRUE(Answer("No"));
    EXPECT_EQ(Lines(document), (std::vector<std::string>{"new one", "new two", ""}));
    EXPECT_EQ(Caption(document), "*w.script");
}

TEST_F(FileChangeWatchTest, NoKeepsTheEditedTextModified)
{
    WriteFile("k.script", "disk\n", "utf-8", "lf", 200);
    CodeEdit* document = Open("k.script");
    ASSERT_NE(document, nullptr);
    // A document with edits of its own is asked too; No keeps them.
    document->GotoLine(1, 5);
    Type(document, "!");
    ASSERT_TRUE(document->IsModified());
    WriteFile("k.script", "other program\n", "utf-8", "lf", 100);
    ASSERT_TRUE(FramesUntilPrompt(document));
    ASSERT_TRUE(Answer("No"));
    EXPECT_EQ(Lines(document), (std::vector<std::string>{"disk!", ""}));
    EXPECT_TRUE(document->IsModified());
    QuietFrames(document);
    EXPECT_EQ(TopBox(), nullptr) << "kept means no longer watched";
}

TEST_F(FileChangeWatchTest, SavingFromLintrelAsksNothing)
{
    WriteFile("s.script", "text\n", "utf-8", "lf", 200);
    CodeEdit* document = Open("s.script");
    ASSERT_NE(document, nullptr);
    Type(document, "more ");
    ASSERT_TRUE(app->SaveDocument(document));
    document->SetPath(document->GetPath());
    QuietFrames(document);
    EXPECT_EQ(TopBox(), nullptr);
    EXPECT_EQ(Caption(document), "s.script");
}

TEST_F(FileChangeWatchTest, AFailedReloadIsSilent)
{
    CodeEdit* document = OpenThenChange("f.script", "kept\n", "changed\n");
    ASSERT_NE(document, nullptr);
    // A pipe in the file's place would block a read: it is refused.
    std::string path = folder.Path("f.script");
    ASSERT_EQ(remove(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    ASSERT_TRUE(Answer("Yes"));
    EXPECT_EQ(Lines(document), (std::vector<std::string>{"kept", ""}));
    EXPECT_TRUE(document->IsModified());
    EXPECT_EQ(ModalCount(), 0) << "no message about the failure";
}

TEST_F(FileChangeWatchTest, DeletedFile)
{
    WriteFile("d.script", "text\n", "utf-8", "lf", 200);
    WriteFile("e.script", "text\n", "utf-8", "lf", 200);
    CodeEdit* kept = Open("d.script");
    CodeEdit* dropped = Open("e.script");
    ASSERT_TRUE(kept && dropped);
    ASSERT_EQ(remove(folder.Path("d.script").c_str()), 0);
    ASSERT_EQ(remove(folder.Path("e.script").c_str()), 0);

    // Yes keeps the text, marked modified; Save writes the file again.
    ASSERT_TRUE(FramesUntilPrompt(kept));
    EXPECT_STREQ(TopBox()->textLabel->text.CStr(), "File d.script was deleted. Keep in editor?");
    ASSERT_TRUE(Answer("Yes"));
    EXPECT_EQ(Caption(kept), "*d.script");
    ASSERT_TRUE(app->SaveDocument(kept));
    EXPECT_EQ(TempFolder::ReadText(folder.Path("d.script")), "text\n");

    // No closes the tab without asking to save.
    ASSERT_TRUE(FramesUntilPrompt(dropped));
    ASSERT_TRUE(Answer("No"));
    EXPECT_EQ(ModalCount(), 0);
    EXPECT_EQ(Paths(), (std::vector<std::string>{folder.Path("d.script")}));
}

TEST_F(FileChangeWatchTest, AnswerAfterTheTabClosedChangesNothing)
{
    CodeEdit* document = OpenThenChange("c.script", "text\n", "changed\n");
    ASSERT_NE(document, nullptr);
    // The game's file list closes every tab while the prompt is open.
    app->RemoveTab(document);
    app->DrainMainThreadQueue();
    ASSERT_TRUE(Answer("Yes"));
    EXPECT_EQ(app->documents.Count(), 0);
}
