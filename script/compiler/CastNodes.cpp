/*
 * Types, folds and generates code for object creation, explicit casts and compile-time type
 * queries. Folding comes first: a cast of a constant and a query whose operand types pass their
 * checks put a constant in their own place in the parent, and hand themselves to the context as
 * detached nodes. What is left reaches GenerateCode, which emits instructions while keeping the
 * context's record of temporaries in step with the values on the stack. A node that yields a value
 * therefore ends by pushing one temporary of its result type, and a failed step returns false
 * after an error.
 */
#include "script/compiler/CastNodes.h"

#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/ValueConversion.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"

// ---------------------------------------------------------------------------
// new

AstNode* AstNew::Clone() const
{
    AstNode* fresh = new AstNew(kind);
    CopyTo(fresh);
    return fresh;
}

// Follows type aliases to the class declaration. An alias chain that does not end at a class, or
// has not ended after 256 steps, gives null, and the rest of this class then treats the node as a
// dynamic new.
AstNode* AstNew::ClassOperand() const
{
    AstNode* operand = children.count > 0 ? children[0] : nullptr;
    AstNode* declaration = operand ? operand->GetTarget() : nullptr;
    for (int32_t steps = 0; declaration && declaration->kind == AST_TYPEDEF && steps < 256; steps++) {
        // A typedef can give itself as its type node; taking its target instead keeps the walk
        // moving.
        AstNode* aliased = declaration->GetTypeNode();
        declaration = aliased && aliased != declaration ? aliased : declaration->GetTarget();
    }
    return declaration && declaration->kind == AST_CLASS ? declaration : nullptr;
}

AstNode* AstNew::GetTarget() const { return ClassOperand(); }

TypeRef* AstNew::GetType(TypeRef& out, CompileContext& context)
{
    // Void is the answer that remains when a dynamic new finds no registered type below.
    out = TypeRef(context.program.BuiltinType(Kind_Void));
    if (AstNode* declaration = ClassOperand()) {
        declaration->GetType(out, context);
        // The declaration holds the class type; new gives a strong pointer to it.
        if (out.Kind() == Kind_Class && declaration->kind == AST_CLASS)
            out = static_cast<AstTypeClass*>(declaration)->PointerType(Kind_StrongPointer);
    } else {
        DataType** object = context.program.typeNames.FindValue(String::StringFromCStr("^object"));
        if (object)
            out = TypeRef(*object);
    }
    // The creator owns the new reference, so the result must not carry the mark of a borrowed one.
    out.flags &= ~kTypeBorrowed;
    return &out;
}

// The class name of a dynamic new as a name value on the stack.
static bool PushClassNameValue(AstNew* node, CompileContext& context)
{
    AstNode* operand = node->ChildCount() > 0 ? node->Child(0) : nullptr;
    TypeRef type;
    if (operand)
        operand->GetType(type, context);
    if (!operand || (type.Kind() != Kind_Name && type.Kind() != Kind_String))
        return context.Error(operand ? operand : node, "new requires class or name/string type");
    if (!operand->GenerateCode(context.program))
        return false;
    TypeRef value = context.TopTemp();
    // An operand that leaves a reference, such as a variable, is loaded first, because the
    // conversion and the creation work on the value itself.
    if (value.IsReference()) {
        context.PopTemp(true);
        if (!AstNode::LoadValue(operand, value.RemoveReference(), context))
            return false;
        value = context.TopTemp();
    }
    TypeRef name(context.program.BuiltinType(Kind_Name), kTypeConst);
    // A name goes through unchanged; a string has to be converted, since the creation instruction
    // looks the class up by name.
    if (value.Kind() == Kind_String && !EmitConvert(context, operand, value, name, false))
        return false;
    context.PopTemp(true);
    return true;
}

