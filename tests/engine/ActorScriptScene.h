// A test game started on actor scripts given as text. The script module's
// headers and the engine class headers do not mix in one file, so the game
// and the module queries live behind this small interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ScriptModule;

class ActorScriptScene {
public:
    explicit ActorScriptScene(const std::string& scripts);
    ~ActorScriptScene();

    bool Compiled() const;
    const ScriptModule& Module() const;
    int32_t FindOwnMethod(const char* className, const char* method, bool stopAtNative) const;

private:
    struct State;
    std::unique_ptr<State> state;
};
