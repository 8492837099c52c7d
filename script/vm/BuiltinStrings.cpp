// Builtins on String slots and String variables, names, and conversions to
// and from text. A String slot owns one reference; releasing a slot leaves
// the empty string (null) in it.
#include "script/vm/BuiltinRoutines.h"

#include "Core/Text/Name.h"
#include "script/vm/ScriptProgram.h"
#include "script/vm/VmValues.h"

#include <cinttypes>

// Moves text between stack slots, globals, locals and Strings reached through pointers, and
// converts it to and from numbers, names and array views. Index and offset operands lie on top and
// go first, so the slot numbers used afterwards count from the value below them. A popping store
// runs its Np form, which leaves the value in place, then releases the slot and pops it. The
// release comes before the pop, because a slot popped while it still holds text would keep its
// reference for good. Both appending routes ask ChargeAppend before they touch the destination.
static String* GlobalString(NativeFrame* frame, int32_t offset)
{
    return reinterpret_cast<String*>(frame->runtime->globals.data + offset);
}

// Pops the int operand on top and returns it.
static int32_t PopInt(NativeFrame* frame)
{
    int32_t value = frame->ArgInt(0);
    frame->Pop(1);
    return value;
}

void VM_CALL BuiltinLdelstr(NativeFrame* frame)
{
    // n counts from the top once the operand has gone, so n = 0 means the slot that lay just below
    // it.
    int32_t n = PopInt(frame);
    frame->ReleaseString(n);
}

void VM_CALL BuiltinLdelstr0(NativeFrame* frame) { frame->ReleaseString(0); }
void VM_CALL BuiltinLdelstr1(NativeFrame* frame) { frame->ReleaseString(1); }

void VM_CALL BuiltinGdelstr(NativeFrame* frame)
{
    int32_t offset = PopInt(frame);
    GlobalString(frame, offset)->Release();
}

void VM_CALL BuiltinPdelstrNp(NativeFrame* frame)
{
    String* at = static_cast<String*>(frame->ArgPointer(0));
    if (at)
        at->Release();
}

void VM_CALL BuiltinVdelstr(NativeFrame* frame)
{
    int32_t count = frame->ArgInt(0);
    String* first = static_cast<String*>(frame->ArgPointer(1));
    frame->Pop(2);
    if (!first)
        return;
    // Releases run from the last element to the first; a count of zero or less releases nothing.
    for (int32_t i = count - 1; i >= 0; i--)
        first[i].Release();
}

void VM_CALL BuiltinPcopystr(NativeFrame* frame)
{
    // The destination pointer is on top and is the only one popped; the source pointer stays as
    // the new top.
    String* to = static_cast<String*>(frame->ArgPointer(0));
    frame->Pop(1);
    to->Assign(*static_cast<String*>(frame->ArgPointer(0)));
}

void VM_CALL BuiltinVcopystr(NativeFrame* frame)
{
    // From the top: count, destination, source.
    int32_t count = frame->ArgInt(0);
    String* to = static_cast<String*>(frame->ArgPointer(1));
    String* from = static_cast<String*>(frame->ArgPointer(2));
    frame->Pop(3);
    for (int32_t i = 0; i < count; i++)
        to[i].Assign(from[i]);
}

void VM_CALL BuiltinLpushstrConst(NativeFrame* frame)
{
    int32_t k = PopInt(frame);
    frame->PushString(frame->runtime->strings[k]);
}

void VM_CALL BuiltinApushstrConst(NativeFrame* frame)
{
    // The index is replaced by the address of the table's own String. The slot takes no reference,
    // so it must not be released like a String slot.
    frame->SetPointer(0, &frame->runtime->strings[frame->ArgInt(0)]);
}

void VM_CALL BuiltinLpushstr(NativeFrame* frame)
{
    int32_t n = PopInt(frame);
    // The local copy holds its own reference while the push changes the stack it was read from.
    String copy = *frame->ArgString(n);
    frame->PushString(copy);
}

void VM_CALL BuiltinGstrload(NativeFrame* frame)
{
    int32_t offset = PopInt(frame);
    frame->PushString(*GlobalString(frame, offset));
}

void VM_CALL BuiltinGstrstoreNp(NativeFrame* frame)
{
    int32_t offset = PopInt(frame);
    GlobalString(frame, offset)->Assign(*frame->ArgString(0));
}

void VM_CALL BuiltinGstrstore(NativeFrame* frame)
{
    BuiltinGstrstoreNp(frame);
    frame->ReleaseString(0);
    frame->Pop(1);
}

void VM_CALL BuiltinLstrstoreNp(NativeFrame* frame)
{
    int32_t n = PopInt(frame);
    frame->ArgString(n)->Assign(*frame->ArgString(0));
}

