/*
 * Makes real changes in temporary folders and checks which folder the watcher names in its
 * callback. The callback runs apart from the test, so reports are gathered under a mutex and the
 * test waits on a condition variable instead of sleeping. The usual order is to bind the callback,
 * add folders, start, make a change and wait for its report. Other tests look at the watcher's own
 * fields to see that a failed start, a stop or a clearing leaves nothing behind.
 */
#include "Core/IO/DirectoryWatcher.h"

#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The folders the callback reported, in order, with a wait for the next one.
struct Reports {
    // Guards the list, which the callback fills while the test thread reads and clears it.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> folders;

    void Add(const String& folder)
    {
        std::lock_guard<std::mutex> lock(mutex);
        folders.push_back(folder.CStr());
        arrived.notify_all();
    }
    // Waits (generously) until at least count reports are in.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before the first wait, so a report that came early is not
        // missed, and again at each wake-up. The mutex is free while waiting, which lets Add get
        // in. After 20 seconds the result is whether the count has been reached by then.
        return arrived.wait_for(lock, std::chrono::seconds(20), [&] { return folders.size() >= count; });
    }
    // Waits (generously) until a report for the folder is in.
    bool WaitForFolder(const std::string& folder)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Searches the whole list at each wake-up, because reports for other folders may come
        // first.
        return arrived.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const std::string& f : folders)
                if (f == folder)
                    return true;
            return false;
        });
    }
    // Looks only at what has arrived so far and does not wait, so the tests call it after a
    // successful WaitFor.
    bool Contains(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& f : folders)
            if (f == folder)
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        folders.clear();
    }
};

void Bind(DirectoryWatcher& watcher, Reports* reports)
{
    // The lambda keeps a bare pointer, so the reports must outlive the watcher. The tests declare
    // them first, which makes the watcher go first at the end of the scope.
    watcher.callback = Delegate<void(const String&)>::FromLambda([reports](const String& folder) { reports->Add(folder); });
}

} // namespace

TEST(DirectoryWatcher, ReportsEachKindOfChangeWithTheFolderAsAdded)
{
    TempFolder temp;
    ASSERT_EQ(mkdir(temp.Path("w").c_str(), 0700), 0);
    ASSERT_TRUE(TempFolder::WriteText(temp.Path("w/existing"), "x"));
    ASSERT_TRUE(TempFolder::WriteText(temp.Path("outside"), "x"));
    Reports reports;
    DirectoryWatcher watcher;
    Bind(watcher, &reports);
    // Added with a trailing slash: reported exactly so.
    std::string added = temp.Path("w") + "/";
    ASSERT_TRUE(watcher.AddFolder(String::StringFromCStr(added.c_str())));
    ASSERT_TRUE(watcher.Start());
    ASSERT_TRUE(watcher.IsActive());

    struct Step {
        // Names the step in failure messages.
        const char* what;
        std::function<void()> change;
    };
    const std::string w = temp.Path("w");
    // The order matters: "rename" needs the file that "create" made, and "delete" removes the file
    // under its new name. The file for "move in" was made next to the watched folder, so only its
    // arrival is a change there.
    const Step steps[] = {
        {"create", [&] { TempFolder::WriteText(w + "/new", ""); }},
        {"write", [&] { FILE* f = std::fopen((w + "/existing").c_str(), "ab"); std::fputs("more", f); std::fclose(f); }},
        {"rename", [&] { std::rename((w + "/new").c_str(), (w + "/renamed").c_str()); }},
        {"move in", [&] { std::rename(temp.Path("outside").c_str(), (w + "/inside").c_str()); }},
        {"delete", [&] { unlink((w + "/renamed").c_str()); }},
        {"make folder", [&] { mkdir((w + "/sub").c_str(), 0700); }},
    };
    for (const Step& step : steps) {
        // Reports already collected must not satisfy the wait for this step.
        reports.Clear();
        step.change();
        // One change can raise several events, so the wait asks for at least one report and not
        // for an exact number.
        ASSERT_TRUE(reports.WaitFor(1)) << step.what;
        EXPECT_TRUE(reports.Contains(added)) << step.what;
    }
    EXPECT_TRUE(watcher.Stop());
    EXPECT_FALSE(watcher.IsActive());
    // Stopping a watcher that is already stopped also succeeds.
    EXPECT_TRUE(watcher.Stop());
}

