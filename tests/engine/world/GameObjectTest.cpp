// The game object made from `game_class` and the save-slot scan: titles,
// infos and paths of the fourteen slots, damaged headers, and the mod's
// save subfolder.
#include "Core/Config/CVar.h"
#include "Core/IO/FileSystem.h"
#include "Core/Reflect/ObjHeap.h"
#include "engine/scripthost/EngineRoot.h"
#include "engine/world/GameObject.h"
#include "tests/Support/TempFolder.h"
#include "tests/engine/scripthost/EngineTestGame.h"
#include "tests/engine/map/SaveSlotFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Scans a temporary save folder and checks what comes back for each slot, then checks how a new
// game object replaces the old one. Index i means the same slot in all four arrays. The scan runs
// once, in the constructor, so a test has to write its files and set the save subfolder before it
// creates a Scan. The last test works on a started game instead and compares live object counts
// with a baseline.
struct Scan {
    Array<String> titles, infos, saves, thumbnails;
    Scan() { Engine::ScanSaves(titles, infos, saves, thumbnails); }
    std::string Title(int32_t i) const { return titles[i].CStr(); }
    std::string Info(int32_t i) const { return infos[i].CStr(); }
};

using SaveScanTest = SaveFolderTest;

TEST_F(SaveScanTest, EmptyFolderGivesFourteenEmptySlotsWithTheirPaths)
{
    Scan scan;
    ASSERT_EQ(scan.titles.Count(), Engine::kSaveSlotCount);
    ASSERT_EQ(scan.infos.Count(), Engine::kSaveSlotCount);
    ASSERT_EQ(scan.saves.Count(), Engine::kSaveSlotCount);
    ASSERT_EQ(scan.thumbnails.Count(), Engine::kSaveSlotCount);
    const char* slots[] = {"quick", "quick_previous", "auto", "auto_previous", "save0", "save1", "save2",
                           "save3", "save4", "save5", "save6", "save7", "save8", "save9"};
    for (int32_t i = 0; i < Engine::kSaveSlotCount; i++) {
        // Slots 0 and 1 are the quick saves, 2 and 3 the automatic ones; from index 4 on the title
        // has no suffix.
        const char* suffix = i < 2 ? " (quick)" : i < 4 ? " (auto)" : "";
        EXPECT_EQ(scan.Title(i), std::string("--- Empty ---") + suffix) << i;
        EXPECT_EQ(scan.Info(i), "") << i;
        // A slot without a file still gets its save path, while its thumbnail path stays empty.
        EXPECT_EQ(std::string(scan.saves[i].CStr()), Expected("", slots[i], ".save")) << i;
        EXPECT_EQ(std::string(scan.thumbnails[i].CStr()), "") << i;
    }
}

TEST_F(SaveScanTest, HeaderTextGivesTitleAndInfoAndDamagedHeadersLeaveTheSlotEmpty)
{
    struct Case {
        const char* slot;
        int32_t index;
        std::string text;
        // Held in 64 bits so that -1 stays distinct from the stated length 0xFFFFFFFF, which would
        // also be -1 in 32 signed bits.
        int64_t statedLength; // -1: the text's length
        const char* title;
        const char* info;
    };
    const Case cases[] = {
        {"quick", 0, "Harbour\nDay 3, 12:04", -1, "Harbour (quick)", "Day 3, 12:04"},
        {"auto", 2, "\n\nCaves\n\nnight\nextra", -1, "Caves (auto)", "night"},        // empty parts dropped
        {"save0", 4, "Only a title", -1, "--- Empty ---", ""},                           // one line only
        {"save1", 5, "Cut\nshort", 1u << 20, "--- Empty ---", ""},                       // length past the end
        {"save2", 6, "Huge\nlength", 0xFFFFFFFFu, "--- Empty ---", ""},                  // a damaged 4 GiB length
        {"save3", 7, "", -1, "--- Empty ---", ""},
    };
    for (const Case& c : cases)
        WriteSave(folder.Path(std::string("saves/") + c.slot + ".save"), c.text,
                  c.statedLength < 0 ? uint32_t(c.text.size()) : uint32_t(c.statedLength));
    TempFolder::WriteText(folder.Path("saves/save4.save"), "ab");   // shorter than a length
    TempFolder::WriteText(folder.Path("saves/save0.thumbnail"), "png");

    Scan scan;
    for (const Case& c : cases) {
        EXPECT_EQ(scan.Title(c.index), c.title) << c.slot;
        EXPECT_EQ(scan.Info(c.index), c.info) << c.slot;
        EXPECT_EQ(std::string(scan.saves[c.index].CStr()), Expected("", c.slot, ".save")) << c.slot;
    }
    EXPECT_EQ(scan.Title(8), "--- Empty ---");
    // save0 has a rejected header, yet its thumbnail is still reported, so the one does not depend
    // on the other.
    EXPECT_EQ(std::string(scan.thumbnails[4].CStr()), Expected("", "save0", ".thumbnail"));
    EXPECT_EQ(std::string(scan.thumbnails[5].CStr()), "");
}

