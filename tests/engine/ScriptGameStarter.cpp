/*
 * Starts a test game on the shared globals script plus the caller's classes, both added before
 * Start, and keeps EngineTestGame private to this source.
 */
#include "tests/engine/ScriptGameStarter.h"

#include "tests/engine/EngineTestGame.h"

struct ScriptGame::State {
    EngineTestGame game;
};

ScriptGame::ScriptGame(const std::string& scripts) : state(std::make_unique<State>())
{
    state->game.AddScript("globals.script", kGlobalsScript);
    state->game.AddScript("classes.script", scripts);
    state->game.Start();
}

// Defaulted here because unique_ptr needs the complete State to delete it.
ScriptGame::~ScriptGame() = default;

bool ScriptGame::Compiled() const { return GetScriptsCompiled(); }

int ScriptGame::Logged(const std::string& text) const
{
    // Without a log the count is 0.
    return state->game.log ? int(state->game.log->Count(text.c_str())) : 0;
}

// Reuses the constructor's script name; Start is not called again here.
void ScriptGame::Rewrite(const std::string& scripts) { state->game.AddScript("classes.script", scripts); }

void ScriptGame::Stop() { state->game.Stop(); }