// Both forms create the object, run a constructor if there is one, and then share the last steps.
// A static new knows its constructor at compile time, whereas a dynamic one has to test for it
// when the script runs.
bool AstNew::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context)
        return false;
    AstNode* declaration = ClassOperand();
    if (declaration) {
        // The name the class is registered under: a nested class or a
        // template instance carries its path and arguments ("Box<int>").
        program.EmitPushULong(static_cast<AstTypeClass*>(declaration)->className.value, false);
        program.Emit(MakeWord(Op_bcall_trap, Builtin_NEW));
        TypeRef type;
        declaration->GetType(type, *context);
        // The constructor entry is kept in the class descriptor, so a pointer type is unwrapped to
        // its element first. A negative entry means there is no constructor to call.
        const DataType* created = type.type && IsPointerKind(type.Kind()) ? type.type->element.type : type.type;
        if (created && created->constructorEntry >= 0)
            program.EmitBranch(Op_call, created->constructorEntry);
    } else {
        if (!PushClassNameValue(this, *context))
            return false;
        program.Emit(MakeWord(Op_bcall_trap, Builtin_NEW_DYNAMIC));
        // The test and the branch guard the indirect call, which is skipped when the value tested
        // is null.
        program.Emit(MakeWord(Op_pcmpnz, 0));
        program.EmitOp(Op_ibz_p, 1);
        program.Emit(MakeWord(Op_fcall, 0));
    }
    // The static and the dynamic form meet here, so both must leave the stack in the same shape.
    program.EmitOp(Op_pop, 1);
    program.Emit(MakeWord(Op_bcall, Builtin_ADD_STRONG_AFTER_NEW));
    TypeRef result;
    GetType(result, *context);
    context->PushTemp(result);
    return true;
}

// ---------------------------------------------------------------------------
// cast

AstNode* AstCast::Clone() const
{
    AstNode* fresh = new AstCast(kind);
    CopyTo(fresh);
    return fresh;
}

// Null for a cast with fewer than two children, which lets GetType and Fold run on a malformed
// node before GenerateCode reports it.
static AstNode* CastOperand(const AstCast* node) { return node->ChildCount() > 1 ? node->Child(1) : nullptr; }

TypeRef* AstCast::GetType(TypeRef& out, CompileContext& context)
{
    out = TypeRef(context.program.BuiltinType(Kind_Void));
    if (children.count > 0 && children[0])
        children[0]->GetType(out, context);
    AstNode::MarkOwnedPointer(context, out, CastOperand(this));
    return &out;
}

AstNode* AstCast::GetTypeNode()
{
    AstNode* type = children.count > 0 ? children[0] : nullptr;
    return type ? type->GetTypeNode() : nullptr;
}

// A constant operand converts at compile time; the explicit-cast mark keeps
// the conversion from warning about the value it loses.
bool AstCast::Fold(CompileContext& context)
{
    // The operand folds first, so an expression such as a sum of literals may already be a
    // constant when it is tested below. Without a parent there is no place to put the result.
    bool changed = AstNode::Fold(context);
    AstNode* operand = CastOperand(this);
    if (!operand || !IsConstantNode(operand) || !parent || !children[0])
        return changed;
    TypeRef target;
    children[0]->GetType(target, context);
    // A cast to void has no constant to turn into and is left to GenerateCode.
    if (target.Kind() == Kind_Void)
        return changed;
    operand->modifiers |= kModExplicitCast;
    AstNode* converted = operand->ConvertConstant(target.Kind(), context);
    if (!converted || converted == operand)
        return changed;
    // Slot 1 is emptied before the constant moves up to the parent. If the parent does not take
    // it, the converted constant goes back into the slot, so the cast still has its two children.
    DetachChild(1);
    if (!parent->ReplaceChild(this, converted)) {
        SetChild(1, converted);
        return changed;
    }
    // The node cannot be deleted while its own method is running, so the context takes it.
    context.AddDetachedNode(this);
    return true;
}

