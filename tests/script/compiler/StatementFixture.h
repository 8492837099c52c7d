// A fixture that compiles a block of statements as the body of a void
// function "f" against globals built by hand (ExpressionTest), through the
// statement parser, the resolution steps and the block's own code, which
// enters the function-body scope and ends with its ret. The listing of the
// generated words is kept; Call runs "f" in the interpreter.
#pragma once

#include "tests/script/compiler/ExpressionFixture.h"

#include "Core/IO/MemoryStream.h"
#include "script/compiler/ScriptCompiler.h"

#include <cstdio>

class StatementTest : public ExpressionTest {
protected:
    // Parses "{ ... }" as the body of f; null after a parse error.
    AstNode* ParseBody(const std::string& text)
    {
        compiler.currentScope = compiler.globalScope.Get();
        if (!Begin(text))
            return nullptr;
        AstNode* body = compiler.ParseFunctionBody(0, false, String::StringFromCStr("f"));
        if (body)
            holder.AddChild(body);
        return body;
    }

    // Resolves, declares, folds and checks the body: false after an error.
    bool PrepareBody(AstNode* body)
    {
        int32_t result;
        int32_t rounds = 0;
        while ((result = body->Resolve(context)) == Resolve_Progress && rounds++ < 100) {
        }
        if (result == Resolve_Error || !body->Declare(context))
            return false;
        while (body->Fold(context)) {
        }
        return body->CheckDeclarations(context) && body->Check(context) && body->GenerateSpecialFunctions(context);
    }

    // The listing of f's code (operands of labels as they print), or
    // "failed" after an error.
    std::string Compile(const std::string& text, bool jit = false)
    {
        rig.program.jitTarget = jit;
        AstNode* body = ParseBody(text);
        if (!body || !PrepareBody(body))
            return "failed";
        CodeGenBinding binding(context);
        rig.program.MarkLabel(false);
        int32_t start = rig.program.CodeLength();
        rig.program.DefineFunction(String::StringFromCStr("f"), nullptr, String());
        bool done = body->GenerateCode(rig.program);
        rig.program.MarkLabel(false);
        // Branch targets print as their displacement only, so listings do
        // not depend on where f starts.
        std::string listing = std::regex_replace(ListCode(rig.program, start), std::regex("[0-9a-f]{8} \\((-?[0-9]+|f)\\)"), "$1");
        return done ? listing : "failed";
    }

    // Runs f as native code calls it; true when it returned normally.
    bool Call(int32_t mode = kCheckedMode) { return rig.Call("f", mode) == VmResult_Halt; }

    // The messages (errors and warnings) in order, one per line.
    std::string Messages() const
    {
        std::string text;
        for (const CompileMessage& message : messages)
            text += message.text + "\n";
        return text;
    }

    int32_t Int(const AstNode* global) { return int32_t(uint32_t(ReadGlobal(global))); }

    // The globals every statement test declares: g and h (int, 0), c (int,
    // 3), l (long, 3), x (float, 0).
    void DeclareGlobals()
    {
        g = Global("g", AST_TYPE_INT);
        h = Global("h", AST_TYPE_INT);
        Global("c", AST_TYPE_INT, 3);
        Global("l", AST_TYPE_LONG, 3);
        Global("x", AST_TYPE_FLOAT);
    }

    // Compiles, runs and reads g and h as "g h"; "failed" when the
    // compilation or the run failed.
    std::string RunBody(const std::string& text, bool jit = false)
    {
        Reset();
        DeclareGlobals();
        if (Compile(text, jit) == "failed" || !Call())
            return "failed";
        return std::to_string(Int(g)) + " " + std::to_string(Int(h));
    }

    struct ListingCase {
        const char* source;
        const char* code;
    };

    // Each source, compiled on fresh globals, lists as its code.
    void ExpectListings(std::initializer_list<ListingCase> cases, bool jit = false)
    {
        for (const ListingCase& c : cases) {
            Reset();
            DeclareGlobals();
            EXPECT_EQ(Compile(c.source, jit), c.code) << c.source << Messages();
        }
    }

    AstNode* g = nullptr;
    AstNode* h = nullptr;
};

// What a Python program prints, trimmed; the oracle of the run tests.
inline std::string PythonOutput(const std::string& program)
{
    std::string command = std::string(PYTHON3) + " -c '" + program + "'";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "no python";
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    return output;
}

// Whole programs through the compiler's driver into the rig's program; the
// global constructor runs them (globals initialised by calls of functions).
class ProgramTest : public ScriptVmTest {
protected:
    bool Compile(const std::string& text) { return Compile(text, rig.program); }

    bool Compile(const std::string& text, ScriptProgram& program)
    {
        messages.clear();
        ScriptCompiler compiler;
        compiler.errorDelegate = Delegate<void(const String&, const SourcePosition&)>::FromLambda(
            [this](const String& message, const SourcePosition& position) {
                messages.push_back(CompileMessage{message.CStr(), -1, position.line, position.column});
            });
        compiler.warningDelegate = Delegate<void(const String&, const SourcePosition&, int32_t)>::FromLambda(
            [this](const String& message, const SourcePosition& position, int32_t number) {
                messages.push_back(CompileMessage{message.CStr(), number, position.line, position.column});
            });
        RefPtr<MemoryStream> stream(new MemoryStream(text.data(), int32_t(text.size())));
        AstNode* file = compiler.AddSource(*stream, String::StringFromCStr("test.orl"), nullptr);
        bool ok = file && compiler.AppendToRoot(file) && compiler.Resolve(false) && compiler.GenerateCode(program);
        if (ok)
            program.FinishCode();
        return ok;
    }

    // The first error, or "" when there is none.
    std::string FirstError() const
    {
        for (const CompileMessage& message : messages)
            if (message.number < 0)
                return message.text;
        return "";
    }

    const CompileMessage* FindMessage(const std::string& text) const
    {
        for (const CompileMessage& message : messages)
            if (message.text == text)
                return &message;
        return nullptr;
    }

    // The run result of the global constructor (0 when it returned).
    int32_t Run()
    {
        rig.stack.PushPointer(rig.program.code.data);
        return rig.state.Run(rig.program.code.data + rig.program.globalCtorEntry);
    }

    int32_t GlobalInt(const char* name)
    {
        int32_t value = 0;
        NamedGlobal* global = rig.program.data.namedGlobals.FindValue(String::StringFromCStr(name));
        EXPECT_NE(global, nullptr) << name;
        if (global && global->offset >= 0 && global->offset + 4 <= rig.program.data.globals.count)
            memcpy(&value, &rig.program.data.globals[global->offset], 4);
        return value;
    }

    VmRig rig{8192};
    std::vector<CompileMessage> messages;
};