void VM_CALL BuiltinLstrstore(NativeFrame* frame)
{
    BuiltinLstrstoreNp(frame);
    frame->ReleaseString(0);
    frame->Pop(1);
}

// Whether `to` may take `added` on its end under the stack's string budget;
// null when it may, else the runtime error's text.
static const char* ChargeAppend(NativeFrame* frame, const String& to, const String& added)
{
    // Adding 3 characters to 5 charges a growth of 3 and a resulting length of 8. The sum is made
    // in 64 bits, since two large int lengths could overflow 32.
    return frame->ChargeStringGrowth(added.Length(), int64_t(to.Length()) + added.Length());
}

const char* VM_CALL BuiltinLstradd(NativeFrame* frame)
{
    // A refused sum leaves the empty string and releases both operands, so
    // that the stopped run leaks nothing.
    if (const char* refused = ChargeAppend(frame, *frame->ArgString(1), *frame->ArgString(0))) {
        frame->ReleaseString(0);
        frame->ReleaseString(1);
        frame->Pop(1);
        return refused;
    }
    // Appending in place is safe: a buffer is changed in place only when
    // slot 1 holds its one reference.
    frame->ArgString(1)->Append(*frame->ArgString(0));
    // With "ab" in slot 1 and "cd" in slot 0, slot 1 now holds "abcd" and becomes the top after
    // the pop.
    frame->ReleaseString(0);
    frame->Pop(1);
    return nullptr;
}

// Compares slot 1 with slot 0, releases both and leaves the int result.
static void CompareStrings(NativeFrame* frame, bool (*relation)(int))
{
    // The left operand was pushed first and so lies in slot 1. For "a" and "b" the order is
    // negative, which makes less-than give 1.
    int order = String::Compare(*frame->ArgString(1), *frame->ArgString(0));
    frame->ReleaseString(0);
    frame->ReleaseString(1);
    frame->Pop(1);
    frame->SetInt(0, relation(order) ? 1 : 0);
}

void VM_CALL BuiltinScmpeq(NativeFrame* frame)
{
    // The answer is taken before the releases, which would leave two empty strings to compare. The
    // int then overwrites the slot of the left operand.
    int32_t equal = frame->ArgString(1)->Equals(*frame->ArgString(0));
    frame->ReleaseString(0);
    frame->ReleaseString(1);
    frame->Pop(1);
    frame->SetInt(0, equal);
}

void VM_CALL BuiltinScmpne(NativeFrame* frame)
{
    BuiltinScmpeq(frame);
    // The equality result is 0 or 1, so flipping its lowest bit negates it.
    frame->SetInt(0, frame->ArgInt(0) ^ 1);
}

void VM_CALL BuiltinScmplt(NativeFrame* frame) { CompareStrings(frame, [](int order) { return order < 0; }); }
void VM_CALL BuiltinScmple(NativeFrame* frame) { CompareStrings(frame, [](int order) { return order <= 0; }); }
void VM_CALL BuiltinScmpgt(NativeFrame* frame) { CompareStrings(frame, [](int order) { return order > 0; }); }
void VM_CALL BuiltinScmpge(NativeFrame* frame) { CompareStrings(frame, [](int order) { return order >= 0; }); }

// Replaces the operand on top by the text.
static void ReplaceByText(NativeFrame* frame, const String& text)
{
    // The operand is popped without a release, so this fits only operands that are not Strings.
    frame->Pop(1);
    frame->PushString(text);
}

void VM_CALL BuiltinConvCtos(NativeFrame* frame)
{
    // Only the low 16 bits count: 0x10041 is taken as 0x0041, the letter A.
    char16_t unit = char16_t(frame->ArgInt(0) & 0xFFFF);
    String text;
    text.AssignWideRange(&unit, &unit + 1);
    ReplaceByText(frame, text);
}

void VM_CALL BuiltinConvItos(NativeFrame* frame) { ReplaceByText(frame, String::Printf("%d", frame->ArgInt(0))); }
void VM_CALL BuiltinConvUitos(NativeFrame* frame) { ReplaceByText(frame, String::Printf("%u", uint32_t(frame->ArgInt(0)))); }
void VM_CALL BuiltinConvLtos(NativeFrame* frame) { ReplaceByText(frame, String::Printf("%" PRId64, int64_t(frame->ArgWord(0)))); }
void VM_CALL BuiltinConvUltos(NativeFrame* frame) { ReplaceByText(frame, String::Printf("%" PRIu64, frame->ArgWord(0))); }
// The format always gives six decimals, so 1.5 becomes "1.500000".
void VM_CALL BuiltinConvFtos(NativeFrame* frame) { ReplaceByText(frame, String::Printf("%f", double(LoadAt<float>(frame->Arg(0))))); }
void VM_CALL BuiltinConvDtos(NativeFrame* frame) { ReplaceByText(frame, String::Printf("%f", LoadAt<double>(frame->Arg(0)))); }
void VM_CALL BuiltinConvNtos(NativeFrame* frame) { ReplaceByText(frame, Name(frame->ArgWord(0)).ToString()); }

