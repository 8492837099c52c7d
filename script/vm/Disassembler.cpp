/*
 * Turns code words into text, one instruction per line. DisassembleLine checks the position,
 * writes the function header and source note where they apply, and leaves the instruction to
 * DisassembleWord. That function takes the word as an argument, so the text can be made for a word
 * other than the one stored at the position. It picks the format from the opcode's operand kind,
 * and branches and native calls go through helpers that look up names in the program.
 */
#include "script/vm/Disassembler.h"

#include "Core/Text/Name.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"

#include <cstdio>

// Annotation of a builtin call from the constant its previous words pushed:
// the string of "*LPUSHSTR_CONST", the class name of "*NEW". Empty when the
// pattern does not apply or the index lies outside its table.
static String CallAnnotation(const ScriptProgram& program, int32_t position, const String& native)
{
    const Array<uint32_t>& code = program.code;
    // The word may be shown for a position past the code (a caller's own
    // word); the words before it are read only inside the code.
    if (position > code.count)
        return String();
    // The string index is the operand of the push directly before the call. It is checked against
    // the string table because the operand is just a number from the code.
    if (native == "*LPUSHSTR_CONST" && position > 0 && WordOpcode(code[position - 1]) == Op_push_iconst) {
        int32_t index = WordSigned(code[position - 1]);
        if (index < 0 || index >= program.data.strings.count)
            return String();
        return String::Printf("%s \"%s\"", native.CStr(), program.data.strings[index].Escape().CStr());
    }
    // Here the pattern is two words long, an integer push and then a builtin that makes it a
    // 64-bit constant, so at least two words must come before the position.
    if (native != "*NEW" || position <= 1 || WordOpcode(code[position - 2]) != Op_push_iconst)
        return String();
    // The second word decides what the operand means. With 7, PUSH_LCONST gives the value 7
    // itself, sign-extended, while PUSHC_LCONST gives entry 7 of the long pool.
    int32_t operand = WordSigned(code[position - 2]);
    uint64_t value = 0;
    if (code[position - 1] == MakeWord(Op_bcall, Builtin_PUSH_LCONST))
        value = uint64_t(int64_t(operand));
    else if (code[position - 1] == MakeWord(Op_bcall, Builtin_PUSHC_LCONST) && operand >= 0 &&
             operand < program.data.longPool.count)
        value = program.data.longPool[operand];
    else
        return String();
    // A value that names no entry of the name table has no text to show.
    Name name(value);
    String text = name.ToString();
    if (text.IsEmpty())
        return String();
    return String::Printf("%s %s", native.CStr(), text.CStr());
}

static String NativeText(const ScriptProgram& program, int32_t position, const char* prefix, const char* opcodeName, uint32_t word)
{
    int32_t index = WordSigned(word);
    String native = program.NativeName(index);
    String annotation = native.IsEmpty() ? String() : CallAnnotation(program, position, native);
    // The annotation already begins with the native's name, so it replaces the plain name rather
    // than following it.
    const String& shown = annotation.IsEmpty() ? native : annotation;
    return String::Printf("%s%s %d (%s)", prefix, opcodeName, index, shown.CStr());
}

static String BranchText(const ScriptProgram& program, int32_t position, const char* prefix, const char* opcodeName, uint32_t word)
{
    int32_t offset = WordSigned(word);
    // Offsets count from the word after the branch: position 10 with offset -4 leads to 7. The sum
    // is made in 64 bits so it cannot overflow, and is range-checked before it is narrowed for the
    // name lookup.
    int64_t target = int64_t(position) + 1 + offset;
    String function = target >= 0 && target <= INT32_MAX ? program.FunctionNameAt(int32_t(target)) : String();
    if (!function.IsEmpty())
        return String::Printf("%s%s %08x (%s)", prefix, opcodeName, uint32_t(target), function.CStr());
    // A target without a function name shows the signed offset instead.
    return String::Printf("%s%s %08x (%d)", prefix, opcodeName, uint32_t(target), offset);
}

String DisassembleWord(const ScriptProgram& program, int32_t position, uint32_t word)
{
    char prefix[32];
    // The prefix takes 20 characters and the terminator, so it fits the buffer. The star marks a
    // label position.
    snprintf(prefix, sizeof(prefix), "%08x  %08x %c", uint32_t(position), word, program.IsLabelPosition(position) ? '*' : ' ');
    // Must come before any decoding, since a table word's bits could match an opcode.
    if (program.IsInlineData(position))
        return String::Printf("%stable %08x", prefix, word);
    if (word == kNopWord)
        return String::Printf("%snop", prefix);
    const OpcodeInfo* info = FindOpcode(WordOpcode(word));
    if (!info)
        return String::Printf("%s<invalid>", prefix);
    const char* name = info->name;
    switch (info->operandKind) {
    case Operand_None:
        return String::Printf("%s%s", prefix, name);
    case Operand_Signed:
        return String::Printf("%s%s %d", prefix, name, WordSigned(word));
    case Operand_Branch:
        return BranchText(program, position, prefix, name, word);
    case Operand_Native:
        return NativeText(program, position, prefix, name, word);
    case Operand_Unsigned:
        return String::Printf("%s%s %u", prefix, name, WordUnsigned(word));
    case Operand_ThreeBytes:
        return String::Printf("%s%s %d, %d, %d", prefix, name, WordByte1(word), WordByte2(word), WordByte3Signed(word));
    case Operand_TwoBytes:
        return String::Printf("%s%s %d, %d", prefix, name, WordByte1(word), WordByte2(word));
    case Operand_ByteSigned16:
        return String::Printf("%s%s %d, %d", prefix, name, WordByte1(word), WordHighSigned16(word));
    case Operand_ByteUnsigned16:
        return String::Printf("%s%s %d, %d", prefix, name, WordByte1(word), WordHighUnsigned16(word));
    // Reached when the opcode is known but its operand kind has no case above; a new kind needs
    // one here.
    default:
        return String::Printf("%s<bad_opnd>", prefix);
    }
}

static const LineRecord* LineAt(const ScriptProgram& program, int32_t position)
{
    // Finds the first record at or after the position and accepts it only on an exact match, so
    // the source note appears just where a line begins. With records at 0, 4 and 9, position 4
    // gives the second and position 5 gives null.
    int32_t low = 0;
    int32_t high = program.lines.count;
    while (low < high) {
        int32_t mid = (low + high) / 2;
        if (program.lines[mid].position < position)
            low = mid + 1;
        else
            high = mid;
    }
    return low < program.lines.count && program.lines[low].position == position ? &program.lines[low] : nullptr;
}

String DisassembleLine(const ScriptProgram& program, int32_t position)
{
    // DisassembleWord does not need the position to lie in the code, but the read of the word
    // below does.
    if (position < 0 || position >= program.code.count)
        return String();
    String text;
    String function = program.FunctionNameAt(position);
    if (!function.IsEmpty()) {
        text.AppendCStr("//-----------------------------------------------------------------------------\n// func ");
        text.Append(function);
        // The record only adds the signature; the header line is written without it too.
        const FunctionRecord* record = program.FindFunction(function);
        if (record && !record->signature.IsEmpty()) {
            text.AppendCStr(" // ");
            text.Append(record->signature);
        }
        text.AppendCStr("\n");
    }
    if (const LineRecord* line = LineAt(program, position))
        text.Append(String::Printf("#%d %s\n", line->line, line->file.CStr()));
    text.Append(DisassembleWord(program, position, program.code[position]));
    return text;
}
