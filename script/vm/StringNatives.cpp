// The string intrinsics behind a script string's members (length, find,
// split and the others). The receiver is the address of the string variable
// in the this register, null allowed; slot 0 holds the caller's saved this
// register, the arguments start at slot 1 and the result follows them.
// Natives that make a string longer, or new strings, charge the script's
// allocation budget first and leave the text as it was when refused.
#include "Core/Text/String.h"
#include "script/vm/ScriptArray.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptProgram.h"

#include <cstring>

static String* Receiver(NativeFrame* frame) { return static_cast<String*>(frame->thisReg); }

// Charges `text` growing to `total` bytes to the script's allocation budget
// before it grows; false, with the failure left for the run, when refused.
static bool ChargeGrowth(NativeFrame* frame, const String& text, int64_t total)
{
    return frame->ChargeNativeStringGrowth(total - text.Length(), total);
}

// The length of `text` with every `find` replaced, as String::ReplaceString
// counts its matches.
static int64_t ReplacedLength(const String& text, const String& find, const String& replacement)
{
    int64_t length = text.Length();
    if (find.IsEmpty())
        return length;
    for (int32_t at = text.FindString(find, 0); at >= 0; at = text.FindString(find, at + find.Length()))
        length += int64_t(replacement.Length()) - find.Length();
    return length;
}

// The storage the parts of a split take (their String slots and buffers),
// counted as String::Split cuts them.
static int64_t SplitBytes(const String& text, const String& separators, bool keepEmpty)
{
    int64_t bytes = 0;
    for (int32_t begin = 0;;) {
        int32_t at = text.FindAnyOf(separators, begin);
        int32_t end = at < 0 ? text.Length() : at;
        if (keepEmpty || end > begin)
            bytes += int64_t(sizeof(String)) + (end > begin ? int64_t(sizeof(StringBuffer)) + (end - begin) + 1 : 0);
        if (at < 0)
            return bytes;
        begin = at + 1;
    }
}

static void SetBool(NativeFrame* frame, int32_t slot, bool value) { *frame->Arg(slot) = value ? 1 : 0; }

static void VM_CALL StrLen(NativeFrame* frame)
{
    String* text = Receiver(frame);
    frame->SetInt(1, text ? text->Length() : 0);
}

static void VM_CALL StrTrim(NativeFrame* frame)
{
    if (String* text = Receiver(frame))
        text->Trim();
}

static void VM_CALL StrFind(NativeFrame* frame)
{
    String* text = Receiver(frame);
    frame->SetInt(3, text ? text->FindString(*frame->ArgString(1), frame->ArgInt(2)) : -1);
}

static void VM_CALL StrInsert(NativeFrame* frame)
{
    String* text = Receiver(frame);
    if (text && !ChargeGrowth(frame, *text, int64_t(text->Length()) + frame->ArgString(2)->Length()))
        text = nullptr;
    frame->SetInt(3, text ? text->InsertString(*frame->ArgString(2), frame->ArgInt(1)) : -1);
}

static void VM_CALL StrStartsWith(NativeFrame* frame)
{
    String* text = Receiver(frame);
    SetBool(frame, 2, text && text->StartsWith(*frame->ArgString(1)));
}

static void VM_CALL StrEndsWith(NativeFrame* frame)
{
    String* text = Receiver(frame);
    SetBool(frame, 2, text && text->EndsWith(*frame->ArgString(1)));
}

static void VM_CALL StrReplace(NativeFrame* frame)
{
    String* text = Receiver(frame);
    if (text && !ChargeGrowth(frame, *text, ReplacedLength(*text, *frame->ArgString(1), *frame->ArgString(2))))
        text = nullptr;
    SetBool(frame, 3, text && text->ReplaceString(*frame->ArgString(1), *frame->ArgString(2)) > 0);
}

static void VM_CALL StrErase(NativeFrame* frame)
{
    String* text = Receiver(frame);
    frame->SetInt(3, text ? text->Erase(frame->ArgInt(1), frame->ArgInt(2)) : 0);
}

static void VM_CALL StrSlice(NativeFrame* frame)
{
    String* text = Receiver(frame);
    ScriptArrayRef view{nullptr, 0, 0};
    if (text) {
        int32_t length = text->Length();
        int32_t from = frame->ArgInt(1);
        int32_t to = frame->ArgInt(2);
        if (to < 0 || to > length)
            to = length;
        from = from < 0 ? 0 : from > length ? length : from;
        if (from <= to)
            view = ScriptArrayRef{reinterpret_cast<uint8_t*>(const_cast<char*>(text->CStr())) + from, to - from, 0};
    }
    memcpy(frame->Arg(3), &view, sizeof(view));
}

static void VM_CALL StrSplit(NativeFrame* frame)
{
    ScriptArray parts{nullptr, 0, 0};
    String* text = Receiver(frame);
    bool keepEmpty = (*frame->Arg(2) & 0xFF) != 0;
    // The parts are charged before they are cut; the script array that
    // takes them is charged as it grows.
    if (text && !text->IsEmpty() && !frame->ChargeNativeAllocation(SplitBytes(*text, *frame->ArgString(1), keepEmpty)))
        text = nullptr;
    if (text && frame->program) {
        Array<String> found = text->Split(*frame->ArgString(1), keepEmpty);
        ArrayElements strings(frame->program->BuiltinType(Kind_String), static_cast<ScriptContext*>(frame->owner));
        // The parts move into the script array: a String is one pointer, and
        // the emptied entries left behind release nothing.
        if (found.count > 0 && strings.Reserve(parts, found.count)) {
            memcpy(parts.data, found.data, size_t(found.count) * sizeof(String));
            memset(static_cast<void*>(found.data), 0, size_t(found.count) * sizeof(String));
            parts.count = found.count;
        }
    }
    memcpy(frame->Arg(3), &parts, sizeof(parts));
}

static void VM_CALL StrToUpper(NativeFrame* frame)
{
    if (String* text = Receiver(frame))
        text->ToUpper();
}

static void VM_CALL StrToLower(NativeFrame* frame)
{
    if (String* text = Receiver(frame))
        text->ToLower();
}

void RegisterStringNatives(ScriptProgram& program)
{
    struct Row {
        const char* name;
        NativeFunction thunk;
    };
    static const Row kRows[] = {
        {"__strlen", &StrLen},           {"__str_trim", &StrTrim},
        {"__str_find", &StrFind},        {"__str_insert", &StrInsert},
        {"__str_starts_with", &StrStartsWith}, {"__str_ends_with", &StrEndsWith},
        {"__str_replace", &StrReplace},  {"__str_erase", &StrErase},
        {"__str_slice", &StrSlice},      {"__str_split", &StrSplit},
        {"__str_toupper", &StrToUpper},  {"__str_tolower", &StrToLower},
    };
    for (const Row& row : kRows)
        program.RegisterNative(String::StringFromCStr(row.name), row.thunk);
}
