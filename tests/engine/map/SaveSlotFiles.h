// Save files and settings for the save-slot tests.
#pragma once

#include "Core/Config/CVar.h"
#include "Core/IO/FileSystem.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <sys/stat.h>

inline StringCVar& StringVariable(const char* name)
{
    return *static_cast<StringCVar*>(CVarManager::Get()->Find(String::StringFromCStr(name)));
}

// A save beginning with a header string: the 32-bit length as stored, then
// the text (little-endian like every stream of the engine).
inline void WriteSave(const std::string& path, const std::string& text, uint32_t statedLength)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; i++)
        bytes[size_t(i)] = char((statedLength >> (8 * i)) & 0xFF);
    bytes += text;
    bytes += "rest of the save";
    TempFolder::WriteText(path, bytes);
}

// The configuration folder on a temporary folder with a "saves" folder;
// the save folder of mods and the game class are reset afterwards.
class SaveFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldConfig = GetConfigFolder();
        SetConfigFolder(String::StringFromCStr(folder.path.c_str()));
        mkdir(folder.Path("saves").c_str(), 0755);
    }
    void TearDown() override
    {
        SetConfigFolder(oldConfig);
        StringVariable("save_folder_mod").value = String();
        StringVariable("game_class").value = String::StringFromCStr("DefaultGame");
    }
    std::string Expected(const std::string& sub, const char* slot, const char* extension) const
    {
        String path = String::StringFromCStr(folder.path.c_str());
        path.AppendPath(String::StringFromCStr(("saves/" + sub + slot + extension).c_str()));
        return path.CStr();
    }
    TempFolder folder;
    String oldConfig;
};
