// The parser tests' fixture: a compiler whose errors are collected, sources
// bound to it from strings, and a dump of trees with operators in full
// parentheses and other nodes as their descriptions with their children.
#pragma once

#include "Core/IO/MemoryStream.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/ScriptCompiler.h"
#include "tests/script/vm/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct MessageCase {
    const char* source;
    const char* message;
    int32_t line;
    int32_t column;
};

struct Diagnostic {
    std::string message;
    int32_t line;
    int32_t column;
};

// A compiler whose errors are collected instead of logged.
class ParserTest : public ScriptVmTest {
protected:
    void SetUp() override
    {
        errors = &collected;
        compiler.errorDelegate = Delegate<void(const String&, const SourcePosition&)>::FromLambda(
            [this](const String& message, const SourcePosition& position) {
                collected.push_back(Diagnostic{message.CStr(), position.line, position.column});
            });
    }

    bool Begin(const std::string& text)
    {
        source = new MemoryStream(text.data(), int32_t(text.size()));
        return compiler.BeginSource(*source, String::StringFromCStr("test.orl"), nullptr);
    }

    // Parses one whole expression; null on error or when tokens remain.
    AstNode* ParseExpr(const std::string& text)
    {
        if (!Begin(text))
            return nullptr;
        AstNode* node = compiler.ParseExpression(0);
        if (node && compiler.PeekKind() != 0) {
            delete node;
            return nullptr;
        }
        return node;
    }

    std::string DumpExpr(const std::string& text)
    {
        AstNode* node = ParseExpr(text);
        if (!node)
            return "<error>";
        std::string dumped = Dump(node);
        delete node;
        return dumped;
    }

    static std::string Dump(const AstNode* node);

    // The first reported error has this message and position.
    void ExpectFirstError(const char* source, const char* message, int32_t line, int32_t column)
    {
        ASSERT_FALSE(collected.empty()) << source;
        EXPECT_EQ(collected[0].message, message) << source;
        EXPECT_EQ(collected[0].line, line) << source;
        EXPECT_EQ(collected[0].column, column) << source;
    }

    // Parses a whole source at the top level; null after an error.
    AstNode* ParseTop(const std::string& text)
    {
        if (!Begin(text))
            return nullptr;
        return compiler.ParseTopLevel(0, String::StringFromCStr("test.orl"));
    }

    // The source fails at the top level with exactly one message.
    void ExpectTopLevelError(const MessageCase& c)
    {
        collected.clear();
        AstNode* program = ParseTop(c.source);
        EXPECT_EQ(program, nullptr) << c.source;
        delete program;
        EXPECT_EQ(collected.size(), 1u) << c.source;
        ExpectFirstError(c.source, c.message, c.line, c.column);
    }

    ScriptCompiler compiler;
    RefPtr<MemoryStream> source;
    std::vector<Diagnostic> collected;
    std::vector<Diagnostic>* errors = nullptr;
};

inline const char* OperatorText(int32_t kind)
{
    switch (kind) {
    case AST_OP_MUL: return "*"; case AST_OP_DIV: return "/"; case AST_OP_MOD: return "%";
    case AST_OP_ADD: return "+"; case AST_OP_SUB: return "-"; case AST_OP_SHL: return "<<";
    case AST_OP_SHR: return ">>"; case AST_OP_LT: return "<"; case AST_OP_LEQ: return "<=";
    case AST_OP_GT: return ">"; case AST_OP_GEQ: return ">="; case AST_OP_EQ: return "==";
    case AST_OP_NEQ: return "!="; case AST_OP_AND: return "&"; case AST_OP_XOR: return "^";
    case AST_OP_OR: return "|"; case AST_OP_LAND: return "&&"; case AST_OP_LOR: return "||";
    case AST_OP_ASSIGN: return "="; case AST_OP_ADD_ASSIGN: return "+="; case AST_OP_SUB_ASSIGN: return "-=";
    case AST_OP_SHL_ASSIGN: return "<<="; case AST_OP_SWAP: return "<->"; case AST_OP_COMMA: return ",";
    case AST_UOP_MINUS: return "-"; case AST_UOP_PLUS: return "+"; case AST_UOP_LNOT: return "!";
    case AST_UOP_NOT: return "~"; case AST_UOP_PREINC: return "++"; case AST_UOP_PREDEC: return "--";
    case AST_UOP_REF: return "&"; case AST_UOP_POSTINC: return "post++"; case AST_UOP_POSTDEC: return "post--";
    default: return nullptr;
    }
}

// Fully parenthesised: every operator node in parentheses, leaves as
// their descriptions without the bracketed kind for names.
inline std::string ParserTest::Dump(const AstNode* node)
{
    if (!node)
        return "<null>";
    const char* op = OperatorText(node->kind);
    if (op && node->ChildCount() == 2)
        return "(" + Dump(node->Child(0)) + " " + op + " " + Dump(node->Child(1)) + ")";
    if (op && node->ChildCount() == 1)
        return std::string("(") + op + " " + Dump(node->Child(0)) + ")";
    if (node->kind == AST_OP_TERNARY)
        return "(" + Dump(node->Child(0)) + " ? " + Dump(node->Child(1)) + " : " + Dump(node->Child(2)) + ")";
    if (node->kind == AST_IDENT)
        return static_cast<const AstText*>(node)->text.CStr();
    std::string text;
    String described;
    text = node->Describe(described)->CStr();
    if (node->ChildCount() > 0) {
        text += "{";
        for (int32_t i = 0; i < node->ChildCount(); i++)
            text += (i ? ", " : "") + Dump(node->Child(i));
        text += "}";
    }
    return text;
}


// Each node as its kind without "AST_", identifiers with their text,
// integer constants with their value, children in braces.
inline std::string KindTree(const AstNode* node)
{
    if (!node)
        return "<null>";
    std::string text = AstKindName(node->kind);
    if (text.rfind("AST_", 0) == 0)
        text = text.substr(4);
    if (node->kind == AST_IDENT)
        text += std::string(" ") + static_cast<const AstText*>(node)->text.CStr();
    if (node->kind == AST_CONST_INT)
        text += " " + std::to_string(int32_t(node->value));
    if (node->ChildCount() > 0) {
        text += "{";
        for (int32_t i = 0; i < node->ChildCount(); i++)
            text += (i ? ", " : "") + KindTree(node->Child(i));
        text += "}";
    }
    return text;
}
