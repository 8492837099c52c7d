// AstNode: one node of the Orlim syntax tree. The parser builds the tree, the
// resolution pass binds it and the code generator walks it through the
// node's virtual operations, in fixed phases; node classes derive from
// AstNode and override the operations they need. A node owns its children;
// deleting a node deletes its subtree (iteratively, so deep trees cannot
// overflow the stack). Nodes come from named pools of 256 per block: the
// base class from "AstNode", other classes from their own pool.
// target, scope and foundScope are never owned.
// Not synchronised: a tree belongs to the compiling thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"
#include "script/vm/ScriptProgram.h"

#include <cstdint>

class CompileContext;
class NamedScope;
class Pool;
class StringBuilder;
struct DataType;

enum AstKind : int16_t {
    AST_NONE, AST_CONST_BOOL, AST_CONST_CHAR, AST_CONST_INT, AST_CONST_UINT, AST_CONST_LONG,
    AST_CONST_ULONG, AST_CONST_FLOAT, AST_CONST_DOUBLE, AST_CONST_NULL, AST_NAME_LIT, AST_STRING_LIT,
    AST_THIS, AST_SUPER, AST_IDENT, AST_OP_SCOPE_RES, AST_OP_DOT, AST_OP_SUBSCRIPT, AST_OP_TERNARY,
    AST_UOP_PLUS, AST_UOP_MINUS, AST_UOP_NOT, AST_UOP_LNOT, AST_UOP_PREINC, AST_UOP_PREDEC,
    AST_UOP_POSTINC, AST_UOP_POSTDEC, AST_UOP_REF, AST_OP_MUL, AST_OP_DIV, AST_OP_MOD, AST_OP_ADD,
    AST_OP_SUB, AST_OP_SHL, AST_OP_SHR, AST_OP_LT, AST_OP_LEQ, AST_OP_GT, AST_OP_GEQ, AST_OP_EQ,
    AST_OP_NEQ, AST_OP_AND, AST_OP_XOR, AST_OP_OR, AST_OP_LAND, AST_OP_LOR, AST_OP_THROW,
    AST_OP_ASSIGN, AST_OP_ADD_ASSIGN, AST_OP_SUB_ASSIGN, AST_OP_MUL_ASSIGN, AST_OP_DIV_ASSIGN,
    AST_OP_MOD_ASSIGN, AST_OP_SHL_ASSIGN, AST_OP_SHR_ASSIGN, AST_OP_AND_ASSIGN, AST_OP_XOR_ASSIGN,
    AST_OP_OR_ASSIGN, AST_OP_SWAP, AST_OP_SWAP_NULL, AST_OP_COMMA, AST_NEW, AST_CAST_OR_CALL, AST_CAST,
    AST_SIZEOF, AST_OFFSETOF, AST_ALIGNOF, AST_TYPEID, AST_CALL, AST_TYPE_VOID, AST_TYPE_BOOL,
    AST_TYPE_BYTE, AST_TYPE_SBYTE, AST_TYPE_SHORT, AST_TYPE_USHORT, AST_TYPE_CHAR, AST_TYPE_INT,
    AST_TYPE_UINT, AST_TYPE_LONG, AST_TYPE_ULONG, AST_TYPE_FLOAT, AST_TYPE_DOUBLE, AST_TYPE_NAME,
    AST_TYPE_STRING, AST_TYPE_AUTO, AST_TYPE_ARRAY, AST_TYPE_DYNAMIC_ARRAY, AST_TYPE_ARRAY_REF,
    AST_ARG_LIST, AST_ARG, AST_ARG_ELLIPSIS, AST_FUNC, AST_BLOCK, AST_PROGRAM, AST_VAR_DECL_LIST,
    AST_VAR_DECL, AST_EXPR, AST_RETURN, AST_RETURN_VALUE, AST_BREAK, AST_CONTINUE, AST_IF, AST_WHILE,
    AST_DO, AST_FOR, AST_FOR_RANGE, AST_SWITCH, AST_SWITCH_BODY, AST_CASE, AST_CASE_DEFAULT, AST_EMPTY,
    AST_CLASS, AST_STRUCT, AST_ENUM, AST_ENUM_ITEM, AST_TYPEDEF, AST_BASE, AST_BASE_NONE,
    AST_PROGRAM_LIST, AST_FUNC_BODY, AST_INITIALIZER_LIST, AST_TYPE_FUNC_PTR, AST_TYPE_DELEGATE,
    AST_NAMESPACE, AST_IMPORT, AST_DEFER, AST_DEFAULT_INIT, AST_STRUCT_LITERAL, AST_NPROP,
    AST_NPROP_METHOD, AST_LABEL, AST_GOTO, AST_STATIC_ASSERT, AST_BITSIZEOF, AST_BITOFFSETOF,
    AST_KIND_COUNT
};
static_assert(AST_BITOFFSETOF == 134);

