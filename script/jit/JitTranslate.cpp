// The translation loop: one pass over the code words of a program. It lays
// out the JIT's data in the program's globals, aligns function entries,
// drops the register caches at jump targets, remembers a just-pushed integer
// constant for the next word, dispatches each word to its translator and
// finally resolves the jump patches. A word without a translation fails the
// whole translation, so no half-translated program ever runs.
#include "Core/Diag/Log.h"
#include "Core/Memory/Heap.h"
#include "script/jit/JitFrameWalk.h"
#include "script/jit/JitFunctionStarts.h"
#include "script/jit/VmJitX86.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptProgram.h"
#include "script/vm/VmValues.h"

#include <cstring>

// Float and double to unsigned: the value truncated to a signed 64-bit
// integer (NaN and magnitudes of 2^63 or more give 0x8000000000000000), low
// 32 bits written over the slot.
static void VM_CALL FloatToUnsignedRoutine(NativeFrame* frame)
{
    frame->SetInt(0, int32_t(FloatToUInt32(LoadAt<float>(frame->Arg(0)))));
}

static void VM_CALL DoubleToUnsignedRoutine(NativeFrame* frame)
{
    frame->SetInt(0, int32_t(DoubleToUInt32(LoadAt<double>(frame->Arg(0)))));
}

// The result is the cell's byte offset from the start of the globals, not a pointer, so it stays
// valid when a later allocation moves the area.
static int32_t AllocCell(ScriptProgram* program, int32_t kind)
{
    return program->AllocGlobal(TypeRef(program->BuiltinType(kind)).Const());
}

// Works in two passes: the first reserves cells and keeps only the offsets of their groups, the
// second copies the values in. Generated code reaches these cells relative to rsi, so the offsets
// become displacements in instructions and must not change afterwards.
void VmJitX86::AppendJitData(ScriptProgram* program)
{
    program->AlignGlobals(8);
    // Only the offset of the first cell is kept. The second float lies at +4 and the doubles at +8
    // and +16, so the order and types of these four allocations must match the copies below.
    unsignedTableOffset = AllocCell(program, Kind_Float);
    AllocCell(program, Kind_Float);
    AllocCell(program, Kind_Double);
    AllocCell(program, Kind_Double);
    // The two conversion routines take the first 16 bytes and the natives follow in table order.
    // EmitNativeCall relies on this: native 3 is called through the cell at routines + 16 + 8 * 3
    // = routines + 40.
    int32_t routines = AllocCell(program, Kind_FunctionPointer);
    AllocCell(program, Kind_FunctionPointer);
    int32_t nativeCount = program->data.natives.count;
    for (int32_t k = 0; k < nativeCount; k++)
        AllocCell(program, Kind_FunctionPointer);
    // SSE instructions with a 16-byte memory operand fault on an unaligned address, so the masks
    // start on a 16-byte boundary.
    program->AlignGlobals(16);
    signMaskOffset = AllocCell(program, Kind_Float);
    for (int32_t i = 1; i < 8; i++)
        AllocCell(program, Kind_Float);
    int32_t floatCount = program->data.floatPool.count;
    for (int32_t i = 0; i < floatCount; i++) {
        int32_t at = AllocCell(program, Kind_Float);
        if (i == 0)
            floatPoolOffset = at;
    }
    // An odd number of floats before this point would leave the doubles on a 4-byte boundary.
    program->AlignGlobals(8);
    int32_t doubleCount = program->data.doublePool.count;
    for (int32_t i = 0; i < doubleCount; i++) {
        int32_t at = AllocCell(program, Kind_Double);
        if (i == 0)
            doublePoolOffset = at;
    }

    // The area may have moved while it grew: the values go in afterwards.
    uint8_t* globals = program->data.globals.data;
    const float unsignedFloat[2] = {0.0f, 4294967296.0f};
    const double unsignedDouble[2] = {0.0, 4294967296.0};
    memcpy(globals + unsignedTableOffset, unsignedFloat, 8);
    memcpy(globals + unsignedTableOffset + 8, unsignedDouble, 16);
    NativeFunction conversions[2] = {&FloatToUnsignedRoutine, &DoubleToUnsignedRoutine};
    memcpy(globals + routines, conversions, 16);
    if (nativeCount > 0)
        memcpy(globals + routines + 16, program->data.natives.data, size_t(nativeCount) * 8);
    // The first 16 bytes hold the sign bits of four floats. The last 16 hold those of two doubles:
    // in little-endian order the pair 0, 0x80000000 reads as 0x8000000000000000.
    const uint32_t masks[8] = {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u, 0, 0x80000000u, 0, 0x80000000u};
    memcpy(globals + signMaskOffset, masks, 32);
    if (floatCount > 0)
        memcpy(globals + floatPoolOffset, program->data.floatPool.data, size_t(floatCount) * 4);
    if (doubleCount > 0)
        memcpy(globals + doublePoolOffset, program->data.doublePool.data, size_t(doubleCount) * 8);
    conversionRoutines = JitOperand::Memory(RegRsi, routines, SizeQword);
}

