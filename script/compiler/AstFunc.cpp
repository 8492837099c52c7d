#include "script/compiler/AstFunc.h"

#include "script/compiler/AstNode.h"

namespace AstFunc {

bool HasEllipsis(const AstNode* argList)
{
    int32_t count = argList ? argList->ChildCount() : 0;
    return count > 0 && argList->Child(count - 1)->kind == AST_ARG_ELLIPSIS;
}

int32_t ParamCount(const AstNode* argList, bool all)
{
    if (argList == nullptr)
        return 0;
    int32_t count = argList->ChildCount() - (HasEllipsis(argList) ? 1 : 0);
    if (count == 1 && argList->Child(0)->kind == AST_TYPE_VOID)
        return 0;
    if (all)
        return count;
    // A parameter with a default value has a third child.
    while (count > 0 && argList->Child(count - 1)->ChildCount() > 2)
        count--;
    return count;
}

} // namespace AstFunc
