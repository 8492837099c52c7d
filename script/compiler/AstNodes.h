// The node classes the parser makes. Most are shells here: a kind, a pool
// and Clone/CopyTo; resolution and code generation of each class come with
// the passes that need them. Constants carry their value in the node's value
// slot and answer GetIntValue and Describe. Classes that add no field come
// from the "AstNode" pool; the others from the pool named after them.
#pragma once

#include "script/compiler/AstNode.h"
#include "script/compiler/ConstantNodes.h"
#include "script/compiler/OperatorNodes.h"
#include "script/compiler/BinaryOperatorNodes.h"
#include "script/compiler/CastNodes.h"
#include "script/compiler/SubscriptNodes.h"

#include "Core/Containers/Pool.h"
#include "Core/Lex/TokenStream.h"
#include "Core/Containers/HashMap.h"
#include "Core/Text/Name.h"

// A class adding no field: the base pool, Clone makes the same class.
// Pool of a node class that adds fields.
#define DECLARE_AST_POOL()                                                            \
public:                                                                               \
    static void* operator new(size_t size);                                           \
    static void operator delete(void* item) { Pool::FreeAny(item); }                  \
                                                                                      \
private:

#define AST_SHELL_CLASS(Class, Base)                                                  \
    class Class : public Base {                                                       \
    public:                                                                           \
        explicit Class(int16_t nodeKind, const SourcePosition& where = SourcePosition()) \
            : Base(nodeKind, where) {}                                                \
        AstNode* Clone() const override                                               \
        {                                                                             \
            AstNode* fresh = new Class(kind);                                         \
            CopyTo(fresh);                                                            \
            return fresh;                                                             \
        }                                                                             \
    };

// A node as the user wrote it, for messages: a name's text, a qualified
// name's path ("Color::Blue"); a node without a name gives its description.
String WrittenName(const AstNode* node);

// A node with an interned text: identifiers, literals, names of namespaces.
class AstText : public AstNode {
    DECLARE_AST_POOL()
public:
    AstText(int16_t nodeKind, const String& nodeText, const SourcePosition& where = SourcePosition())
        : AstNode(nodeKind, where), text(nodeText) {}
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    String* Describe(String& out) const override;
    bool IsZeroValue(CompileContext& context) const override;
    bool IsAddressable() const override;
    // Name and string literals (ConstantNodes.cpp); other kinds keep the base.
    bool GenerateCode(ScriptProgram& program) override;
    bool GenerateAddress(CompileContext& context, bool constAccess, bool dereference) override;
    AstNode* GetConstant(CompileContext& context) override;
    AstNode* ConvertConstant(int32_t valueKind, CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
    // Identifiers print their declaration once bound, else their name with
    // template arguments; qualified names join their components with "::".
    bool WriteTypeText(StringBuilder& out) const override;

    String text;
};

// object.member: resolved in the scope of the object's type (strings and
// the array kinds have member scopes of their own, held by the compile
// context); its code lives in MemberNodes.cpp. After resolution foundScope
// is the scope the member was found in and target the object's type node.
class AstDotOp : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstDotOp(const SourcePosition& where = SourcePosition()) : AstNode(AST_OP_DOT, where) {}
    AstNode* Clone() const override;
    bool IsAddressable() const override;
    bool ResolveSelf(CompileContext& context) override;
    int32_t Resolve(CompileContext& context) override;
    bool GenerateCode(ScriptProgram& program) override;
    bool GenerateAddress(CompileContext& context, bool constAccess, bool dereference) override;
    bool Check(CompileContext& context) override;
    // Folds the length of a static array into an int constant.
    bool Fold(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTarget() const override;
    AstNode* GetTypeNode() override;
    AstNode* FindSymbol(String& outName, NamedScope*& outScope) override;
    // Bracket the setter or getter of a virtual property reached through
    // this node, during which its address may be taken.
    void EnterAccessor() { accessorDepth++; }
    void LeaveAccessor() { accessorDepth--; }
    AstNode* member = nullptr; // bound by resolution
    int32_t accessorDepth = 0;
    // What the resolve step's visit of the object gave in the current pass;
    // -1 when the step did not visit it.
    int32_t objectResult = -1;
};

// A call: the callee, then the arguments; names of named arguments sit at
// their argument's index (the array is as long as the last named one).
class AstCall : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstCall(const SourcePosition& where = SourcePosition()) : AstNode(AST_CALL, where) {}
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    Array<String> argumentNames;

