/*
 * Finds the mods on disk, puts them in the user's order and mounts the active ones. ScanMods reads
 * each entry's mod_info.cfg, from a folder or from inside an archive, and returns the list that
 * MountMods expects. The folder name is a mod's identity throughout: it is matched against
 * cv_active_mods and cv_mods_order and hashed into the save folder name. ScanMods also writes the
 * resulting order back, so the next scan starts from it.
 */
#include "engine/scripthost/Mods.h"

#include "Core/Config/CVar.h"
#include "Core/Crypto/Md5.h"
#include "Core/Diag/Log.h"
#include "Core/IO/DirectoryIterator.h"
#include "Core/IO/FileSystem.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Vfs/Vfs.h"
#include "Core/Vfs/ZipArchive.h"

#include <algorithm>

// Settings of the shared variable table (Core/Config/CVarTable.cpp).
extern StringCVar cv_active_mods;
extern StringCVar cv_mods_order;
extern StringCVar cv_save_folder_mod;

static bool ByteOrderLess(const String& a, const String& b) { return String::Compare(a, b) < 0; }

// Assigning the value alone would tell no one, so the change callbacks are invoked by hand.
static void SetStringVariable(StringCVar& variable, const String& value)
{
    variable.value = value;
    variable.onChange.Invoke();
}

// ---------------------------------------------------------------------------
// mod_info.cfg

static void ParseModInfo(Stream* stream, const String& name, Engine::ModInfo& mod)
{
    TokenStream tokens(4);
    if (!tokens.SetSource(stream, name))
        return;
    Token token;
    tokens.GetToken(token);
    // Reads pairs of key and value, with the "=" optional. In name = "Big Map" need_separate_save
    // = 1, the first pass stores Big Map and the second sets the flag. Anything but an identifier
    // in key position ends the parse.
    while (token.kind == kTokenIdentifier) {
        String key = String::StringFromCStr(token.text);
        tokens.GetToken(token);
        if (token.TextEquals("="))
            tokens.GetToken(token);
        String* field = key == "name" ? &mod.name
                        : key == "author" ? &mod.author
                        : key == "version" ? &mod.version
                        : key == "description" ? &mod.description
                        : nullptr;
        if (field) {
            // A value of another kind is consumed but leaves the field as it was.
            if (token.kind == kTokenString)
                *field = String::StringFromChars(token.text, token.textLength);
        } else if (key == "need_separate_save") {
            // A value that is not an integer ends the parse; fields read before it are kept.
            if (token.kind != kTokenInteger)
                break;
            mod.needSeparateSave = token.value != 0;
        } else {
            // An unknown key: its value is read as the next key.
            continue;
        }
        tokens.GetToken(token);
    }
    // The stream belongs to the caller, which closes or releases it after this returns.
    tokens.DetachSource();
}

static bool ReadFolderModInfo(const String& configPath, Engine::ModInfo& mod)
{
    VfsFile file;
    // An entry without a mod_info.cfg is an ordinary case here, so quiet mode spans just this
    // attempt and ends whether or not it succeeds.
    Vfs::BeginQuiet();
    bool opened = file.Open(configPath, 1, 1);
    Vfs::EndQuiet();
    if (!opened)
        return false;
    ParseModInfo(&file, configPath, mod);
    file.Close();
    return true;
}

// An archive mod: its one top folder holding "mod_info.cfg" names the mod.
static bool ReadArchiveModInfo(const String& path, Engine::ModInfo& mod)
{
    RefPtr<VfsFile> file(new VfsFile());
    Vfs::BeginQuiet();
    bool opened = file->Open(path, 1, 1);
    Vfs::EndQuiet();
    RefPtr<ZipArchive> archive(new ZipArchive());
    if (!opened || !archive->Open(file.Get(), false))
        return false;
    const ZipEntry* entry = archive->FindEntry("*/mod_info.cfg");
    if (!entry)
        return false;
    // "MyMod/mod_info.cfg" gives "MyMod". "a/b/mod_info.cfg" gives "a/b", which the slash test
    // below refuses because the file is not directly in a top folder.
    String folder = entry->name.Mid(0, entry->name.FindLastChar('/'));
    while (folder.EndsWithChar('/'))
        folder = folder.Mid(0, folder.Length() - 1);
    if (folder.FindChar('/') >= 0)
        return false;
    RefPtr<Stream> config(archive->OpenEntry(entry->name, nullptr, false));
    mod.folder = folder;
    mod.isFolder = false;
    // If the entry cannot be opened, the archive still counts as a mod, and ScanMods names it
    // after its folder.
    if (config)
        ParseModInfo(config.Get(), entry->name, mod);
    return true;
}

// ---------------------------------------------------------------------------
// Scan

// The "mods" folder: under the base folder when it is there, as mounting
// looks there first; else from the current folder.
static bool OpenModsFolder(DirectoryIterator& listing)
{
    String underBase = GetBaseFolder();
    if (!underBase.IsEmpty()) {
        underBase.AppendPathCStr("mods");
        if (listing.Open(underBase, 0))
            return true;
    }
    return listing.Open(String::StringFromCStr("mods"), 0);
}

