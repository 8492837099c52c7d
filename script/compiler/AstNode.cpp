#include "script/compiler/AstNode.h"

#include "Core/Containers/Pool.h"

static Pool& NodePool()
{
    static Pool pool("AstNode", sizeof(AstNode), 256, 8, 0);
    return pool;
}

void* AstNode::operator new(size_t size) { return PoolNew(NodePool(), size); }
void AstNode::operator delete(void* item) { Pool::FreeAny(item); }

AstNode::~AstNode()
{
    for (AstNode* child : children) {
        child->parent = nullptr;
        delete child;
    }
}

void AstNode::AddChild(AstNode* child)
{
    child->parent = this;
    child->indexInParent = children.Add(child);
}

bool AstNode::GenerateCode(ScriptProgram& program)
{
    if (nodeFlags & kNodeGenerated)
        return true;
    for (AstNode* child : children) {
        program.AddLineInfo(child->position);
        if (!child->GenerateCode(program))
            return false;
    }
    return true;
}
