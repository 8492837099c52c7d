// Mods: folders and ".dat" archives under "mods", their descriptions, the
// order, the mounts and the save subfolder. Archives are made by Python's
// zipfile and digests checked with hashlib.
#include "engine/scripthost/Mods.h"
#include "tests/Support/OracleProcess.h"
#include "tests/engine/scripthost/EngineTestGame.h"

namespace {

// Writes a ZIP archive with Python's zipfile: entries as name=text pairs.
void MakeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string script = "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n";
    for (const auto& entry : entries)
        script += "    z.writestr(" + std::string("'") + entry.first + "', '''" + entry.second + "''')\n";
    script += "print('ok')\n";
    ASSERT_EQ(OracleProcess::RunPython("make_mod.py", script, path), "ok\n") << path;
}

std::string Md5Hex(const std::string& text)
{
    std::string out = OracleProcess::RunPython("md5.py", "import hashlib, sys\nprint(hashlib.md5(sys.argv[1].encode()).hexdigest())\n",
                                               "'" + text + "'");
    return out.substr(0, 32);
}

class ModsTest : public ::testing::Test {
protected:
    void SetUp() override { mkdir(game.folder.Path("mods").c_str(), 0755); }

    void FolderMod(const std::string& folder, const char* config)
    {
        mkdir(game.folder.Path("mods/" + folder).c_str(), 0755);
        if (config)
            TempFolder::WriteText(game.folder.Path("mods/" + folder + "/mod_info.cfg"), config);
    }

    std::string Folders(const Array<Engine::ModInfo>& mods)
    {
        std::string text;
        for (const Engine::ModInfo& mod : mods)
            text += std::string(text.empty() ? "" : " ") + mod.folder.CStr();
        return text;
    }

    std::string Variable(const char* name)
    {
        return static_cast<StringCVar*>(CVarManager::Get()->Find(String::StringFromCStr(name)))->value.CStr();
    }

    EngineTestGame game;
};

} // namespace

// Which entries are mods, with what description: folders need a
// mod_info.cfg, archives one top folder holding it; bad names and repeated
// folders are skipped.
TEST_F(ModsTest, ScanFindsFoldersAndArchives)
{
    FolderMod("alpha", "name = \"Alpha Mod\"\nauthor = \"Ann\"\nversion \"1.2\"\ndescription = \"Walls\"\n");
    FolderMod("plain", "");
    FolderMod("nocfg", nullptr);
    FolderMod("bad;name", "name = \"Bad\"\n");
    MakeArchive(game.folder.Path("mods/beta.dat"),
                {{"beta/mod_info.cfg", "name = \"Beta\"\nneed_separate_save = 1\n"}, {"beta/scripts/b.script", "int b;"}});
    MakeArchive(game.folder.Path("mods/deep.dat"), {{"one/two/mod_info.cfg", "name = \"Deep\"\n"}});
    MakeArchive(game.folder.Path("mods/none.dat"), {{"readme.txt", "no description"}});
    TempFolder::WriteText(game.folder.Path("mods/broken.dat"), "not an archive");
    game.Start();

    Array<Engine::ModInfo> mods = Engine::ScanMods();
    EXPECT_EQ(Folders(mods), "alpha beta plain");
    // Once at start-up, once here.
    EXPECT_EQ(game.log->Count("mod folder name contains invalid characters, skipping: bad;name"), 2);
    ASSERT_EQ(mods.Count(), 3);
    const Engine::ModInfo& alpha = mods[0];
    EXPECT_STREQ(alpha.name.CStr(), "Alpha Mod");
    EXPECT_STREQ(alpha.author.CStr(), "Ann");
    EXPECT_STREQ(alpha.version.CStr(), "1.2");
    EXPECT_STREQ(alpha.description.CStr(), "Walls");
    EXPECT_STREQ(alpha.path.CStr(), "mods/alpha");
    EXPECT_TRUE(alpha.isFolder);
    const Engine::ModInfo& beta = mods[1];
    EXPECT_STREQ(beta.path.CStr(), "mods/beta.dat");
    EXPECT_FALSE(beta.isFolder);
    EXPECT_TRUE(beta.needSeparateSave);
    EXPECT_STREQ(mods[2].name.CStr(), "plain"); // no name: the folder
    EXPECT_EQ(Variable("mods_order"), "alpha;beta;plain");
}

