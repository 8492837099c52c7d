// libFuzzer entry of the mods: each input is a ".dat" mod archive placed
// under the "mods" folder of a fresh game folder beside a folder mod; the
// mods are scanned with both active, mounted, and every file the virtual
// file system then lists is opened and read whole, as start-up and the
// game's file reads do. The mounts are removed again after each input.
#include "engine/scripthost/Mods.h"
#include "fuzz/FuzzGame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void SetVariable(const char* name, const char* text)
{
    CVar::SetFromText(CVarManager::Get()->Find(String::StringFromCStr(name)), text);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Core::Init(nullptr);
    FuzzGame::MakeFolder("/tmp/mod-mount-fuzz-XXXXXX");
    CreateFolder(FuzzGame::Path("mods"));
    CreateFolder(FuzzGame::Path("mods/plain"));
    FuzzGame::WriteText("mods/plain/mod_info.cfg", "name = \"Plain\"\n");
    SetBaseFolder(FuzzGame::g_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    String archive = FuzzGame::Path("mods/fuzz.dat");
    if (!FuzzGame::WriteBytes(archive, data, int32_t(size)))
        abort();
    Vfs* vfs = GetVfs();
    Array<Engine::ModInfo> mods = Engine::ScanMods();
    String active;
    for (const Engine::ModInfo& mod : mods) {
        active.Append(mod.folder);
        active.AppendCStr(";");
    }
    // The variable's text is read by the configuration tokenizer: quoted.
    String quoted = String::StringFromCStr("\"");
    quoted.Append(active);
    quoted.AppendCStr("\"");
    SetVariable("active_mods", quoted.CStr());
    mods = Engine::ScanMods();
    Vfs::BeginQuiet();
    MountMods(mods);
    // Only what the mods serve: the disk around the game is not listed.
    int32_t mode = vfs->GetMountMode();
    vfs->SetMountMode(Vfs::kModeMountsOnly);
    for (const String& name : vfs->ListFiles(String::StringFromCStr("*"), true)) {
        VfsFile file;
        if (!file.Open(name, 1, 1))
            continue;
        char buffer[65536];
        int32_t got = 0;
        while (file.Read(buffer, int32_t(sizeof buffer), got) && got > 0) {
        }
        file.Close();
    }
    vfs->SetMountMode(mode);
    for (const Engine::ModInfo& mod : mods)
        vfs->Unmount(mod.path);
    Vfs::EndQuiet();
    RemoveFile(archive);
    return 0;
}
