// AstNode: one node of the Orlim syntax tree. The parser builds the tree, the
// resolution pass binds it and the code generator walks it through the
// node's virtual operations; node classes derive from AstNode and override
// the operations they need. A node owns its children; deleting a node
// deletes its subtree. Nodes come from the pool "AstNode" (256 per block).
// Not synchronised: a tree belongs to the compiling thread.
#pragma once

#include "Core/Containers/Array.h"
#include "script/vm/ScriptProgram.h"

#include <cstdint>

class NamedScope;

// Node kinds that the code generation support tests.
enum AstKind : int16_t {
    AST_NONE = 0,
    AST_ARG = 89,
    AST_BLOCK = 92,
    AST_VAR_DECL = 95,
    AST_DEFER = 125,
};

// Node flags.
constexpr uint16_t kNodeGenerated = 0x8;
constexpr uint16_t kNodePendingDefer = 0x40;

// Modifier bits read by the code generation support.
constexpr uint64_t kModifierStateBreakSafe = 0x4000000000;

class AstNode {
public:
    explicit AstNode(int16_t nodeKind = AST_NONE) : kind(nodeKind) {}
    virtual ~AstNode();
    AstNode(const AstNode&) = delete;
    AstNode& operator=(const AstNode&) = delete;

    static void* operator new(size_t size);
    static void operator delete(void* item);

    // Unless already generated: records each child's position in the line
    // table and generates it; stops at the first failure.
    virtual bool GenerateCode(ScriptProgram& program);

    // Takes ownership of child and appends it.
    void AddChild(AstNode* child);

    AstNode* parent = nullptr;
    AstNode* target = nullptr;
    int16_t kind;
    uint16_t nodeFlags = 0;
    int32_t slot = -1;
    Array<AstNode*> children;
    NamedScope* scope = nullptr;
    NamedScope* foundScope = nullptr;
    uint64_t modifiers = 0;
    uint64_t value = 0;
    SourcePosition position;
    int32_t indexInParent = -1;
};
