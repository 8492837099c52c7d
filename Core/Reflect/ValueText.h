// Reflected values as text, and property paths.
//
// TypeInfo::ToText prints a value by its kind (the property view shows every
// member with it) and TypeInfo::ParseValue / PropertyInfo::SetValueFromText
// write user text back; both are declared in Core/Reflect/TypeInfo.h and live in
// ValueText.cpp. Parsing reads data-file tokens: yes/true/no/false, an
// optional "-" before integers and floats, an identifier for enum items and
// the raw rest of the line for names and strings; text after a complete
// value is not examined. Kinds 15 to 21 cannot be parsed; kinds 16, 19 and 21
// print as empty text.
//
// PropertyPath: a member reached through several steps, each naming a
// property of the class or structure reached so far, or carrying its own
// property record (array elements: offset = index * element size). The
// property undo actions and the property view use it; the script natives use
// ClassInfo::FindPropertyByPath with dotted paths ("a.b.c").
// Everything here runs on the calling thread except FindPropertyByPath,
// whose per-class cache is guarded by the class's spin lock.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Reflect/TypeInfo.h"
#include "Core/Text/Name.h"

#include <cstdint>

namespace Core {
class Object;
}

struct PropertyPathElement {
    Name name;             // null: ownProperty describes the step
    int32_t kind;          // the member type's kind
    int32_t offset;
    PropertyInfo* ownProperty; // owned by the element
};

class PropertyPath {
public:
    PropertyPath() = default;
    ~PropertyPath();
    PropertyPath(const PropertyPath&) = delete;
    PropertyPath& operator=(const PropertyPath&) = delete;

    // Appends the element, taking over its own property record.
    void Append(PropertyPathElement& element);

    // The last property, or null when a step is missing.
    PropertyInfo* Resolve(const Core::Object* object) const;
    // The member's address: offsets added, arrays and refs followed before
    // the last step; null when the walk meets a null pointer or an array
    // index at or beyond the array's count.
    void* GetValueAddress(void* base, int32_t extraOffset) const;
    bool SetValueFromText(Core::Object* object, const char* text) const;

    Array<PropertyPathElement> elements;
};
