/*
 * Answers questions about script types for the compiler, code generators and run time: how a type
 * is spelled, how large it is, which types match or can be assigned, and which values need
 * constructing, destroying or zeroing. Descriptors come from a pool and link to each other through
 * element and base. An unset link points at the shared Empty() descriptor, which links to itself,
 * so walks up the base chain stop at null or at Empty(). The matching functions call each other to
 * compare nested types, and assignment adds const, signature and size rules on top.
 * BuildAncestorList must run on a class before IsA can give a useful answer.
 */
#include "script/vm/DataType.h"

#include "Core/Containers/Pool.h"

#include <new>

// Indexed by ValueKind, so a new kind needs its entry at the same position here and in
// kBuiltinLayout.
static const char* const kKindNames[Kind_Count] = {
    "void", "bool", "byte", "sbyte", "short", "ushort", "char", "enum", "int", "uint",
    "long", "ulong", "float", "double", "name", "raw ptr", "function ptr", "string", "delegate", "null",
    "weak ptr", "strong ptr", "struct", "class", "static array", "dynamic array", "array ref",
};

// Size and alignment of the builtin descriptors, by kind.
static const int8_t kBuiltinLayout[Kind_Count][2] = {
    {0, 0}, {1, 1}, {1, 1}, {1, 1}, {2, 2}, {2, 2}, {4, 4}, {4, 4}, {4, 4}, {4, 4},
    {8, 8}, {8, 8}, {4, 4}, {8, 8}, {8, 8}, {8, 8}, {8, 8}, {8, 8}, {16, 8}, {8, 8},
    {8, 8}, {8, 8}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
};

const char* KindName(int32_t kind)
{
    return kind >= 0 && kind < Kind_Count ? kKindNames[kind] : "unknown";
}

void BuiltinKindLayout(int32_t kind, int32_t* size, int32_t* alignment)
{
    bool known = kind >= 0 && kind < Kind_Count;
    *size = known ? kBuiltinLayout[kind][0] : 0;
    *alignment = known ? kBuiltinLayout[kind][1] : 0;
}

// A function-local static is built on first use, so descriptors can be created during static
// initialisation elsewhere.
static Pool& TypePool()
{
    static Pool pool("DataType", sizeof(DataType), 64, alignof(DataType), 0);
    return pool;
}

DataType* DataType::Empty()
{
    // Built without the default constructor's links so that it can name itself.
    static DataType empty{EmptyTag{}};
    return &empty;
}

// Both links lead back to the descriptor itself. Code that follows them must compare with Empty(),
// because a null test alone would loop forever.
DataType::DataType(EmptyTag)
{
    element = TypeRef(this);
    base = TypeRef(this);
}

DataType::DataType()
{
    // Pointing at Empty() instead of null lets the matching code follow element.type without a
    // test on a descriptor that is not filled in yet.
    element = TypeRef(Empty());
    base = TypeRef(Empty());
    ancestors.Reserve(16);
}

DataType* DataType::New()
{
    return new (TypePool().Alloc()) DataType();
}

// The copy is shallow for linked types: element, base and members point at the same descriptors as
// before, and typeIndex is carried over as well.
DataType* DataType::NewCopy(const DataType& other)
{
    return new (TypePool().Alloc()) DataType(other);
}

// Only for descriptors from New or NewCopy. Empty() is a static object outside the pool and must
// not be passed here.
void DataType::Delete(DataType* type)
{
    if (!type)
        return;
    // The object was made by placement new, so its destructor has to run by hand before the slot
    // goes back to the pool.
    type->~DataType();
    Pool::Free(&TypePool(), type);
}

// ---- Spelling ----

static bool IsRealEnum(const DataType* type) { return type && type != DataType::Empty() && type->kind == Kind_Enum; }

