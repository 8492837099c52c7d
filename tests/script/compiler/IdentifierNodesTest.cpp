#include "script/compiler/IdentifierNodes.h"

#include "tests/script/compiler/ExpressionFixture.h"

using IdentifierNodesTest = ExpressionTest;

struct AccessCase {
    int16_t type;
    const char* listing;
};

TEST_F(IdentifierNodesTest, GlobalLoadsAndStoresByKind)
{
    for (int16_t t : {AST_TYPE_BOOL, AST_TYPE_BYTE, AST_TYPE_SBYTE, AST_TYPE_SHORT, AST_TYPE_USHORT, AST_TYPE_CHAR, AST_TYPE_INT, AST_TYPE_UINT, AST_TYPE_LONG, AST_TYPE_ULONG, AST_TYPE_FLOAT, AST_TYPE_DOUBLE, AST_TYPE_NAME, AST_TYPE_STRING}) {
        messages.clear();
        std::string a = "a" + std::to_string(t), b = "b" + std::to_string(t);
        Global(a.c_str(), t, 5);
        Global(b.c_str(), t);
        printf("G %d\n%s", t, Generate(Statement(b + " = " + a)).c_str());
        for (auto& m : messages) printf("  msg %s\n", m.text.c_str());
    }
}
TEST_F(IdentifierNodesTest, LocalLoadsAndStoresByKind)
{
    for (int16_t t : {AST_TYPE_BOOL, AST_TYPE_BYTE, AST_TYPE_SHORT, AST_TYPE_INT, AST_TYPE_UINT, AST_TYPE_LONG, AST_TYPE_FLOAT, AST_TYPE_DOUBLE, AST_TYPE_NAME, AST_TYPE_STRING}) {
        messages.clear();
        std::string a = "a" + std::to_string(t), b = "b" + std::to_string(t);
        Local(a.c_str(), t);
        Local(b.c_str(), t);
        Global("g", t);
        printf("L %d\n%s", t, Generate(Statement(b + " = " + a)).c_str());
        printf("LG %d\n%s", t, Generate(Statement("g = " + b)).c_str());
        printf("GL %d\n%s", t, Generate(Statement(b + " = g")).c_str());
        for (auto& m : messages) printf("  msg %s\n", m.text.c_str());
        locals.clear(); frame = nullptr; statementScope = nullptr;
    }
}