// The description's reading rules, case by case.
TEST_F(ModsTest, DescriptionParsing)
{
    struct Case { const char* config; const char* name; const char* author; bool separate; };
    const Case cases[] = {
        {"name \"N\" author = \"A\"", "N", "A", false},
        {"need_separate_save = 1.5 name = \"N\"", "m", "", false},       // a fraction stops the reading
        {"name = \"N\" need_separate_save = 2.5 author = \"A\"", "N", "", false},
        {"name = \"N\" need_separate_save 7", "N", "", true},
        {"colour \"red\" name = \"N\"", "m", "", false},                  // the unknown key's value is read as a key
        {"colour blue name = \"N\"", "N", "", false},
        {"name = 12 author = \"A\"", "m", "A", false},                   // a number where a string belongs is dropped
        {"\"N\" name = \"M\"", "m", "", false},                          // no key first: nothing
    };
    for (const Case& c : cases) {
        FolderMod("m", c.config);
        Core::Init(nullptr);
        SetBaseFolder(game.folder.FolderString());
        Array<Engine::ModInfo> mods = Engine::ScanMods();
        ASSERT_EQ(mods.Count(), 1) << c.config;
        EXPECT_STREQ(mods[0].name.CStr(), c.name) << c.config;
        EXPECT_STREQ(mods[0].author.CStr(), c.author) << c.config;
        EXPECT_EQ(mods[0].needSeparateSave, c.separate) << c.config;
        Core::Shutdown();
    }
}

// A folder and an archive whose top folder has the same name: the one the
// listing gives first is taken, the other skipped.
TEST_F(ModsTest, RepeatedFolderTakenOnce)
{
    FolderMod("twin", "name = \"Folder\"\n");
    MakeArchive(game.folder.Path("mods/other.dat"), {{"twin/mod_info.cfg", "name = \"Archive\"\n"}});
    game.Start();
    Array<Engine::ModInfo> mods = Engine::ScanMods();
    ASSERT_EQ(mods.Count(), 1);
    EXPECT_STREQ(mods[0].folder.CStr(), "twin");
    EXPECT_EQ(std::string(mods[0].name.CStr()) == "Folder", mods[0].isFolder);
}

// Names sort first; `mods_order` then moves its folders to the front in its
// order, a repeated name advancing the position without moving anything.
TEST_F(ModsTest, UserOrder)
{
    struct Case { const char* order; const char* result; };
    const Case cases[] = {
        {"", "a b c d"},
        {"c", "c a b d"},
        {"d;b", "d b a c"},
        {"d,unknown,a", "d a b c"},
        {"c;c;a", "c a b d"},
        {"b;a;d;c", "b a d c"},
    };
    for (const char* folder : {"a", "b", "c", "d"})
        FolderMod(folder, "");
    for (const Case& c : cases) {
        Core::Init(nullptr);
        SetBaseFolder(game.folder.FolderString());
        CVar::SetFromText(CVarManager::Get()->Find(String::StringFromCStr("mods_order")),
                          ("\"" + std::string(c.order) + "\"").c_str());
        std::string result = Folders(Engine::ScanMods());
        EXPECT_EQ(result, c.result) << c.order;
        std::string joined = result;
        std::replace(joined.begin(), joined.end(), ' ', ';');
        EXPECT_EQ(Variable("mods_order"), joined) << c.order;
        Core::Shutdown();
    }
}

// Active mods mount (an archive with its top folder as the root of its
// entries); the save subfolder is named after the sorted folders that need
// their own saves, whatever the order.
TEST_F(ModsTest, MountsAndSaveFolder)
{
    FolderMod("zeta", "need_separate_save = 1\n");
    mkdir(game.folder.Path("mods/zeta/scripts").c_str(), 0755);
    TempFolder::WriteText(game.folder.Path("mods/zeta/scripts/zeta.script"), "int zetaValue = 5;\n");
    FolderMod("idle", "need_separate_save = 1\n");
    MakeArchive(game.folder.Path("mods/arch.dat"),
                {{"arch/mod_info.cfg", "need_separate_save = 1\n"}, {"arch/scripts/arch.script", "int archValue = 7;\n"}});
    game.AddScript("globals.script", kGlobalsScript);
    game.Set("active_mods", "\"zeta;arch\"");
    game.Set("mods_order", "\"zeta\"");
    game.Start();

    EXPECT_EQ(game.log->Count("3 total mods found"), 1);
    EXPECT_EQ(game.log->Count("mounted mod zeta"), 1);
    EXPECT_EQ(game.log->Count("mounted mod arch"), 1);
    EXPECT_EQ(game.log->Count("mounted mod idle"), 0);
    std::string expected = "mod_hash_" + Md5Hex("arch;zeta;") + "/";
    EXPECT_EQ(Variable("save_folder_mod"), expected);
    EXPECT_EQ(game.log->Count("mod save subfolder: " + expected), 1);
    ASSERT_TRUE(GetScriptsCompiled());
    ScriptModule& module = *GetEngineRoot()->module;
    EXPECT_NE(module.FindGlobalAddress(String::StringFromCStr("archValue")), nullptr);
    EXPECT_NE(module.FindGlobalAddress(String::StringFromCStr("zetaValue")), nullptr);

    // The other order gives the same folder.
    Array<String> reversed;
    reversed.Add(String::StringFromCStr("zeta"));
    reversed.Add(String::StringFromCStr("arch"));
    EXPECT_EQ(ModSaveFolder(reversed).CStr(), expected);
    // The mounts outlive the game here; the next test must not find them.
    GetVfs()->Unmount(String::StringFromCStr("mods/zeta"));
    GetVfs()->Unmount(String::StringFromCStr("mods/arch.dat"));
}