String DataType::ToString() const
{
    // An integer bound to an enum through base names both: an int bound to Color gives "int in
    // Color".
    if (kind >= Kind_Bool && kind <= Kind_ULong && IsRealEnum(base.type))
        return String::Printf("%s in %s", kKindNames[kind], base.ToString().CStr());
    switch (kind) {
    case Kind_Enum:
    case Kind_Struct:
    case Kind_Class:
        return name;
    case Kind_RawPointer:
        return String::Printf("raw %s", element.ToString().CStr());
    case Kind_WeakPointer:
        return String::Printf("weak %s", element.ToString().CStr());
    // A strong pointer is spelled as its bare target; only raw and weak pointers carry a prefix.
    case Kind_StrongPointer:
        return element.ToString();
    case Kind_FunctionPointer:
        return name.IsEmpty() ? String::StringFromCStr("function ptr") : name;
    case Kind_Delegate:
        return name.IsEmpty() ? String::StringFromCStr("delegate") : name;
    case Kind_StaticArray:
        return String::Printf("[%d](%s)", elementCount, element.ToString().CStr());
    case Kind_DynamicArray:
        return String::Printf("array<%s>", element.ToString().CStr());
    case Kind_ArrayRef:
        return String::Printf("[](%s)", element.ToString().CStr());
    default:
        break;
    }
    // Builtin kinds that the switch left over use the name table. A kind value outside the enum
    // ends up as the descriptor's address.
    if (kind >= Kind_Void && kind <= Kind_Null && kind != Kind_RawPointer && kind != Kind_FunctionPointer && kind != Kind_Delegate)
        return String::StringFromCStr(kKindNames[kind]);
    return String::Printf("%p", static_cast<const void*>(this));
}

String TypeRef::ToString() const
{
    String text = type ? type->ToString() : String::StringFromCStr("void");
    // The const of a method follows the text, while that of a value precedes it. The ampersand
    // comes last, as in "const int&".
    if (flags & kTypeConst)
        text = (flags & kTypeMethod) ? String::ConcatStringCStr(text, " const") : String::ConcatCStrString("const ", text);
    if (flags & kTypeReference)
        text.AppendCStr("&");
    return text;
}

// ---- Sizes and kinds ----

int32_t TypeRef::Size() const { return IsReference() ? 8 : (type ? type->size : 0); }
int32_t TypeRef::Align() const { return IsReference() ? 8 : (type ? type->alignment : 0); }
int32_t TypeRef::Kind() const { return type ? type->kind : Kind_Void; }

// The element of an enum is its underlying integer type. While that is still Empty(), the answer
// is Kind_Void.
int32_t TypeRef::BaseKind() const
{
    if (type && type->kind == Kind_Enum && type->element.type)
        return type->element.type->kind;
    return Kind();
}

static int32_t UnderlyingKind(const DataType* type)
{
    if (type->kind == Kind_Enum && type->element.type)
        return type->element.type->kind;
    return type->kind;
}

// Char counts as signed; bool and byte do not. An enum follows its underlying type.
bool IsSignedType(const DataType* type)
{
    int32_t kind = UnderlyingKind(type);
    return kind == Kind_SByte || kind == Kind_Short || kind == Kind_Char || kind == Kind_Int || kind == Kind_Long;
}

bool IsLongType(const DataType* type)
{
    int32_t kind = UnderlyingKind(type);
    return kind == Kind_Long || kind == Kind_ULong;
}

// The size limit admits the 1- and 2-byte types, so an enum is judged by the size its descriptor
// stores.
bool IsSmallInteger(const DataType* type) { return type->kind >= Kind_Bool && type->kind <= Kind_Enum && type->size <= 3; }

// Being a method pointer is a flag on the use of the type, so the descriptor alone cannot tell.
bool IsMethodPointer(const TypeRef& ref) { return ref.Kind() == Kind_FunctionPointer && (ref.flags & kTypeMethod); }

// Walks nested arrays from the outside in. For "[4]([](int))" the static array is passed over and
// the inner view, with non-const elements, gives true; with const int elements the walk ends at
// int and gives false.
bool HasWritableArrayView(const TypeRef& ref)
{
    const TypeRef* at = &ref;
    // The depth limit ends the walk if array descriptors link in a circle.
    for (int32_t depth = 0; at->type && IsArrayKind(at->type->kind) && depth < 64; depth++) {
        if (at->type->kind == Kind_ArrayRef && !at->type->element.IsConst())
            return true;
        at = &at->type->element;
    }
    return false;
}

// ---- Matching ----

bool DataType::DerivesFrom(const DataType* other) const
{
    // Types are compared by address and a type counts as derived from itself. Empty() ends the
    // walk before the comparison, so nothing derives from it.
    for (const DataType* at = this; at && at != Empty(); at = at->base.type)
        if (at == other)
            return true;
    return false;
}