    // Resolution, checks, types and code of calls (CallNodes.cpp).
    int32_t Resolve(CompileContext& context) override;
    bool Check(CompileContext& context) override;
    bool GenerateCode(ScriptProgram& program) override;
    bool IsAddressable() const override { return true; }
    bool GenerateAddress(CompileContext& context, bool constAccess, bool dereference) override;
    bool IsSideEffectFree() const override { return false; }
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
    AstNode* GetTarget() const override;
    AstNode* GetContextType(AstNode* child) override;
    // The declaration the call goes to: its target, else what the callee
    // names (a function, or the function-pointer or delegate type of a
    // variable); null when unknown.
    AstNode* CalleeDeclaration() const;
    // keepAddress leaves a reference result as an address; dereference
    // loads a pointer behind a reference result.
    bool GenerateCall(CompileContext& context, bool keepAddress, bool dereference);
    // A call the compiler made itself has no callee and reads as discarded
    // when its source node's value is.
    bool discardedResult = false;
};

// A brace list; designator names sit at their element's index. As the
// initializer of a struct or static array variable (InitListNodes.cpp) its
// type comes from the declaration, a nested list's from its member; Check
// records it and converts constant elements to their members' kinds.
class AstInitializerList : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstInitializerList(const SourcePosition& where = SourcePosition())
        : AstNode(AST_INITIALIZER_LIST, where) {}
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    bool Check(CompileContext& context) override;
    bool InitializeAt(CompileContext& context, int32_t offset) override;
    bool CoversAllMembers() const override;
    bool IsConstantInitializer() const override;
    Array<String> designators;
    TypeRef listType; // set by Check
};

// Name{...}: a struct value made from a braced list (InitListNodes.cpp);
// children: the struct's name, the AST_INITIALIZER_LIST. Pool "AstNode".
class AstStructLiteral : public AstNode {
public:
    explicit AstStructLiteral(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override
    {
        AstNode* fresh = new AstStructLiteral(kind);
        CopyTo(fresh);
        return fresh;
    }
    bool Check(CompileContext& context) override;
    bool GenerateCode(ScriptProgram& program) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
};
AST_SHELL_CLASS(AstBuiltinType, AstNode)

// The "string" keyword: its type phase names the builtin string type and
// gives it its (empty) destructor helper once (TypeNodes.cpp).
class AstStringType : public AstBuiltinType {
public:
    explicit AstStringType(const SourcePosition& where = SourcePosition()) : AstBuiltinType(AST_TYPE_STRING, where) {}
    AstNode* Clone() const override
    {
        AstNode* fresh = new AstStringType();
        CopyTo(fresh);
        return fresh;
    }
    bool Check(CompileContext& context) override;
};

// The node class the parser uses for a kind of operator or literal.
AstNode* NewExpressionNode(int16_t kind, const SourcePosition& position);

// ---------------------------------------------------------------------------
// Types, declarations and statements the declaration parser makes. Shells:
// resolution and code of each come with the passes that need them.

// Builtin type keywords and "auto" print their script spelling.
class AstTypeAuto : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstTypeAuto(const SourcePosition& where = SourcePosition()) : AstNode(AST_TYPE_AUTO, where) {}
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    bool WriteTypeText(StringBuilder& out) const override;
    // The type of the source with const and the reference removed; a class
    // value becomes a pointer of the flavour this node asks for (TypeNodes.cpp).
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
    int32_t Resolve(CompileContext& context) override;
    bool Fold(CompileContext& context) override;
    bool Check(CompileContext& context) override;
    // The node the type is taken from: a parameter's default value, the
    // first variable's initializer, or a range-for container.
    AstNode* FindSource() const;

    AstNode* source = nullptr; // cached; not owned
    bool computing = false;    // guards GetType against an auto that names itself
    bool recursionReported = false;
    int32_t lookupDepth = 0;   // nested GetTypeNode calls in progress
};

// Sized arrays (element, size) and array views (element).
class AstCustomType : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstCustomType(int16_t nodeKind, const SourcePosition& where = SourcePosition())
        : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool WriteTypeText(StringBuilder& out) const override;
    // Builds and registers the array or array-reference descriptor (TypeNodes.cpp).
    bool Check(CompileContext& context) override;
    bool GenerateSpecialFunctions(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    bool IsTypeNode() const override { return true; }

    DataType* registered = nullptr; // owned by the program
    uint64_t resultModifiers = 0;   // modifiers when built, plus the constructor/destructor marks
};