TEST_F(ModsTest, NoModsNeedingSavesLeaveTheSaveFolderEmpty)
{
    FolderMod("solo", "name = \"Solo\"\n");
    game.AddScript("globals.script", kGlobalsScript);
    game.Set("active_mods", "solo");
    game.Start();
    EXPECT_EQ(game.log->Count("mounted mod solo"), 1);
    EXPECT_EQ(Variable("save_folder_mod"), "");
    EXPECT_EQ(game.log->Count("mod save subfolder"), 0);
    EXPECT_EQ(game.log->Count("mod init took"), 1);
}

// A folder mod's links that lead out of it are not followed: no outside
// script compiles and no outside file opens, through a linked file or a
// linked folder; links that stay inside the mod still work. Archive entries
// that climb out or are absolute are never served.
TEST_F(ModsTest, LinksAndEntriesLeadingOutOfAModAreNotServed)
{
    TempFolder outside;
    TempFolder::WriteText(outside.Path("outside.script"), "int outsideValue = 1;\n");
    mkdir(outside.Path("scripts").c_str(), 0755);
    TempFolder::WriteText(outside.Path("scripts/folder.script"), "int folderValue = 2;\n");
    TempFolder::WriteText(outside.Path("secret.txt"), "secret");
    FolderMod("evil", "name = \"Evil\"\n");
    std::string mod = game.folder.Path("mods/evil");
    mkdir((mod + "/scripts").c_str(), 0755);
    mkdir((mod + "/own").c_str(), 0755);
    TempFolder::WriteText(mod + "/own/inner.script", "int innerValue = 3;\n");
    ASSERT_EQ(symlink(outside.Path("outside.script").c_str(), (mod + "/scripts/linked.script").c_str()), 0);
    ASSERT_EQ(symlink("../own/inner.script", (mod + "/scripts/inner.script").c_str()), 0);
    ASSERT_EQ(symlink(outside.Path("scripts").c_str(), (mod + "/data").c_str()), 0);
    ASSERT_EQ(symlink(outside.Path("secret.txt").c_str(), (mod + "/secret.txt").c_str()), 0);
    MakeArchive(game.folder.Path("mods/climb.dat"), {{"climb/mod_info.cfg", "name = \"Climb\"\n"},
                                                     {"climb/../x.txt", "up"},
                                                     {"climb/a/../../y.txt", "up twice"},
                                                     {"/abs/z.txt", "absolute"},
                                                     {"climb/ok.txt", "fine"}});
    game.AddScript("globals.script", kGlobalsScript);
    game.Set("active_mods", "\"evil;climb\"");
    game.Start();

    EXPECT_EQ(game.log->Count("mounted mod evil"), 1);
    EXPECT_EQ(game.log->Count("mounted mod climb"), 1);
    ASSERT_TRUE(GetScriptsCompiled());
    ScriptModule& module = *GetEngineRoot()->module;
    EXPECT_EQ(module.FindGlobalAddress(String::StringFromCStr("outsideValue")), nullptr);
    EXPECT_NE(module.FindGlobalAddress(String::StringFromCStr("innerValue")), nullptr);
    Vfs* vfs = GetVfs();
    for (const char* path : {"scripts/linked.script", "data/folder.script", "secret.txt", "x.txt", "../x.txt",
                             "y.txt", "/abs/z.txt", "abs/z.txt"}) {
        EXPECT_FALSE(vfs->Exists(String::StringFromCStr(path))) << path;
        EXPECT_EQ(vfs->ListFiles(String::StringFromCStr(path), false).Count(), 0) << path;
    }
    EXPECT_TRUE(vfs->Exists(String::StringFromCStr("scripts/inner.script")));
    EXPECT_TRUE(vfs->Exists(String::StringFromCStr("ok.txt")));
    // The mounts outlive the game here; the next test must not find them.
    vfs->Unmount(String::StringFromCStr("mods/evil"));
    vfs->Unmount(String::StringFromCStr("mods/climb.dat"));
}
