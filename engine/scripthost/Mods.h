// Mods: folders and ZIP archives (".dat") under the game's "mods" folder
// that carry a "mod_info.cfg" and data overriding or extending the base
// data. Start-up scans them, mounts the active ones in the user's order and
// names the save subfolder after the mods that need saves of their own.
//
// Configuration: `active_mods` and `mods_order` (folder names separated by
// "," or ";", saved to the user configuration; every scan rewrites
// `mods_order`), `save_folder_mod` (hidden; set at start-up).
// Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

namespace Engine {

// One mod, as scripts see it too (six strings and three bools).
struct ModInfo {
    String folder;       // under "mods", or an archive's top folder
    String name;         // from mod_info.cfg, else the folder
    String author;
    String version;
    String description;
    String path;         // "mods/" and the directory entry, for mounting
    bool needSeparateSave = false;
    bool active = false;
    bool isFolder = true;
};

// Every mod under "mods", sorted by name and then moved into the order of
// `mods_order`, which is rewritten with the result.
Array<ModInfo> ScanMods();

} // namespace Engine

// Mounts the active mods in the given order and sets `save_folder_mod`.
void MountMods(const Array<Engine::ModInfo>& mods);

// The save subfolder for a set of mod folders: "mod_hash_%s/" with the MD5
// of the sorted names, each followed by ";"; empty for no names.
String ModSaveFolder(Array<String> folders);
