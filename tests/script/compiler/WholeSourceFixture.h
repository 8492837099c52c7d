// A fixture that compiles a whole source through the compiler's driver
// (parse, resolve, every code-generation phase) into a program, runs the
// global constructor on the VM and reads globals back by name. Errors
// (number -1) and warnings are collected with their positions.
#pragma once

#include "Core/IO/MemoryStream.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/vm/VmStack.h"
#include "script/vm/VmState.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

struct SourceDiagnostic {
    std::string message;
    int32_t number; // -1 for errors
    int32_t line;
    int32_t column;
};

// A source that fails to compile with message at line and column; a line
// of 0 accepts any position.
struct MessageAt {
    const char* source;
    const char* message;
    int32_t line;
    int32_t column;
};

// The root class every script class derives from, for sources compiled
// without the prelude.
inline const char* const kObjectClass = "__intrinsic class object { }\n";

class WholeSourceTest : public ScriptVmTest {
protected:
    bool CompileSource(const std::string& text, ScriptProgram& program)
    {
        diagnostics.clear();
        if (prepareProgram)
            prepareProgram(program);
        compiler.reset(new ScriptCompiler());
        compiler->errorDelegate = Delegate<void(const String&, const SourcePosition&)>::FromLambda(
            [this](const String& message, const SourcePosition& position) {
                diagnostics.push_back(SourceDiagnostic{message.CStr(), -1, position.line, position.column});
            });
        compiler->warningDelegate = Delegate<void(const String&, const SourcePosition&, int32_t)>::FromLambda(
            [this](const String& message, const SourcePosition& position, int32_t number) {
                diagnostics.push_back(SourceDiagnostic{message.CStr(), number, position.line, position.column});
            });
        if (!preludeText.empty()) {
            RefPtr<MemoryStream> prelude(new MemoryStream(preludeText.data(), int32_t(preludeText.size())));
            if (!compiler->AppendToRoot(compiler->AddSource(*prelude, String::StringFromCStr("*internal"), nullptr)))
                return false;
        }
        RefPtr<MemoryStream> stream(new MemoryStream(text.data(), int32_t(text.size())));
        AstNode* file = compiler->AddSource(*stream, String::StringFromCStr("test.orl"), nullptr);
        return file && compiler->AppendToRoot(file) && compiler->Resolve(false) && compiler->GenerateCode(program);
    }

    // Runs the function at entry as native code calls it; true when it
    // returned normally.
    bool RunFunction(ScriptProgram& program, int32_t entry)
    {
        VmStack stack(4096);
        VmState state;
        state.BindStack(&stack);
        state.BindProgram(&program);
        stack.PushPointer(program.code.data);
        return entry >= 0 && state.Run(program.code.data + entry) == 0;
    }

    bool RunGlobalConstructor(ScriptProgram& program) { return RunFunction(program, program.globalCtorEntry); }

    std::string FirstError() const
    {
        for (const SourceDiagnostic& d : diagnostics)
            if (d.number < 0)
                return d.message;
        return "";
    }

    // Every message with its line and column, one a line.
    std::string Errors() const
    {
        std::string text;
        for (const SourceDiagnostic& d : diagnostics)
            text += d.message + " at " + std::to_string(d.line) + ":" + std::to_string(d.column) + "\n";
        return text;
    }

    const SourceDiagnostic* Find(const std::string& message) const
    {
        for (const SourceDiagnostic& d : diagnostics)
            if (d.message == message)
                return &d;
        return nullptr;
    }

    void ExpectCompileMessage(const MessageAt& c)
    {
        ScriptProgram program(false);
        EXPECT_FALSE(CompileSource(c.source, program)) << c.source;
        const SourceDiagnostic* d = Find(c.message);
        ASSERT_NE(d, nullptr) << c.source << " gave: " << FirstError();
        if (c.line == 0)
            return;
        EXPECT_EQ(d->line, c.line) << c.source;
        EXPECT_EQ(d->column, c.column) << c.source;
    }

    template <typename T>
    T Read(ScriptProgram& program, const char* name)
    {
        T value{};
        NamedGlobal* global = program.data.namedGlobals.FindValue(String::StringFromCStr(name));
        EXPECT_NE(global, nullptr) << name;
        if (global && global->offset >= 0 && global->offset + int32_t(sizeof(T)) <= program.data.globals.count)
            memcpy(&value, &program.data.globals[global->offset], sizeof(T));
        return value;
    }

    const DataType* FindType(ScriptProgram& program, int32_t kind, const char* name)
    {
        for (DataType* type : program.types)
            if (type && type->kind == kind && type->name == name)
                return type;
        return nullptr;
    }

    std::unique_ptr<ScriptCompiler> compiler;
    std::vector<SourceDiagnostic> diagnostics;
    // When set, compiled as a source of its own before the test's source.
    std::string preludeText;
    // When set, runs on each program before the compilation (natives).
    std::function<void(ScriptProgram&)> prepareProgram;
};
