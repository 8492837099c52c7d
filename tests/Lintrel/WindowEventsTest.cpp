// The window's events on the application: dropped files, messages from a
// second instance and Ctrl+S, on the device-less main window.
#include "tests/Lintrel/LintrelWindowFixture.h"

#include <fstream>
#include <iterator>

namespace {

using WindowEventsTest = LintrelWindowTest;

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(WindowEventsTest, DroppedFilesOpenInTabsAndOpenOnesAreSelected)
{
    Start(false);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.script"), "a\n"));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("b.frag"), "b\n"));
    app->OnFilesDropped(Array<String>());
    EXPECT_EQ(app->documents.Count(), 0);

    Array<String> dropped;
    dropped.Add(S(folder.Path("a.script")));
    dropped.Add(S(folder.Path("b.frag")));
    app->OnFilesDropped(dropped);
    EXPECT_EQ(Paths(), (std::vector<std::string>{folder.Path("a.script"), folder.Path("b.frag")}));
    EXPECT_STREQ(app->currentDocument->GetPath().CStr(), folder.Path("b.frag").c_str());

    Array<String> again;
    again.Add(S(folder.Path("a.script")));
    app->OnFilesDropped(again);
    EXPECT_EQ(app->documents.Count(), 2);
    EXPECT_EQ(app->currentDocument, app->documents[0]);
}

// A path from another instance opens as a new file when it is missing here
// (the empty tab is then marked modified); in viewer mode it is asked from
// the game instead. The raise request and the empty greeting open nothing.
TEST_F(WindowEventsTest, InstanceMessagesOpenPaths)
{
    struct Case { bool viewer; bool modified; };
    for (const Case& c : {Case{false, true}, {true, false}}) {
        Start(c.viewer);
        app->OnInstanceMessage(String());
        app->OnInstanceMessage(S("\x01"));
        EXPECT_EQ(app->documents.Count(), 0) << c.viewer;

        const std::string missing = folder.Path("missing.script");
        app->OnInstanceMessage(S(missing));
        ASSERT_EQ(app->documents.Count(), 1) << c.viewer;
        EXPECT_STREQ(app->documents[0]->GetPath().CStr(), missing.c_str());
        EXPECT_EQ(app->documents[0]->IsModified(), c.modified) << c.viewer;
        while (TopBox())
            Answer("Ok");
        app->DrainMainThreadQueue();
        app->Release();
        app = nullptr;
        cb = nullptr;
    }
}

TEST_F(WindowEventsTest, ControlSSavesTheCurrentDocument)
{
    Start(false);
    const std::string path = folder.Path("door.script");
    ASSERT_TRUE(TempFolder::WriteText(path, "a\r\nb\r\n"));
    app->OpenFile(S(path), false);
    ASSERT_NE(app->currentDocument, nullptr);
    Type(app->currentDocument, "x");
    ASSERT_TRUE(app->currentDocument->IsModified());

    // S alone, and Control alone, save nothing.
    app->OnKey(83, true);
    app->OnKey(83, false);
    app->OnKey(2, true);
    app->OnKey(2, false);
    EXPECT_EQ(ReadBytes(path), "a\r\nb\r\n");

    app->OnKey(2, true);
    app->OnKey(83, true);
    app->OnKey(83, false);
    app->OnKey(2, false);
    EXPECT_EQ(ReadBytes(path), "xa\r\nb\r\n");
    EXPECT_FALSE(app->currentDocument->IsModified());

    // Without an active file (nothing selected) the keys do nothing.
    Type(app->currentDocument, "y");
    app->activeFile = String();
    app->OnKey(2, true);
    app->OnKey(83, true);
    EXPECT_EQ(ReadBytes(path), "xa\r\nb\r\n");
}

} // namespace
