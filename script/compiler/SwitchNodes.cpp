/*
 * Turns a switch statement into bytecode. AstSwitch::GenerateCode first has CheckCases fill a
 * SwitchPlan with the switch type and its checked labels, and the later steps only read that plan.
 * A constant switch value is tried as a single selected case; otherwise the value is put on the
 * stack and dispatched through a jump table or a chain of comparisons. Both forms emit the labels'
 * statements back to back in source order, which is what makes fallthrough work, and both end in
 * FinishBreaks, where breaks and unmatched values land.
 */
#include "script/compiler/SwitchNodes.h"

#include "Core/Containers/HashSet.h"
#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/NamedScope.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"

#include <cstring>

AstNode* AstSwitch::Clone() const
{
    AstNode* fresh = new AstSwitch();
    CopyTo(fresh);
    return fresh;
}

AstNode* AstCase::Clone() const
{
    AstNode* fresh = new AstCase();
    CopyTo(fresh);
    return fresh;
}

AstNode* NewSwitchNode(int16_t kind, const SourcePosition& position)
{
    if (kind == AST_SWITCH)
        return new AstSwitch(position);
    if (kind == AST_CASE)
        return new AstCase(position);
    return nullptr;
}

// Scans from the back, so a header declaring a and then b yields b. Null children are skipped, and
// a list without a variable yields null.
static AstNode* LastVariable(const AstNode* list)
{
    for (int32_t i = list->ChildCount() - 1; i >= 0; i--)
        if (list->Child(i) && list->Child(i)->kind == AST_VAR_DECL)
            return list->Child(i);
    return nullptr;
}

// The node whose type the switch is on: the expression, or the variable a
// declaration header declares.
static AstNode* SwitchValueNode(const AstNode* node)
{
    AstNode* header = node->ChildCount() > 0 ? node->Child(0) : nullptr;
    if (header && header->kind == AST_VAR_DECL_LIST)
        return LastVariable(header);
    return header;
}

// Climbs from the case through the switch body to the switch itself. A case that is not yet
// attached there has no context type and gets null.
AstNode* AstCase::GetContextType(AstNode*)
{
    const AstNode* owner = parent ? parent->parent : nullptr;
    if (!owner || owner->kind != AST_SWITCH)
        return nullptr;
    AstNode* value = SwitchValueNode(owner);
    return value ? value->GetTypeNode() : nullptr;
}

// A table needs at least three values and at least a third of its slots used. Cases 1, 2 and 9
// give a span of 9 and 3 * 3 >= 9, so a table; 1, 2 and 10 give a span of 10 and fall back to the
// chain. The 64-bit arithmetic keeps the span of extreme 32-bit values from overflowing.
bool ChooseJumpTable(bool has32BitCase, int32_t caseCount, int64_t smallest, int64_t largest, int64_t* span)
{
    *span = largest - smallest + 1;
    return has32BitCase && caseCount > 2 && 3 * int64_t(caseCount) >= *span && *span <= kMaxSwitchSpan;
}

// ---------------------------------------------------------------------------
// Case checks

enum ValueFamily : int32_t { Family_Int32, Family_UInt32, Family_Long, Family_ULong, Family_Float, Family_Double, Family_Text };

// Groups kinds by how their values are stored and compared. Kinds not listed end up in
// Family_Int32, even ones that cannot be switched on, so CheckCases rejects those types first.
static ValueFamily FamilyOf(int32_t kind)
{
    switch (kind) {
    case Kind_UInt: return Family_UInt32;
    case Kind_Long: return Family_Long;
    case Kind_ULong: case Kind_Name: return Family_ULong;
    case Kind_Float: return Family_Float;
    case Kind_Double: return Family_Double;
    case Kind_String: return Family_Text;
    default: return Family_Int32;
    }
}

struct CaseValue {
    AstNode* label; // the AST_CASE or AST_CASE_DEFAULT
    uint64_t bits;  // integers widened by signedness; names as name values; float/double bits
};