static void ApplyUserOrder(Array<Engine::ModInfo>& mods)
{
    Array<int32_t> order;
    for (int32_t i = 0; i < mods.Count(); i++)
        order.Add(i);
    int32_t placed = 0;
    for (const String& folder : cv_mods_order.value.SplitCStr(",;", false)) {
        for (int32_t q = 0; q < order.Count(); q++) {
            if (!(mods[order[q]].folder == folder))
                continue;
            // Moves the match up to the next free place and shifts those between down by one, so
            // mods not listed keep their order by name. With A, B, C, D and the setting "D;B", the
            // first pass gives D, A, B, C and the second D, B, A, C.
            for (int32_t k = q; k > placed; k--)
                std::swap(order[k], order[k - 1]);
            placed++;
            break;
        }
    }
    Array<Engine::ModInfo> sorted;
    for (int32_t index : order)
        sorted.Add(mods[index]);
    mods = sorted;
}

namespace Engine {

Array<ModInfo> ScanMods()
{
    Array<String> activeList = cv_active_mods.value.SplitCStr(",;", false);
    Array<ModInfo> mods;
    Array<String> taken;
    DirectoryIterator listing;
    DirectoryEntry entry;
    if (OpenModsFolder(listing)) {
        while (listing.Next(entry)) {
            ModInfo mod;
            mod.folder = entry.name;
            mod.path = String::StringFromCStr("mods");
            mod.path.AppendPath(entry.name);
            if (entry.name.EndsWithCStr(".dat") && !ReadArchiveModInfo(mod.path, mod))
                continue;
            // Tested after the archive was read, since that replaces the folder name. Both
            // characters separate names in the settings, so such a name could not be found again.
            if (mod.folder.FindAnyOf(String::StringFromCStr(",;")) >= 0) {
                Log::PrintLevel(Log::LevelWarning, "mod folder name contains invalid characters, skipping: %s",
                                mod.folder.CStr());
                continue;
            }
            if (mod.isFolder) {
                String config = mod.path;
                config.AppendPathCStr("mod_info.cfg");
                if (!ReadFolderModInfo(config, mod))
                    continue;
            }
            // A folder and an archive's top folder can share a name; the entry listed first wins.
            if (std::find(taken.begin(), taken.end(), mod.folder) != taken.end())
                continue;
            mod.active = std::find(activeList.begin(), activeList.end(), mod.folder) != activeList.end();
            // Filled in before the sort below, which compares names.
            if (mod.name.IsEmpty())
                mod.name = mod.folder;
            taken.Add(mod.folder);
            mods.Add(mod);
        }
        listing.Close();
    }
    std::sort(mods.begin(), mods.end(), [](const ModInfo& a, const ModInfo& b) { return ByteOrderLess(a.name, b.name); });
    ApplyUserOrder(mods);
    // Writes every mod found, including new ones, so their places hold at the next scan; names no
    // longer on disk drop out.
    String order;
    for (int32_t i = 0; i < mods.Count(); i++) {
        if (i > 0)
            order.AppendCStr(";");
        order.Append(mods[i].folder);
    }
    SetStringVariable(cv_mods_order, order);
    return mods;
}

} // namespace Engine

String ModSaveFolder(Array<String> folders)
{
    if (folders.Count() == 0)
        return String();
    // Sorting makes the result independent of mod order: "b", "a" and "a", "b" both hash the text
    // "a;b;". The list is passed by value, so the caller's order is not disturbed.
    std::sort(folders.begin(), folders.end(), &ByteOrderLess);
    String text;
    for (const String& folder : folders) {
        text.Append(folder);
        text.AppendCStr(";");
    }
    MD5 digest;
    digest.Init();
    digest.Update(text.CStr(), text.Length());
    digest.Finalize();
    return String::Printf("mod_hash_%s/", digest.ToHex().CStr());
}

void MountMods(const Array<Engine::ModInfo>& mods)
{
    Array<String> separateSaves;
    for (const Engine::ModInfo& mod : mods) {
        if (!mod.active)
            continue;
        // Collected before the mount is tried, so the save folder depends on the active mods and
        // not on which mounts succeed.
        if (mod.needSeparateSave)
            separateSaves.Add(mod.folder);
        Vfs* vfs = GetVfs();
        if (!vfs || !vfs->Mount(mod.path, mod.isFolder ? String() : mod.folder, String(), nullptr, true))
            continue;
        // A mod is someone else's folder: links in it must not reach files
        // outside it.
        if (mod.isFolder && !vfs->ConfineFolderMount(mod.path)) {
            // A folder that cannot be confined is taken out again rather than left mounted without
            // the limit.
            vfs->Unmount(mod.path);
            continue;
        }
        Log::Printf("mounted mod %s", mod.folder.CStr());
    }
    // The game is served from here on: its folder and the active mods' real
    // folders, nothing a link in them leads to elsewhere.
    if (Vfs* vfs = GetVfs())
        vfs->ServeOnlyRealFolders(true);
    // Cleared first so that an earlier value does not remain when no active mod needs its own
    // saves.
    SetStringVariable(cv_save_folder_mod, String());
    String folder = ModSaveFolder(separateSaves);
    if (!folder.IsEmpty()) {
        SetStringVariable(cv_save_folder_mod, folder);
        Log::Printf("mod save subfolder: %s", cv_save_folder_mod.value.CStr());
    }
}
