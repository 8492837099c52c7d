// Records the OpenGL calls the code under test makes: while a recorder
// lives, every non-null entry of the function table g_gl is swapped for a
// counting shim that appends "name(arg, arg, ...)" to `calls` and forwards to
// the driver's entry. Integers and enums print in decimal, floats with %g,
// pointers as "p". The table is restored when the recorder goes.
#pragma once

#include "Render/GlFunctions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace GlRecording {

inline std::vector<std::string>* g_calls = nullptr;
inline GlFunctionTable g_real;

template<class T>
void AppendArgument(std::string& text, T value)
{
    if constexpr (std::is_pointer_v<T>) {
        text += "p";
    } else if constexpr (std::is_floating_point_v<T>) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", double(value));
        text += buffer;
    } else {
        text += std::to_string(static_cast<long long>(value));
    }
}

template<auto Member, class Function>
struct Shim;

template<auto Member, class R, class... Args>
struct Shim<Member, R(APIENTRYP)(Args...)> {
    static inline const char* name = nullptr;

    static R APIENTRY Call(Args... args)
    {
        if (g_calls) {
            std::string text = name;
            text += "(";
            bool first = true;
            ((text += first ? "" : ", ", first = false, AppendArgument(text, args)), ...);
            text += ")";
            g_calls->push_back(text);
        }
        return (g_real.*Member)(args...);
    }
};

template<auto Member>
void Install(const char* name)
{
    if (!(g_gl.*Member))
        return;
    using Function = std::remove_reference_t<decltype(g_gl.*Member)>;
    Shim<Member, Function>::name = name;
    g_gl.*Member = &Shim<Member, Function>::Call;
}

} // namespace GlRecording

class GlCallRecorder {
public:
    // One recorder at a time: a second would record its own shims.
    GlCallRecorder()
    {
        if (GlRecording::g_calls) {
            ADD_FAILURE() << "GlCallRecorder: a recorder is already active";
            return;
        }
        GlRecording::g_real = g_gl;
        GlRecording::g_calls = &calls;
        GlRecording::Install<&GlFunctionTable::glGetString>("glGetString");
#define GL_RECORDER_INSTALL(type, name) GlRecording::Install<&GlFunctionTable::name>(#name);
        GL_REQUIRED_FUNCTIONS(GL_RECORDER_INSTALL)
        GL_OPTIONAL_FUNCTIONS(GL_RECORDER_INSTALL)
#undef GL_RECORDER_INSTALL
    }
    ~GlCallRecorder()
    {
        if (GlRecording::g_calls != &calls)
            return;
        g_gl = GlRecording::g_real;
        GlRecording::g_calls = nullptr;
    }
    GlCallRecorder(const GlCallRecorder&) = delete;
    GlCallRecorder& operator=(const GlCallRecorder&) = delete;

    // Calls whose text starts with prefix (a name, or a name and "(").
    int Count(const std::string& prefix) const
    {
        int count = 0;
        for (const std::string& call : calls)
            if (call.compare(0, prefix.size(), prefix) == 0)
                count++;
        return count;
    }
    void Clear() { calls.clear(); }

    std::vector<std::string> calls;
};
