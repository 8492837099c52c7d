// An Orlim program run on the engine's natives in one VM mode ("jit" or
// "debug"): the engine is started on the program's scripts, a function is
// called on the main context and the program's globals are read back. The
// script module's headers and the engine class headers do not mix in one
// file, so the game lives behind this small interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class NativesProgram {
public:
    // Files are (path under the game folder, contents), written before the
    // engine starts.
    NativesProgram(const std::string& scripts, const char* vm,
                   const std::vector<std::pair<std::string, std::string>>& files = {});
    ~NativesProgram();

    bool Compiled() const;
    // The call's run result (0 when the function returned normally).
    int32_t Call(const char* function);
    // The address of a named global, null when absent.
    void* Global(const char* name) const;
    template<class T>
    T Get(const char* name) const
    {
        T value{};
        if (const void* at = Global(name))
            __builtin_memcpy(&value, at, sizeof(T));
        return value;
    }
    // The object an object-reference global holds, null when absent.
    template<class T>
    T* Object(const char* name) const
    {
        const void* at = Global(name);
        return at ? *static_cast<T* const*>(at) : nullptr;
    }
    // The text of a string global, or of element `index` of an array of them.
    std::string GetString(const char* name, int32_t index = 0) const;
    const std::vector<std::string>& LogLines() const;
    // The game folder the program runs on (mounted while it lives).
    std::string GameFolder() const;

    // The shipped engine script followed by declarations of the global
    // natives that it leaves to the game: what a game's own scripts see.
    static std::string ShippedScript();

    // The two VM modes every program runs in: machine code and the checked
    // interpreter.
    static constexpr const char* kModes[2] = { "jit", "debug" };

private:
    struct State;
    std::unique_ptr<State> state;
};