// Filled by CheckCases and constant from then on. Type, kind and family have no initial values, so
// nothing may read them before CheckCases has set them.
struct SwitchPlan {
    TypeRef type;
    int32_t kind; // the switch type's kind, enums as their underlying kind
    ValueFamily family;
    // The default label keeps its place among the cases, because statements are emitted in this
    // order and control may fall into or out of it.
    Array<CaseValue> cases; // every label in source order
    AstNode* defaultLabel = nullptr;
    // Counts only AST_CASE labels. Zero also tells WidenRange that no range exists yet.
    int32_t valueCount = 0;
    // The range is tracked for the two 32-bit families alone; for other families both ends stay 0
    // and must not be used.
    int64_t smallest = 0;
    int64_t largest = 0;
};

// Depends on the order of the kind constants: a kind placed between Kind_Bool and Kind_Name
// becomes switchable.
static bool IsSwitchable(int32_t kind) { return (kind >= Kind_Bool && kind <= Kind_Name) || kind == Kind_String; }

// Reinterprets stored bits with memcpy rather than a pointer cast, which would break aliasing
// rules. A float sits in the low 32 bits, and widening it to double is exact, so equality is
// unaffected.
static double FloatingValue(ValueFamily family, uint64_t bits)
{
    if (family == Family_Float) {
        float f;
        uint32_t low = uint32_t(bits);
        memcpy(&f, &low, sizeof f);
        return f;
    }
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// The value of a converted case constant in its family's form.
static uint64_t CaseBits(const AstNode* constant, ValueFamily family)
{
    switch (family) {
    // Sign-extends the low 32 bits, so -1 becomes all ones in 64 bits and reads back as -1 in
    // WidenRange and GenerateTable. The unsigned family zero-extends instead.
    case Family_Int32: return uint64_t(int64_t(int32_t(uint32_t(constant->value))));
    case Family_UInt32: return uint32_t(constant->value);
    case Family_ULong:
        if (constant->kind == AST_NAME_LIT)
            return Name::FromCStr(static_cast<const AstText*>(constant)->text.CStr()).value;
        return constant->value;
    default: return constant->value;
    }
}

// Registers value in its family's set; false when it is already taken.
static bool TakeValue(SwitchPlan& plan, const AstNode* constant, uint64_t bits, HashSet<uint64_t>& numbers,
                      HashSet<String>& texts)
{
    if (plan.family == Family_Text) {
        const String& text = static_cast<const AstText*>(constant)->text;
        if (texts.Contains(text))
            return false;
        texts.Insert(text);
        return true;
    }
    // Floating cases are compared by value, not by bits: 0.0 and -0.0 count as the same case,
    // while NaN equals nothing and is never reported as taken. Default labels are skipped because
    // their placeholder bits would read as 0.0.
    if (plan.family == Family_Float || plan.family == Family_Double) {
        double value = FloatingValue(plan.family, bits);
        for (const CaseValue& other : plan.cases)
            if (other.label->kind == AST_CASE && FloatingValue(plan.family, other.bits) == value)
                return false;
        return true;
    }
    if (numbers.Contains(bits))
        return false;
    numbers.Insert(bits);
    return true;
}

// Must run before CheckCase raises valueCount, since a count of 0 makes the first value both ends
// of the range. Otherwise cases 5 and 7 would give a range starting at the initial 0.
static void WidenRange(SwitchPlan& plan, uint64_t bits)
{
    int64_t value = plan.family == Family_UInt32 ? int64_t(uint32_t(bits)) : int64_t(bits);
    if (plan.valueCount == 0 || value < plan.smallest)
        plan.smallest = value;
    if (plan.valueCount == 0 || value > plan.largest)
        plan.largest = value;
}

// One non-default case: a literal converted to the switch type and not yet taken.
static bool CheckCase(CompileContext& context, SwitchPlan& plan, AstNode* label, HashSet<uint64_t>& numbers,
                      HashSet<String>& texts)
{
    AstNode* value = label->ChildCount() > 0 ? label->Child(0) : nullptr;
    if (!IsConstantNode(value))
        return context.Error(value ? value : label, "constant expression required");
    // A name literal is already in the form that CaseBits turns into a name value, so it skips
    // conversion.
    AstNode* converted = plan.kind == Kind_Name && value->kind == AST_NAME_LIT ? value
                                                                              : value->ConvertConstant(plan.kind, context);
    if (!converted || !IsConstantNode(converted) || (plan.kind == Kind_Name && converted->kind != AST_NAME_LIT))
        return context.Error(label, "cannot convert case expresssion to switch type");
    uint64_t bits = CaseBits(converted, plan.family);
    if (!TakeValue(plan, converted, bits, numbers, texts))
        return context.Error(converted, "case value already taken");
    if (plan.family == Family_Int32 || plan.family == Family_UInt32)
        WidenRange(plan, bits);
    plan.cases.Add(CaseValue{label, bits});
    plan.valueCount++;
    return true;
}

static bool CheckCases(CompileContext& context, AstNode* node, SwitchPlan& plan)
{
    AstNode* valueNode = SwitchValueNode(node);
    if (!valueNode)
        return context.Error(node, "cannot switch this type");
    valueNode->GetType(plan.type, context);
    plan.kind = plan.type.BaseKind();
    if (!IsSwitchable(plan.type.Kind()))
        return context.Error(node, "cannot switch this type");
    plan.family = FamilyOf(plan.kind);
    AstNode* body = node->ChildCount() > 1 ? node->Child(1) : nullptr;
    if (!body)
        return true;
    HashSet<uint64_t> numbers;
    HashSet<String> texts;
    for (AstNode* label : body->children) {
        if (!label)
            continue;
        if (label->kind == AST_CASE_DEFAULT) {
            plan.defaultLabel = label;
            // The 0 is only a placeholder; code that reads bits as a value first checks that the
            // label is an AST_CASE.
            plan.cases.Add(CaseValue{label, 0});
        } else if (label->kind == AST_CASE && !CheckCase(context, plan, label, numbers, texts)) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Code

// The statements of a case label: after the value for AST_CASE.
static bool GenerateCaseStatements(ScriptProgram& program, AstNode* label)
{
    for (int32_t i = label->kind == AST_CASE ? 1 : 0; i < label->ChildCount(); i++) {
        AstNode* statement = label->Child(i);
        if (!statement)
            continue;
        program.AddLineInfo(statement->position);
        if (!statement->GenerateCode(program))
            return false;
    }
    return true;
}

// The end of the switch. It is a label only when something jumps there (a
// break, or a value no case takes), so that code after a switch whose
// cases all return counts as unreachable.
static bool FinishBreaks(ScriptProgram& program, NamedScope* scope, bool endIsTarget)
{
    // A null scope means no break can be waiting here. MarkLabel comes before ResolveBreaks so
    // that the end is a jump target by the time the breaks are pointed at it.
    bool breaks = scope && scope->HasBreaks();
    program.MarkLabel(!(breaks || endIsTarget));
    return !breaks || scope->ResolveBreaks(program);
}

// Emits the switch instruction, then span + 1 table words, then the cases. Slot 0 is for values no
// case takes, and slot value - smallest + 1 belongs to a case. Slots hold absolute code positions
// while the cases are generated and become offsets from the table's start at the end.
static bool GenerateTable(CompileContext& context, AstNode* node, const SwitchPlan& plan, int64_t span)
{
    ScriptProgram& program = context.program;
    // The switch instruction consumes the value, so the compiler stops tracking it before the
    // cases are generated.
    context.PopTemp(true);
    if (plan.smallest != 0) {
        // Shifts the value so that the smallest case becomes 0, by adding the negated minimum:
        // with a smallest case of 5, -5 is added and 7 becomes 2. Negating as unsigned avoids
        // signed overflow when the minimum is the lowest 32-bit integer.
        program.EmitPushInt(int32_t(0u - uint32_t(uint64_t(plan.smallest))));
        program.Emit(MakeWord(Op_iadd, 0));
    }
    program.Emit(MakeWord(Op_switch, int32_t(span)));
    // Kept as an index, not a pointer, because generating the cases appends to the code array and
    // may move its storage.
    int32_t table = program.CodeLength();
    int32_t words = int32_t(span) + 1;
    // Raw data words: they bypass the emitter so nothing fuses with them.
    for (int32_t i = 0; i < words; i++)
        program.code.Add(0xFFFFFFFFu);
    program.AddInlineData(table, table + words);
    program.MarkLabel(false);
    for (const CaseValue& entry : plan.cases) {
        // Each case is a jump target, so the emitter must not treat its start as plain
        // continuation of the case before.
        program.MarkLabel(false);
        int64_t value = plan.family == Family_UInt32 ? int64_t(uint32_t(entry.bits)) : int64_t(entry.bits);
        int32_t slot = entry.label->kind == AST_CASE_DEFAULT ? 0 : int32_t(value - plan.smallest + 1);
        program.code[table + slot] = uint32_t(program.CodeLength());
        if (!GenerateCaseStatements(program, entry.label))
            return false;
    }
    if (!FinishBreaks(program, node->scope, !plan.defaultLabel))
        return false;
    // Without a default, slot 0 is still unfilled and gets the end of the switch. This has to
    // follow the last case, when that position is known.
    if (program.code[table] == 0xFFFFFFFFu)
        program.code[table] = uint32_t(program.CodeLength());
    // Gaps between cases share slot 0's target. Cases 1, 2 and 5 fill slots 1, 2 and 5, while 3
    // and 4 are copied from slot 0. It must precede the conversion to offsets, which would alter
    // the unfilled marker.
    for (int32_t i = 1; i < words; i++)
        if (program.code[table + i] == 0xFFFFFFFFu)
            program.code[table + i] = program.code[table];
    for (int32_t i = 0; i < words; i++)
        program.code[table + i] = uint32_t(int32_t(program.code[table + i]) - table);
    return true;
}

// The test that branches to a case when the value local (stack slot 0)
// equals its constant; returns the branch's label id.
static int32_t EmitCaseTest(CompileContext& context, const SwitchPlan& plan, const CaseValue& entry)
{
    ScriptProgram& program = context.program;
    switch (plan.family) {
    case Family_Int32: case Family_UInt32:
        program.EmitOp(Op_lpush32, 0);
        program.EmitPushInt(int32_t(uint32_t(entry.bits)));
        // Compares and branches in one instruction, so this family returns here; the others leave
        // a test result for the shared branch at the end.
        return program.EmitForwardJump(Op_ibeq);
    case Family_Long: case Family_ULong:
        program.EmitPushInt(0);
        program.Emit(MakeWord(Op_bcall, Builtin_LPUSH64));
        program.EmitPushULong(entry.bits, false);
        program.Emit(MakeWord(Op_bcall, Builtin_LCMPEQ));
        break;
    case Family_Float: {
        float value;
        uint32_t low = uint32_t(entry.bits);
        memcpy(&value, &low, sizeof value);
        program.EmitOp(Op_lpush32f, 0);
        program.EmitPushFloat(value);
        program.Emit(MakeWord(Op_fcmpeq, 0));
        break;
    }
    case Family_Double: {
        double value;
        memcpy(&value, &entry.bits, sizeof value);
        program.EmitOp(Op_lpush64d, 0);
        program.EmitPushDouble(value);
        program.Emit(MakeWord(Op_dcmpeq, 0));
        break;
    }
    case Family_Text: {
        const AstNode* constant = entry.label->Child(0);
        program.EmitPushInt(0);
        program.Emit(MakeWord(Op_bcall, Builtin_LPUSHSTR));
        program.EmitPushInt(program.AddStringConstant(static_cast<const AstText*>(constant)->text));
        program.Emit(MakeWord(Op_bcall, Builtin_LPUSHSTR_CONST));
        program.Emit(MakeWord(Op_bcall, Builtin_SCMPEQ));
        break;
    }
    }
    return program.EmitForwardJump(Op_ibnz_p);
}

// Emits all tests first, in source order, then one unconditional jump for values that match none,
// then the cases. Keeping the tests apart from the statements lets one case run into the next
// without passing through a comparison.
static bool GenerateChain(CompileContext& context, AstNode* node, const SwitchPlan& plan)
{
    ScriptProgram& program = context.program;
    // The type is read before the pop, as the temporary then turns into a local of the current
    // scope. The value must stay on the stack because every test reads it again.
    TypeRef value = context.TopTemp();
    context.PopTemp(true);
    NamedScope* scope = context.CurrentScope();
    if (!scope)
        return context.Error(node, "local declaration outside a scope");
    scope->AllocLocal(value, true);
    Array<int32_t> tests;
    // A default label has no test; its -1 tells the loop below to resolve the unconditional jump
    // there instead.
    for (const CaseValue& entry : plan.cases)
        tests.Add(entry.label->kind == AST_CASE ? EmitCaseTest(context, plan, entry) : -1);
    program.MarkLabel(false);
    int32_t otherwise = program.EmitForwardJump(Op_br);
    for (int32_t i = 0; i < plan.cases.count; i++) {
        program.MarkLabel(false);
        if (tests[i] >= 0) {
            program.ResolveLabel(tests[i]);
        } else {
            program.ResolveLabel(otherwise);
            // Records that the default took the jump. If it is still non-negative after the loop,
            // there was no default and the jump goes to the end of the switch.
            otherwise = -1;
        }
        if (!GenerateCaseStatements(program, plan.cases[i].label))
            return false;
    }
    if (!FinishBreaks(program, node->scope, otherwise >= 0))
        return false;
    if (otherwise >= 0)
        program.ResolveLabel(otherwise);
    return true;
}

// ---------------------------------------------------------------------------
// Switch on a constant

static bool SameConstant(const AstNode* a, const AstNode* b)
{
    // Differing kinds never match, so a value whose constant kind is not that of the case selects
    // the default label.
    if (a->kind != b->kind)
        return false;
    switch (a->kind) {
    case AST_CONST_LONG: case AST_CONST_ULONG: return a->value == b->value;
    case AST_CONST_FLOAT: case AST_CONST_DOUBLE:
        return FloatingValue(a->kind == AST_CONST_FLOAT ? Family_Float : Family_Double, a->value) ==
               FloatingValue(a->kind == AST_CONST_FLOAT ? Family_Float : Family_Double, b->value);
    case AST_STRING_LIT: case AST_NAME_LIT:
        return static_cast<const AstText*>(a)->text == static_cast<const AstText*>(b)->text;
    // Remaining constants are compared by their low 32 bits, so differences in how the upper half
    // was extended do not matter.
    default: return uint32_t(a->value) == uint32_t(b->value);
    }
}

// The break that ends a case: its last statement, or the last statement of
// its only statement when that is a block.
static AstNode* EndingBreak(AstNode* label)
{
    int32_t first = label->kind == AST_CASE ? 1 : 0;
    int32_t count = label->ChildCount() - first;
    if (count < 1)
        return nullptr;
    AstNode* last = label->Child(label->ChildCount() - 1);
    if (last && last->kind == AST_BREAK)
        return last;
    // The block must be the label's only statement. With statements before it, a break inside the
    // block is not recognised and the caller sees a fallthrough.
    if (count == 1 && last && last->kind == AST_BLOCK && last->ChildCount() > 0) {
        AstNode* inner = last->Child(last->ChildCount() - 1);
        return inner && inner->kind == AST_BREAK ? inner : nullptr;
    }
    return nullptr;
}

// Generates only the selected case; false in *handled when the switch must
// be generated in full.
static bool GenerateConstantSwitch(CompileContext& context, AstNode* node, const SwitchPlan& plan, AstNode* value,
                                   bool* handled)
{
    AstNode* selected = nullptr;
    for (const CaseValue& entry : plan.cases)
        if (entry.label->kind == AST_CASE && entry.label->ChildCount() > 0 && SameConstant(entry.label->Child(0), value)) {
            selected = entry.label;
            break;
        }
    if (!selected)
        selected = plan.defaultLabel;
    *handled = true;
    // With neither a matching case nor a default the switch does nothing, so it counts as handled
    // without any code.
    if (!selected)
        return true;
    AstNode* body = node->Child(1);
    // The last label has nothing to fall into, so it needs no closing break. Any other label must
    // end in one, because the statements it would run into are not generated.
    if (selected != body->Child(body->ChildCount() - 1)) {
        AstNode* ending = EndingBreak(selected);
        if (!ending) {
            context.Warn(selected, "couldn't optimize switch(const) due to fallthrough", 9);
            *handled = false;
            return true;
        }
        // The end of the selected case is already the end of the switch, so this break is marked
        // as done. Breaks deeper inside the case still count and are resolved by FinishBreaks.
        ending->nodeFlags |= kNodeGenerated;
    }
    if (!GenerateCaseStatements(context.program, selected))
        return false;
    return FinishBreaks(context.program, node->scope, false);
}

// ---------------------------------------------------------------------------
// Driver

static bool GenerateSwitchBody(CompileContext& context, AstNode* node, const SwitchPlan& plan)
{
    ScriptProgram& program = context.program;
    AstNode* header = node->Child(0);
    // The header must leave exactly one temporary more than before; an expression without a value
    // is caught by this count.
    int32_t before = context.TempCount();
    program.AddLineInfo(header->position);
    if (!header->GenerateCode(program))
        return false;
    header->GenerateDeclaredValue(context);
    if (context.TempCount() != before + 1)
        return context.Error(node, "switch expression must return a value");
    // A reference leaves an address on the stack, whereas the dispatch code compares values, so it
    // is replaced by the value it refers to.
    if (context.TopTemp().IsReference()) {
        TypeRef address = context.TopTemp();
        context.PopTemp(true);
        if (!AstNode::LoadValue(header, address.RemoveReference(), context))
            return false;
    }
    int64_t span = 0;
    // The family is tested first because smallest and largest mean nothing for the others. A
    // switch with only a default has a count of 0 and takes the chain.
    bool table = (plan.family == Family_Int32 || plan.family == Family_UInt32) &&
                 ChooseJumpTable(plan.valueCount > 0, plan.valueCount, plan.smallest, plan.largest, &span);
    return table ? GenerateTable(context, node, plan, span) : GenerateChain(context, node, plan);
}

bool AstSwitch::GenerateCode(ScriptProgram& program)
{
    if (nodeFlags & kNodeGenerated)
        return true;
    CompileContext* context = BoundContext(program);
    if (!context || children.count < 2 || !children[0] || !children[1])
        return context && context->Error(this, "switch expression must return a value");
    SwitchPlan plan;
    // All labels are checked before the first instruction is emitted, so a bad case stops the
    // switch before it has produced code.
    if (!CheckCases(*context, this, plan))
        return false;
    // The enclosing block normally enters the switch scope; a switch
    // generated on its own enters it here.
    bool entered = scope && context->CurrentScope() != scope;
    if (entered)
        context->PushScope(scope);
    bool ok = true;
    bool handled = false;
    if (IsConstantNode(children[0]))
        ok = GenerateConstantSwitch(*context, this, plan, children[0], &handled);
    // Also reached for a constant value whose selected case falls through; GenerateConstantSwitch
    // reports that as unhandled before emitting anything.
    if (ok && !handled)
        ok = GenerateSwitchBody(*context, this, plan);
    // The scope is popped on failure too, keeping the scope stack balanced for the caller, and a
    // failing pop fails the switch.
    if (entered && !context->PopScope(!ok))
        ok = false;
    return ok;
}