// The truncation that keeps a narrow integer target within its range.
static void EmitNarrowing(ScriptProgram& program, int32_t targetKind)
{
    switch (targetKind) {
    case Kind_Byte: program.EmitOp(Op_iand_iconst, 255); break;
    case Kind_SByte: program.Emit(MakeWord(Op_conv_itosb, 0)); break;
    case Kind_Short: program.Emit(MakeWord(Op_conv_itos, 0)); break;
    case Kind_UShort: program.EmitOp(Op_iand_iconst, 0xFFFF); break;
    default: break;
    }
}

bool AstCast::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context)
        return false;
    if (children.count != 2 || !children[0] || !children[1])
        return context->Error(this, "invalid cast (parser)");
    AstNode* operand = children[1];
    TypeRef target;
    children[0]->GetType(target, *context);
    bool toVoid = target.Kind() == Kind_Void;
    if (toVoid && !operand->NeedsTemporary())
        return true;
    // The count before the operand runs serves twice: a cast to void drops whatever was pushed
    // above it, and other casts use it to detect an operand that left no value.
    int32_t depth = context->TempCount();
    program.AddLineInfo(operand->position);
    if (!operand->GenerateCode(program))
        return false;
    if (toVoid) {
        context->PopTempsTo(depth);
        return true;
    }
    if (context->TempCount() <= depth)
        return context->Error(this, "cast expression must return a value");
    if (target.Kind() == Kind_StaticArray || target.Kind() == Kind_DynamicArray)
        return context->Error(this, "cannot cast to array type");
    TypeRef source = context->TopTemp();
    // A cast to a reference type keeps the reference; for other targets the value behind it is
    // loaded before conversion.
    if (source.IsReference() && !target.IsReference()) {
        context->PopTemp(true);
        if (!AstNode::LoadValue(operand, source.RemoveReference(), *context))
            return false;
        source = context->TopTemp();
    }
    AstNode::MarkOwnedPointer(*context, source, operand);
    if (!EmitConvert(*context, this, source, target, false))
        return false;
    // With equal kinds the value is already within range. The truncation works on the converted
    // value, so it has to follow EmitConvert.
    if (source.Kind() != target.Kind())
        EmitNarrowing(program, target.Kind());
    // The conversion knows whether the value still owns a reference: a cast
    // of a variable's pointer borrows it, and a declaration initialised
    // from it must take a reference of its own.
    bool borrowed = (context->TopTemp().flags & kTypeBorrowed) != 0;
    // The temporary left by the conversion is replaced by one of the type written in the cast,
    // with the borrowed mark carried over.
    context->PopTemp(true);
    target.flags = borrowed ? target.flags | kTypeBorrowed : target.flags & ~kTypeBorrowed;
    context->PushTemp(target);
    return true;
}

// ---------------------------------------------------------------------------
// Type queries

AstNode* AstTypeQuery::Clone() const
{
    AstNode* fresh = new AstTypeQuery(kind);
    CopyTo(fresh);
    return fresh;
}

TypeRef* AstTypeQuery::GetType(TypeRef& out, CompileContext& context)
{
    out = TypeRef(context.program.BuiltinType(kind == AST_TYPEID ? Kind_Name : Kind_Int), kTypeConst);
    return &out;
}

// Declarations are checked before the node itself. For a struct or class, Check also runs the
// layout, so sizes and offsets can be read after this returns true.
bool AstTypeQuery::IsTypeReady(AstNode* node, CompileContext& context)
{
    return node && node->CheckDeclarations(context) && node->Check(context);
}

