/*
 * Packs bitfield declarations into shared storage units and generates the VM code that reads and
 * writes them. Layout has to come first: PackBitField leaves each field's byte offset in the
 * declaration's slot and its width and bit offset in the declaration's value, which
 * ExtractBitField later decodes. StoreBitField instead takes offsets and width from the holder
 * type's member record, then does a read-modify-write of the whole unit. Both paths work in 32-bit
 * integer operations, which is why CheckBitFieldType guards every entry point.
 */
#include "script/compiler/BitFields.h"

#include "script/compiler/AstNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/ValueConversion.h"
#include "script/vm/Opcodes.h"

// The declaration's value holds the width in bits 0 to 15 and the bit offset in bits 16 to 31, so
// width 3 at offset 4 is 0x40003.
int32_t BitFieldWidth(const AstNode* declaration) { return int32_t(declaration->value & 0xFFFF); }
int32_t BitFieldOffset(const AstNode* declaration) { return int32_t((declaration->value >> 16) & 0xFFFF); }

// Kinds listed here are sign-extended on extraction; the others are masked and so read as
// non-negative.
static bool IsSignedBitFieldKind(int32_t kind)
{
    return kind == Kind_SByte || kind == Kind_Short || kind == Kind_Char || kind == Kind_Int;
}

// Reports the error itself, so callers just return false. type.type must not be null.
bool CheckBitFieldType(CompileContext& context, const AstNode* node, const TypeRef& type)
{
    int32_t kind = type.Kind();
    if (kind == Kind_Enum || type.type->EnumOf())
        return context.Error(node, "bitfield cannot be an enum");
    if (!IsArithmeticKind(kind))
        return context.Error(node, "bitfield must be a number");
    if (IsFloatingKind(kind))
        return context.Error(node, "bitfield must be an integer");
    if (kind == Kind_Long || kind == Kind_ULong)
        return context.Error(node, "bitfields not supported for long integers");
    return true;
}

// Places one field, in declaration order, with unit and size carried from one call to the next.
// With int fields of 5 and 30 bits and a size of 0, the first opens a unit at byte 0 and leaves 27
// bits; the second does not fit, so it opens another at byte 4 and size becomes 8.
bool PackBitField(CompileContext& context, AstNode* declaration, const TypeRef& type, BitFieldUnit* unit, int32_t* size)
{
    if (!CheckBitFieldType(context, declaration, type))
        return false;
    int32_t width = BitFieldWidth(declaration);
    int32_t bits = type.Size() * 8;
    if (width < 1 || width > bits)
        return context.Error(declaration, "invalid bitfield size");
    int32_t bitOffset = 0;
    // A change of kind opens a new unit even when enough bits remain, so every field in a unit is
    // loaded and stored at the same size. A field never straddles two units.
    if (unit->kind != type.Kind() || unit->remaining < width) {
        int32_t alignment = type.Align() > 0 ? type.Align() : 1;
        unit->kind = type.Kind();
        // Rounds the current size up to the type's alignment: size 5 with alignment 4 gives offset
        // 8.
        unit->offset = (*size + alignment - 1) / alignment * alignment;
        unit->used = width;
        unit->remaining = bits - width;
        *size = unit->offset + type.Size();
    } else {
        bitOffset = unit->used;
        unit->used += width;
        unit->remaining -= width;
    }
    declaration->slot = unit->offset;
    // The width is written back unchanged in the low half, so BitFieldWidth gives the same answer
    // before and after packing.
    declaration->value = uint64_t(width) | (uint64_t(bitOffset) << 16);
    return true;
}

// The declaration a bitfield access names: the identifier's target, or the
// member part's target of a dot access.
static AstNode* MemberName(AstNode* access)
{
    if (access && access->kind == AST_OP_DOT)
        return access->ChildCount() > 1 ? access->Child(1) : nullptr;
    return access;
}

// The name part's target is preferred, with the access node's own target as fallback. Null means
// that no variable declaration was resolved.
static AstNode* BitFieldDeclaration(AstNode* access)
{
    AstNode* name = MemberName(access);
    AstNode* declaration = name ? name->target : nullptr;
    if (!declaration && access)
        declaration = access->target;
    return declaration && declaration->kind == AST_VAR_DECL ? declaration : nullptr;
}

