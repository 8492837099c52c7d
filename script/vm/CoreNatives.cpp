// The core natives other than the string and array intrinsics. Plain natives
// find their first argument in slot 0; methods of `object` find the caller's
// saved this register in slot 0, the receiver in the this register and their
// arguments from slot 1. Each writes its result into the slot after its last
// argument.
#include "script/vm/CoreNatives.h"

#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "script/vm/DataType.h"
#include "script/vm/ScriptArray.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptModule.h"
#include "script/vm/ScriptObject.h"
#include "script/vm/ScriptProgram.h"

#include <cmath>
#include <cstring>

// Gives scripts natives for UTF-8 decoding, bit casts, class and state queries, delegates, hashes,
// rounding and raw memory. A thunk reads its arguments from the frame, often hands the work to a
// plain helper such as ClassIsAnyOf or ByteView, and writes its result without popping anything.
// An array reference or a delegate fills two slots, which is why result slot numbers can run ahead
// of the argument count. Beyond the frame, some thunks change the object's script table, the
// context's state delegate target or the memory behind a view. RegisterCoreNatives enters the
// thunks in a program by name.
static ScriptModule* ModuleOf(const NativeFrame* frame)
{
    return frame->program ? static_cast<ScriptModule*>(frame->program->owner) : nullptr;
}

static void SetBool(NativeFrame* frame, int32_t slot, bool value) { *frame->Arg(slot) = value ? 1 : 0; }
static Name ArgName(const NativeFrame* frame, int32_t slot) { return Name(frame->ArgWord(slot)); }
static void SetName(NativeFrame* frame, int32_t slot, Name value) { frame->SetWord(slot, value.value); }

template<class T>
static T ArgAs(const NativeFrame* frame, int32_t slot)
{
    // The copy takes sizeof(T) bytes from the slot onwards, so a ScriptArrayRef read at slot 1
    // also covers slot 2. Copying bytes avoids reading the slot through a pointer of another type.
    T value;
    memcpy(&value, frame->Arg(slot), sizeof(T));
    return value;
}

template<class T>
static void SetAs(NativeFrame* frame, int32_t slot, T value)
{
    // Only sizeof(T) bytes are written; a float leaves the rest of its slot untouched.
    memcpy(frame->Arg(slot), &value, sizeof(T));
}

// ---- Conversions ----

static int32_t DecodeUtf8(ScriptArrayRef& view)
{
    // Takes one code point off the front of the view and moves the view past it. Empty views and
    // bytes that cannot start a sequence give -1 without moving it.
    if (!view.data || view.count <= 0)
        return -1;
    // Example: for E2 82 AC the lead gives 2 with two bytes to follow, then (2 << 6) | 2 = 130 and
    // (130 << 6) | 0x2C = 8364, which is U+20AC.
    const uint8_t* p = view.data;
    uint8_t lead = p[0];
    int32_t continuation;
    int32_t result;
    if (lead < 0x80)
        continuation = 0, result = lead;
    else if ((lead & 0xE0) == 0xC0)
        continuation = 1, result = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        continuation = 2, result = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        continuation = 3, result = lead & 0x07;
    else if ((lead & 0xFC) == 0xF8)
        continuation = 4, result = lead & 0x03;
    else if ((lead & 0xFE) == 0xFC)
        continuation = 5, result = lead & 0x01;
    else
        return -1;
    int32_t consumed = 1;
    for (int32_t i = 0; i < continuation && result >= 0; i++) {
        // The text ends inside a sequence: the result is -1 and the view is left empty.
        if (consumed >= view.count) {
            result = -1;
            break;
        }
        uint8_t byte = p[consumed++];
        // A byte that is not a continuation ends the loop through the negative result. It has been
        // counted as consumed, so the next call starts after it.
        result = (byte & 0xC0) == 0x80 ? (result << 6) | (byte & 0x3F) : -1;
    }
    view.data += consumed;
    view.count -= consumed;
    return result;
}

static void VM_CALL NativeDecodeUtf8(NativeFrame* frame)
{
    ScriptArrayRef* view = static_cast<ScriptArrayRef*>(frame->ArgPointer(0));
    frame->SetInt(1, view ? DecodeUtf8(*view) : -1);
}