// The kind's name as descriptions print it ("AST_CONST_INT"); "?" when out of range.
const char* AstKindName(int32_t kind);

// Node flags.
constexpr uint16_t kNodeReferenced = 0x1;
constexpr uint16_t kNodeResolved = 0x2;
constexpr uint16_t kNodeParenthesized = 0x4;
constexpr uint16_t kNodeGenerated = 0x8;
constexpr uint16_t kNodeInPlaceResult = 0x20;
constexpr uint16_t kNodePendingDefer = 0x40;
constexpr uint16_t kNodeArrayMethod = 0x80;
constexpr uint16_t kNodeSliceMethod = 0x100;
constexpr uint16_t kNodeTakesElement = 0x200;
constexpr uint16_t kNodeInsertsAtIndex = 0x400;
constexpr uint16_t kNodeSliceResult = 0x1000;
constexpr uint16_t kNodeTemplateUse = 0x4000;
// Excluded from checks and code. Enumerations reuse this bit to mean that
// their members were recorded, so it is never read as "excluded" on them.
constexpr uint16_t kNodeExcluded = 0x8000;

// The modifier word.
constexpr uint64_t kModConst = 0x1;
constexpr uint64_t kModStatic = 0x2;
constexpr uint64_t kModNative = 0x4;
constexpr uint64_t kModVirtual = 0x8;
constexpr uint64_t kModWeak = 0x10;
constexpr uint64_t kModFinal = 0x20;
constexpr uint64_t kModPublic = 0x40;
constexpr uint64_t kModProtected = 0x80;
constexpr uint64_t kModPrivate = 0x100;
constexpr uint64_t kModMethod = 0x200;
constexpr uint64_t kModOverride = 0x400;
constexpr uint64_t kModTransient = 0x800;
constexpr uint64_t kModReference = 0x1000;
constexpr uint64_t kModConstructor = 0x2000;
constexpr uint64_t kModDestructor = 0x4000; // on array types: dynamic
// Set on a name reached through a qualified name (A::x).
constexpr uint64_t kModQualifiedName = 0x8000;
constexpr uint64_t kModFormat = 0x10000;
constexpr uint64_t kModLocal = 0x20000;
constexpr uint64_t kModInline = 0x40000;
constexpr uint64_t kModNoCopy = 0x100000;
constexpr uint64_t kModIntrinsic = 0x200000;
constexpr uint64_t kModNoInit = 0x400000;
constexpr uint64_t kModAssert = 0x1000000;
constexpr uint64_t kModEditable = 0x2000000;
constexpr uint64_t kModPlaceable = 0x4000000;
constexpr uint64_t kModLatent = 0x8000000;
constexpr uint64_t kModConstexpr = 0x10000000;
constexpr uint64_t kModState = 0x20000000;
constexpr uint64_t kModStateBreak = 0x40000000;
constexpr uint64_t kModTemplate = 0x80000000ull;
constexpr uint64_t kModTemplateInstance = 0x400000000ull;
// Set on a typedef while its alias chain is followed.
constexpr uint64_t kModTypedefGuard = 0x800000000ull;
constexpr uint64_t kModScopedEnum = 0x1000000000ull;
constexpr uint64_t kModRaw = 0x2000000000ull;
constexpr uint64_t kModifierStateBreakSafe = 0x4000000000ull;
// Set by the parser on the "auto" element variable of a range-based for.
constexpr uint64_t kModRangeForElement = 0x8000000000ull;
constexpr uint64_t kModNonTrivial = 0x10000000000ull;
constexpr uint64_t kModNoBounds = 0x20000000000ull;
constexpr uint64_t kModVirtualProperty = 0x40000000000ull;
constexpr uint64_t kModUsed = 0x100000000000ull;
constexpr uint64_t kModNoDiscard = 0x200000000000ull;
constexpr uint64_t kModStateAlias = 0x400000000000ull;
constexpr uint64_t kModEnumContext = 0x1000000000000ull;
constexpr uint64_t kModBitfield = 0x2000000000000ull;
constexpr uint64_t kModNoTemp = 0x4000000000000ull;
constexpr uint64_t kModOverloadedName = 0x8000000000000ull;
constexpr uint64_t kModDeprecated = 0x10000000000000ull;
constexpr uint64_t kModMaybeUnused = 0x20000000000000ull;
constexpr uint64_t kModThreadUnsafe = 0x40000000000000ull;
constexpr uint64_t kModThreadCall = 0x80000000000000ull;

