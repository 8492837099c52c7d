// The dumps: a return-address scan over the stack slots, the frame line
// with its nearest line record, the locals and this sections, and the
// call-stack walk that joins them.
#include "script/vm/DebugDump.h"

#include "Core/Text/StringBuilder.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ReadableMemory.h"
#include "script/vm/ScriptProgram.h"
#include "script/vm/ValueText.h"
#include "script/vm/VmStack.h"
#include "script/vm/VmValues.h"

// The compiled opcode of a word: a breakpoint's break byte is looked through.
static uint32_t OpcodeAt(const ScriptProgram* program, int32_t position)
{
    // The relaxed atomic load reads the word whole even if another thread patches it at that
    // moment. It sets no order against other memory, including the saved opcodes read below.
    uint32_t opcode = WordOpcode(__atomic_load_n(&program->code.data[position], __ATOMIC_RELAXED));
    // The saved table is checked against its own count, not the code's. A break word beyond its
    // end stays Op_break.
    if (opcode == Op_break && position < program->savedOpcodes.count)
        opcode = program->savedOpcodes[position];
    return opcode;
}

int32_t CodePosition(const ScriptProgram* program, const uint32_t* address)
{
    // The pointer difference counts 32-bit words, not bytes: an address 12 bytes past the code's
    // start gives position 3.
    return program->IsCodeAddress(address) ? int32_t(address - program->code.data) : -1;
}

static bool IsReturnAddress(const ScriptProgram* program, uint64_t value)
{
    // Integer arithmetic: the value may be anything, also null.
    uintptr_t base = reinterpret_cast<uintptr_t>(program->code.data);
    // Code words are four bytes, so a value with either low bit set cannot point at one. Values
    // below the base must go before the subtraction, which is unsigned and would wrap to a huge
    // word number.
    if ((value & 3) || value < base || program->code.count == 0)
        return false;
    uint64_t word = (value - base) / 4;
    // A return address names the word after its call, so the word before it is tested: base + 20
    // gives word 5 and looks at position 4. Word 0 has no predecessor and is tested itself.
    int64_t position = word == 0 ? 0 : int64_t(word) - 1;
    // A word equal to the count still passes, because a call may be the last code word; its
    // position is then count - 1. This test must come before OpcodeAt, which does not check the
    // position.
    if (word > uint64_t(program->code.count))
        return false;
    uint32_t opcode = OpcodeAt(program, int32_t(position));
    // The range test needs the call opcodes to stay consecutive from Op_call to Op_vcall. Op_halt
    // also qualifies, which is how word 0 can match.
    return (opcode >= Op_call && opcode <= Op_vcall) || opcode == Op_halt;
}

const uint8_t* FindReturnAddressSlot(const ScriptProgram* program, const NativeFrame* stack, const uint8_t* from)
{
    // The scan moves in steps of eight bytes from its start, so from must lie on a slot boundary.
    // A slot counts only if all eight bytes end at or below top, and a null start finds nothing.
    for (const uint8_t* slot = from; slot && slot + 8 <= stack->top; slot += 8)
        if (IsReturnAddress(program, LoadAt<uint64_t>(slot)))
            return slot;
    return nullptr;
}

static int32_t ReturnPosition(const ScriptProgram* program, const uint8_t* slot)
{
    // Only for a slot that FindReturnAddressSlot accepted, since the value is not checked again.
    // The result can equal the code count when the call was the last word; FunctionContaining
    // copes with that.
    return int32_t(reinterpret_cast<const uint32_t*>(uintptr_t(LoadAt<uint64_t>(slot))) - program->code.data);
}

int32_t FunctionContaining(const ScriptProgram* program, int32_t position)
{
    // A return position just past the code is pulled back to the last word. With no code this
    // gives -1, and the loop below does not run.
    if (position >= program->code.count)
        position = program->code.count - 1;
    // Entries are the only marks of where a function begins, so the walk goes down word by word to
    // the closest one. The time taken grows with the distance into the function.
    for (; position >= 0; position--)
        if (program->entryIndex.FindValue(position))
            return position;
    return -1;
}

