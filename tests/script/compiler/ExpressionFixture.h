// A fixture that compiles single expression statements against variables
// built by hand: globals in a globals area the VM reads, locals in a block
// scope of a test frame. The statement is parsed from text, bound, folded,
// checked and generated into a function "f" that the interpreter runs;
// messages of the compile context are kept with their numbers and
// positions.
#pragma once

#include "script/compiler/AstNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/NamedScope.h"
#include "tests/script/compiler/ParserFixture.h"
#include "tests/script/vm/VmTestRig.h"

#include <cstring>
#include <regex>
#include <string>
#include <vector>

struct CompileMessage {
    std::string text;
    int32_t number; // -1 for errors
    int32_t line;
    int32_t column;
};

class ExpressionTest : public ParserTest {
protected:
    static constexpr int32_t kGlobalsSize = 1 << 16;

    void SetUp() override
    {
        ParserTest::SetUp();
        rig.MakeGlobals(kGlobalsSize);
        context.SetReporters(&Collect, &Collect, this);
        holder.scope = compiler.globalScope.Get();
    }

    // Forgets every declaration, local and message for the next case.
    void Reset()
    {
        SetUp();
        holder.DeleteChildren();
        compiler.globalScope->symbols.Clear();
        nextGlobal = 64;
        frame = nullptr;
        statementScope = nullptr;
        locals.clear();
        messages.clear();
    }

    static void Collect(void* user, const String& message, const SourcePosition* position, int32_t number)
    {
        auto* test = static_cast<ExpressionTest*>(user);
        test->messages.push_back(CompileMessage{message.CStr(), number, position ? position->line : 0,
                                                position ? position->column : 0});
    }

    // A variable declaration list of one variable under the holder; the
    // caller enters it in a scope.
    AstNode* Declare(const char* name, int16_t typeKind, NamedScope* scope, uint64_t modifiers)
    {
        AstNode* list = new AstVarDeclList();
        list->scope = scope;
        list->AddChild(NewTypeNode(typeKind, SourcePosition()))->modifiers = modifiers & kModConst;
        AstNode* declaration = list->AddChild(new AstVarDecl());
        declaration->scope = scope;
        declaration->modifiers = modifiers;
        declaration->AddChild(new AstIdentifier(compiler.Intern(String::StringFromCStr(name))));
        scope->AddSymbol(compiler.Intern(String::StringFromCStr(name)), declaration);
        holder.AddChild(list);
        return declaration;
    }

    // A global at the next 8-byte offset holding bits (in its type's width).
    AstNode* Global(const char* name, int16_t typeKind, uint64_t bits = 0, uint64_t modifiers = 0)
    {
        AstNode* declaration = Declare(name, typeKind, compiler.globalScope.Get(), modifiers);
        declaration->slot = nextGlobal;
        TypeRef type = DeclaredType(declaration, context);
        memcpy(rig.program.data.globals.data + nextGlobal, &bits, size_t(type.Size() > 8 ? 8 : type.Size()));
        nextGlobal += 8;
        return declaration;
    }

    uint64_t ReadGlobal(const AstNode* declaration)
    {
        uint64_t bits = 0;
        TypeRef type = DeclaredType(const_cast<AstNode*>(declaration), context);
        memcpy(&bits, rig.program.data.globals.data + declaration->slot, size_t(type.Size() > 8 ? 8 : type.Size()));
        return bits;
    }

    // The statement of one expression; null after a parse error.
    AstNode* Statement(const std::string& text)
    {
        compiler.currentScope = statementScope ? statementScope : compiler.globalScope.Get();
        AstNode* expression = ParseExpr(text);
        if (!expression)
            return nullptr;
        AstNode* statement = holder.AddChild(NewExpressionNode(AST_EXPR, expression->position));
        statement->scope = compiler.currentScope;
        statement->AddChild(expression);
        return statement;
    }

    // Binds, folds and checks statement: false after an error.
    bool Prepare(AstNode* statement)
    {
        int32_t result;
        int32_t rounds = 0;
        while ((result = statement->Resolve(context)) == Resolve_Progress && rounds++ < 100) {
        }
        if (result == Resolve_Error)
            return false;
        while (statement->Fold(context)) {
        }
        return statement->Check(context);
    }

    // Prepares and generates statement into function "f" ending in halt;
    // the listing of the generated words, or "failed".
    std::string Generate(AstNode* statement)
    {
        if (!statement || !Prepare(statement))
            return "failed";
        CodeGenBinding binding(context);
        rig.program.MarkLabel(false);
        int32_t start = rig.program.CodeLength();
        rig.program.DefineFunction(String::StringFromCStr("f"), nullptr, String());
        if (frame) {
            context.PushScope(frame.Get());
            for (AstNode* local : locals)
                local->slot = frame->AllocLocal(DeclaredType(local, context), true);
            rig.program.EmitOp(Op_pushz_raw, frame->frameSize / 8);
        }
        bool done = statement->GenerateCode(rig.program);
        std::string listing = std::regex_replace(ListCode(rig.program, start), std::regex("[0-9a-f]{8} \\("), "(");
        rig.program.Emit(MakeWord(Op_halt, 0));
        return done ? listing : "failed";
    }

    bool Run() { return rig.RunFrom("f", kCheckedMode) == VmResult_Halt; }

    // A local of the test frame: a block scope whose locals are allocated
    // in declaration order.
    AstNode* Local(const char* name, int16_t typeKind, uint64_t modifiers = 0)
    {
        if (!frame) {
            frame = new NamedScope(compiler.globalScope.Get(), Scope_Block);
            statementScope = frame.Get();
        }
        AstNode* declaration = Declare(name, typeKind, frame.Get(), modifiers);
        if (allocateLocals)
            locals.push_back(declaration);
        return declaration;
    }

    bool HasMessage(const std::string& text) const
    {
        for (const CompileMessage& message : messages)
            if (message.text == text)
                return true;
        return false;
    }

    VmRig rig{4096};
    CompileContext context{rig.program};
    AstNode holder{AST_PROGRAM_LIST};
    std::vector<CompileMessage> messages;
    int32_t nextGlobal = 64;
    RefPtr<NamedScope> frame;
    NamedScope* statementScope = nullptr;
    std::vector<AstNode*> locals;
    // Cleared to leave the next locals without storage.
    bool allocateLocals = true;
};