// Qualifiers of nested types are ignored here; TypeRef::Equals is the form that compares them.
// Once the same descriptor has been accepted, an expected dynamic array or array ref takes only an
// array ref.
bool DataType::Matches(const DataType* q) const
{
    const DataType* p = this;
    if (p == q)
        return true;
    if (!q)
        return false;
    switch (p->kind) {
    case Kind_DynamicArray:
    case Kind_ArrayRef:
        return q->kind == Kind_ArrayRef && p->element.type->Matches(q->element.type);
    case Kind_StaticArray:
        return q->kind == Kind_StaticArray && q->elementCount == p->elementCount && p->element.type->Matches(q->element.type);
    case Kind_Struct:
    case Kind_Class:
        // The offered type may be derived: where Base is expected, Derived matches, but not the
        // other way round.
        return q->kind == p->kind && q->DerivesFrom(p);
    default:
        break;
    }
    if (p->kind != q->kind)
        return false;
    if (IsPointerKind(p->kind))
        return p->element.type->Matches(q->element.type);
    // Equal kinds are enough at this point. Enum identity and callable signatures are not compared
    // here; CanAssign looks at those.
    return true;
}

static bool SameQualifiers(const TypeRef& p, const TypeRef& q)
{
    // Flags outside this mask, such as kTypeNoInit, do not make two uses of a type differ.
    const uint64_t mask = kTypeConst | kTypeReference;
    return (p.flags & mask) == (q.flags & mask);
}

// The exact argument governs only the outermost qualifiers. Array elements go through Equals, so
// their const and reference flags must agree even in a call match.
static bool MatchRefs(const TypeRef& p, const TypeRef& q, bool exact)
{
    if (exact && !SameQualifiers(p, q))
        return false;
    const DataType* a = p.type;
    const DataType* b = q.type;
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    switch (a->kind) {
    case Kind_DynamicArray:
    case Kind_ArrayRef:
        return b->kind == Kind_ArrayRef && TypeRef::Equals(a->element, b->element);
    case Kind_StaticArray:
        return b->kind == Kind_StaticArray && b->elementCount >= a->elementCount && a->elementCount == b->elementCount &&
               TypeRef::Equals(a->element, b->element);
    default:
        break;
    }
    // Here p is no array, so an offered static array is judged by its element: where int is
    // expected, "[4](int)" is accepted. Nested arrays unwind through the recursion.
    if (b->kind == Kind_StaticArray)
        return MatchRefs(p, b->element, false);
    if (a->kind == Kind_Struct || a->kind == Kind_Class)
        return b->kind == a->kind && b->DerivesFrom(a);
    if (IsPointerKind(a->kind))
        return b->kind == a->kind && a->element.type->Matches(b->element.type);
    return a->kind == b->kind;
}

bool TypeRef::MatchesForCall(const TypeRef& p, const TypeRef& q) { return MatchRefs(p, q, false); }
bool TypeRef::Equals(const TypeRef& p, const TypeRef& q) { return MatchRefs(p, q, true); }

// Edits the member lists of the descriptors in place, so every user of those types sees the
// change.
void DataType::StripVirtualProperties(TypeRef& ref)
{
    if (!ref.type || (ref.flags & kTypeStripGuard))
        return;
    // Marks this reference as being walked; a type that reaches itself through its members returns
    // at the test above instead of recursing without end.
    ref.flags |= kTypeStripGuard;
    Array<TypeMember>& list = ref.type->members;
    for (int32_t i = 0; i < list.count;) {
        if (list[i].type.IsVirtualProperty()) {
            // The next member slides into slot i, so the index must not advance.
            list.RemoveAt(i);
            continue;
        }
        StripVirtualProperties(list[i].type);
        i++;
    }
    ref.flags &= ~kTypeStripGuard;
}

// ---- Assignment ----

static bool CanAssignCallable(const TypeRef& d, const TypeRef& s)
{
    // Null can be stored in a callable of any signature.
    if (s.Kind() == Kind_Null)
        return true;
    // The thread-unsafe mark may be gained by an assignment but not lost.
    if ((s.flags & kTypeThreadUnsafe) && !(d.flags & kTypeThreadUnsafe))
        return false;
    // A function pointer takes plain function pointers only. A delegate takes another delegate or
    // a method pointer.
    if (d.Kind() == Kind_FunctionPointer) {
        if (s.Kind() != Kind_FunctionPointer || IsMethodPointer(d) || IsMethodPointer(s))
            return false;
    } else if (s.Kind() != Kind_Delegate && !IsMethodPointer(s)) {
        return false;
    }
    const DataType* a = d.type;
    const DataType* b = s.type;
    if (!TypeRef::Equals(a->element, b->element) || a->arguments.count != b->arguments.count)
        return false;
    for (int32_t i = 0; i < a->arguments.count; i++)
        if (!TypeRef::Equals(a->arguments[i], b->arguments[i]))
            return false;
    return true;
}

