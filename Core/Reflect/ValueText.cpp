#include "Core/Reflect/ValueText.h"

#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Object.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Printing

static String IntegerText(const TypeInfo* type, int32_t bits, const void* value)
{
    uint64_t width = TypeInfo::IntegerWidth(type->kind);
    uint64_t word = BitField::Load(value, width);
    bool isSigned = TypeInfo::IsSignedKind(type->kind);
    if (BitField::IsField(bits)) {
        word = BitField::Extract(word, bits, isSigned);
    } else if (isSigned && width < 8 && (word >> (width * 8 - 1)) & 1) {
        word |= ~uint64_t(0) << (width * 8);
    }
    switch (type->kind) {
    case TypeBool:
        return String::StringFromCStr(word & (BitField::IsField(bits) ? ~uint64_t(0) : 0xFF) ? "true" : "false");
    case TypeUInt:
        return String::Printf("%u", unsigned(word));
    case TypeULong:
        return String::Printf("%" PRIu64, word);
    case TypeLong:
        return String::Printf("%" PRId64, int64_t(word));
    default:
        return String::Printf("%d", int(int64_t(word)));
    }
}

static String EnumText(const TypeInfo* type, const void* value)
{
    uint64_t width = type->size == 1 || type->size == 2 || type->size == 8 ? type->size : 4;
    uint64_t mask = width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (width * 8)) - 1;
    uint64_t stored = BitField::Load(value, width) & mask;
    for (const EnumItem& item : type->items)
        if ((uint64_t(item.value) & mask) == stored)
            return item.name.ToString();
    return String::StringFromCStr("<invalid>");
}

static String StructText(const TypeInfo* type, const void* value, bool expandArrays, bool editableOnly)
{
    String text = String::StringFromCStr("{");
    bool first = true;
    if (type->structure) {
        for (const PropertyInfo* property : type->structure->properties) {
            if (editableOnly && !(property->flags & PropEditable))
                continue;
            if (!first)
                text.AppendCStr(", ");
            first = false;
            text.Append(PropertyInfo::ToText(property, value, expandArrays, editableOnly));
        }
    }
    text.AppendCStr("}");
    return text;
}

static String ArrayText(const TypeInfo* type, const void* value, bool expandArrays, bool editableOnly)
{
    if (!expandArrays)
        return String::StringFromCStr("...");
    const TypeInfo* element = type->target;
    if (!element || element->size == 0)
        return String::StringFromCStr("[]");
    const char* data = static_cast<const char*>(value);
    uint64_t count = type->size / element->size;
    if (type->kind == TypeArray) {
        void* container = const_cast<void*>(value);
        count = type->arrayOps(ArrayOpCount, container, nullptr, 0);
        void* pointer = nullptr;
        type->arrayOps(ArrayOpData, container, &pointer, 0);
        data = static_cast<const char*>(pointer);
    }
    String text = String::StringFromCStr("[");
    for (uint64_t i = 0; i < count; i++) {
        if (i > 0)
            text.AppendCStr(", ");
        text.Append(TypeInfo::ToText(element, 0, data + i * element->size, expandArrays, editableOnly));
    }
    text.AppendCStr("]");
    return text;
}

String TypeInfo::ToText(const TypeInfo* type, int32_t bits, const void* value, bool expandArrays, bool editableOnly)
{
    switch (type->kind) {
    case TypeBool:
    case TypeByte:
    case TypeSByte:
    case TypeUShort:
    case TypeShort:
    case TypeUInt:
    case TypeInt:
    case TypeULong:
    case TypeLong:
        return IntegerText(type, bits, value);
    case TypeFloat:
        return String::Printf("%g", double(*static_cast<const float*>(value)));
    case TypeDouble:
        return String::Printf("%g", *static_cast<const double*>(value));
    case TypeName:
        return static_cast<const Name*>(value)->ToString();
    case TypeString:
        return *static_cast<const String*>(value);
    case TypeEnum:
        return EnumText(type, value);
    case TypeStruct:
        return StructText(type, value, expandArrays, editableOnly);
    case TypePointer: {
        const void* pointer = *static_cast<const void* const*>(value);
        return pointer ? String::Printf("0x%" PRIxPTR, reinterpret_cast<uintptr_t>(pointer)) : String::StringFromCStr("null");
    }
    case TypeFixedArray:
    case TypeArray:
        return ArrayText(type, value, expandArrays, editableOnly);
    case TypeRef:
        return type->target ? ToText(type->target, bits, *static_cast<const void* const*>(value), expandArrays, editableOnly)
                            : String();
    default:
        return String();
    }
}