// Moved as an integer, never as a float, so that NaN patterns keep their exact bits.
static void VM_CALL FloatFromBinary(NativeFrame* frame) { SetAs<uint32_t>(frame, 1, ArgAs<uint32_t>(frame, 0)); }
static void VM_CALL DoubleFromBinary(NativeFrame* frame) { SetAs<uint64_t>(frame, 1, ArgAs<uint64_t>(frame, 0)); }

// ---- Reflection on objects ----

static const DataType* ClassOf(void* object) { return object ? ObjectClass(object) : nullptr; }

static const DataType* BaseClass(const DataType* type)
{
    // The shared empty type stands for no base; returning null for it lets loops over the chain
    // end.
    const DataType* base = type->base.type;
    return base && base != DataType::Empty() ? base : nullptr;
}

static bool ClassIs(const DataType* type, Name name)
{
    // A filled ancestor set answers directly. Without one the chain is walked, starting with the
    // class itself, so a class counts as its own kind.
    if (type->ancestors.count > 0)
        return type->IsA(name);
    for (const DataType* at = type; at; at = BaseClass(at))
        if (at->className == name)
            return true;
    return false;
}

static bool ClassIsAnyOf(const DataType* type, const ScriptArrayRef& names)
{
    for (int32_t i = 0; type && names.data && i < names.count; i++) {
        Name name;
        // Names lie packed as 8-byte values. The index is widened before the multiplication, so
        // that a large count cannot overflow the offset.
        memcpy(&name.value, names.data + int64_t(i) * 8, 8);
        if (ClassIs(type, name))
            return true;
    }
    return false;
}

static const DataType* NonStateClass(const DataType* type)
{
    // A state may extend another state, so the walk goes on to the first class without the flag.
    // Null goes in and out unchanged.
    while (type && (type->declarationFlags & kDeclState))
        type = BaseClass(type);
    return type;
}

static void VM_CALL ObjectIsAnyOf(NativeFrame* frame)
{
    SetBool(frame, 3, ClassIsAnyOf(ClassOf(frame->thisReg), ArgAs<ScriptArrayRef>(frame, 1)));
}

static void VM_CALL ObjectClassName(NativeFrame* frame)
{
    const DataType* type = ClassOf(frame->thisReg);
    SetName(frame, 1, type ? type->className : Name());
}

static void VM_CALL ObjectNonStateClassName(NativeFrame* frame)
{
    const DataType* type = NonStateClass(ClassOf(frame->thisReg));
    SetName(frame, 1, type ? type->className : Name());
}

static Name FixStateName(const ScriptProgram* program, const DataType* type, Name state)
{
    // Resolution takes two lookups: the state's name gives a key, and that key with the nearest
    // non-state class gives the final name. If either finds nothing, the name is returned as it
    // came.
    const DataType* owner = NonStateClass(type);
    const uint64_t* key = program && owner ? program->stateKeys.FindValue(state) : nullptr;
    if (!key)
        return state;
    const Name* resolved = program->stateResolution.FindValue(StateResolutionKey{owner->className.value, *key});
    return resolved ? *resolved : state;
}

static void VM_CALL ObjectFixStateName(NativeFrame* frame)
{
    SetName(frame, 2, FixStateName(frame->program, ClassOf(frame->thisReg), ArgName(frame, 1)));
}

// Whether the object may switch from class q to class s (see object::vtable).
static bool LayoutsAllowSwitch(const DataType* q, const DataType* s)
{
    // The object keeps its memory when its class changes, so both classes must describe the same
    // block.
    if (s->size != q->size || s->elementCount != q->elementCount)
        return false;
    // Finds the nearest class on the chain of s from which q derives; without one the two are
    // unrelated and the switch is refused.
    const DataType* shared = s;
    while (shared && !q->DerivesFrom(shared))
        shared = BaseClass(shared);
    // Equal sizes of q and s are not enough. If both have 64 bytes but their shared base has 56,
    // each added 8 bytes of its own, whose meaning would change with the switch.
    if (!shared || shared->size != q->size || shared->elementCount != q->elementCount)
        return false;
    // Neither chain may declare members before it reaches the shared class, even where the sizes
    // agree.
    return !q->HasMembersBefore(shared) && !s->HasMembersBefore(shared);
}