// The record at the position, else the closest before it; the first record
// for a position before every record.
static const LineRecord* NearestLine(const ScriptProgram* program, int32_t position)
{
    const Array<LineRecord>& lines = program->lines;
    if (lines.count == 0)
        return nullptr;
    // Finds the first record past the position, which needs the records sorted by position. With
    // records at 0, 4 and 9 and position 6, low ends at 2 and the record at 4 is returned.
    int32_t low = 0, high = lines.count;
    while (low < high) {
        int32_t mid = (low + high) / 2;
        if (lines[mid].position <= position)
            low = mid + 1;
        else
            high = mid;
    }
    return &lines[low > 0 ? low - 1 : 0];
}

String FrameLine(const ScriptProgram* program, int32_t entry, int32_t position)
{
    StringBuilder text;
    if (entry >= 0)
        text.Append(program->FunctionNameAt(entry).CStr());
    if (const LineRecord* record = NearestLine(program, position))
        text.AppendFormat(" [%d: %s]", record->line, record->file.CStr());
    return text.ToString();
}

String FormatValueLine(const String& prefix, const TypeRef& type, const uint8_t* at, int32_t bitField, int32_t limit,
                        bool markReference)
{
    StringBuilder text;
    text.Append(prefix.CStr());
    VisitedAddresses visited;
    if (type.IsReference()) {
        if (markReference)
            text.Append("ref ");
        void* target = nullptr;
        // The slot holds the target's address, so it is read first. If that read fails, a question
        // mark stands for the value and nothing is followed.
        if (!ReadMemorySafe(&target, at, 8))
            text.Append("?");
        else if (!target && markReference)
            text.Append("null");
        else
            FormatValue(type.type, 0, false, visited, text, target, limit, false, true);
    } else {
        // The bit field applies only here, to a value stored in place; a reference's target is
        // formatted with 0, as a whole value.
        FormatValue(type.type, bitField, false, visited, text, at, limit, false, true);
    }
    return text.ToString();
}

void DumpLocals(const ScriptProgram* program, const NativeFrame* stack, int32_t position, const uint8_t* sp,
                int32_t limit, Array<String>& lines)
{
    // Record offsets count from the slot with the frame's return address, not from sp, which moves
    // as values are pushed. Without that slot no local can be located, so no lines are added.
    const uint8_t* frameBase = FindReturnAddressSlot(program, stack, sp);
    if (!frameBase)
        return;
    const LocalDebugTable& table = program->localDebugInfo;
    for (int32_t i = 0; i < table.Count(); i++) {
        const LocalDebugRecord& record = table.At(i);
        // The end position is exclusive, and a negative one means no end. A local with range 10 to
        // 20 is shown at 19 but not at 20.
        bool live = position >= record.firstPosition && (record.endPosition < 0 || position < record.endPosition);
        if (!live)
            continue;
        String prefix = String::Printf("%s = ", record.name.CStr());
        lines.Add(FormatValueLine(prefix, record.type, frameBase + record.offset, 0, limit, true));
    }
}

// Whether the code from the entry up to the position leaves the this
// register on another object than the method's own: a loadthis that no
// popthis has undone yet.
static bool ThisRegisterSwapped(const ScriptProgram* program, int32_t entry, int32_t position)
{
    int32_t depth = 0;
    // Holds the depth before the first loadthis still in force, or -1. For pushthis, loadthis,
    // popthis the depth goes 1, 2, 1 and the mark is set to 1, then cleared when the depth returns
    // to it.
    int32_t mark = -1;
    for (int32_t at = entry; at < position && at < program->code.count; at++) {
        // Data words between instructions could look like one of these opcodes and upset the depth
        // count.
        if (program->IsInlineData(at))
            continue;
        uint32_t opcode = OpcodeAt(program, at);
        if ((opcode == Op_loadthis || opcode == Op_loadthis_imm) && mark < 0)
            mark = depth;
        if (opcode == Op_loadthis || opcode == Op_pushthis) {
            depth++;
        } else if (opcode == Op_popthis) {
            depth--;
            if (depth == mark)
                mark = -1;
        }
    }
    return mark >= 0;
}

static const DataType* FindClassType(const ScriptProgram* program, const String& name)
{
    for (const DataType* type : program->types)
        if ((type->kind == Kind_Class || type->kind == Kind_Struct) && type->name == name)
            return type;
    return nullptr;
}