TEST(DirectoryWatcher, SubfoldersAreNotWatched)
{
    TempFolder temp;
    ASSERT_EQ(mkdir(temp.Path("sub").c_str(), 0700), 0);
    Reports reports;
    DirectoryWatcher watcher;
    Bind(watcher, &reports);
    // The parent and its subfolder are both added, so each has its own watch and a change can be
    // matched to the one it belongs to.
    ASSERT_TRUE(watcher.AddFolder(temp.FolderString()));
    ASSERT_TRUE(watcher.AddFolder(temp.PathString("sub")));
    ASSERT_TRUE(watcher.Start());
    // A change in sub reports sub alone, never its parent. Later events of
    // that write may share a wake-up with the parent's marker, and within one
    // wake-up the folders come in no fixed order, so only the reports before
    // the marker are checked for order.
    ASSERT_TRUE(TempFolder::WriteText(temp.Path("sub/file"), "x"));
    ASSERT_TRUE(reports.WaitFor(1));
    std::vector<std::string> beforeMarker;
    {
        // The list is copied before the marker is written. Up to then nothing has changed directly
        // in the parent, so a report naming it would be wrong.
        std::lock_guard<std::mutex> lock(reports.mutex);
        beforeMarker = reports.folders;
    }
    for (const std::string& folder : beforeMarker)
        EXPECT_EQ(folder, temp.Path("sub"));
    ASSERT_TRUE(TempFolder::WriteText(temp.Path("marker"), "x"));
    // Waits for the parent by name, since further reports for sub may still come in before it. It
    // also proves that the parent really is watched and was not just silent.
    ASSERT_TRUE(reports.WaitForFolder(temp.path));
    watcher.Stop();
    std::lock_guard<std::mutex> lock(reports.mutex);
    for (const std::string& folder : reports.folders)
        EXPECT_TRUE(folder == temp.Path("sub") || folder == temp.path) << folder;
}

TEST(DirectoryWatcher, MissingFolderFailsAndReleasesEverything)
{
    TempFolder temp;
    DirectoryWatcher watcher;
    // The valid folder comes first and the missing one second, so the start has to fail as a whole
    // even though one of its folders could be watched.
    ASSERT_TRUE(watcher.AddFolder(temp.FolderString()));
    ASSERT_TRUE(watcher.AddFolder(temp.PathString("missing")));
    EXPECT_FALSE(watcher.Start());
    EXPECT_FALSE(watcher.IsActive());
    // A failed start must leave the same state as a watcher that never ran: both descriptors -1,
    // no thread and no watches.
    EXPECT_EQ(watcher.notifyDescriptor, -1);
    EXPECT_EQ(watcher.stopDescriptor, -1);
    EXPECT_EQ(watcher.thread, nullptr);
    EXPECT_EQ(watcher.watches.Count(), 0);
    // A file is no folder to watch either.
    ASSERT_TRUE(TempFolder::WriteText(temp.Path("file"), "x"));
    DirectoryWatcher onFile;
    ASSERT_TRUE(onFile.AddFolder(temp.PathString("file")));
    EXPECT_FALSE(onFile.Start());
}

