// Parameter counts over hand-built argument lists.
#include "script/compiler/AstFunc.h"

#include "script/compiler/AstNode.h"

#include <gtest/gtest.h>

#include <vector>

// A parameter: type and name, plus a default value when asked.
static AstNode* Parameter(bool withDefault)
{
    AstNode* argument = new AstNode(AST_ARG);
    argument->AddChild(new AstNode(AST_TYPE_INT));
    argument->AddChild(new AstNode(AST_IDENT));
    // The default value is a third child after type and name, and that child alone makes a
    // parameter optional in these lists.
    if (withDefault)
        argument->AddChild(new AstNode(AST_CONST_INT));
    return argument;
}

TEST(AstFunc, ParamCount)
{
    struct Case {
        const char* signature;
        std::vector<int> parameters; // 0 plain, 1 with a default, 2 `...`, 3 lone `void`
        // Expected from ParamCount with true; `required` below is expected with false.
        int32_t all;
        int32_t required;
        bool ellipsis;
    };
    // A lone `void` counts as no parameter, and `...` is left out of both counts: (int a, int b =
    // 1, ...) has three children but gives 2 and 1. In (int a = 1, int b) the default comes before
    // a parameter without one, so both remain required.
    for (const Case& c : {Case{"f()", {}, 0, 0, false}, {"f(void)", {3}, 0, 0, false},
                          {"f(int a, int b = 1, ...)", {0, 1, 2}, 2, 1, true},
                          {"f(int a = 1, int b)", {1, 0}, 2, 2, false}, {"f(...)", {2}, 0, 0, true},
                          {"f(int a = 1, int b = 2)", {1, 1}, 2, 0, false}}) {
        AstNode list(AST_ARG_LIST);
        for (int part : c.parameters) {
            if (part == 2)
                list.AddChild(new AstNode(AST_ARG_ELLIPSIS));
            else if (part == 3)
                list.AddChild(new AstNode(AST_TYPE_VOID));
            else
                list.AddChild(Parameter(part == 1));
        }
        EXPECT_EQ(AstFunc::ParamCount(&list, true), c.all) << c.signature;
        EXPECT_EQ(AstFunc::ParamCount(&list, false), c.required) << c.signature;
        EXPECT_EQ(AstFunc::HasEllipsis(&list), c.ellipsis) << c.signature;
    }
}
