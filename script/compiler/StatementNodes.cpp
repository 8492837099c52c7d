/*
 * Copies statement nodes and creates them by kind. A Clone builds an object of its own class and
 * hands it to CopyTo, which fills in the shared base part and then the fields the class adds.
 * NewStatementNode picks the class for a kind and sets the scope, which the constructors don't
 * take.
 */
#include "script/compiler/StatementNodes.h"

#include "Core/Containers/Pool.h"
#include "Core/Text/StringBuilder.h"
#include "script/compiler/LoopNodes.h"
#include "script/compiler/SwitchNodes.h"

void AstBlock::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    static_cast<AstBlock*>(fresh)->endPosition = endPosition;
}

// The pool is a function-local static, built at the first label allocation and shared by the later
// ones.
void* AstLabel::operator new(size_t size)
{
    static Pool pool("AstLabel", sizeof(AstLabel), 256, 8, 0);
    return PoolNew(pool, size);
}

void AstLabel::operator delete(void* item) { Pool::FreeAny(item); }

AstNode* AstLabel::Clone() const
{
    AstNode* fresh = new AstLabel(name);
    CopyTo(fresh);
    return fresh;
}

void AstLabel::CopyTo(AstNode* fresh) const
{
    CopyBaseTo(fresh);
    // The cast is unchecked, so fresh must be an AstLabel, as Clone makes it.
    AstLabel* copy = static_cast<AstLabel*>(fresh);
    copy->name = name;
    copy->codePosition = codePosition;
    copy->depth = depth;
    copy->localCount = localCount;
    copy->activeDefers = activeDefers;
    // Emptied first, so that copying replaces the ids in the target instead of adding to them.
    copy->pendingGotos.Resize(0);
    for (int32_t id : pendingGotos)
        copy->pendingGotos.Add(id);
}

String* AstLabel::Describe(String& out) const
{
    StringBuilder text;
    text.AppendFormat("[%s] %s", AstKindName(kind), name.CStr());
    out = text.ToString();
    return &out;
}

// Statement classes without fields of their own clone as their class.
#define DEFINE_STATEMENT_CLONE(Class, ...)                                            \
    AstNode* Class::Clone() const                                                     \
    {                                                                                 \
        AstNode* fresh = new Class(__VA_ARGS__);                                      \
        CopyTo(fresh);                                                                \
        return fresh;                                                                 \
    }

// The extra arguments go to the constructor: classes that serve several kinds need kind, while
// AstIf and AstDefer fix theirs.
DEFINE_STATEMENT_CLONE(AstGoto, text)
DEFINE_STATEMENT_CLONE(AstIf)
DEFINE_STATEMENT_CLONE(AstJump, kind)
DEFINE_STATEMENT_CLONE(AstDefer)
DEFINE_STATEMENT_CLONE(AstReturnValue, kind)
DEFINE_STATEMENT_CLONE(AstLoop, kind)

AstNode* NewStatementNode(int16_t kind, NamedScope* scope, const SourcePosition& position)
{
    AstNode* node;
    switch (kind) {
    case AST_IF: node = new AstIf(position); break;
    case AST_BREAK: case AST_CONTINUE: node = new AstJump(kind, position); break;
    case AST_DEFER: node = new AstDefer(position); break;
    case AST_RETURN: case AST_RETURN_VALUE: node = new AstReturnValue(kind, position); break;
    case AST_DO: case AST_WHILE: case AST_FOR: case AST_FOR_RANGE: node = new AstLoop(kind, position); break;
    default:
        // Null means the kind is no switch kind either, and a plain node is made.
        node = NewSwitchNode(kind, position);
        if (!node)
            node = new AstNode(kind, position);
        break;
    }
    node->scope = scope;
    return node;
}
