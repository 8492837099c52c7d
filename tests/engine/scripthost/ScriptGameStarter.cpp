/*
 * Runs an engine test game on script text and gives its log back as plain strings. The constructor
 * adds both script files and sets the VM before Start, which compiles what it finds by then. Later
 * calls go through the game held in State, except that the compile result and the VM setting are
 * global to the process.
 */
#include "tests/engine/scripthost/ScriptGameStarter.h"

#include "tests/engine/scripthost/EngineTestGame.h"

extern StringCVar cv_script_vm;

struct ScriptGame::State {
    EngineTestGame game;
    bool vmSet = false;
};

ScriptGame::ScriptGame(const std::string& scripts) : ScriptGame(scripts, 4, std::string()) {}

ScriptGame::ScriptGame(const std::string& scripts, int workers, const std::string& vm)
    : state(std::make_unique<State>())
{
    state->game.AddScript("globals.script", kGlobalsScript);
    state->game.AddScript("classes.script", scripts);
    if (!vm.empty()) {
        state->game.Set("script_vm", vm);
        state->vmSet = true;
    }
    state->game.Start(workers);
}

// The VM setting goes back to its default for the games that follow.
ScriptGame::~ScriptGame()
{
    // Left alone when the constructor set nothing.
    if (state->vmSet)
        cv_script_vm.Reset();
}

bool ScriptGame::Compiled() const { return GetScriptsCompiled(); }

int ScriptGame::Logged(const std::string& text) const
{
    // Without a log the count is 0.
    return state->game.log ? int(state->game.log->Count(text.c_str())) : 0;
}

std::string ScriptGame::LogText() const
{
    std::string text;
    if (state->game.log)
        for (const std::string& line : state->game.log->lines)
            text += line + "\n";
    return text;
}

void ScriptGame::Rewrite(const std::string& scripts) { state->game.AddScript("classes.script", scripts); }

void ScriptGame::Stop() { state->game.Stop(); }