String PropertyInfo::ToText(const PropertyInfo* property, const void* object, bool expandArrays, bool editableOnly)
{
    return TypeInfo::ToText(property->type, property->bits, static_cast<const char*>(object) + property->offset,
                            expandArrays, editableOnly);
}

// ---------------------------------------------------------------------------
// Parsing

namespace {

// The few data-file tokens a value needs, read from a text in memory.
struct ValueScanner {
    const char* at;
    const char* end;

    void SkipSpace()
    {
        while (at < end && (*at == ' ' || *at == '\t' || *at == '\v' || *at == '\n' || *at == '\r'))
            at++;
    }
    bool Minus()
    {
        SkipSpace();
        if (at < end && *at == '-') {
            at++;
            return true;
        }
        return false;
    }
    static bool IsWordByte(char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
    // An identifier or keyword.
    bool Word(String& word)
    {
        SkipSpace();
        if (at >= end || !IsWordByte(*at) || (*at >= '0' && *at <= '9'))
            return false;
        const char* start = at;
        while (at < end && IsWordByte(*at))
            at++;
        word = String::StringFromChars(start, int32_t(at - start));
        return true;
    }
    // An integer (decimal or 0x hex) or a float; isFloat tells which.
    bool Number(uint64_t& integer, double& real, bool& isFloat)
    {
        SkipSpace();
        if (at >= end || !((*at >= '0' && *at <= '9') || (*at == '.' && at + 1 < end && at[1] >= '0' && at[1] <= '9')))
            return false;
        char buffer[128];
        int32_t length = 0;
        while (at + length < end && length < int32_t(sizeof buffer) - 1 &&
               (IsWordByte(at[length]) || at[length] == '.' ||
                ((at[length] == '+' || at[length] == '-') && length > 0 && (at[length - 1] == 'e' || at[length - 1] == 'E'))))
            length++;
        std::memcpy(buffer, at, size_t(length));
        buffer[length] = 0;
        bool hex = length > 1 && buffer[0] == '0' && (buffer[1] == 'x' || buffer[1] == 'X');
        isFloat = !hex && std::strpbrk(buffer, ".eE") != nullptr;
        char* stop = nullptr;
        errno = 0;
        if (isFloat)
            real = std::strtod(buffer, &stop);
        else
            integer = std::strtoull(buffer, &stop, hex ? 16 : 10);
        if (stop != buffer + length || errno == ERANGE)
            return false;
        at += length;
        return true;
    }
    // The raw rest of the line: up to a line end, control bytes refused.
    bool RestOfLine(String& text)
    {
        const char* start = at;
        while (at < end && *at != '\n' && *at != '\r') {
            unsigned char c = static_cast<unsigned char>(*at);
            if (c < 32 && c != '\t' && c != '\v')
                return false;
            at++;
        }
        text = String::StringFromChars(start, int32_t(at - start));
        return true;
    }
};

} // namespace

static void StoreInteger(const TypeInfo* type, int32_t bits, void* destination, uint64_t value)
{
    uint64_t width = TypeInfo::IntegerWidth(type->kind);
    if (BitField::IsField(bits))
        value = BitField::Insert(BitField::Load(destination, width), value, bits);
    BitField::Store(destination, width, value);
}

static bool ParseNumber(const TypeInfo* type, int32_t bits, void* destination, ValueScanner& scanner)
{
    int32_t kind = type->kind;
    bool isSigned = TypeInfo::IsSignedKind(kind);
    bool real = kind == TypeFloat || kind == TypeDouble;
    bool negative = (isSigned || real) && scanner.Minus();
    uint64_t integer = 0;
    double floating = 0;
    bool isFloat = false;
    if (!scanner.Number(integer, floating, isFloat))
        return false;
    if (!real) {
        if (isFloat)
            return false;
        StoreInteger(type, bits, destination, negative ? uint64_t(0) - integer : integer);
        return true;
    }
    double value = isFloat ? floating : double(integer);
    if (negative)
        value = -value;
    if (kind == TypeFloat)
        *static_cast<float*>(destination) = float(value);
    else
        *static_cast<double*>(destination) = value;
    return true;
}

static bool ParseWithScanner(const TypeInfo* type, int32_t bits, void* destination, ValueScanner& scanner)
{
    switch (type->kind) {
    case TypeBool: {
        String word;
        if (!scanner.Word(word))
            return false;
        if (word == "yes" || word == "true")
            StoreInteger(type, bits, destination, 1);
        else if (word == "no" || word == "false")
            StoreInteger(type, bits, destination, 0);
        else
            return false;
        return true;
    }
    case TypeByte:
    case TypeSByte:
    case TypeUShort:
    case TypeShort:
    case TypeUInt:
    case TypeInt:
    case TypeULong:
    case TypeLong:
    case TypeFloat:
    case TypeDouble:
        return ParseNumber(type, bits, destination, scanner);
    case TypeName:
    case TypeString: {
        String text;
        if (!scanner.RestOfLine(text))
            return false;
        if (type->kind == TypeName)
            *static_cast<Name*>(destination) = Name::FromCStr(text.CStr());
        else
            *static_cast<String*>(destination) = text;
        return true;
    }
    case TypeEnum: {
        String word;
        if (!scanner.Word(word))
            return false;
        const EnumItem* item = type->FindItemByName(Name::FromCStr(word.CStr()));
        if (!item)
            return false;
        type->StoreEnumValue(destination, item->value);
        return true;
    }
    case TypeRef: {
        void* target = *static_cast<void**>(destination);
        return type->target && target && ParseWithScanner(type->target, bits, target, scanner);
    }
    default:
        return false;
    }
}

bool TypeInfo::ParseValue(const TypeInfo* type, int32_t bits, void* destination, const char* text, int32_t length)
{
    if (!text)
        return false;
    if (length < 0)
        length = int32_t(std::strlen(text));
    ValueScanner scanner{text, text + length};
    return ParseWithScanner(type, bits, destination, scanner);
}

bool PropertyInfo::SetValueFromText(const PropertyInfo* property, void* object, const char* text, int32_t length)
{
    return TypeInfo::ParseValue(property->type, property->bits, static_cast<char*>(object) + property->offset, text,
                                length);
}

// ---------------------------------------------------------------------------
// Property paths

// The layout every Array instance shares.
struct ArrayHeader {
    char* data;
    int32_t count;
    int32_t capacity;
};

PropertyPath::~PropertyPath()
{
    for (PropertyPathElement& element : elements)
        delete element.ownProperty;
}

void PropertyPath::Append(PropertyPathElement& element)
{
    elements.Add(element);
    element.ownProperty = nullptr;
}

// The structure whose members the step after this property names.
static const StructInfo* NextScope(const PropertyInfo* property)
{
    const TypeInfo* type = property->type;
    if (type && type->kind == TypeRef)
        type = type->target;
    return type ? type->structure : nullptr;
}

PropertyInfo* PropertyPath::Resolve(const Core::Object* object) const
{
    if (!object)
        return nullptr;
    const StructInfo* scope = object->GetClass();
    PropertyInfo* property = nullptr;
    for (const PropertyPathElement& element : elements) {
        if (element.name.IsNull())
            property = element.ownProperty;
        else
            property = scope ? scope->FindProperty(element.name, true) : nullptr;
        if (!property)
            return nullptr;
        scope = NextScope(property);
    }
    return property;
}

void* PropertyPath::GetValueAddress(void* base, int32_t extraOffset) const
{
    if (!base)
        return nullptr;
    char* address = static_cast<char*>(base);
    int32_t arrayCount = -1; // the count of the array just entered
    for (int32_t i = 0; i < elements.Count(); i++) {
        const PropertyPathElement& element = elements[i];
        if (arrayCount >= 0) {
            const PropertyInfo* own = element.ownProperty;
            int64_t elementSize = own && own->type ? int64_t(own->type->size) : 0;
            if (element.offset < 0 || elementSize <= 0 || element.offset / elementSize >= arrayCount)
                return nullptr;
        }
        address += element.offset;
        arrayCount = -1;
        if (i + 1 == elements.Count())
            break;
        if (element.kind == TypeArray) {
            const ArrayHeader* array = reinterpret_cast<const ArrayHeader*>(address);
            arrayCount = array->count;
            address = array->data;
        } else if (element.kind == TypeRef) {
            address = *reinterpret_cast<char**>(address);
        }
        if (!address)
            return nullptr;
    }
    return address + extraOffset;
}

bool PropertyPath::SetValueFromText(Core::Object* object, const char* text) const
{
    const PropertyInfo* property = Resolve(object);
    if (!property)
        return false;
    void* address = GetValueAddress(object, 0);
    return address && TypeInfo::ParseValue(property->type, property->bits, address, text, -1);
}

// The components of a dotted path, from the class's cache.
static Array<Name> PathComponents(ClassInfo* classInfo, Name path)
{
    SpinLockGuard guard(&classInfo->pathCacheLock);
    int32_t before = classInfo->pathCache.Count();
    int32_t at = classInfo->pathCache.FindOrAdd(path);
    if (classInfo->pathCache.Count() != before) {
        Array<Name>& components = classInfo->pathCache.ValueAt(at);
        for (const String& part : path.ToString().SplitCStr(".", true))
            components.Add(Name::FromCStr(part.CStr()));
    }
    return classInfo->pathCache.ValueAt(at);
}

void* ClassInfo::FindPropertyByPath(ClassInfo* classInfo, void* object, Name path, TypeInfo** type)
{
    if (!object || path.IsNull() || !classInfo)
        return nullptr;
    Array<Name> components = PathComponents(classInfo, path);
    char* address = static_cast<char*>(object);
    const StructInfo* scope = classInfo;
    TypeInfo* found = nullptr;
    for (Name component : components) {
        const String componentText = component.ToString();
        const char* text = componentText.CStr();
        if (text[0] == '[') {
            // An element of the array just reached: "[i]".
            if (!found || !found->target || found->target->size == 0)
                return nullptr;
            char* end = nullptr;
            const long index = std::strtol(text + 1, &end, 10);
            if (end == text + 1 || *end != ']' || end[1] != 0 || index < 0)
                return nullptr;
            int64_t count = 0;
            if (found->kind == TypeArray) {
                const ArrayHeader* array = reinterpret_cast<const ArrayHeader*>(address);
                count = array->count;
                address = array->data;
            } else if (found->kind == TypeFixedArray) {
                count = int64_t(found->size / found->target->size);
            } else {
                return nullptr;
            }
            if (index >= count || !address)
                return nullptr;
            address += int64_t(index) * int64_t(found->target->size);
            found = found->target;
        } else {
            const PropertyInfo* property = scope ? scope->FindProperty(component, true) : nullptr;
            if (!property)
                return nullptr;
            address += property->offset;
            found = property->type;
        }
        if (found->kind == TypeRef) {
            address = *reinterpret_cast<char**>(address);
            found = found->target;
            if (!address || !found)
                return nullptr;
        }
        scope = found->structure;
    }
    if (type)
        *type = found;
    return address;
}