static void VM_CALL ObjectVtable(NativeFrame* frame)
{
    void* object = frame->thisReg;
    const DataType* current = ClassOf(object);
    Name name = ArgName(frame, 1);
    // No target is looked up for an object without a script class, so such an object is never
    // switched.
    const DataType* target = current && frame->program ? frame->program->FindClassByName(name) : nullptr;
    bool switched = false;
    if (target && LayoutsAllowSwitch(current, target)) {
        ProgramData& data = frame->program->data;
        int32_t offset = target->virtualTableOffset;
        if (offset >= 8 && offset <= data.globals.count) {
            // Only the table pointer in the header changes; no constructor runs and the fields
            // keep their values. The module is told afterwards, so its callback finds the new
            // table in place.
            ObjectHeader(object)->scriptTable = reinterpret_cast<const uint64_t*>(data.globals.data + offset);
            switched = true;
            if (ScriptModule* module = ModuleOf(frame))
                module->onVtableChanged(object, name);
        }
    }
    frame->SetInt(2, switched ? 1 : 0);
}

static void VM_CALL ObjectSetStateDelegateRef(NativeFrame* frame)
{
    // The context keeps the address and not the delegate, so the variable must stay in place until
    // the reference is reset or replaced.
    if (ScriptContext* context = static_cast<ScriptContext*>(frame->owner))
        context->stateDelegateTarget = frame->ArgPointer(1);
}

static void VM_CALL ObjectResetStateDelegateRef(NativeFrame* frame)
{
    if (ScriptContext* context = static_cast<ScriptContext*>(frame->owner))
        context->stateDelegateTarget = nullptr;
}

static void VM_CALL ObjectMemberNameFromOffset(NativeFrame* frame)
{
    int32_t offset = frame->ArgInt(1);
    Name found;
    // The object's own class is searched before its bases, and the first member at the offset
    // wins. The name stays null when nothing matches.
    for (const DataType* type = ClassOf(frame->thisReg); type && found.IsNull(); type = BaseClass(type))
        for (const TypeMember& member : type->members)
            if (member.offset == offset) {
                found.SetString(member.name);
                break;
            }
    SetName(frame, 2, found);
}

static void VM_CALL ObjectFindMemberOffset(NativeFrame* frame)
{
    String name = ArgName(frame, 1).ToString();
    int32_t found = -1;
    // Going from the class to its bases, a member of a derived class hides a base member of the
    // same name. The answer is -1 if there is none.
    for (const DataType* type = ClassOf(frame->thisReg); type && found < 0; type = BaseClass(type))
        for (const TypeMember& member : type->members)
            if (member.name == name) {
                found = int32_t(member.offset);
                break;
            }
    frame->SetInt(2, found);
}

// ---- Delegates and class names ----

static void VM_CALL ClassNameFromDelegate(NativeFrame* frame)
{
    ScriptDelegate delegate = ArgAs<ScriptDelegate>(frame, 0);
    // BuiltinMarkStrDg sets the bit of value 2 in the function word. For a delegate marked so, the
    // object word is not examined and the null name results.
    const DataType* type = delegate.object && !(delegate.function & 2) ? ClassOf(delegate.object) : nullptr;
    SetName(frame, 2, type ? type->className : Name());
}

static void VM_CALL FuncNameFromDelegate(NativeFrame* frame)
{
    ScriptModule* module = ModuleOf(frame);
    String name = module ? module->GetDelegateFunctionName(ArgAs<ScriptDelegate>(frame, 0)) : String();
    frame->SetString(2, name);
}

static void VM_CALL ClassNameIs(NativeFrame* frame)
{
    // An unknown class name gives false, even when both names are equal.
    const DataType* type = frame->program ? frame->program->FindClassByName(ArgName(frame, 0)) : nullptr;
    SetBool(frame, 2, type && ClassIs(type, ArgName(frame, 1)));
}

static void VM_CALL ClassNameIsAnyOf(NativeFrame* frame)
{
    const DataType* type = frame->program ? frame->program->FindClassByName(ArgName(frame, 0)) : nullptr;
    SetBool(frame, 3, ClassIsAnyOf(type, ArgAs<ScriptArrayRef>(frame, 1)));
}

static void VM_CALL CallStack(NativeFrame* frame)
{
    String text;
    if (ScriptContext* context = static_cast<ScriptContext*>(frame->owner)) {
        Array<String> lines;
        context->GetCallStack(lines, 1024);
        for (const String& line : lines) {
            text.Append(line);
            // Every line ends in a newline, the last one too. Without a context the text is empty.
            text.AppendChar('\n');
        }
    }
    // There are no arguments, so the result goes into slot 0.
    frame->SetString(0, text);
}