TEST(DirectoryWatcher, AddingAndClearingFolders)
{
    TempFolder temp;
    ASSERT_EQ(mkdir(temp.Path("a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(temp.Path("b").c_str(), 0700), 0);
    Reports reports;
    DirectoryWatcher watcher;
    Bind(watcher, &reports);
    // Without folders it starts and stops cleanly.
    ASSERT_TRUE(watcher.Start());
    // The watcher is already running here, and adding a folder must leave it active.
    ASSERT_TRUE(watcher.AddFolder(temp.PathString("a")));
    EXPECT_TRUE(watcher.IsActive());
    Thread* thread = watcher.thread;
    ASSERT_TRUE(watcher.AddFolder(temp.PathString("a")));
    // Adding the same folder twice succeeds but changes nothing: the thread is the same one and
    // the list still holds a single folder.
    EXPECT_EQ(watcher.thread, thread);
    EXPECT_EQ(watcher.folders.Count(), 1);
    ASSERT_TRUE(watcher.AddFolder(temp.PathString("b")));
    EXPECT_TRUE(watcher.IsActive());
    // A folder added while running gets its watch without another Start, and the write into b
    // below shows that it works.
    EXPECT_EQ(watcher.watches.Count(), 2);
    ASSERT_TRUE(TempFolder::WriteText(temp.Path("b/x"), "x"));
    ASSERT_TRUE(reports.WaitFor(1));
    EXPECT_TRUE(reports.Contains(temp.Path("b")));
    // Clearing the folders also stops the watcher.
    watcher.ClearFolders();
    EXPECT_FALSE(watcher.IsActive());
    EXPECT_EQ(watcher.folders.Count(), 0);
    ASSERT_TRUE(watcher.AddFolder(temp.PathString("a")));
    // On a stopped watcher AddFolder only notes the folder; it does not start watching by itself.
    EXPECT_FALSE(watcher.IsActive());
}

TEST(DirectoryWatcher, WithSubfoldersAChangeBelowReportsTheWatchedFolder)
{
    TempFolder temp;
    ASSERT_EQ(mkdir(temp.Path("w").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(temp.Path("w/deep").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(temp.Path("w/deep/er").c_str(), 0700), 0);
    ASSERT_TRUE(TempFolder::WriteText(temp.Path("w/deep/er/wall.png"), "old"));
    ASSERT_EQ(mkdir(temp.Path("outside").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(temp.Path("outside/tree").c_str(), 0700), 0);
    // The link points to a folder that has a subfolder of its own. Following it would add watches
    // for both and raise the count checked after the start above 2.
    ASSERT_EQ(symlink(temp.Path("outside").c_str(), temp.Path("w/link").c_str()), 0);
    Reports reports;
    DirectoryWatcher watcher;
    Bind(watcher, &reports);
    // Set before Start, so that the folders already present below "w" are watched from the
    // beginning.
    watcher.withSubfolders = true;
    ASSERT_TRUE(watcher.AddFolder(temp.PathString("w")));
    ASSERT_TRUE(watcher.Start());
    // deep and deep/er; the link to a folder outside is not followed.
    EXPECT_EQ(watcher.subfolderWatches.Count(), 2);

    // Each change is made below "w" and must be reported as "w"; folders
    // made or moved in after the start are watched from then on.
    struct Step {
        // Shown when the step fails, as the changes themselves have no readable name.
        const char* what;
        std::function<void()> change;
    };
    const std::string w = temp.Path("w");
    // The steps build on each other. Writing in "made" and in "moved" is noticed only if those
    // folders got watches after the start. The last step deletes the file first, because rmdir
    // removes only empty folders.
    const Step steps[] = {
        {"replace a file two levels down", [&] { TempFolder::WriteText(w + "/deep/er/wall.png", "new"); }},
        {"make a folder", [&] { mkdir((w + "/deep/made").c_str(), 0700); }},
        {"write in the made folder", [&] { TempFolder::WriteText(w + "/deep/made/x", "x"); }},
        {"move a tree in", [&] { std::rename(temp.Path("outside/tree").c_str(), (w + "/moved").c_str()); }},
        {"write in the moved tree", [&] { TempFolder::WriteText(w + "/moved/y", "y"); }},
        {"remove a folder", [&] { unlink((w + "/deep/made/x").c_str()); rmdir((w + "/deep/made").c_str()); }},
    };
    for (const Step& step : steps) {
        // Emptied before each change, so that reports collected for the previous step do not count
        // for this one.
        reports.Clear();
        step.change();
        ASSERT_TRUE(reports.WaitFor(1)) << step.what;
        // The name must be that of the added folder, even when the change was two levels further
        // down.
        EXPECT_TRUE(reports.Contains(w)) << step.what;
    }
    watcher.Stop();
    // Stopping drops the watches on subfolders as well, both those set at the start and those
    // added for folders that appeared later.
    EXPECT_EQ(watcher.subfolderWatches.Count(), 0);
}