// When a function is declared these bits move from its return type to the
// function node; the return type keeps the rest.
constexpr uint64_t kFunctionBits = 0x00D00000692567EEull;
constexpr uint64_t kReturnTypeKeeps = 0xFF2FFFFF96DA9811ull;
// A function-pointer or delegate type keeps only "__format" and
// "thread_unsafe" of the flags read before it.
constexpr uint64_t kFunctionTypeKeeps = kModFormat | kModThreadUnsafe;

// Resolve results.
enum ResolveResult : int32_t { Resolve_NoChange = 0, Resolve_Progress = 1, Resolve_Error = 2 };

class AstNode {
public:
    explicit AstNode(int16_t nodeKind = AST_NONE) : kind(nodeKind) {}
    AstNode(int16_t nodeKind, const SourcePosition& where) : kind(nodeKind), position(where) {}
    // Deletes the subtree below without recursion.
    virtual ~AstNode();
    AstNode(const AstNode&) = delete;
    AstNode& operator=(const AstNode&) = delete;

    static void* operator new(size_t size);
    static void operator delete(void* item);

    // ---- Virtual operations, in their fixed order ----
    virtual AstNode* Clone() const;
    // Copies this node's fields into fresh and attaches clones of the children.
    virtual void CopyTo(AstNode* fresh) const;
    virtual bool WriteTypeText(StringBuilder& out) const;
    // The node's own binding step; leaves that never override it stay unresolved.
    virtual bool ResolveSelf(CompileContext& context);
    // Unless already generated: records each child's position in the line
    // table and generates it; stops at the first failure.
    virtual bool GenerateCode(ScriptProgram& program);
    virtual bool InitializeAt(CompileContext& context, int32_t offset);
    virtual bool CoversAllMembers() const;
    virtual bool IsConstantInitializer() const;
    virtual bool GenerateSpecialFunctions(CompileContext& context);
    virtual bool IsAddressable() const;
    virtual bool GenerateAddress(CompileContext& context, bool constAccess, bool dereference);
    virtual bool Check(CompileContext& context);
    virtual bool CheckDeclarations(CompileContext& context);
    virtual bool GenerateTables(CompileContext& context);
    virtual bool Declare(CompileContext& context);
    // True when anything below changed.
    virtual bool Fold(CompileContext& context);
    virtual int32_t Resolve(CompileContext& context);
    virtual bool IsTypeNode() const;
    virtual AstNode* GetTarget() const;
    virtual bool IsSideEffectFree() const;
    virtual int32_t GetIntValue(CompileContext& context) const;
    virtual bool IsZeroValue(CompileContext& context) const;
    virtual AstNode* GetConstant(CompileContext& context);
    virtual AstNode* ConvertConstant(int32_t valueKind, CompileContext& context);
    virtual TypeRef* GetType(TypeRef& out, CompileContext& context);
    virtual String* Describe(String& out) const;
    virtual AstNode* GetTypeNode();
    virtual AstNode* GetContextType(AstNode* child);
    virtual AstNode* FindSymbol(String& outName, NamedScope*& outScope);
    virtual AstNode* GetStorageNode(bool flag);
    virtual void GenerateDeclaredValue(CompileContext& context);
    // For a name part of a qualified name: the declaration the whole path
    // leads to, stopping at a template declaration on the way; outermost
    // receives the outermost scope-resolution node. Base: none.
    virtual AstNode* LookupQualified(AstNode*& outermost);
    virtual bool GenerateStaticInit(ScriptProgram& program);

