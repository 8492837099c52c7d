#include "tests/engine/ScriptGameStarter.h"

#include "tests/engine/EngineTestGame.h"

struct ScriptGame::State {
    EngineTestGame game;
};

ScriptGame::ScriptGame(const std::string& scripts) : ScriptGame(scripts, 4, std::string()) {}

ScriptGame::ScriptGame(const std::string& scripts, int workers, const std::string& vm)
    : state(std::make_unique<State>())
{
    state->game.AddScript("globals.script", kGlobalsScript);
    state->game.AddScript("classes.script", scripts);
    if (!vm.empty())
        state->game.Set("script_vm", vm);
    state->game.Start(workers);
}

ScriptGame::~ScriptGame() = default;

bool ScriptGame::Compiled() const { return GetScriptsCompiled(); }

int ScriptGame::Logged(const std::string& text) const
{
    return state->game.log ? int(state->game.log->Count(text.c_str())) : 0;
}

void ScriptGame::Stop() { state->game.Stop(); }