class AstTypeDynamicArray : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstTypeDynamicArray(const SourcePosition& where = SourcePosition())
        : AstNode(AST_TYPE_DYNAMIC_ARRAY, where) {}
    AstNode* Clone() const override;
    bool WriteTypeText(StringBuilder& out) const override;
    bool Check(CompileContext& context) override;
    bool GenerateSpecialFunctions(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    bool IsTypeNode() const override { return true; }

    DataType* registered = nullptr; // owned by the program
    uint64_t resultModifiers = 0;
};

// "function" and "delegate" types: the return type, the parameter list.
class AstTypeFuncPtr : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstTypeFuncPtr(int16_t nodeKind, const SourcePosition& where = SourcePosition())
        : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool WriteTypeText(StringBuilder& out) const override;
    bool Check(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    bool IsTypeNode() const override { return true; }
    virtual AstNode* ParameterList() const { return children.count > 1 ? children[1] : nullptr; }

    DataType* registered = nullptr; // owned by the program
    uint64_t resultModifiers = 0;
};

// A parameter: type, name, optional default value. No fields of its own:
// the base pool (VariableNodes.cpp).
class AstArg : public AstNode {
public:
    explicit AstArg(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
};

AST_SHELL_CLASS(AstLeaf, AstNode)

// A typedef or "using": the type, the declared name. Prints as its type.
class AstTypedef : public AstNode {
public:
    explicit AstTypedef(const SourcePosition& where = SourcePosition()) : AstNode(AST_TYPEDEF, where) {}
    AstNode* Clone() const override;
    bool WriteTypeText(StringBuilder& out) const override;
    // Reports a chain of aliases that leads back here (TypeNodes.cpp).
    bool Declare(CompileContext& context) override;
    // Followed through further typedefs; kModTypedefGuard is set while
    // following, so a cycle answers null instead of looping.
    AstNode* GetTarget() const override;
    AstNode* GetTypeNode() override;
    bool IsTypeNode() const override;
    bool CheckDeclarations(CompileContext& context) override;
    bool Check(CompileContext& context) override;
    // The aliased type; void on a cycle.
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* Aliased() const { return children.count > 0 ? children[0] : nullptr; }
};

class AstBlock : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstBlock(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    // Copies the closing position too (StatementNodes.cpp).
    void CopyTo(AstNode* fresh) const override;
    // Enters the block's scope, generates the statements up to the first
    // unreachable one and leaves the scope (ControlFlow.cpp).
    bool GenerateCode(ScriptProgram& program) override;
    // The closing token's position; empty for the blocks that statements
    // wrap around themselves, which have none.
    SourcePosition endPosition;
};

class AstFuncBody : public AstBlock {
public:
    explicit AstFuncBody(const SourcePosition& where = SourcePosition()) : AstBlock(AST_FUNC_BODY, where) {}
    AstNode* Clone() const override;
};

class AstVarDeclList : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstVarDeclList(const SourcePosition& where = SourcePosition()) : AstNode(AST_VAR_DECL_LIST, where) {}
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    // As a condition: pushes the value of the variable it declares
    // (VariableNodes.cpp).
    void GenerateDeclaredValue(CompileContext& context) override;
    Array<Token> attributes;
};

// One declared variable: its name, then its initializer when given. The
// code of declarations lives in VariableNodes.cpp; slot holds the storage
// position (a frame offset for a local, a global-data offset for a global).
class AstVarDecl : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstVarDecl(const SourcePosition& where = SourcePosition()) : AstNode(AST_VAR_DECL, where) {}
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    bool GenerateCode(ScriptProgram& program) override;
    bool GenerateSpecialFunctions(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
    AstNode* GetTarget() const override;
    AstNode* GetContextType(AstNode* child) override;
    AstNode* ListType() const { return parent && parent->ChildCount() > 0 ? parent->Child(0) : nullptr; }

    // A local a reference designates, with its frame position.
    struct DesignatedLocal {
        AstNode* declaration;
        int32_t position;
    };
    // For references: the locals the initializer designates.
    StackArray<DesignatedLocal, 4> designated;
};

// `return`: no child, or the statement that stores the returned value into
// the function's result (an assignment to a name without text whose target
// is the function, or a brace literal built in place). Kinds AST_RETURN
// and AST_RETURN_VALUE; the code lives in ControlFlow.cpp.
class AstReturnValue : public AstNode {
public:
    explicit AstReturnValue(int16_t nodeKind, const SourcePosition& where = SourcePosition()) : AstNode(nodeKind, where) {}
    AstNode* Clone() const override;
    bool GenerateCode(ScriptProgram& program) override;
};
// Holds a block: "default" blocks of classes, switch bodies, default cases.
AST_SHELL_CLASS(AstBlockHolder, AstNode)