// The byte offset, bit size or bit offset of the member an operand names,
// or -1 when it names none of a struct or class.
static int32_t MemberFigure(int32_t queryKind, AstNode* operand, CompileContext& context)
{
    // The member is named alone inside its struct, or as Struct.member.
    AstNode* name = operand && operand->kind == AST_OP_DOT && operand->ChildCount() > 1 ? operand->Child(1) : operand;
    AstNode* declaration = name ? name->GetTarget() : nullptr;
    NamedScope* scope = declaration ? declaration->scope : nullptr;
    // The identifier test also protects the cast to AstText below, and the owner is needed to
    // reach the type descriptor.
    if (!scope || !scope->IsClassLevel() || !scope->owner || name->kind != AST_IDENT)
        return -1;
    if (!AstTypeQuery::IsTypeReady(scope->owner, context))
        return -1;
    TypeRef owner;
    scope->owner->GetType(owner, context);
    const DataType* type = owner.type && IsPointerKind(owner.Kind()) ? owner.type->element.type : owner.type;
    const TypeMember* member = type ? type->FindMember(static_cast<AstText*>(name)->text) : nullptr;
    if (!member)
        return -1;
    if (queryKind == AST_BITSIZEOF)
        return member->bitWidth;
    if (queryKind == AST_BITOFFSETOF)
        return member->bitOffset;
    return int32_t(member->offset);
}

// The size or alignment of the operand's type: an empty struct takes one
// byte; a class named by a variable or pointer is the 8-byte reference.
static int32_t LayoutFigure(int32_t queryKind, AstNode* operand, const TypeRef& type)
{
    int32_t size = type.Size();
    int32_t alignment = type.Align();
    int32_t kind = type.Kind();
    if (kind == Kind_Struct && size == 0) {
        size = 1;
        alignment = 1;
    }
    AstNode* declaration = operand->GetTarget();
    bool classValue = kind == Kind_Class || (IsPointerKind(kind) && type.type->element.Kind() == Kind_Class);
    if (classValue && (kind == Kind_WeakPointer || kind == Kind_RawPointer || (declaration && declaration->kind == AST_VAR_DECL))) {
        size = 8;
        alignment = 8;
    } else if (IsPointerKind(kind) && type.type->element.Kind() == Kind_Class) {
        size = type.type->element.Size();
        alignment = type.type->element.Align();
    }
    return queryKind == AST_ALIGNOF ? alignment : size;
}

bool AstTypeQuery::Fold(CompileContext& context)
{
    bool changed = AstNode::Fold(context);
    AstNode* operand = children.count > 0 ? children[0] : nullptr;
    // Before the late round sizes and offsets may still change, and a constant made from them
    // would be stale.
    if (!context.lateFolding || !parent || !operand)
        return changed;
    AstNode* typeNode = operand->GetTypeNode();
    if (!IsTypeReady(typeNode, context))
        return changed;
    TypeRef type;
    typeNode->GetType(type, context);
    // A typeid needs just the type's name; the other queries read the layout, so their operand
    // must pass its checks too.
    if (kind != AST_TYPEID && !IsTypeReady(operand, context))
        return changed;
    AstNode* constant = nullptr;
    if (kind == AST_TYPEID) {
        String text = context.InternString(type.ToString());
        AstText* literal = new AstText(AST_NAME_LIT, text, position);
        literal->value = Name::FromCStr(text.CStr()).value;
        constant = literal;
    } else {
        int32_t figure = kind == AST_SIZEOF || kind == AST_ALIGNOF ? LayoutFigure(kind, operand, type)
                                                                   : MemberFigure(kind, operand, context);
        constant = new AstConstEnumBase(AST_CONST_INT, position);
        // The cast keeps the 32-bit pattern without extending the sign.
        constant->value = uint32_t(figure);
    }
    constant->scope = scope;
    constant->nodeFlags |= kNodeResolved;
    if (!parent->ReplaceChild(this, constant)) {
        // The parent did not take the constant, so it still belongs to this method.
        delete constant;
        return changed;
    }
    context.AddDetachedNode(this);
    return true;
}

// A query folds before code is made; one whose type never became ready has
// no value to push.
bool AstTypeQuery::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    return context && context->Error(this, "type query operand is not a complete type");
}
