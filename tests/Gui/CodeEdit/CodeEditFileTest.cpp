/*
 * Checks the code editor's link to a file: encoding and line ending as undoable settings, the
 * path, and a watch that reports when the file changes or disappears. The watch tests bind a
 * Report to OnFileChanged and move time by hand. A frame of one second or more can make a check
 * due, a job does the check, and the zero-length frames that follow let its result arrive.
 * Starting the watch also queues a job, which reads the time to compare with, so the tests set the
 * same path again to wait for it before they touch the file.
 */
#include "tests/Support/CoreStartup.h"

#include "Core/IO/File.h"
#include "Gui/CodeEdit/CodeEdit.h"
#include "Gui/CodeEdit/CodeText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

class CodeEditFileTest : public CoreThreadsTest {};

String S(const std::string& text)
{
    return String::StringFromCStr(text.c_str());
}

// Creates a small file and returns its path. The process id in the name keeps test processes that
// run at the same time from touching each other's files, and the file is closed before any watch
// reads its time.
std::string TempFile(const char* name)
{
    std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + name;
    FILE* file = fopen(path.c_str(), "wb");
    fputs("text\n", file);
    fclose(file);
    return path;
}

// Holds what the last report said and how many came. Tests set calls back to 0 before waiting
// again; deleted and state keep their old values until the next report. The tests expect state 1
// for a changed file and 2 for a deleted one.
struct Report {
    int32_t calls = 0;
    bool deleted = false;
    int32_t state = 0;
};

// The callback writes through the bare pointer, so it must be unbound before the report goes out
// of scope.
void Bind(CodeEdit* edit, Report* report)
{
    edit->OnFileChanged = Delegate<void(CodeEdit*, bool, int32_t)>::FromLambda([report](CodeEdit*, bool deleted, int32_t state) {
        report->calls++;
        report->deleted = deleted;
        report->state = state;
    });
}

// Runs zero-length frames until the watch reports or five seconds pass.
bool PumpUntilReported(CodeEdit* edit, Report* report)
{
    // Frames of length zero add nothing to the watch interval, so they deliver a pending result
    // without making another check due. If calls is not 0 on entry, this returns true at once
    // without running a frame.
    for (int32_t i = 0; i < 5000 && report->calls == 0; i++) {
        edit->OnUpdate(0.0f);
        Thread::Sleep(1);
    }
    return report->calls != 0;
}

} // namespace

TEST(CodeEditSettings, EncodingAndLineEndingAreUndoableChanges)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    edit->SetText(S("a\nb"));
    int32_t changed = 0;
    edit->OnChanged = Delegate<void(CodeEdit*)>::FromLambda([&changed](CodeEdit*) { changed++; });
    int32_t modifiedChanged = 0;
    edit->OnModifiedChanged = Delegate<void(CodeEdit*)>::FromLambda([&modifiedChanged](CodeEdit*) { modifiedChanged++; });

    edit->SetEncoding(kEncodingUtf16LeBom);
    edit->SetLineEnding(kLineEndingCrLf);
    EXPECT_EQ(edit->GetEncoding(), kEncodingUtf16LeBom);
    EXPECT_EQ(edit->GetLineEnding(), kLineEndingCrLf);
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(modifiedChanged, 2);
    EXPECT_TRUE(edit->IsModified());
    // The line ending takes effect when the lines are joined; the lines themselves do not change.
    String joined = edit->JoinLines();
    EXPECT_STREQ(joined.CStr(), "a\r\nb");

    // Each setting is an undo step of its own, so the first undo takes back the line ending and
    // leaves the encoding. Only the second one returns to the unmodified state.
    edit->Undo();
    EXPECT_EQ(edit->GetLineEnding(), kLineEndingLf);
    EXPECT_EQ(edit->GetEncoding(), kEncodingUtf16LeBom);
    edit->Undo();
    EXPECT_EQ(edit->GetEncoding(), kEncodingUtf8);
    EXPECT_FALSE(edit->IsModified());
    edit->Redo();
    EXPECT_EQ(edit->GetEncoding(), kEncodingUtf16LeBom);
    // The counters are declared after edit and are destroyed before it, so the callbacks that
    // refer to them are dropped first.
    edit->OnChanged.Reset();
    edit->OnModifiedChanged.Reset();
}

TEST(CodeEditSettings, SameOrOutOfRangeValueRecordsNothing)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    edit->SetText(S("a"));
    int32_t changed = 0;
    edit->OnChanged = Delegate<void(CodeEdit*)>::FromLambda([&changed](CodeEdit*) { changed++; });
    // Each list holds the current value, then one below and one above the accepted range.
    for (int32_t value : { int32_t(kEncodingUtf8), -1, 6 })
        edit->SetEncoding(value);
    for (int32_t value : { int32_t(kLineEndingLf), -1, 3 })
        edit->SetLineEnding(value);
    EXPECT_EQ(changed, 0);
    EXPECT_FALSE(edit->IsModified());
    EXPECT_FALSE(edit->Undo());
    EXPECT_EQ(edit->GetEncoding(), kEncodingUtf8);
    EXPECT_EQ(edit->GetLineEnding(), kLineEndingLf);
    edit->OnChanged.Reset();
}

TEST_F(CodeEditFileTest, PathAndDisplayPath)
{
    RefPtr<CodeEdit> edit = new CodeEdit();
    EXPECT_TRUE(edit->GetPath().IsEmpty());
    // Without a path there is nothing to watch and the start fails at once. A path to a missing
    // file is noticed only later, by the job.
    EXPECT_FALSE(edit->StartFileWatch(1.0f));
    edit->SetPath(S("/no/such/folder/file.txt"));
    EXPECT_STREQ(edit->GetPath().CStr(), "/no/such/folder/file.txt");
    EXPECT_STREQ(edit->GetDisplayPath().CStr(), "/no/such/folder/file.txt");
}