TEST_F(SaveScanTest, ModSaveFolderIsUsedForEveryPath)
{
    const std::string sub = "mod_hash_0123456789abcdef0123456789abcdef/";
    StringVariable("save_folder_mod").value = String::StringFromCStr(sub.c_str());
    mkdir(folder.Path("saves/" + sub).c_str(), 0755);
    // The stated length covers both lines and the break: 6 + 1 + 4 = 11 here, and 8 + 1 + 4 = 13
    // for the unmodded save below.
    WriteSave(folder.Path("saves/" + sub + "save9.save"), "Modded\ninfo", 11);
    TempFolder::WriteText(folder.Path("saves/" + sub + "save9.thumbnail"), "png");
    WriteSave(folder.Path("saves/save8.save"), "Unmodded\ninfo", 13);

    Scan scan;
    EXPECT_EQ(scan.Title(13), "Modded");
    EXPECT_EQ(std::string(scan.thumbnails[13].CStr()), Expected(sub, "save9", ".thumbnail"));
    // Index 12 is save8, which exists only in the plain saves folder, so an empty title shows that
    // the scan does not fall back to it.
    EXPECT_EQ(scan.Title(12), "--- Empty ---");
    for (int32_t i = 0; i < Engine::kSaveSlotCount; i++)
        EXPECT_NE(std::string(scan.saves[i].CStr()).find("/saves/" + sub), std::string::npos) << i;
}

TEST(GameObjectTest, GameClassGivesANewGameObjectEachTimeAndOthersGiveNullWithoutLeaks)
{
    EngineTestGame game;
    game.Start();
    ASSERT_NE(GetEngineRoot(), nullptr);
    StringCVar& gameClass = StringVariable("game_class");
    // Taken after Start, so objects the running game already holds are part of the baseline.
    const int32_t liveBefore = *ObjHeap::GetCounter();

    gameClass.value = String::StringFromCStr("Engine::Game");
    Engine::Game* first = Engine::CreateGameObject();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Engine::GetGameObject(), first);
    EXPECT_EQ(*ObjHeap::GetCounter(), liveBefore + 1);
    Engine::Game* second = Engine::CreateGameObject();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Engine::GetGameObject(), second);
    EXPECT_EQ(*ObjHeap::GetCounter(), liveBefore + 1); // the first was released

    // A failed creation also drops the current game object: at the first name the second game is
    // still alive, and the count falls from liveBefore + 1 to liveBefore. The other name starts
    // with no game object and must leave it so.
    for (const char* name : {"Engine::MapInfo", "NoSuchGameClass"}) {
        gameClass.value = String::StringFromCStr(name);
        EXPECT_EQ(Engine::CreateGameObject(), nullptr) << name;
        EXPECT_EQ(Engine::GetGameObject(), nullptr) << name;
        EXPECT_EQ(*ObjHeap::GetCounter(), liveBefore) << name;
    }
    // Replaces the loop's last, unknown class name before the game stops, because the variable
    // outlives the loop.
    gameClass.value = String::StringFromCStr("DefaultGame");
    game.Stop();
}

} // namespace
