// Identifier expressions: a name in an expression (AST_IDENT) that stands
// for a local, a parameter, a global, a member of the enclosing struct or
// class, a static member, a constant or an enum item, a function or a
// native property. The node binds its name through the scope rules of
// NamedScope, checks access, folds names of constants into the constant
// and generates the exact code that loads a variable's value, takes its
// address or (through the assignment nodes) stores to it.
//
// Declarations supply the storage position in their slot field (bytes from
// the frame base, the globals block or the object; negative while not yet
// allocated) and their declared type through their type node. Writes are
// counted per variable while code is generated (VariableWrites, held by the
// compile context), so a reference bound to a variable notices when the
// variable was modified after the binding. Compiling thread only.
#pragma once

#include "script/compiler/AstNodes.h"
#include "script/compiler/VariableWrites.h"

// Where a declaration's storage lives.
enum StorageClass : int32_t {
    Storage_None,   // not a variable (function, type, enum item)
    Storage_Global, // globals and static members: the globals block
    Storage_Member, // a field of the enclosing struct or class object
    Storage_Local,  // a parameter or local of the current frame
};

class AstIdentifier : public AstText {
public:
    AstIdentifier(const String& nodeText, const SourcePosition& where = SourcePosition())
        : AstText(AST_IDENT, nodeText, where) {}
    AstNode* Clone() const override;
    bool ResolveSelf(CompileContext& context) override;
    int32_t Resolve(CompileContext& context) override;
    bool Check(CompileContext& context) override;
    AstNode* GetConstant(CompileContext& context) override;
    int32_t GetIntValue(CompileContext& context) const override;
    bool Fold(CompileContext& context) override;
    TypeRef* GetType(TypeRef& out, CompileContext& context) override;
    AstNode* GetTypeNode() override;
    AstNode* FindSymbol(String& outName, NamedScope*& outScope) override;
    AstNode* LookupQualified(AstNode*& outermost) override;
    bool GenerateCode(ScriptProgram& program) override;
    bool GenerateAddress(CompileContext& context, bool constAccess, bool dereference) override;
    bool IsSideEffectFree() const override { return true; }

    // The access rules checked before every load or address.
    bool CheckAccess(CompileContext& context);
};

// The type node a declaration declares: a variable's list type, a
// parameter's type, a typedef itself; other declarations answer themselves.
AstNode* DeclaredTypeNode(AstNode* declaration);
// The declared type with the declaration's const and reference marks.
TypeRef DeclaredType(AstNode* declaration, CompileContext& context);
StorageClass StorageOf(const AstNode* declaration);
// The constant a const variable initialised with a literal stands for.
AstNode* ConstantOfDeclaration(AstNode* declaration);
// The struct or class declaration a type node names, through names and
// typedefs; null for any other type.
AstNode* StructDeclaration(AstNode* typeNode);
// The type name of a brace literal written without one (`return {1, 2};`):
// an identifier without text, the literal's first child.
bool IsUntypedLiteralName(const AstNode* node);

// ---------------------------------------------------------------------------
// Bitfield members and virtual properties (BitFields.cpp,
// VirtualProperties.cpp). The identifier and member accesses call these;
// member is the identifier or the dot access that names the member.

// Shifts and masks the loaded word of a bitfield member.
bool ExtractBitField(CompileContext& context, AstNode* member);
// Calls the "__get_" method of a virtual property.
bool GenerateVirtualPropertyGet(CompileContext& context, AstNode* member, AstNode* access);
// Clears the member's bits in its unit, generates the value through
// generate(valueNode) and merges it in; the store leaves no value.
bool StoreBitField(CompileContext& context, AstNode* member, AstNode* valueNode,
                   bool (*generate)(AstNode* valueNode, CompileContext& context));
// Calls the "__set_" method of a virtual property with value.
bool GenerateVirtualPropertySet(CompileContext& context, AstNode* member, AstNode* value, bool keepValue);

// ---------------------------------------------------------------------------
// The result slot a `return` stores through, and function values.

class AstFunc;
// The type of the result slot: the function's return type, no reference.
TypeRef* ResultSlotType(AstNode* node, TypeRef& out, CompileContext& context);
// The address of the result slot of the function node's target names.
bool GenerateResultAddress(CompileContext& context, AstNode* node);
// A function as a value: its entry for a static function, a delegate of
// `this` for a method.
bool GenerateFunctionValue(CompileContext& context, AstNode* node, AstFunc* function);
