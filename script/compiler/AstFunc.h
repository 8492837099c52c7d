// AstFunc: the declaration of a function (AST_FUNC) for free functions,
// methods, constructors, destructors, operators, natives, state functions and
// the numbered "__init$N" / "__exit$N" initialisers. Children: the return type,
// the name (an identifier, or a scope resolution for an out-of-class
// definition), the parameter list (AST_ARG_LIST of AST_ARG nodes and an
// optional trailing AST_ARG_ELLIPSIS) and, when defined, the body.
//
// The node binds out-of-class definitions, checks the function rules, and
// generates the whole function: its entry in the function table, the stack
// check, the frame (result slot, parameters from last to first, saved `this`,
// return address), the body and the check that every path returns a value.
// Calls that reach the function before its code is placed wait on forward
// labels (callFixups) that are bound at its entry. Frame offsets are bytes
// from the frame base (NamedScope::AllocLocal). Pool "AstFunc"; compiling
// thread only.
#pragma once

#include "script/compiler/AstNodes.h"

class AstFunc : public AstNode {
    DECLARE_AST_POOL()
public:
    explicit AstFunc(const SourcePosition& where = SourcePosition()) : AstNode(AST_FUNC, where) {}
    AstNode* Clone() const override;
    void CopyTo(AstNode* fresh) const override;
    int32_t Resolve(CompileContext& context) override;
    bool Check(CompileContext& context) override;
    bool GenerateCode(ScriptProgram& program) override;
    bool GenerateStaticInit(ScriptProgram& program) override;
    // The function's own function type, made by Check.
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    // The declaration of the return type.
    AstNode* GetTypeNode() override;

    AstNode* ReturnType() const { return children.count > 0 ? children[0] : nullptr; }
    AstNode* NameNode() const { return children.count > 1 ? children[1] : nullptr; }
    virtual AstNode* ParameterList() const { return children.count > 2 ? children[2] : nullptr; }
    AstNode* Body() const { return children.count > 3 ? children[3] : nullptr; }
    bool IsMethod() const { return (modifiers & kModMethod) && !(modifiers & kModStatic); }
    bool ReturnsValue() const;
    // The plain name as written ("f", "~A", "__init$1").
    String PlainName() const;
    // The name with its enclosing namespaces and classes joined by "::".
    String QualifiedName() const;
    // The name under which the function table knows it: the qualified name,
    // then "$ctor" for a constructor, or a blank and the signature for an
    // overloaded name.
    String TableName(CompileContext& context);

    // Merges an out-of-class definition (void A::f() { }) into this
    // declaration; false with a message when they cannot be merged.
    bool BindBody(AstFunc* definition, CompileContext& context);
    // Whether a call's arguments fit the parameters (type-method lookup).
    bool MatchesCallArguments(AstNode* call, CompileContext& context);
    // The signature check of a virtual method against the one it overrides.
    bool CheckOverride(AstFunc* overridden, CompileContext& context);
    // "not all paths return a value" over the code from entry to the end.
    bool CheckReturnPaths(CompileContext& context, int32_t entry);
    // Calls emitted before the function's code is placed wait on these
    // forward-jump labels; they are bound where the code starts.
    void AddCallFixup(int32_t label) { callFixups.Add(label); }

    // all: the declared parameters without a trailing `...`; otherwise the
    // required ones, leaving out the trailing parameters with a default value.
    // An empty list and a list holding one `void` type node mean none.
    static int32_t ParamCount(const AstNode* argList, bool all);
    // Whether the last parameter is `...`.
    static bool HasEllipsis(const AstNode* argList);
    // A frame above this many 8-byte slots cannot be checked by `chkstk`.
    static constexpr int32_t kMaxFrameSlots = 0xfffffa;

    Array<Token> attributes;
    int32_t virtualSlot = -1;  // vtable slot, -1 when the function has none
    // Set when a derived class overrides the method or ignores it.
    bool overridden = false;
    int32_t codePosition = -1; // code index of the entry, -1 until placed
    Array<int32_t> callFixups;
    TypeRef functionType;
    uint64_t checkedModifiers = 0;
    // Resume labels of latent calls made from this function ("%s#%d").
    int32_t latentLabelCount = 0;
};

// Turns the initialised declaration child index of declaration into an
// assignment statement appended to prologue (a constructor's member
// initialisers).
void RelocateInitializer(CompileContext& context, AstNode* prologue, AstNode* declaration, int32_t index);
// Whether node is the name a `return` stores through: an identifier without
// text bound to its function. It stands for the function's result slot.
bool IsResultName(const AstNode* node);
// The enclosing function of a node, or null.
AstFunc* EnclosingFunction(const AstNode* node);
