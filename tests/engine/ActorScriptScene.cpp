/*
 * Owns one script game for the lifetime of the scene: the compile status comes from that game,
 * while module queries go through the global engine root.
 */
#include "tests/engine/ActorScriptScene.h"

#include "tests/engine/EngineTestGame.h"
#include "tests/engine/ScriptGameStarter.h"

#include <cstring>

struct ActorScriptScene::State {
    explicit State(const std::string& scripts) : game(scripts) {}
    ScriptGame game;
};

ActorScriptScene::ActorScriptScene(const std::string& scripts) : state(std::make_unique<State>(scripts)) {}

// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
ActorScriptScene::~ActorScriptScene() = default;

bool ActorScriptScene::Compiled() const { return state->game.Compiled(); }

// Neither pointer is checked, so the engine root and its module must exist.
const ScriptModule& ActorScriptScene::Module() const { return *GetEngineRoot()->module; }

int32_t ActorScriptScene::FindOwnMethod(const char* className, const char* method, bool stopAtNative) const
{
    return Module().FindOwnMethod(Name::FromCStr(className),
                                  StringView::StringViewChars(method, int32_t(strlen(method))), stopAtNative);
}