TEST_F(CodeEditFileTest, ReportsChangedTimeAgainUntilRestartedAndThenDeletion)
{
    JobSystem system;
    system.Start(2);
    std::string path = TempFile("watch_changed.txt");
    RefPtr<CodeEdit> edit = new CodeEdit(&system);
    edit->SetVisible(true);
    Report report;
    Bind(edit.Get(), &report);
    edit->SetPath(S(path));
    ASSERT_TRUE(edit->StartFileWatch(1.0f));
    // Without this wait the job could read the time after it is changed below, take that as the
    // original and report nothing.
    edit->SetPath(edit->GetPath());

    // An unchanged file reports nothing.
    edit->OnUpdate(1.0f);
    // That nothing is reported can only be shown by waiting: 50 frames of at least a millisecond
    // give a wrong report time to arrive.
    for (int32_t i = 0; i < 50; i++) {
        edit->OnUpdate(0.0f);
        Thread::Sleep(1);
    }
    EXPECT_EQ(report.calls, 0);

    int64_t seconds = 0;
    ASSERT_TRUE(GetFileModificationTime(S(path), seconds));
    // The time moves backwards, so any difference counts as a change, not just a newer time. A
    // step of 100 is well visible in whole seconds.
    ASSERT_TRUE(SetFileModificationTime(S(path), seconds - 100));
    edit->OnUpdate(1.0f);
    ASSERT_TRUE(PumpUntilReported(edit.Get(), &report));
    EXPECT_FALSE(report.deleted);
    EXPECT_EQ(report.state, 1);

    // A report does not move the time compared with, so the next check finds the same difference
    // and reports it again.
    report.calls = 0;
    edit->OnUpdate(1.0f);
    ASSERT_TRUE(PumpUntilReported(edit.Get(), &report));
    EXPECT_EQ(report.state, 1);

    // Starting again takes the new time as the one to compare with.
    ASSERT_TRUE(edit->StartFileWatch(1.0f));
    edit->SetPath(edit->GetPath());
    report.calls = 0;
    edit->OnUpdate(1.0f);
    for (int32_t i = 0; i < 50; i++) {
        edit->OnUpdate(0.0f);
        Thread::Sleep(1);
    }
    EXPECT_EQ(report.calls, 0);

    remove(path.c_str());
    edit->OnUpdate(1.0f);
    ASSERT_TRUE(PumpUntilReported(edit.Get(), &report));
    EXPECT_TRUE(report.deleted);
    EXPECT_EQ(report.state, 2);
    // The report is declared after edit and would be destroyed first, so the callback must not
    // outlive this point.
    edit->OnFileChanged.Reset();
    // The editor is released while the job system it was given is still running.
    edit = nullptr;
}

TEST_F(CodeEditFileTest, HiddenWidgetChecksAtHalfRate)
{
    JobSystem system;
    system.Start(2);
    std::string path = TempFile("watch_hidden.txt");
    RefPtr<CodeEdit> edit = new CodeEdit(&system);
    edit->SetVisible(false);
    Report report;
    Bind(edit.Get(), &report);
    edit->SetPath(S(path));
    ASSERT_TRUE(edit->StartFileWatch(1.0f));
    // SetPath waits until the file's time has been read.
    edit->SetPath(edit->GetPath());
    // Removed only after the time was read: a file already missing at that point would end the
    // watch, and no deletion would be reported.
    remove(path.c_str());

    // Hidden: one second of frames is half the interval.
    edit->OnUpdate(1.0f);
    for (int32_t i = 0; i < 50; i++) {
        edit->OnUpdate(0.0f);
        Thread::Sleep(1);
    }
    EXPECT_EQ(report.calls, 0);
    // The second frame brings the total to two seconds, the full interval of a hidden widget, and
    // the check becomes due.
    edit->OnUpdate(1.0f);
    ASSERT_TRUE(PumpUntilReported(edit.Get(), &report));
    EXPECT_EQ(report.state, 2);

    // Disabled: no further checks although the file is still gone.
    report.calls = 0;
    edit->SetFileWatchEnabled(false);
    // Five seconds exceed even the doubled interval, so a lack of elapsed time cannot be the
    // reason for the silence.
    edit->OnUpdate(5.0f);
    for (int32_t i = 0; i < 50; i++) {
        edit->OnUpdate(0.0f);
        Thread::Sleep(1);
    }
    EXPECT_EQ(report.calls, 0);
    edit->OnFileChanged.Reset();
    edit = nullptr;
}

TEST_F(CodeEditFileTest, MissingFileEndsTheWatchAndDestructorWaitsForJobs)
{
    JobSystem system;
    system.Start(2);
    RefPtr<CodeEdit> edit = new CodeEdit(&system);
    Report report;
    Bind(edit.Get(), &report);
    edit->SetPath(S(::testing::TempDir() + "no_such_watched_file.txt"));
    // The start succeeds although the file does not exist, because the file is looked at only in
    // the job.
    ASSERT_TRUE(edit->StartFileWatch(1.0f));
    // The time job ends the watch; SetPath waits for it, so no check follows.
    edit->SetPath(edit->GetPath());
    for (int32_t i = 0; i < 5; i++)
        edit->OnUpdate(1.0f);
    for (int32_t i = 0; i < 50; i++) {
        edit->OnUpdate(0.0f);
        Thread::Sleep(1);
    }
    EXPECT_EQ(report.calls, 0);
    // Destroyed straight after queueing a job: must not return before it ends.
    ASSERT_TRUE(edit->StartFileWatch(1.0f));
    edit->OnFileChanged.Reset();
    edit = nullptr;
}