static bool CanAssignPointer(const TypeRef& d, const TypeRef& s, bool ignoreTarget)
{
    if (s.Kind() == Kind_Null)
        return true;
    if (!IsPointerKind(s.Kind()))
        return false;
    // Const on the target may be added but not dropped: a pointer to const X cannot go into a
    // pointer to X. This runs before ignoreTarget, which waives only the relation between the
    // targets.
    if (s.type->element.IsConst() && !d.type->element.IsConst())
        return false;
    if (ignoreTarget)
        return true;
    const DataType* target = d.type->element.type;
    const DataType* from = s.type->element.type;
    return from == target || (from && from->DerivesFrom(target));
}

// Only the kinds listed in the switch are restricted. For other destinations, such as int or
// string, any source with a type gives true, so callers cannot rely on this to reject a conversion
// between builtin kinds.
bool TypeRef::CanAssign(const TypeRef& d, const TypeRef& s, bool ignoreTarget, bool exactStructSize)
{
    if (!d.type || !s.type)
        return false;
    const DataType* dt = d.type;
    const DataType* st = s.type;
    switch (dt->kind) {
    case Kind_Enum:
        // Besides the enum itself, an integer bound to this very enum through base is accepted; a
        // plain int is not.
        return st == dt || (IsIntegralKind(st->kind) && st->base.type == dt);
    case Kind_ArrayRef:
        // A view of const elements cannot become a view that allows writing.
        return IsArrayKind(st->kind) && dt->element.type->Matches(st->element.type) &&
               (!st->element.IsConst() || dt->element.IsConst());
    case Kind_DynamicArray:
        return (st->kind == Kind_DynamicArray || st->kind == Kind_ArrayRef) && dt->element.type->Matches(st->element.type);
    case Kind_Struct:
    case Kind_Class:
        if (!st->DerivesFrom(dt))
            return false;
        // With exactStructSize a derived struct that adds storage is refused, for example 24 bytes
        // into a 16-byte base. Classes are exempt.
        return !exactStructSize || dt->kind != Kind_Struct || st->size == dt->size;
    case Kind_RawPointer:
    case Kind_WeakPointer:
    case Kind_StrongPointer:
        return CanAssignPointer(d, s, ignoreTarget);
    case Kind_FunctionPointer:
    case Kind_Delegate:
        return CanAssignCallable(d, s);
    default:
        return true;
    }
}

// Relies on the numeric order of ValueKind. Kinds from bool to enum first widen to int, then the
// higher number wins: byte with float becomes int with float and gives float, and int with uint
// gives uint.
int32_t PromoteKinds(int32_t a, int32_t b)
{
    if (a >= Kind_Bool && a <= Kind_Enum)
        a = Kind_Int;
    if (b >= Kind_Bool && b <= Kind_Enum)
        b = Kind_Int;
    if (a == b)
        return a;
    if (a == Kind_Null)
        return b;
    if (b == Kind_Null)
        return a;
    int32_t high = a > b ? a : b;
    int32_t low = a > b ? b : a;
    if (low >= Kind_Byte && high <= Kind_Double)
        return high;
    if (high == Kind_String)
        return Kind_String;
    // Strong wins over weak or raw, but weak with raw has no common kind and gives 0.
    if (high == Kind_StrongPointer && (low == Kind_WeakPointer || low == Kind_RawPointer))
        return Kind_StrongPointer;
    if (low == Kind_String && high == Kind_ArrayRef)
        return Kind_String;
    return 0;
}

// ---- Members, methods, ancestors ----

const TypeMember* DataType::FindMember(const String& memberName) const
{
    // The most derived type is searched first, so its member hides a base member of the same name.
    // The result points into that type's member list and lasts only while the list is unchanged.
    for (const DataType* at = this; at && at != Empty(); at = at->base.type)
        for (const TypeMember& member : at->members)
            if (member.name == memberName)
                return &member;
    return nullptr;
}

// Returns the first method of that name, or 0 when there is none. With stopAtNative the walk ends
// at the first native base, though the starting type is searched even if it is native itself.
int32_t DataType::FindMethod(const String& methodName, bool stopAtNative) const
{
    for (const DataType* at = this; at && at != Empty(); at = at->base.type) {
        if (stopAtNative && at != this && (at->declarationFlags & kDeclNative))
            break;
        for (const TypeMethod& method : at->methods)
            if (method.name == methodName)
                return method.index;
    }
    return 0;
}

