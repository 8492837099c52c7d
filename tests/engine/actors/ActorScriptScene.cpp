/*
 * Starts a ScriptGame on the given script text and holds it in the private State, which keeps the
 * game's headers out of the class's own header. Compile results and log queries go to that game,
 * while method, field and mode queries go through Module(), which takes the module from the engine
 * root. The root must therefore already hold a module when they are called.
 */
#include "tests/engine/actors/ActorScriptScene.h"

#include "tests/engine/scripthost/EngineTestGame.h"
#include "tests/engine/scripthost/ScriptGameStarter.h"

#include <cstring>
#include <fstream>
#include <sstream>

struct ActorScriptScene::State {
    State(const std::string& scripts, int workers, const std::string& vm) : game(scripts, workers, vm) {}
    ScriptGame game;
};

ActorScriptScene::ActorScriptScene(const std::string& scripts) : ActorScriptScene(scripts, 4, std::string()) {}

ActorScriptScene::ActorScriptScene(const std::string& scripts, int workers, const std::string& vm)
    : state(std::make_unique<State>(scripts, workers, vm))
{
}

// Defined here, where State is complete, because unique_ptr cannot delete an incomplete type.
ActorScriptScene::~ActorScriptScene() = default;

std::string ActorScriptScene::GameDeclarations()
{
    std::ifstream file(GAME_DATA_DIR "/scripts/engine.script");
    std::stringstream text;
    // A file that cannot be opened yields an empty string, not an exception.
    text << file.rdbuf();
    return text.str();
}

bool ActorScriptScene::Compiled() const { return state->game.Compiled(); }

const ScriptModule& ActorScriptScene::Module() const { return *GetEngineRoot()->module; }

int32_t ActorScriptScene::FindOwnMethod(const char* className, const char* method, bool stopAtNative) const
{
    return Module().FindOwnMethod(Name::FromCStr(className),
                                  StringView::StringViewChars(method, int32_t(strlen(method))), stopAtNative);
}

int32_t ActorScriptScene::FieldOffset(const char* className, const char* field) const
{
    const Array<DataType*>* types = Module().GetTypes();
    if (!types)
        return -1;
    for (const DataType* type : *types)
        if (type->kind == Kind_Class && type->name == String::StringFromCStr(className)) {
            const TypeMember* member = type->FindMember(String::StringFromCStr(field));
            // The first class with this name settles the answer: a field it lacks gives -1 without
            // looking at further types.
            return member ? int32_t(member->offset) : -1;
        }
    return -1;
}

int32_t ActorScriptScene::VmMode() const { return Module().Mode(); }

int ActorScriptScene::Logged(const std::string& text) const { return state->game.Logged(text); }

std::string ActorScriptScene::LogText() const { return state->game.LogText(); }
