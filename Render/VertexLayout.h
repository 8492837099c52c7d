// VertexLayout: how a vertex buffer's records are laid out, by attribute
// name, for binding buffers to a program's attributes. An attribute is in
// use when its component count is above 0.
#pragma once

#include "Core/Containers/HashMap.h"
#include "Core/Text/String.h"

#include <cstdint>

// Attribute types.
enum VertexAttributeType : int32_t {
    kVertexByte = 0,
    kVertexUnsignedByte = 1,
    kVertexShort = 2,
    kVertexUnsignedShort = 3,
    kVertexFloat = 4,
    kVertexNormalizedByte = 5,
    kVertexNormalizedUnsignedByte = 6,
    kVertexNormalizedShort = 7,
    kVertexNormalizedUnsignedShort = 8,
};

struct VertexAttribute {
    int32_t type = kVertexFloat;
    int32_t components = 0;
    int32_t offset = 0; // [Units: bytes] from the start of the record
};

class VertexLayout {
public:
    explicit VertexLayout(int32_t strideBytes) : stride(strideBytes) {}

    // Adds the attribute or replaces the one of that name.
    void Set(const String& name, const VertexAttribute& attribute);
    // Null when the layout has no attribute of that name.
    const VertexAttribute* Find(const String& name) const { return attributes.FindValue(name); }

    HashMap<String, VertexAttribute> attributes;
    int32_t stride; // [Units: bytes] per record
};
