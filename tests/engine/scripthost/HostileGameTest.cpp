// The engine started on hostile game folders: a named pipe among the game's
// or a mod's files, a start-up script that grows a string without end, an
// archive mod whose entries inflate far past what they may. Each start must
// finish, report what it refused (naming the file, or the archive and the
// entry) and keep the rest of the game working. Archives are written by
// Python's zipfile.
#include "Core/Vfs/ZipArchive.h"
#include "engine/scripthost/ScriptHost.h"
#include "tests/Support/OracleProcess.h"
#include "tests/engine/scripthost/EngineTestGame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

// Ends the test program when a start hangs (the fault a pipe used to cause)
// instead of leaving the whole test run waiting.
class HangWatch {
public:
    explicit HangWatch(const char* what, int32_t seconds = 120)
        : thread([this, what, seconds] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!done.wait_for(lock, std::chrono::seconds(seconds), [this] { return finished; })) {
                  fprintf(stderr, "%s did not finish within %d s\n", what, seconds);
                  std::abort();
              }
          })
    {
    }
    ~HangWatch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

int32_t Int(ScriptModule& module, const char* name)
{
    void* at = module.FindGlobalAddress(String::StringFromCStr(name));
    return at ? *static_cast<int32_t*>(at) : -1;
}

void FolderMod(EngineTestGame& game, const std::string& folder)
{
    mkdir(game.folder.Path("mods").c_str(), 0755);
    mkdir(game.folder.Path("mods/" + folder).c_str(), 0755);
    mkdir(game.folder.Path("mods/" + folder + "/scripts").c_str(), 0755);
    TempFolder::WriteText(game.folder.Path("mods/" + folder + "/mod_info.cfg"), "name = \"" + folder + "\"\n");
}

} // namespace

