// A test game started on scripts given as text, for tests that inspect the
// reflection side of the engine: its headers and the script module's do
// not mix in one file, so the game lives behind this small interface.
#pragma once

#include <memory>
#include <string>

class ScriptGame {
public:
    // Starts Core and the engine on the scripts (the two script views the
    // engine fills are added).
    explicit ScriptGame(const std::string& scripts);
    // The same with that many job workers and the "script_vm" setting
    // ("jit", "release" or "debug"; empty keeps the default).
    ScriptGame(const std::string& scripts, int workers, const std::string& vm);
    ~ScriptGame();

    bool Compiled() const;
    // How many logged lines hold the text.
    int Logged(const std::string& text) const;
    // Every logged line, for failure messages.
    std::string LogText() const;
    // Replaces the scripts' text on disk (ReloadScripts compiles it again).
    void Rewrite(const std::string& scripts);
    // Shuts the engine and Core down; the destructor does it otherwise.
    void Stop();

private:
    struct State;
    std::unique_ptr<State> state;
};
