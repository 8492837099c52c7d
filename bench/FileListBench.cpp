// The file dialog's folder view beside GNU ls on the same folders: a scan
// and fill of a folder of 100,000 files against `ls -l`, and the three sort
// modes on 10,000 files against `ls -l`, `ls -lt` and `ls -lS`. The files
// are empty or small, with sizes and times spread so that every mode has
// work to do. Our side is a FileList attached to a GuiContext with the
// default skin (on a render device without OpenGL), so every item is added
// as the dialog adds it; ls writes to /dev/null.
//
// Printed: median wall-clock milliseconds of the rounds for each side and
// the ratio ours / ls (below 1: we are faster).
#include "Core/Core.h"
#include "Core/Vfs/Vfs.h"
#include "Gui/FileList.h"
#include "Gui/GuiContext.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "bench/LoadAverage.h"
#include "tests/Gui/GuiTestDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

static constexpr int32_t kRounds = 7;

static String S(const char* text) { return String::StringFromCStr(text); }

static double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

static double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// count files named "file_%06d.dat" with spread sizes and times.
static bool MakeFolder(const std::string& folder, int32_t count)
{
    if (mkdir(folder.c_str(), 0700) != 0)
        return false;
    char name[64];
    for (int32_t i = 0; i < count; i++) {
        std::snprintf(name, sizeof name, "/file_%06d.dat", (i * 7919) % count);
        const std::string path = folder + name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        bool ok = ftruncate(fd, (i * 37) % 4096) == 0;
        close(fd);
        struct timeval times[2];
        times[0].tv_sec = times[1].tv_sec = 1500000000 + (i * 104729) % 100000000;
        times[0].tv_usec = times[1].tv_usec = 0;
        if (!ok || utimes(path.c_str(), times) != 0)
            return false;
    }
    return true;
}

static void RemoveFolder(const std::string& folder)
{
    DIR* listing = opendir(folder.c_str());
    if (listing) {
        while (dirent* entry = readdir(listing))
            if (entry->d_name[0] != '.')
                unlink((folder + "/" + entry->d_name).c_str());
        closedir(listing);
    }
    rmdir(folder.c_str());
}

// Milliseconds of one `ls <flags> <folder>` with its output thrown away.
static double TimeLs(const char* flags, const std::string& folder)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string flagText = flags, folderText = folder;
    char program[] = "/bin/ls";
    char* argv[] = {program, flagText.data(), folderText.data(), nullptr};
    const double start = NowMs();
    pid_t child = 0;
    int status = 0;
    const bool started = posix_spawn(&child, program, &actions, nullptr, argv, environ) == 0;
    if (started)
        waitpid(child, &status, 0);
    const double elapsed = NowMs() - start;
    posix_spawn_file_actions_destroy(&actions);
    return started && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1.0;
}

struct OurList {
    GuiTestDevice device;
    RefPtr<CommandBuffer> cb;
    RefPtr<GuiContext> gui;
    FileList* list = nullptr;

    bool Build()
    {
        cb = new CommandBuffer();
        cb->SetDevice(&device, false);
        gui = new GuiContext(false);
        gui->Init(cb.Get(), nullptr, nullptr);
        gui->softwareCursor = false;
        if (!gui->LoadSkin(S("gui/Skin.default/Skin.txt")))
            return false;
        gui->SetSize(1280, 800);
        list = new FileList();
        gui->GetRoot()->AddChild(list, 0.0f, -1);
        list->SetSize(600, 700);
        return true;
    }
    double TimeRefresh(const std::string& folder, int32_t mode)
    {
        list->folder = S(folder.c_str());
        list->SetSortMode(mode);
        const double start = NowMs();
        const bool ok = list->Refresh();
        const double elapsed = NowMs() - start;
        return ok ? elapsed : -1.0;
    }
};

// Median milliseconds of ours and ls over the rounds, alternating which
// side goes first.
static bool Compare(OurList& ours, const std::string& folder, int32_t mode, const char* lsFlags, const char* what,
                    int32_t expectedItems)
{
    std::vector<double> ourTimes, lsTimes;
    for (int32_t round = 0; round < kRounds; round++) {
        double a, b;
        if (round % 2) {
            b = TimeLs(lsFlags, folder);
            a = ours.TimeRefresh(folder, mode);
        } else {
            a = ours.TimeRefresh(folder, mode);
            b = TimeLs(lsFlags, folder);
        }
        if (a < 0.0 || b < 0.0 || ours.list->GetItemCount() != expectedItems) {
            std::printf("%s: a run failed\n", what);
            return false;
        }
        ourTimes.push_back(a);
        lsTimes.push_back(b);
    }
    const double ourMs = Median(ourTimes), lsMs = Median(lsTimes);
    std::printf("%-34s ours %9.2f ms   ls %-4s %9.2f ms   ratio %.2f\n", what, ourMs, lsFlags, lsMs, ourMs / lsMs);
    return true;
}

int main()
{
    PrintLoadAverage();
    Core::Init(nullptr);
    ImageInit();
    int result = 0;
    char base[] = "/tmp/filelistbench_XXXXXX";
    const String data = String::StringFromCStr(SOURCE_DIR "/data").GetNormalizedPath();
    if (!mkdtemp(base) || !GetVfs()->Mount(data, String(), String(), nullptr, false)) {
        std::printf("cannot make the work folder or mount %s\n", data.CStr());
        result = 1;
    } else {
        const std::string large = std::string(base) + "/large", small = std::string(base) + "/small";
        OurList ours;
        if (!MakeFolder(large, 100000) || !MakeFolder(small, 10000) || !ours.Build()) {
            std::printf("cannot make the folders or load the default skin\n");
            result = 1;
        } else {
            // Every folder lists ".." before its files.
            bool ok = Compare(ours, large, FileList::kSortName, "-l", "refresh + fill, 100000 files", 100001);
            ok = ok && Compare(ours, small, FileList::kSortName, "-l", "by name, 10000 files", 10001);
            ok = ok && Compare(ours, small, FileList::kSortDate, "-lt", "by date, 10000 files", 10001);
            ok = ok && Compare(ours, small, FileList::kSortSize, "-lS", "by size, 10000 files", 10001);
            result = ok ? 0 : 1;
        }
        RemoveFolder(large);
        RemoveFolder(small);
        rmdir(base);
    }
    ImageShutdown();
    Core::Shutdown();
    PrintLoadAverage();
    return result;
}
