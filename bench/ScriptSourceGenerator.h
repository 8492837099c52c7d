// The generated program of the script compiler and engine start-up
// benchmarks: functions with locals, arithmetic, if/else, for and while
// loops, calls and globals, spelled once in Orlim, Lua and Python by the
// same generator, so each peer compiles the same program.
#pragma once

#include <cstdio>
#include <string>

namespace ScriptSource {

// The spelling of one language: each format takes the function number i
// (the locals line takes i % 13 + 1 and i % 7, the call line i - 1).
struct Dialect {
    const char* header;      // the global and the function's head
    const char* locals;
    const char* loop;
    const char* branch;
    const char* halving;
    const char* store;       // the global store
    const char* callReturn;  // the return through the previous function
    const char* firstReturn; // the return of function 0
};

inline const Dialect kOrlim = {
    "int g%d;\nint f%d(int a, int b) {\n",
    "    int x = a * %d + b;\n    int y = x - %d;\n    int s = 0;\n",
    "    for (int j = 0; j < 10; j++) {\n        s += j * x;\n    }\n",
    "    if (s > y) {\n        s = s - y;\n    } else {\n        s = s + y;\n    }\n",
    "    while (y > 0) {\n        y = y / 2;\n    }\n",
    "    g%d = s;\n",
    "    return f%d(s %% 100, y) + x;\n}\n",
    "    return x;\n}\n",
};

inline const Dialect kLua = {
    "g%d = 0\nfunction f%d(a, b)\n",
    "    local x = a * %d + b\n    local y = x - %d\n    local s = 0\n",
    "    for j = 0, 9 do\n        s = s + j * x\n    end\n",
    "    if s > y then\n        s = s - y\n    else\n        s = s + y\n    end\n",
    "    while y > 0 do\n        y = y // 2\n    end\n",
    "    g%d = s\n",
    "    return f%d(s %% 100, y) + x\nend\n",
    "    return x\nend\n",
};

inline const Dialect kPython = {
    "g%d = 0\ndef f%d(a, b):\n    global g%d\n",
    "    x = a * %d + b\n    y = x - %d\n    s = 0\n",
    "    for j in range(10):\n        s += j * x\n",
    "    if s > y:\n        s = s - y\n    else:\n        s = s + y\n",
    "    while y > 0:\n        y = y // 2\n",
    "    g%d = s\n",
    "    return f%d(s %% 100, y) + x\n",
    "    return x\n",
};

// Function i: locals, arithmetic, a counted loop, if/else, a while loop, a
// global store and a call of the function before it.
inline std::string Generate(const Dialect& dialect, int first, int count)
{
    std::string out;
    char line[256];
    for (int i = first; i < first + count; i++) {
        snprintf(line, sizeof(line), dialect.header, i, i, i);
        out += line;
        snprintf(line, sizeof(line), dialect.locals, i % 13 + 1, i % 7);
        out += line;
        out += dialect.loop;
        out += dialect.branch;
        out += dialect.halving;
        snprintf(line, sizeof(line), dialect.store, i);
        out += line;
        if (i > 0)
            snprintf(line, sizeof(line), dialect.callReturn, i - 1);
        else
            snprintf(line, sizeof(line), "%s", dialect.firstReturn);
        out += line;
    }
    return out;
}

} // namespace ScriptSource