void VM_CALL BuiltinConvSton(NativeFrame* frame)
{
    Name name;
    name.SetString(*frame->ArgString(0));
    frame->ReleaseString(0);
    frame->SetWord(0, name.value);
}

void VM_CALL BuiltinConvStobool(NativeFrame* frame)
{
    // Only emptiness counts: "0" and "false" both give 1.
    int32_t notEmpty = !frame->ArgString(0)->IsEmpty();
    frame->ReleaseString(0);
    frame->SetInt(0, notEmpty);
}

void VM_CALL BuiltinPloadstr(NativeFrame* frame)
{
    int32_t offset = frame->ArgInt(0);
    uint8_t* pointer = static_cast<uint8_t*>(frame->ArgPointer(1));
    frame->Pop(2);
    // Either branch pushes one slot, so the stack depth is the same for a null pointer, which
    // reads as the empty string.
    if (pointer)
        frame->PushString(*reinterpret_cast<String*>(pointer + offset));
    else
        frame->PushZeros(1);
}

void VM_CALL BuiltinPstrstoreImmNp(NativeFrame* frame)
{
    int32_t offset = frame->ArgInt(0);
    uint8_t* pointer = static_cast<uint8_t*>(frame->ArgPointer(1));
    frame->Pop(2);
    // With offset and pointer gone, the text is in slot 0. A null pointer drops the store but
    // leaves the text there for the caller to release.
    if (pointer)
        reinterpret_cast<String*>(pointer + offset)->Assign(*frame->ArgString(0));
}

void VM_CALL BuiltinPstrstoreImm(NativeFrame* frame)
{
    BuiltinPstrstoreImmNp(frame);
    frame->ReleaseString(0);
    frame->Pop(1);
}

void VM_CALL BuiltinLpushnameConst(NativeFrame* frame)
{
    frame->SetWord(0, frame->runtime->widePool[frame->ArgInt(0)]);
}

void VM_CALL BuiltinGetstrchar(NativeFrame* frame)
{
    // As unsigned, an index of -1 becomes 4294967295, so the single test against the length also
    // turns away negative indices.
    uint32_t index = uint32_t(frame->ArgInt(0));
    const String* text = static_cast<const String*>(frame->ArgPointer(1));
    frame->Pop(2);
    int32_t value = -1;
    // The byte is widened without sign: 0xE9 gives 233, and no byte can be mistaken for the -1
    // that means no character.
    if (text && index < uint32_t(text->Length()))
        value = uint8_t(text->CStr()[index]);
    frame->PushInt(value);
}

const char* VM_CALL BuiltinPstraddAssign(NativeFrame* frame)
{
    String* to = static_cast<String*>(frame->ArgPointer(1));
    const char* refused = ChargeAppend(frame, *to, *frame->ArgString(0));
    if (!refused)
        to->Append(*frame->ArgString(0));
    // The added text is released whether or not the append was refused; a refusal leaves the
    // destination as it was.
    frame->ReleaseString(0);
    frame->Pop(2);
    return refused;
}

const char* VM_CALL BuiltinPstraddAssignLoad(NativeFrame* frame)
{
    // Read before the call, which pops this pointer. After a refusal nothing is pushed.
    String* to = static_cast<String*>(frame->ArgPointer(1));
    if (const char* refused = BuiltinPstraddAssign(frame))
        return refused;
    frame->PushString(*to);
    return nullptr;
}

void VM_CALL BuiltinConvStrToAref(NativeFrame* frame)
{
    // This copy keeps the text alive while the slot lets go of its reference, so that the test
    // below sees whether anyone else holds it.
    String held = *frame->ArgString(0);
    frame->ReleaseString(0);
    frame->Pop(1);
    // Held alone now, the String was a temporary that dies here: the view
    // would point into freed memory, so it gets the empty text instead.
    if (held.IsUnique())
        held.Release();
    // Length first, then pointer, leaves the pointer in slot 0 and the count in slot 1, the order
    // BuiltinConvArefToStr reads.
    frame->PushInt(held.Length());
    frame->PushPointer(held.CStr());
}

void VM_CALL BuiltinConvArefToStr(NativeFrame* frame)
{
    const char* chars = static_cast<const char*>(frame->ArgPointer(0));
    int32_t count = frame->ArgInt(1);
    frame->Pop(2);
    // The zeroed slot already is the empty string, which stays as the result for null characters
    // or a count of zero or less.
    frame->PushZeros(1);
    if (chars && count > 0)
        frame->SetString(0, String::StringFromChars(chars, count));
}