static void AppendMembers(const DataType* type, const uint8_t* object, int32_t limit, Array<String>& lines, int32_t depth)
{
    const DataType* base = type->base.type;
    // The depth guards against a base chain that loops.
    if (base && base != type && (base->kind == Kind_Class || base->kind == Kind_Struct) && depth < 64)
        AppendMembers(base, object, limit, lines, depth + 1);
    for (const TypeMember& member : type->members) {
        // Packs the width into the low 16 bits and the bit offset above them: width 3 at bit 5
        // gives 3 + 5 * 65536 = 327683. Zero marks an ordinary member.
        int32_t bitField = member.bitWidth > 0 ? int32_t(member.bitWidth) | int32_t(member.bitOffset) << 16 : 0;
        String prefix = String::Printf("%s = ", member.name.CStr());
        lines.Add(FormatValueLine(prefix, member.type, object + member.offset, bitField, limit, false));
    }
}

void DumpThisMembers(const ScriptProgram* program, const NativeFrame* stack, int32_t position, int32_t entry,
                     int32_t limit, Array<String>& lines)
{
    String name = entry >= 0 ? program->FunctionNameAt(entry) : String();
    const char* text = name.CStr();
    const char* split = nullptr;
    // The last separator splits class from method, so a name like A::B::Run gives the class A::B.
    for (const char* at = strstr(text, "::"); at; at = strstr(at + 1, "::"))
        split = at;
    if (name.IsEmpty() || !stack->thisReg || !split)
        return;
    // With another object in the register, its memory would be read with the member offsets of the
    // method's class.
    if (ThisRegisterSwapped(program, entry, position))
        return;
    String className = String::Printf("%.*s", int32_t(split - text), text);
    if (const DataType* type = FindClassType(program, className))
        AppendMembers(type, static_cast<const uint8_t*>(stack->thisReg), limit, lines, 0);
}

// Appends the frame line of the function containing a position.
static void AddFrameLine(const ScriptProgram* program, int32_t position, Array<String>& lines)
{
    lines.Add(FrameLine(program, FunctionContaining(program, position), position));
}

void DumpCallStack(const ScriptProgram* program, const NativeFrame* stack, int32_t position, int32_t limit,
                   Array<String>& lines)
{
    if (position < 0)
        return;
    lines.Add(String::StringFromCStr("=== locals: ==="));
    DumpLocals(program, stack, position, stack->sp, limit, lines);
    lines.Add(String());
    const uint8_t* slot = FindReturnAddressSlot(program, stack, stack->sp);
    int32_t entry = FunctionContaining(program, position);
    // With no return address on the stack there is no frame to walk, so the this section and the
    // call-stack heading are left out and one frame line ends the dump.
    if (!slot) {
        lines.Add(FrameLine(program, entry, position));
        return;
    }
    // Collected apart from the output, so that the heading appears only when there are members to
    // show.
    Array<String> members;
    DumpThisMembers(program, stack, position, entry, limit, members);
    if (members.count > 0) {
        lines.Add(String::StringFromCStr("=== this: ==="));
        for (const String& line : members)
            lines.Add(line);
    }
    lines.Add(String::StringFromCStr("=== call stack: ==="));
    lines.Add(FrameLine(program, entry, position));
    // The counter equals the frame lines already written under the heading, starting with the
    // current one. When it reaches the limit, the snip line takes the place of the next frame.
    for (int32_t frames = 1; slot; frames++) {
        position = ReturnPosition(program, slot);
        // The next slot is looked up before this frame is written, because a null result is what
        // marks this return as the outermost.
        slot = FindReturnAddressSlot(program, stack, slot + 8);
        // The outermost return leads to native code: it gets a line only
        // when a function contains it.
        if (!slot && FunctionContaining(program, position) < 0)
            break;
        if (frames == kMaxCallStackFrames) {
            lines.Add(String::StringFromCStr("... snip ..."));
            break;
        }
        AddFrameLine(program, position, lines);
    }
}

int32_t CountFrames(const ScriptProgram* program, const NativeFrame* stack, int32_t position)
{
    if (position < 0 || program->lines.count == 0)
        return 0;
    const uint8_t* slot = FindReturnAddressSlot(program, stack, stack->sp);
    // The current position counts as a frame even without a return address. The loop applies the
    // same rule for the outermost return as DumpCallStack, so the two must change together.
    int32_t frames = 1;
    while (slot) {
        position = ReturnPosition(program, slot);
        slot = FindReturnAddressSlot(program, stack, slot + 8);
        if (slot || FunctionContaining(program, position) >= 0)
            frames++;
    }
    return frames;
}