// ---- Numbers ----

uint32_t HashFloatValue(float value)
{
    uint32_t x = 0;
    // 0.0 and -0.0 compare equal but differ in their bits. Leaving x at 0 for both gives them the
    // same hash, which then works out as 0.
    if (value != 0.0f)
        memcpy(&x, &value, 4);
    x = (x ^ (x >> 15)) * 0xDB91908Du;
    x ^= x >> 16;
    x *= 0x6BE5BE6Fu;
    x ^= x >> 17;
    return x;
}

uint32_t HashDoubleValue(double value)
{
    uint64_t x = 0;
    if (value != 0.0)
        memcpy(&x, &value, 8);
    // The steps match the float version but run in 64 bits, so 1.0f and 1.0 are not bound to hash
    // alike.
    x = (x ^ (x >> 15)) * 0xDB91908Dull;
    x ^= x >> 16;
    x *= 0x6BE5BE6Full;
    // The shift folds bits 17 to 48 onto the low half before the upper half is cut off.
    return uint32_t(x ^ (x >> 17));
}

static void VM_CALL FloatHash(NativeFrame* frame) { frame->SetInt(1, int32_t(HashFloatValue(ArgAs<float>(frame, 0)))); }
static void VM_CALL DoubleHash(NativeFrame* frame) { frame->SetInt(1, int32_t(HashDoubleValue(ArgAs<double>(frame, 0)))); }
static void VM_CALL NameHash(NativeFrame* frame) { frame->SetInt(1, int32_t(ArgName(frame, 0).GetHash())); }
static void VM_CALL StringHash(NativeFrame* frame) { frame->SetInt(1, int32_t(frame->ArgString(0)->GetHash())); }
static void VM_CALL FloatFloor(NativeFrame* frame) { SetAs<float>(frame, 1, floorf(ArgAs<float>(frame, 0))); }
static void VM_CALL FloatCeil(NativeFrame* frame) { SetAs<float>(frame, 1, ceilf(ArgAs<float>(frame, 0))); }
static void VM_CALL DoubleFloor(NativeFrame* frame) { SetAs<double>(frame, 1, floor(ArgAs<double>(frame, 0))); }
static void VM_CALL DoubleCeil(NativeFrame* frame) { SetAs<double>(frame, 1, ceil(ArgAs<double>(frame, 0))); }

// ---- Raw memory ----

// Slot 0 the argument count; for one argument slot 1 its type descriptor and
// slots 2-3 its value. Only a single array reference gives a byte view.
static void ByteView(NativeFrame* frame, bool mutableView)
{
    const DataType* type = static_cast<const DataType*>(frame->ArgPointer(1));
    // On this and the later early returns slot 4 is not written, so it keeps whatever it held
    // before the call.
    if (frame->ArgInt(0) != 1 || !type || type->kind != Kind_ArrayRef || !type->element.type)
        return;
    // A view that can be written through must not be made from const elements.
    if (mutableView && type->element.IsConst())
        return;
    ScriptArrayRef view = ArgAs<ScriptArrayRef>(frame, 2);
    // References are stored as 8-byte pointers, whatever the size of the type they refer to.
    int64_t elementSize = type->element.IsReference() ? 8 : type->element.type->size;
    // Ten 4-byte elements give 40 bytes. With 300,000,000 elements of 8 bytes the product is
    // 2,400,000,000, too large for the int count, and no view is made.
    int64_t bytes = int64_t(view.count) * elementSize;
    if (view.count < 0 || bytes > INT32_MAX)
        return;
    SetAs<ScriptArrayRef>(frame, 4, ScriptArrayRef{view.data, int32_t(bytes), 0});
}

static void VM_CALL ToBytes(NativeFrame* frame) { ByteView(frame, false); }
static void VM_CALL ToBytesMutable(NativeFrame* frame) { ByteView(frame, true); }

static int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }

static void VM_CALL MemSet(NativeFrame* frame)
{
    ScriptArrayRef destination = ArgAs<ScriptArrayRef>(frame, 0);
    // Slots 0-1 hold the destination, slot 2 the value and slot 3 the count, which is cut to the
    // view. A negative count sets nothing.
    int32_t n = Smaller(frame->ArgInt(3), destination.count);
    if (n > 0 && destination.data)
        memset(destination.data, frame->ArgInt(2) & 0xFF, size_t(n));
}