    // ---- Tree operations ----
    // Takes ownership of child and appends it.
    AstNode* AddChild(AstNode* child);
    void SetChild(int32_t index, AstNode* child);
    // Puts replacement in old's place (old is not deleted); a null
    // replacement removes old and renumbers the later children.
    bool ReplaceChild(AstNode* old, AstNode* replacement);
    // Leaves an empty slot; the caller owns the returned node.
    AstNode* DetachChild(int32_t index);
    void DeleteChildren();
    // Resolves children from index first on with the default rules.
    int32_t ResolveChildren(CompileContext& context, int32_t first);
    // The same after earlier children were visited otherwise: progress says
    // whether one of them progressed, allResolved whether all are resolved
    // (pass false to leave the node unflagged when no child is visited).
    int32_t ResolveChildren(CompileContext& context, int32_t first, bool progress, bool allResolved);
    bool IsSubtreeResolved() const;
    bool ResultIsDiscarded() const;
    void WriteQualifiers(StringBuilder& out) const;
    AstNode* FindEnclosingTemplateClass() const;
    int32_t ValueKindOfTypeKeyword() const;
    // The instance name of the enclosing template class, else its name.
    String EnclosingTemplateName() const;
    // False for literals and bare names of parameters and plain variables.
    bool NeedsTemporary() const;
    // The first node on that line of that file that code assistance can
    // name at the column: an "auto" (its type node), an identifier (its
    // declaration, or itself while unbound), an import (its start marker).
    AstNode* FindNodeAt(int32_t column, int32_t line, const String& file);
    // Generates the node as a block body, then marks the scope as a loop.
    bool GenerateInBlockScope(CompileContext& context);
    // The scope in which a name of this node is looked up (see the .cpp).
    NamedScope* EnumContextScope(bool parentOnly);

    // Writes a constant straight into the globals area at offset; a null
    // constant or kind 19 (null) writes nothing and succeeds.
    static bool StoreConstantDirect(const AstNode* constant, int32_t valueKind, int32_t offset, CompileContext& context);
    // Builds and registers a function-pointer or delegate type from the
    // return type and parameter nodes; functionType null names the signature
    // of a declared function.
    static DataType* MakeFunctionType(const AstNode* functionType, CompileContext& context, AstNode* returnType,
                                      AstNode* parameters, bool isDelegate);
    // Replaces the address on top of the VM stack by the value of type
    // stored there and pushes the value's type.
    static bool LoadValue(const AstNode* node, const TypeRef& type, CompileContext& context);
    // A pointer made by "new" or returned by value from a call is owned.
    static void MarkOwnedPointer(CompileContext& context, TypeRef& type, const AstNode* node);
    static bool CheckForeignMethodAccess(NamedScope* methodClass, CompileContext& context, const AstNode* node);
    // For two builtin type nodes, the node of their arithmetic result type.
    static AstNode* CommonArithmeticType(AstNode* a, AstNode* b);
    // Every node that is not yet resolved (and every variable declaration
    // and call) whose subtree is not fully resolved, shallowest first.
    struct Unresolved {
        AstNode* node;
        int32_t depth;
    };
    static void CollectUnresolved(AstNode* node, Array<Unresolved>& out);
    int32_t ChildCount() const { return children.count; }
    AstNode* Child(int32_t index) const { return children[index]; }

    static bool IsLiteralKind(int32_t kind) { return kind >= AST_CONST_BOOL && kind <= AST_STRING_LIT; }
    static bool IsAssignmentKind(int32_t kind)
    {
        return kind == AST_OP_TERNARY || (kind >= AST_OP_ASSIGN && kind <= AST_OP_SWAP_NULL);
    }
    static bool IsBuiltinTypeKind(int32_t kind) { return kind >= AST_TYPE_VOID && kind <= AST_TYPE_STRING; }
    // bool to ushort compare as int.
    static bool IsSmallIntegerTypeKind(int32_t kind) { return kind >= AST_TYPE_BOOL && kind <= AST_TYPE_USHORT; }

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

protected:
    // Copies the base fields and attaches clones of the children.
    void CopyBaseTo(AstNode* fresh) const;
};

// Breadth-first walk of a subtree through a growing ring-buffer queue.
class AstIterator {
public:
    explicit AstIterator(AstNode* start);
    virtual ~AstIterator() = default;
    // The next accepted node, or null when the walk is over. Children of
    // nodes of skipKind are not visited (-1 skips nothing).
    AstNode* Next(int32_t skipKind = -1);

protected:
    virtual bool Accept(AstNode*) { return true; }

private:
    void Push(AstNode* node);
    Array<AstNode*> queue;
    int32_t head = 0;
    int32_t size = 0;
};