// The mask of a field's width, computed in 64 bits so that a 32-bit field
// does not shift by the type's width.
static uint32_t FieldMask(int32_t width) { return uint32_t((uint64_t(1) << width) - 1); }

// Expects the loaded unit on top of the VM stack and replaces it with the field's value. The type
// stack is left untouched.
bool ExtractBitField(CompileContext& context, AstNode* member)
{
    AstNode* declaration = BitFieldDeclaration(member);
    if (!declaration)
        return context.Error(member, "invalid bitfield size");
    TypeRef type = DeclaredType(declaration, context);
    if (!CheckBitFieldType(context, member, type))
        return false;
    int32_t width = BitFieldWidth(declaration);
    int32_t offset = BitFieldOffset(declaration);
    if (width < 1 || width > 32)
        return context.Error(member, "invalid bitfield size");
    ScriptProgram& program = context.program;
    // The left shift brings the field's top bit to bit 31 and the arithmetic right shift copies it
    // down as the sign. Width 3 at offset 4 shifts left by 25, then right by 29. Shifts by zero
    // are not emitted.
    if (IsSignedBitFieldKind(type.BaseKind())) {
        if (32 - offset - width > 0)
            program.EmitOp(Op_ishl_iconst, 32 - offset - width);
        if (width < 32)
            program.EmitOp(Op_isar_iconst, 32 - width);
    } else {
        if (offset > 0)
            program.EmitOp(Op_ishr_iconst, offset);
        // The mask removes neighbouring fields above this one, along with whatever bits the right
        // shift brought in.
        program.EmitPushInt(int32_t(FieldMask(width)));
        program.Emit(MakeWord(Op_iand, 0));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Stores

// The struct type that holds the member: the dot access's object type, or
// the class in which the identifier was found.
static const DataType* HolderType(CompileContext& context, AstNode* access, AstNode* name)
{
    TypeRef holder;
    if (access->kind == AST_OP_DOT) {
        access->Child(0)->GetType(holder, context);
    } else {
        if (!name->foundScope) {
            context.Error(name, "no symbol scope");
            return nullptr;
        }
        NamedScope* classScope = name->foundScope;
        AstNode* owner = classScope->owner;
        if (owner && (owner->kind == AST_STRUCT || owner->kind == AST_CLASS))
            owner->GetType(holder, context);
    }
    // Access through a pointer or reference-like kind needs the pointed-to struct, since the
    // member is looked up in it.
    if (holder.type && IsPointerKind(holder.Kind()))
        holder = holder.type->element;
    return holder.type;
}

// Leaves the unit's address on the VM stack with exactly one type entry for it. The dot path first
// drops the object address's entry; the implicit this path has none to drop.
static bool PushUnitAddress(CompileContext& context, AstNode* access, AstNode* name, int64_t offset, const TypeRef& unit)
{
    ScriptProgram& program = context.program;
    if (access->kind == AST_OP_DOT) {
        if (!access->Child(0)->GenerateAddress(context, false, true))
            return false;
        context.PopTemp(true);
    } else {
        if (!NamedScope::FindClassScope(name->scope ? name->scope : name->foundScope, false))
            return context.Error(name, "this not found");
        program.Emit(MakeWord(Op_pushthis_adr, 0));
    }
    program.EmitPushInt(int32_t(offset));
    program.Emit(MakeWord(Op_aadd, 1));
    context.PushTemp(TypeRef(unit.type, kTypeReference));
    return true;
}

struct UnitAccess {
    uint32_t load;
    uint32_t store;
};

// Narrow units load zero-extended whatever the field's signedness, as sign is only applied during
// extraction.
static UnitAccess UnitOpcodes(int32_t size)
{
    switch (size) {
    case 1: return UnitAccess{Op_pload8u_imm, Op_pstore8_imm};
    case 2: return UnitAccess{Op_pload16u_imm, Op_pstore16_imm};
    case 4: return UnitAccess{Op_pload32_imm, Op_pstore32_imm};
    default: return UnitAccess{Op_halt, Op_halt};
    }
}

// Merges the value on top into the cleared unit below it; a constant just
// pushed folds into the unit's bits.
static void MergeValue(ScriptProgram& program, uint32_t mask, int32_t bitOffset)
{
    int32_t last = program.code.count - 1;
    // The push may only be removed if it lies at or after fusionBarrier; earlier instructions must
    // stay as they are.
    if (last >= 0 && last >= program.fusionBarrier && WordOpcode(program.code[last]) == Op_push_iconst) {
        uint32_t k = uint32_t(WordSigned(program.code[last]));
        program.code.Resize(last);
        // Excess bits are cut off before shifting: 9 stored in a 3-bit field at offset 4 becomes
        // 1, then 16. A result of 0 needs no code, because the field's bits in the unit are
        // already clear.
        uint32_t folded = uint32_t((uint64_t(k & mask) << bitOffset) & 0xFFFFFFFFu);
        if (folded != 0) {
            program.EmitPushInt(int32_t(folded));
            program.Emit(MakeWord(Op_ior, 0));
        }
        return;
    }
    program.EmitPushInt(int32_t(mask));
    program.Emit(MakeWord(Op_iand, 0));
    if (bitOffset >= 1)
        program.EmitOp(Op_ishl_iconst, bitOffset);
    program.Emit(MakeWord(Op_ior, 0));
}

// Leaves neither a value nor a type entry behind on success. The generate callback must push the
// right-hand value and its type entry.
bool StoreBitField(CompileContext& context, AstNode* access, AstNode* valueNode, BitFieldValue generate)
{
    AstNode* declaration = BitFieldDeclaration(access);
    AstNode* name = MemberName(access);
    if (!declaration)
        return context.Error(access, "invalid bitfield size");
    TypeRef type = DeclaredType(declaration, context);
    if (!CheckBitFieldType(context, access, type))
        return false;
    if (!name || name->kind != AST_IDENT)
        return context.Error(access, "expected identifier");
    const DataType* holder = HolderType(context, access, name);
    if (!holder)
        return false;
    const TypeMember* member = holder->FindMember(static_cast<AstText*>(name)->text);
    if (!member)
        return context.Error(name, "member not found");
    int32_t width = member->bitWidth;
    int32_t bitOffset = member->bitOffset;
    uint32_t mask = FieldMask(width);
    UnitAccess access32 = UnitOpcodes(type.Size());
    ScriptProgram& program = context.program;
    if (!PushUnitAddress(context, access, name, member->offset, type))
        return false;
    // The address is duplicated because the load uses up one copy while the store at the end needs
    // the other.
    program.Emit(MakeWord(Op_lpushptr, 0));
    program.EmitOp(access32.load, 0);
    // Clears only this field's bits and keeps its neighbours: width 3 at offset 4 gives the mask
    // 0xFFFFFF8F.
    program.EmitPushInt(int32_t(~(mask << bitOffset)));
    program.Emit(MakeWord(Op_iand, 0));
    TypeRef integer(program.BuiltinType(Kind_Int));
    context.PushTemp(integer);
    // Counted after the address and unit entries are pushed, so a callback that yields no value is
    // detected instead of one of those being taken for it.
    int32_t before = context.TempCount();
    if (!generate(valueNode, context))
        return false;
    if (context.TempCount() <= before)
        return context.Error(valueNode, "rhs for assigment must return a value");
    TypeRef value = context.TopTemp();
    // The merge uses integer operations, so other kinds are converted first.
    if (value.Kind() != Kind_Int && !EmitConvert(context, valueNode, value, integer, true))
        return false;
    MergeValue(program, mask, bitOffset);
    // The merged unit now covers the saved address, so that address is copied from one slot down
    // for the store; the pop afterwards discards the original.
    program.Emit(MakeWord(Op_lpushptr, 1));
    program.EmitOp(access32.store, 0);
    program.EmitOp(Op_pop, 1);
    // Three entries are dropped, for the value, the cleared unit and the unit's address.
    context.PopTemp(true);
    context.PopTemp(true);
    context.PopTemp(true);
    return true;
}
