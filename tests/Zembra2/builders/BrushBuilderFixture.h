// The brush-builder tests: a headless editor map, an application whose
// main-thread queue the tests drain by hand, and the host scanning the
// plug-ins of a temporary game folder (mounted and made the current folder,
// so that plug-ins write their files there). Every test runs twice: in the
// checking interpreter and as machine code.
#pragma once

#include "Core/IO/FileSystem.h"
#include "Core/Vfs/Vfs.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "Platform/GameApplication.h"
#include "tests/Support/TempFolder.h"
#include "tests/editor/map/EdMapFixture.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class BrushBuilderTest : public EdMapTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        EdMapTest::SetUp();
        app = RefPtr<GameApplication>(new GameApplication());
        previousFolder = GetCurrentFolder();
        ASSERT_TRUE(SetCurrentFolder(folder.FolderString()));
        ASSERT_TRUE(GetVfs()->Mount(folder.FolderString(), String(), String(), nullptr, false));
        mkdir(folder.Path("plugins").c_str(), 0775);
        BrushBuilderHost::Create();
        host = GetBrushBuilderHost();
    }
    void TearDown() override
    {
        BrushBuilderHost::Destroy();
        app->DrainMainThreadQueue();
        app = nullptr;
        GetVfs()->Unmount(folder.FolderString());
        SetCurrentFolder(previousFolder);
        EdMapTest::TearDown();
    }

    static std::string ReadSource(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A plug-in file of the game folder.
    void WritePlugin(const std::string& name, const std::string& text)
    {
        ASSERT_TRUE(TempFolder::WriteText(folder.Path("plugins/" + name), text));
    }

    // The shipped declarations of the natives with the given plug-in files
    // of tests/data/plugins (or of the shipped plug-ins), then a scan.
    bool ScanWith(const std::vector<std::string>& testFiles, const char* sourceFolder = TEST_DATA_DIR "/plugins")
    {
        WritePlugin("BrushBuilder.script", ReadSource(GAME_PLUGINS_DIR "/BrushBuilder.script"));
        for (const std::string& name : testFiles)
            WritePlugin(name, ReadSource(std::string(sourceFolder) + "/" + name));
        return host->ScanPlugins(GetParam());
    }
    bool ScanTestPlugins() { return ScanWith({ "TestPlugins.script" }); }

    int32_t IndexOf(const char* pluginName) const
    {
        Array<Name> names = host->GetPluginNames();
        for (int32_t i = 0; i < names.Count(); i++)
            if (names[i].ToString() == String::StringFromCStr(pluginName))
                return i;
        ADD_FAILURE() << "no plug-in " << pluginName;
        return -1;
    }

    void Build(const char* pluginName, bool force = false)
    {
        s_log.clear();
        host->Build(map.Get(), IndexOf(pluginName), force);
    }

    // The rest of the first log line that starts with the key and a blank.
    static std::string Printed(const std::string& key)
    {
        // Log lines begin with their time stamp.
        for (const std::string& line : s_log) {
            size_t at = line.find("  " + key + " ");
            if (at != std::string::npos)
                return line.substr(at + key.size() + 3);
        }
        return "<none>";
    }

    // The whole log, for failure messages.
    static std::string LogText()
    {
        std::string text;
        for (const std::string& line : s_log)
            text += line + "\n";
        return text;
    }

    // The actors of the class in the map's actor container.
    std::vector<Core::Object*> ActorsOf(const char* className) const
    {
        std::vector<Core::Object*> found;
        for (const ObjectPtr<Core::Object>& child : map->mapContainer->children)
            if (child && child->GetClass()->classId == Name::FromCStr(className))
                found.push_back(child.Get());
        return found;
    }

    int32_t PolyCount(int32_t brush = 0) const { return map->Brush(brush).polys.Count(); }

    TempFolder folder;
    RefPtr<GameApplication> app;
    String previousFolder;
    BrushBuilderHost* host = nullptr;
};

inline std::string ModeName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Jit" : "Interpreter"; }
