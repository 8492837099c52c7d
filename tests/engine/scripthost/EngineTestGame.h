// A game folder made for one test: a temporary folder with a "scripts"
// folder, mounted by its path after Core is up, then the engine started on
// it and stopped again. Configuration variables are set by name before the
// start and put back as they were when the game stops (they outlive it, and
// the next test's game must not start on this one's settings); log lines are
// collected from Core's start on.
#pragma once

#include "Core/Config/CVar.h"
#include "Core/Core.h"
#include "Core/IO/FileSystem.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Vfs/Vfs.h"
#include "engine/startup/Engine.h"
#include "engine/scripthost/EngineRoot.h"
#include "engine/scripthost/ScriptDebugServer.h"
#include "script/vm/ScriptModule.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

// The two views the engine fills; every game needs them to bind.
constexpr const char* kGlobalsScript = "int[] __global_prof_level;\nfloat[] __sin_table_64k;\n";

class EngineTestGame {
public:
    EngineTestGame() { mkdir(folder.Path("scripts").c_str(), 0755); }
    ~EngineTestGame() { Stop(); }

    void AddScript(const std::string& name, const std::string& text)
    {
        TempFolder::WriteText(folder.Path("scripts/" + name), text);
    }
    void Set(const std::string& name, const std::string& value) { settings.emplace_back(name, value); }

    // Core with the job workers, the base folder on the game folder (where
    // "mods" is looked for), the game mounted, then the engine.
    void Start(int32_t workers = 4, bool debug = false, const std::string& mountPath = "")
    {
        Core::Init(nullptr);
        coreUp = true;
        log = std::make_unique<LogLines>();
        GetJobSystem()->Start(workers);
        SetBaseFolder(folder.FolderString());
        mounted = String::StringFromCStr((mountPath.empty() ? folder.path : mountPath).c_str());
        ASSERT_TRUE(GetVfs()->Mount(mounted, String(), String(), nullptr, false));
        for (const auto& setting : settings) {
            CVar* variable = CVarManager::Get()->Find(String::StringFromCStr(setting.first.c_str()));
            if (variable)
                replaced.emplace_back(variable, variable->GetValueText(false));
            CVar::SetFromText(variable, setting.second.c_str());
        }
        ScriptDebugServer::SetDebugRequest(debug);
        InitEngine();
        engineUp = true;
    }

    void Stop()
    {
        if (engineUp)
            ShutdownEngine();
        engineUp = false;
        log.reset();
        for (size_t i = replaced.size(); i-- > 0;)
            CVar::SetFromText(replaced[i].first, replaced[i].second.CStr());
        replaced.clear();
        // Core may stay up after this game (another test module holds it),
        // so the next game must not find this one's scripts mounted.
        if (coreUp)
            GetVfs()->Unmount(mounted);
        if (coreUp)
            Core::Shutdown();
        coreUp = false;
        ScriptDebugServer::SetDebugRequest(false);
    }

    // Logged lines from the first that holds `from` on, in order.
    std::vector<std::string> LinesFrom(const std::string& from) const
    {
        std::vector<std::string> out;
        bool on = false;
        for (const std::string& line : log->lines) {
            on = on || line.find(from) != std::string::npos;
            if (on)
                out.push_back(line);
        }
        return out;
    }

    TempFolder folder;
    String mounted;
    std::unique_ptr<LogLines> log;
    std::vector<std::pair<std::string, std::string>> settings;
    // The variables Start set, with the text of their values before.
    std::vector<std::pair<CVar*, String>> replaced;
    bool coreUp = false;
    bool engineUp = false;
};