static void VM_CALL MemCmp(NativeFrame* frame)
{
    ScriptArrayRef a = ArgAs<ScriptArrayRef>(frame, 0);
    ScriptArrayRef b = ArgAs<ScriptArrayRef>(frame, 2);
    int32_t limit = frame->ArgInt(4);
    // Both lengths are cut to the limit first, so that bytes beyond it cannot decide the result.
    int32_t lengthA = Smaller(a.count, limit);
    int32_t lengthB = Smaller(b.count, limit);
    int32_t n = Smaller(lengthA, lengthB);
    int32_t result = n > 0 && a.data && b.data ? memcmp(a.data, b.data, size_t(n)) : 0;
    // When the common part is equal, the shorter view comes first: "abc" against "abcd" gives -1
    // with limit 10, but 0 with limit 3, where both lengths are 3.
    if (result == 0 && lengthA != lengthB)
        result = lengthA > lengthB ? 1 : -1;
    frame->SetInt(5, result);
}

static void VM_CALL MemCpy(NativeFrame* frame)
{
    ScriptArrayRef destination = ArgAs<ScriptArrayRef>(frame, 0);
    ScriptArrayRef source = ArgAs<ScriptArrayRef>(frame, 2);
    // The smallest of the two view sizes and the requested count bounds both the read and the
    // write.
    int32_t n = Smaller(Smaller(destination.count, source.count), frame->ArgInt(4));
    // The views may overlap within one array, which memmove allows and memcpy does not.
    if (n > 0 && destination.data && source.data && destination.data != source.data)
        memmove(destination.data, source.data, size_t(n));
}

static void VM_CALL IsNullStructType(NativeFrame* frame)
{
    SetBool(frame, 1, frame->program && frame->program->nullStructTypes.Contains(ArgName(frame, 0)));
}

// ---- Registration ----

struct NativeRow {
    const char* name;
    NativeFunction thunk;
};

// A thunk's slot numbers depend on its kind: rows named object:: have the saved this register in
// slot 0, so moving one to a plain name would shift its arguments.
static const NativeRow kObjectNatives[] = {
    {"object::vtable", &ObjectVtable},
    {"object::is_anyof", &ObjectIsAnyOf},
    {"object::class_name", &ObjectClassName},
    {"object::nonstate_class_name", &ObjectNonStateClassName},
    {"object::fix_state_name", &ObjectFixStateName},
    {"object::set_state_delegate_ref", &ObjectSetStateDelegateRef},
    {"object::reset_state_delegate_ref", &ObjectResetStateDelegateRef},
    {"object::member_name_from_offset", &ObjectMemberNameFromOffset},
    {"object::find_member_offset", &ObjectFindMemberOffset},
    {"class_name_from_delegate", &ClassNameFromDelegate},
    {"func_name_from_delegate", &FuncNameFromDelegate},
    {"class_name_is", &ClassNameIs},
    {"class_name_is_anyof", &ClassNameIsAnyOf},
    {"callstack", &CallStack},
    {"__float::hash", &FloatHash},
    {"__double::hash", &DoubleHash},
    {"__name::hash", &NameHash},
    {"__string::hash", &StringHash},
    {"__float::floor", &FloatFloor},
    {"__float::ceil", &FloatCeil},
    {"__double::floor", &DoubleFloor},
    {"__double::ceil", &DoubleCeil},
    {"float_from_binary", &FloatFromBinary},
    // The bits move unchanged either way.
    {"float_to_binary", &FloatFromBinary},
    {"double_from_binary", &DoubleFromBinary},
    {"double_to_binary", &DoubleFromBinary},
    {"to_bytes", &ToBytes},
    {"to_bytes_mutable", &ToBytesMutable},
    {"memset", &MemSet},
    {"memcmp", &MemCmp},
    {"memcpy", &MemCpy},
    {"is_null_struct_type", &IsNullStructType},
};

void RegisterCoreNatives(ScriptProgram& program)
{
    // This one is registered by itself, outside the table; strings and arrays bring their own
    // registration.
    program.RegisterNative(String::StringFromCStr("decode_utf8"), &NativeDecodeUtf8);
    RegisterStringNatives(program);
    RegisterArrayNatives(program);
    for (const NativeRow& row : kObjectNatives)
        program.RegisterNative(String::StringFromCStr(row.name), row.thunk);
}