// Structs and classes; a template instance records its instance name.
// Children: the name (template parameter names below it), the base clause
// (AST_BASE or AST_BASE_NONE), the parameter typedefs, then the members.
// scope is the scope the declaration stands in; ownScope the struct or
// class scope it opened. Resolution, layout and the special functions of
// the declared type live in ClassNodes.cpp and ClassLayout.cpp.
class AstTypeStruct : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstTypeStruct(int16_t nodeKind = AST_STRUCT, const SourcePosition& where = SourcePosition())
        : AstNode(nodeKind, where) {}
    ~AstTypeStruct() override;
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    bool WriteTypeText(StringBuilder& out) const override;
    int32_t Resolve(CompileContext& context) override;
    bool ResolveSelf(CompileContext& context) override;
    bool Declare(CompileContext& context) override;
    bool Fold(CompileContext& context) override;
    bool Check(CompileContext& context) override;
    bool GenerateSpecialFunctions(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override { return this; }
    bool IsTypeNode() const override { return true; }
    // The struct or class name as the type is registered.
    String DeclaredName() const;
    // The base declaration (through typedefs), or null.
    AstTypeStruct* BaseDeclaration() const;

    struct TemplateParameter {
        String name;
        AstNode* typedefNode; // a child of this node
    };
    Array<Token> attributes;
    String instanceName;
    AstNode* alignment = nullptr; // the owned "alignas" expression
    int32_t alignValue = 0;
    Array<TemplateParameter> templateParameters;
    NamedScope* ownScope = nullptr;
    DataType* declared = nullptr; // owned by the program once registered
    Array<AstNode*> nestedClasses;
    bool laidOut = false;
    bool layoutInProgress = false;
    bool checked = false;
    bool helpersDone = false;
};

// A class: the names of its "ignores" list, the virtual-table slots by
// method name, and its three pointer types (raw, strong, weak).
class AstTypeClass : public AstTypeStruct {
    DECLARE_AST_POOL()
public:
    explicit AstTypeClass(const SourcePosition& where = SourcePosition()) : AstTypeStruct(AST_CLASS, where) {}
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    bool GenerateTables(CompileContext& context) override;
    // The pointer type of kind raw (15), weak (20) or strong (21).
    TypeRef PointerType(int32_t pointerKind) const;

    Array<String> ignores;
    HashMap<String, int32_t> slots; // method name to virtual-table slot
    DataType* pointers[3] = {nullptr, nullptr, nullptr}; // raw, strong, weak
    Name className;
    int32_t slotCount = 1; // slot 0 holds the destructor
    int32_t tableOffset = -1;
    // A state class and its virtual table in the globals block.
    struct StateTable {
        DataType* type;
        int32_t tableOffset;
        int32_t slotCount;
    };
    // The states this class took over from its base under its own name;
    // their types are owned by the program.
    Array<StateTable> inheritedStates;
};

// An enum: its name (AST_EMPTY when anonymous), the underlying type, then
// its items. The descriptor, its checks and the member records are made by
// the code in EnumNodes.cpp.
class AstTypeEnum : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstTypeEnum(const SourcePosition& where = SourcePosition()) : AstNode(AST_ENUM, where) {}
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    bool WriteTypeText(StringBuilder& out) const override;
    bool Declare(CompileContext& context) override;
    bool Check(CompileContext& context) override;
    // A declaration: no code.
    bool GenerateCode(ScriptProgram&) override { return true; }
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    bool IsTypeNode() const override { return true; }
    Array<Token> attributes;
    DataType* registered = nullptr; // owned by the program
    uint64_t resultModifiers = 0;
};

// One enumerator: its interned name; child: the value expression, a
// literal constant once folded. itemType is {the enumerator type, const}.
class AstEnumItem : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstEnumItem(const SourcePosition& where = SourcePosition()) : AstNode(AST_ENUM_ITEM, where) {}
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    bool Declare(CompileContext& context) override;
    bool Fold(CompileContext& context) override;
    bool Check(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    String* Describe(String& out) const override;
    // The enumerator's constant once its value folded; null before.
    AstNode* Constant() const;
    String name;
    TypeRef itemType;
};

// The type node of a builtin type keyword or "auto" (kind from the token).
AstNode* NewTypeNode(int16_t kind, const SourcePosition& position);

// The function node, which the declarations above are used by.
#include "script/compiler/AstFunc.h"