String DataType::MethodName(int64_t methodIndex) const
{
    int64_t index = methodIndex;
    // Only positive odd values are converted: 13 becomes -(13 / 4) = -3, virtual slot 3. Even and
    // negative values are looked up unchanged.
    if (index > 0 && (index & 1))
        index = -(index / 4);
    return MethodNameByKey(index);
}

// An overriding method shares its slot with the base method, and the derived type is searched
// first, so a slot resolves to the override.
String DataType::MethodNameByKey(int64_t key) const
{
    for (const DataType* at = this; at && at != Empty(); at = at->base.type)
        for (const TypeMethod& method : at->methods)
            if (method.index == key)
                return method.name;
    return String();
}

static bool LessU64(const uint64_t& a, const uint64_t& b) { return a < b; }

// Call again after the name or a base changes, since IsA reads only this list. The class itself is
// included; for a type that is not a class the list stays empty.
void DataType::BuildAncestorList()
{
    className.SetString(name);
    ancestors.Resize(0);
    for (const DataType* at = this; at && at != Empty() && at->kind == Kind_Class; at = at->base.type) {
        Name atName;
        atName.SetString(at->name);
        ancestors.Add(atName.value);
    }
    // Insertion sort by the numeric value of the names, not alphabetically. The binary search in
    // IsA depends on this order.
    for (int32_t i = 1; i < ancestors.count; i++)
        for (int32_t j = i; j > 0 && LessU64(ancestors[j], ancestors[j - 1]); j--) {
            uint64_t swap = ancestors[j];
            ancestors[j] = ancestors[j - 1];
            ancestors[j - 1] = swap;
        }
}

// Finds the first entry not below the value, then tests it for equality. With {10, 20, 30} and 20,
// the range 0..3 shrinks to 0..1 and then to 1..1, where entry 1 is equal.
bool DataType::IsA(Name value) const
{
    int32_t low = 0;
    int32_t high = ancestors.count;
    while (low < high) {
        int32_t mid = (low + high) / 2;
        if (ancestors[mid] < value.value)
            low = mid + 1;
        else
            high = mid;
    }
    return low < ancestors.count && ancestors[low] == value.value;
}

// Looks from this type up to, but not including, other. It also gives true when other is not in
// the base chain at all.
bool DataType::HasMembersBefore(const DataType* other) const
{
    for (const DataType* at = this; at && at != Empty(); at = at->base.type) {
        if (at == other)
            return false;
        if (at->members.count > 0)
            return true;
    }
    return true;
}

const DataType* DataType::EnumOf() const
{
    if (kind == Kind_Enum)
        return this;
    return IsRealEnum(base.type) ? base.type : nullptr;
}

// Three float members qualify; adding an int member does not. A base disqualifies the struct even
// if that base has no members.
bool DataType::IsHomogeneousStruct() const
{
    if (kind != Kind_Struct || (base.type && base.type != Empty()) || members.count == 0)
        return false;
    for (const TypeMember& member : members)
        if (!TypeRef::Equals(member.type, members[0].type))
            return false;
    return true;
}

bool HasAttributeWord(const Array<Token>& attributes, const char* word)
{
    for (const Token& token : attributes)
        if (token.kind == kTokenIdentifier && token.TextEquals(word))
            return true;
    return false;
}

// ---- Construction, destruction, zero-init ----

static bool HasBase(const DataType* type) { return type->base.type && type->base.type != DataType::Empty(); }

// The only source of true is kTypeForceConstruct, on the reference itself or on something nested
// in it. The rest of the function searches array elements, members and bases for that flag.
bool DataType::NeedsConstructor(const TypeRef& ref)
{
    if (ref.flags & kTypeForceConstruct)
        return true;
    if (!ref.type || ref.IsReference() || ref.IsVirtualProperty())
        return false;
    const DataType* type = ref.type;
    if (type->kind < Kind_Null || type->kind == Kind_ArrayRef || type->kind == Kind_DynamicArray)
        return false;
    if (type->kind == Kind_StaticArray)
        return NeedsConstructor(type->element);
    if (type->kind == Kind_Struct || type->kind == Kind_Class) {
        for (const TypeMember& member : type->members)
            if (NeedsConstructor(member.type))
                return true;
        return HasBase(type) && NeedsConstructor(type->base);
    }
    return false;
}

