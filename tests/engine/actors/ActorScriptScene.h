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
    // With that many job workers and the "script_vm" setting.
    ActorScriptScene(const std::string& scripts, int workers, const std::string& vm);
    ~ActorScriptScene();

    // The game's own engine declarations (data/scripts/engine.script), for
    // scenes whose classes extend them.
    static std::string GameDeclarations();

    bool Compiled() const;
    const ScriptModule& Module() const;
    int32_t FindOwnMethod(const char* className, const char* method, bool stopAtNative) const;
    // The byte offset of a field a script class declares, or -1.
    int32_t FieldOffset(const char* className, const char* field) const;
    // The script module's VM mode: 0 JIT, 1 release, 2 and 3 debug.
    int32_t VmMode() const;
    // Logged lines holding the text.
    int Logged(const std::string& text) const;
    std::string LogText() const;

private:
    struct State;
    std::unique_ptr<State> state;
};