void VmJitX86::PrepareTranslation(ScriptProgram* program)
{
    forwardJumps.Resize(0);
    callStubs.Resize(0);
    lastInstructionStart = -1;
    rexPosition = -1;
    stackDelta = 0;
    noFlush = false;
    keepFlags = false;
    int32_t page = GetPageSize() < 4096 ? 4096 : GetPageSize();
    // The buffer is emptied, then grown to one zeroed page. Code is appended at code.size, so the
    // first word's code comes after that page and code offsets count from the buffer's start, page
    // included.
    code.SetSize(0);
    code.SetSize(page);
    if (code.bytes && code.size == page)
        memset(code.bytes, 0, size_t(page));
    patches.Resize(0);
    // -1 marks a word that has no code yet; ResolvePatches refuses a jump to such a word.
    codeOffsets.Resize(program->CodeLength());
    for (int32_t& offset : codeOffsets)
        offset = -1;
    JitRegCache empty;
    generalCache.CopyFrom(empty);
    sseCache.CopyFrom(empty);
    BuildFunctionStarts(*program, functionStarts);
    ChooseSavedFrames(*program, functionStarts, savedFrameEntries, resumedFrameEntries);
    faultWords.Resize(0);
    faultDeltas.Resize(0);
    nativeCallTraps.Resize(0);
    frameSaved = false;
    generalCache.InitGeneral(4, RegEax, 4, RegR8d);
    sseCache.InitSse(8, RegXmm0);
    pendingAddressSlot = 0x7fffffff;
    pendingAddress = JitOperand();
    AppendJitData(program);
    firstArgument = kJitRegisters[RegRcx];
    globalsBaseOperand = kJitRegisters[RegRsi];
    frameOperand = kJitRegisters[RegR12];
    constantPushed = false;
    functionStartOffsets.Resize(0);
    labelCursor = 0;
    untranslatedWord = -1;
    translating = program;
}

// Runs through the words of the program; false at the first word that has
// no translation.
static bool TranslateWords(VmJitX86& jit, ScriptProgram* program)
{
    int32_t count = program->CodeLength();
    const Array<int32_t>& labels = program->labelPositions;
    // Both cursors only move forward, so the function starts and the labels must be in ascending
    // order. A repeated function start would hold its cursor back for the rest of the program,
    // while repeated labels are skipped.
    int32_t functionCursor = 0;
    for (jit.wordIndex = 0; jit.wordIndex < count; jit.wordIndex++) {
        int32_t j = jit.wordIndex;
        bool entry = functionCursor < jit.functionStarts.count && jit.functionStarts[functionCursor] == j;
        // The way in from the function before passes over a resumed
        // function's push, which only its callers take.
        int32_t overPush = -1;
        if (entry) {
            functionCursor++;
            jit.frameSaved = jit.KeepsEntryStack(j);
            if (jit.frameSaved && jit.IsResumedEntry(j)) {
                // Pending stores must come out before the jump; emitted after it, they would be
                // skipped on the way in from the function before.
                jit.Synchronize(0);
                jit.EmitInstructionByte(0xEB);
                overPush = jit.code.size;
                jit.EmitByte(0);
            }
            jit.Align(16, true);
            jit.functionStartOffsets.Add(jit.code.size);
        }
        while (jit.labelCursor < labels.count && labels[jit.labelCursor] < j)
            jit.labelCursor++;
        // Control can arrive here from elsewhere, so nothing may depend on the word before: its
        // last instruction is forgotten, and a constant it pushed can no longer be retracted.
        if (jit.labelCursor < labels.count && labels[jit.labelCursor] == j) {
            jit.lastInstructionStart = -1;
            jit.constantPushed = false;
            jit.BeforeInstruction(0);
            jit.labelCursor++;
        }
        // Taken before the push, so a call to this word runs it. The push keeps rdi as it was at
        // entry, and the ret translator drops those 8 bytes from the machine stack again.
        jit.codeOffsets[j] = jit.code.size;
        if (entry && jit.frameSaved)
            jit.Push(kJitRegisters[RegRdi]);
        // The distance counts from the byte after the displacement. With that byte at 100, padding
        // up to 112 and a one-byte push, it is 113 - 101 = 12.
        if (overPush >= 0 && !jit.code.failed)
            jit.code.bytes[overPush] = uint8_t(jit.code.size - (overPush + 1));
        // Lets a translator look ahead and fold the next word's access into its own, which is only
        // right if no jump can land between the two.
        jit.nextIsPlain = j + 1 < count && !(jit.labelCursor < labels.count && labels[jit.labelCursor] == j + 1);
        uint32_t word = program->code[j];
        bool pushesConstant = WordOpcode(word) == Op_push_iconst || WordOpcode(word) == Op_pushc_iconst;
        if (!jit.TranslateWord(word)) {
            jit.untranslatedWord = j;
            return false;
        }
        // The constant counts for exactly one following word. Kept longer, RetractConstant would
        // cut away the code of the words in between.
        if (!pushesConstant)
            jit.constantPushed = false;
    }
    return true;
}

