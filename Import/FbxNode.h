// The node tree of a binary FBX file: FbxNode records whose values are typed
// FbxProperty entries, read from any Stream, with the lookups and value
// accessors that the scene document (Import/FbxDocument.h) rests on. This
// level knows nothing of what node names mean.
//
// Every count and size in the file is checked against the bytes left in the
// stream before anything is allocated; compressed arrays inflate to at most
// their declared size, and all array and string bytes of one load together
// stay under FbxReadContext::maxDataBytes. Nesting deeper than kFbxMaxDepth
// fails the read. Failures are false results with the reason in the context;
// nothing here logs. Accessors read only inside a property's data: elements
// past it read as 0 and ElementCount says how many are really there.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstddef>
#include <cstdint>

class Stream;

enum FbxPropertyKind : uint32_t {
    kFbxBool = 0,
    kFbxInt16 = 1,
    kFbxInt32 = 2,
    kFbxInt64 = 3,
    kFbxFloat32 = 4,
    kFbxFloat64 = 5,
    kFbxString = 6,
    kFbxRaw = 7,
};

// Real files nest five or six levels; this leaves room and keeps the
// recursive reader and the recursive lookups far from the stack's end.
constexpr int32_t kFbxMaxDepth = 64;
// Array and string bytes one load may hold: a few million triangles with
// their layers fit many times over, a small hostile file cannot ask for more.
constexpr int64_t kFbxMaxDataBytes = int64_t(512) << 20;

// What one read of the tree needs beside the stream.
struct FbxReadContext {
    Stream* stream = nullptr;
    int64_t fileSize = -1;  // -1 when the stream cannot tell
    int64_t dataBytes = 0;  // array and string bytes read so far
    int64_t maxDataBytes = kFbxMaxDataBytes;
    int32_t depth = 0;
    const char* failure = nullptr; // why the read stopped

    bool Fail(const char* reason)
    {
        if (failure == nullptr)
            failure = reason;
        return false;
    }
    // Bytes between the stream's position and its end (very many when unknown).
    int64_t BytesLeft() const;
};

// Literal node and property names, hashed when the program is built.
template<size_t N>
consteval StringView FbxName(const char (&literal)[N])
{
    return StringView::StringViewLiteral(literal);
}

struct FbxProperty {
    uint32_t kind = kFbxBool;
    uint32_t elementSize = 0; // 1, 2, 4 or 8; the byte length for strings and raw data
    int32_t count = -1;       // -1 for a scalar, else the element count the file declares
    StackArray<uint8_t, 8> data;

    bool Read(FbxReadContext& context);
    bool ReadArray(FbxReadContext& context);
    bool ReadBytes(int64_t length, FbxReadContext& context);

    // Elements present in the data: 1 for a scalar or a string, at most the
    // declared count for an array.
    int32_t ElementCount() const;
    int32_t GetInt(int32_t i) const;
    int64_t GetInt64(int32_t i) const;
    float GetFloat(int32_t i) const;
    double GetDouble(int32_t i) const;
    String ToString(int32_t i) const;
    // Elements [first, first + n) converted as GetInt and GetFloat convert
    // them, one type test for the whole run instead of one per element.
    void GetInts(int32_t first, int32_t n, int32_t* out) const;
    void GetFloats(int32_t first, int32_t n, float* out) const;
    // ToString(0) == text, without making the String for string values.
    bool TextEquals(StringView text) const;
};

struct FbxNode {
    uint32_t endOffset = 0;
    uint32_t propertyCount = 0;
    uint32_t propertyListLength = 0;
    uint8_t nameLength = 0;
    String name;
    Array<FbxProperty> properties;
    Array<FbxNode*> children; // owned
    FbxNode* parent = nullptr;
    FbxNode* nextSibling = nullptr;

    FbxNode() = default;
    ~FbxNode();
    FbxNode(const FbxNode&) = delete;
    FbxNode& operator=(const FbxNode&) = delete;

    bool ReadHeader(FbxReadContext& context);
    // One record with its subtree; the header is read first unless headerRead.
    bool Read(FbxReadContext& context, bool headerRead);
    bool IsNullRecord() const { return endOffset == 0 && propertyCount == 0 && propertyListLength == 0 && nameLength == 0; }
    void AddChild(FbxNode* child);

    // This node when so named, else the first direct child of that name;
    // with recursive, then the first hit in each child's subtree in order.
    FbxNode* FindChild(StringView childName, bool recursive);
    // This node when it is a "P" record whose first property's text is
    // propertyName; with recursive, then the first hit in each child's subtree.
    FbxNode* FindProperty(StringView propertyName, bool recursive);
    // The first property, or null when there is none.
    const FbxProperty* First() const { return properties.Count() > 0 ? &properties[0] : nullptr; }
};