bool DataType::NeedsDestructor(const TypeRef& ref)
{
    // Comes first so that a borrowed value or virtual property is not destroyed even when
    // kTypeForceDestruct is set.
    if (ref.flags & (kTypeVirtualProperty | kTypeBorrowed))
        return false;
    if (ref.flags & kTypeForceDestruct)
        return true;
    if (!ref.type)
        return false;
    const DataType* type = ref.type;
    int32_t kind = type->kind;
    // Decided before the reference test, so these kinds answer true for a reference too unless it
    // is marked borrowed.
    if (kind == Kind_String || kind == Kind_WeakPointer || kind == Kind_StrongPointer || kind == Kind_Class)
        return true;
    if (ref.IsReference() || kind < Kind_String || kind == Kind_Delegate || kind == Kind_ArrayRef)
        return false;
    // A dynamic array owns its storage whatever its elements are.
    if (kind == Kind_DynamicArray)
        return true;
    if (kind == Kind_StaticArray)
        return NeedsDestructor(type->element);
    if (kind == Kind_Struct) {
        for (const TypeMember& member : type->members)
            if (NeedsDestructor(member.type))
                return true;
        return HasBase(type) && NeedsDestructor(type->base);
    }
    return false;
}

static bool NeedsZeroInitByKind(const TypeRef& ref)
{
    switch (ref.Kind()) {
    case Kind_Struct:
    case Kind_Int:
    case Kind_UInt:
    case Kind_Long:
    case Kind_ULong:
    case Kind_Float:
    case Kind_Double:
        return false;
    case Kind_StaticArray:
        // Goes back through the full rule, so flags on the element type count as well.
        return NeedsZeroInit(ref.type->element);
    default:
        return true;
    }
}

bool NeedsZeroInit(const TypeRef& ref)
{
    if (!ref.type || ref.IsReference())
        return false;
    // Either force flag cancels kTypeNoInit.
    bool forced = (ref.flags & (kTypeForceConstruct | kTypeForceDestruct)) != 0;
    bool noInit = (ref.flags & kTypeNoInit) && !forced;
    if (ref.Kind() == Kind_Struct) {
        if (forced)
            return true;
        if (noInit)
            return false;
        // Read from the struct's declaration, not from this use of it. Without that mark or a
        // force flag, a struct is not zeroed.
        if (ref.type->declarationFlags & kTypeZeroInitStruct)
            return true;
        return NeedsZeroInitByKind(ref);
    }
    // Pointers are zeroed even when marked kTypeNoInit.
    if (noInit && !IsPointerKind(ref.Kind()))
        return false;
    return NeedsZeroInitByKind(ref);
}

// ---- Containment ----

static bool IsLeafKind(int32_t kind)
{
    // Pointers, callables and array refs end the search, so a struct that merely points at x does
    // not contain it. Elements of static and dynamic arrays are followed.
    return kind <= Kind_Name || kind == Kind_String || kind == Kind_Null || IsPointerKind(kind) || IsCallableKind(kind) ||
           kind == Kind_ArrayRef;
}

static bool AlreadyQueued(const Array<TypeRef>& queue, const TypeRef& ref)
{
    for (const TypeRef& seen : queue)
        if (SameQualifiers(seen, ref) && seen.type->Matches(ref.type))
            return true;
    return false;
}

static void Enqueue(Array<TypeRef>& queue, const TypeRef& ref)
{
    // Dropping null and Empty() here lets the other code dereference queued types freely and keeps
    // the self-linked Empty() out of the search.
    if (ref.type && ref.type != DataType::Empty() && !AlreadyQueued(queue, ref))
        queue.Add(ref);
}

// Breadth-first search in which the queue doubles as the list of types seen. Entries stay in it,
// so types that refer to themselves do not keep the loop going.
bool ContainsType(const TypeRef& t, const DataType* x)
{
    Array<TypeRef> queue;
    Enqueue(queue, t);
    // Walks by index because the body appends to the queue, which may move its storage.
    for (int32_t at = 0; at < queue.count; at++) {
        const DataType* type = queue[at].type;
        if (type == x)
            return true;
        if (IsLeafKind(type->kind))
            continue;
        Enqueue(queue, type->element);
        Enqueue(queue, type->base);
        for (const TypeMember& member : type->members)
            Enqueue(queue, member.type);
    }
    return false;
}