bool VmJitX86::TranslateProgram(ScriptProgram* program)
{
    PrepareTranslation(program);
    if (!TranslateWords(*this, program)) {
        uint32_t word = program->code[untranslatedWord];
        Log::Printf("JIT: no translation for %s at %d", OpcodeName(WordOpcode(word)), untranslatedWord);
        return false;
    }
    // The stubs go behind the last word and must be emitted before the patches are resolved:
    // growing the buffer can move it, and the absolute addresses written then would point to the
    // old place.
    EmitCallStubs();
    if (!ResolvePatches() || code.failed)
        return false;
    program->RelocateCodePointers(codeOffsets, code.bytes);
    program->jit = this;
    return true;
}

// The translators of the families, by opcode; false for an opcode that has
// none yet.
bool VmJitX86::TranslateWord(uint32_t word)
{
    JitNoFlush quiet(*this);
    // The first family that accepts the word ends the chain. A family that declines must leave
    // code and stack model untouched, because the next one starts from the same state.
    return TranslateConstantOrLocal(word) || TranslateGlobalOrThis(word) || TranslateStore(word) ||
           TranslateBranch(word) || TranslateCall(word) || TranslateInteger(word) || TranslateFloat(word) ||
           TranslatePointer(word);
}

bool VmJitX86::ResolvePatches()
{
    for (const JitPatch& patch : patches) {
        if (patch.target < 0 || patch.target >= codeOffsets.count || codeOffsets[patch.target] < 0) {
            Log::Printf("JIT: jump to position %d, which has no code", patch.target);
            return false;
        }
        int32_t offset = codeOffsets[patch.target];
        // Kind 1 is a 32-bit displacement, counted from the end of its own field: a field at 200
        // and a target at 160 give 160 - 200 - 4 = -44. Otherwise the field is the 8-byte
        // immediate of a push_func and takes the absolute address.
        if (patch.kind == 1) {
            int32_t displacement = offset - patch.position - 4;
            memcpy(code.bytes + patch.position, &displacement, 4);
        } else {
            uint64_t address = uint64_t(code.bytes + offset);
            memcpy(code.bytes + patch.position, &address, 8);
        }
    }
    return true;
}

// The label search starts at the cursor, so it answers for positions the loop has yet to pass; it
// stops at the first label beyond the position. Function starts are searched in full.
bool VmJitX86::StartsBlock(int32_t position) const
{
    const Array<int32_t>& labels = translating->labelPositions;
    for (int32_t k = labelCursor; k < labels.count && labels[k] <= position; k++)
        if (labels[k] == position)
            return true;
    for (int32_t start : functionStarts)
        if (start == position)
            return true;
    return false;
}

void VmJitX86::AddConstant(const JitOperand& operand, int64_t value)
{
    JitNoFlush quiet(*this);
    // Adding zero emits nothing and so leaves the processor flags as they were; a caller can't
    // count on them reflecting the operand.
    if (value != 0)
        Add(operand, JitOperand::Immediate(value));
}