// A named pipe in the game's scripts, in an active mod's scripts and as a
// mod archive: each is refused with a message naming it, nothing waits for a
// writer, and every other script compiles.
TEST(HostileGame, NamedPipesAreRefusedAndTheStartGoesOn)
{
    EngineTestGame game;
    game.AddScript("globals.script", kGlobalsScript);
    game.AddScript("good.script", "int goodValue = 3;\n");
    ASSERT_EQ(mkfifo(game.folder.Path("scripts/pipe.script").c_str(), 0600), 0);
    FolderMod(game, "piped");
    TempFolder::WriteText(game.folder.Path("mods/piped/scripts/moded.script"), "int modValue = 4;\n");
    ASSERT_EQ(mkfifo(game.folder.Path("mods/piped/scripts/modpipe.script").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(game.folder.Path("mods/pipe.dat").c_str(), 0600), 0);
    game.Set("active_mods", "piped");
    {
        HangWatch watch("the start on a game with named pipes");
        game.Start();
    }
    EXPECT_EQ(game.log->Count("Engine initialized"), 1);
    EXPECT_EQ(game.log->Count("mounted mod piped"), 1);
    for (const std::string& pipe :
         {game.folder.Path("scripts/pipe.script"), game.folder.Path("mods/piped/scripts/modpipe.script")})
        EXPECT_EQ(game.log->Count("Vfs: not a regular file, not read: " + pipe), 1) << pipe;
    ASSERT_TRUE(GetScriptsCompiled());
    ScriptModule& module = *GetEngineRoot()->module;
    EXPECT_EQ(Int(module, "goodValue"), 3);
    EXPECT_EQ(Int(module, "modValue"), 4);
    GetVfs()->Unmount(String::StringFromCStr("mods/piped"));
}

// A global initialiser that doubles a string 40 times (a few dozen steps)
// is stopped by the allocation budget of start-up code, or, with that
// budget off, by the cap on one string: a runtime error whose call stack
// names the function, the script and the line; the start finishes in every
// VM mode and later scripts' globals are set.
TEST(HostileGame, StringDoublingInAGlobalInitialiserIsStopped)
{
    const char* grow = "string Grow() {\n"
                       "  string s = \"xxxxxxxx\";\n"
                       "  int i = 0;\n"
                       "  while (i < 40) { s = s + s; i = i + 1; }\n"
                       "  return s;\n"
                       "}\n"
                       "string grown = Grow();\n";
    const char* growInPlace = "string Grow() {\n"
                              "  string s = \"xxxxxxxx\";\n"
                              "  int i = 0;\n"
                              "  while (i < 40) { s += s; i = i + 1; }\n"
                              "  return s;\n"
                              "}\n"
                              "string grown = Grow();\n";
    struct Case { const char* script; const char* budget; const char* error; };
    const Case cases[] = {
        {grow, nullptr, "VM Error: script allocation budget exceeded"},
        {growInPlace, nullptr, "VM Error: script allocation budget exceeded"},
        {grow, "0", "VM Error: script string too long (over 256 MiB)"},
    };
    for (const char* vm : {"release", "jit", "debug"})
        for (const Case& c : cases) {
            EngineTestGame game;
            game.AddScript("globals.script", kGlobalsScript);
            game.AddScript("hostile.script", c.script);
            game.AddScript("later.script", "int later = 7;\n");
            game.Set("script_vm", vm);
            // The setting outlives the game: every case sets it.
            game.Set("script_init_bytes", c.budget ? c.budget : "67108864");
            game.Start();
            std::string label = std::string(vm) + " " + (c.budget ? c.budget : "default");
            // Once, or twice when a long local value fills the first line.
            EXPECT_GE(game.log->Count(c.error), 1) << label;
            EXPECT_LE(game.log->Count(c.error), 2) << label;
            EXPECT_GE(game.log->Count("Grow [4: scripts/hostile.script]"), 1) << label << ": names script and line";
            EXPECT_EQ(game.log->Count("Engine initialized"), 1) << label;
            ASSERT_TRUE(GetScriptsCompiled()) << label;
            EXPECT_EQ(Int(*GetEngineRoot()->module, "later"), 7) << label;
            game.Stop();
        }
    CVar::SetFromText(CVarManager::Get()->Find(String::StringFromCStr("script_init_bytes")), "67108864");
}

// Global initialisers that take memory without growing a string: an array
// resized or pushed without end, objects made with `new` and kept in a list,
// and string members that make a string longer (replace, insert, split).
// The budget counts what start-up code allocates, freed or not.
// Each is stopped by the start-up allocation budget with a runtime error
// naming the function, script and line, in every VM mode; the start
// finishes and a later file's initialiser still runs.
TEST(HostileGame, AllocationsInAGlobalInitialiserAreStopped)
{
    struct Case { const char* name; const char* body; };
    const Case cases[] = {
        {"resize", "  array<int> a;\n  while (true) { a.resize(a.size * 2 + 1024); }\n"},
        {"push", "  array<double> a;\n  while (true) { a.push(1.0d); }\n"},
        {"new", "  Chunk last;\n  while (true) { last = new Chunk; }\n"},
        {"replace", "  string s = \"xx\";\n  while (true) { s.replace(\"x\", \"xx\"); }\n"},
        {"insert", "  string s = \"xxxxxxxx\";\n  while (true) { s.insert(0, s); }\n"},
        {"split", "  string s = \",\"; array<string> parts; int i = 0; while (i < 20) { s += s; i = i + 1; }\n"
                  "  while (true) { parts = s.split(\",\", true); }\n"},
    };
    for (const char* vm : {"release", "jit", "debug"})
        for (const Case& c : cases) {
            EngineTestGame game;
            game.AddScript("globals.script", kGlobalsScript);
            game.AddScript("hostile.script", std::string("class Chunk { Chunk next; int pad[1024]; }\n"
                                                         "int Take() {\n") + c.body + "  return 0;\n}\nint taken = Take();\n");
            game.AddScript("later.script", "int Nine() { return 9; }\nint later = Nine();\n");
            game.Set("script_vm", vm);
            game.Set("script_init_bytes", "67108864");
            // Far more steps than any case needs: an allocation that goes
            // uncharged ends on the step budget soon, not minutes later.
            game.Set("script_init_steps", "20000000");
            game.Start();
            std::string label = std::string(vm) + " " + c.name;
            EXPECT_GE(game.log->Count("VM Error: script allocation budget exceeded"), 1) << label;
            EXPECT_GE(game.log->Count("Take [4: scripts/hostile.script]"), 1) << label << ": names script and line";
            EXPECT_EQ(game.log->Count("Engine initialized"), 1) << label;
            ASSERT_TRUE(GetScriptsCompiled()) << label;
            EXPECT_EQ(Int(*GetEngineRoot()->module, "later"), 9) << label;
            game.Stop();
        }
    CVar::SetFromText(CVarManager::Get()->Find(String::StringFromCStr("script_init_steps")), "200000000");
}

// The same script in an active mod's scripts.
TEST(HostileGame, StringDoublingInAModIsStopped)
{
    EngineTestGame game;
    game.AddScript("globals.script", kGlobalsScript);
    FolderMod(game, "grower");
    TempFolder::WriteText(game.folder.Path("mods/grower/scripts/grow.script"),
                          "string Grow() { string s = \"x\"; int i = 0; while (i < 40) { s = s + s; i = i + 1; } "
                          "return s; }\nstring grown = Grow();\nint modLater = 9;\n");
    game.Set("active_mods", "grower");
    game.Start();
    EXPECT_GE(game.log->Count("VM Error: script allocation budget exceeded"), 1);
    EXPECT_GE(game.log->Count("Grow [1: scripts/grow.script]"), 1);
    EXPECT_EQ(game.log->Count("Engine initialized"), 1);
    ASSERT_TRUE(GetScriptsCompiled());
    EXPECT_EQ(Int(*GetEngineRoot()->module, "modLater"), 9);
    GetVfs()->Unmount(String::StringFromCStr("mods/grower"));
}

// An archive mod holding a script that inflates to 200 MiB (over the limit
// for scripts), a blob at over 100 times its packed size and an entry whose
// declared size is smaller than its data: the first two are refused when
// opened, with the archive and the entry named; the third yields no more
// than it declares. The start goes on and the mod's good script compiles.
TEST(HostileGame, ArchiveBombEntriesAreRefusedAndTheStartGoesOn)
{
    EngineTestGame game;
    mkdir(game.folder.Path("mods").c_str(), 0755);
    std::string archive = game.folder.Path("mods/bomb.dat");
    std::string made = OracleProcess::RunPython("make_bomb.py", R"(
import sys, zipfile, struct
path = sys.argv[1]
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr('bomb/mod_info.cfg', 'name = "Bomb"\n')
    z.writestr('bomb/scripts/good.script', 'int bombGood = 11;\n')
    with z.open('bomb/scripts/bomb.script', 'w') as entry:
        block = b' ' * (1 << 20)
        for _ in range(200):
            entry.write(block)
    z.writestr('bomb/data/blob.bin', b'\0' * (40 << 20))
    z.writestr('bomb/data/lie.txt', b'a' * 100000)
# The lie: both headers of lie.txt declare 10 bytes.
data = bytearray(open(path, 'rb').read())
for signature, size_at, name_at in ((b'PK\x01\x02', 24, 46), (b'PK\x03\x04', 22, 30)):
    at = data.find(signature)
    while at >= 0:
        if data[at + name_at:at + name_at + 17] == b'bomb/data/lie.txt':
            struct.pack_into('<I', data, at + size_at, 10)
        at = data.find(signature, at + 4)
open(path, 'wb').write(data)
print(len(data))
)",
                                                archive);
    ASSERT_GT(std::atoi(made.c_str()), 0) << made;
    ASSERT_LT(std::atoi(made.c_str()), 2 << 20) << "the bomb stays small";
    game.AddScript("globals.script", kGlobalsScript);
    game.Set("active_mods", "bomb");
    game.Start();

    EXPECT_EQ(game.log->Count("mounted mod bomb"), 1);
    EXPECT_EQ(game.log->Count("Vfs: mods/bomb.dat: entry scripts/bomb.script refused: it inflates to 209715200 "
                              "bytes, over the limit for its kind"),
              1);
    EXPECT_EQ(game.log->Count("Engine initialized"), 1);
    ASSERT_TRUE(GetScriptsCompiled());
    EXPECT_EQ(Int(*GetEngineRoot()->module, "bombGood"), 11);

    Vfs* vfs = GetVfs();
    RefPtr<VfsFile> blob = new VfsFile();
    EXPECT_FALSE(blob->Open(String::StringFromCStr("data/blob.bin"), kFileRead, kShareAll));
    EXPECT_EQ(game.log->Count("Vfs: mods/bomb.dat: entry data/blob.bin refused: it inflates to 41943040 bytes, "
                              "over 100 times its packed size"),
              1);
    RefPtr<VfsFile> lie = new VfsFile();
    ASSERT_TRUE(lie->Open(String::StringFromCStr("data/lie.txt"), kFileRead, kShareAll));
    Array<uint8_t> bytes;
    EXPECT_FALSE(lie->ReadAll(bytes, 0, INT32_MAX)) << "data past the declared size fails the read";
    uint8_t buffer[64];
    int32_t got = 0;
    lie->Rewind();
    int64_t total = 0;
    while (lie->Read(buffer, sizeof buffer, got) && got > 0)
        total += got;
    EXPECT_LE(total, 10);
    vfs->Unmount(String::StringFromCStr("mods/bomb.dat"));
}
