/*
 * Turns a binary FBX stream into a tree of nodes with typed values, then answers lookups and
 * conversions on it. FbxNode::Read works strictly forward: header, name, properties, then child
 * records through recursion until an all-zero header closes the list. FbxProperty::Read picks the
 * layout from a one-byte type code and leaves the value's bytes unconverted in data; the accessors
 * convert them on request. One FbxReadContext is shared by the whole read and carries the stream,
 * the byte budget, the nesting depth and the first failure reason, so a false result only has to
 * be passed up.
 */
#include "Import/FbxNode.h"

#include "Core/Compress/Inflate.h"
#include "Core/IO/MemoryStream.h"
#include "Core/IO/Stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Strings, raw values and stored arrays are read in pieces of this size, so
// the memory held grows only with bytes that really arrived.
constexpr int64_t kReadPiece = int64_t(16) << 20;
// A compressed array's buffer grows in steps of at least this many bytes,
// never past the declared size.
constexpr int32_t kInflateStep = 262144;
// Deflate data cannot expand more than this: a match of 258 bytes takes at
// least two bits. The room first taken for an array is bounded by its
// compressed bytes times this, so a small stream cannot claim much memory.
constexpr int64_t kMaxInflateRatio = 1032;

// Maps a type code in the stream to the kind and width of its value. An elementSize of 0 marks
// strings and raw data, whose byte length follows the code in the stream.
struct TypeRow {
    char code;
    uint32_t kind;
    uint32_t elementSize;
    bool array;
};
const TypeRow kTypes[] = {
    {'C', kFbxBool, 1, false},   {'Y', kFbxInt16, 2, false},  {'I', kFbxInt32, 4, false},
    {'L', kFbxInt64, 8, false},  {'F', kFbxFloat32, 4, false}, {'D', kFbxFloat64, 8, false},
    {'S', kFbxString, 0, false}, {'R', kFbxRaw, 0, false},    {'b', kFbxBool, 1, true},
    {'i', kFbxInt32, 4, true},   {'l', kFbxInt64, 8, true},   {'f', kFbxFloat32, 4, true},
    {'d', kFbxFloat64, 8, true},
};

const TypeRow* FindType(uint8_t code)
{
    for (const TypeRow& row : kTypes)
        if (uint8_t(row.code) == code)
            return &row;
    return nullptr;
}

template<class T>
T Load(const uint8_t* p)
{
    // Copied with memcpy because an element may start at an address not aligned for T. The bytes
    // are taken in the machine's own order, without swapping.
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Truncation toward zero that stays defined for values outside the range.
template<class Int>
Int TruncateToInt(double value)
{
    // Only NaN differs from itself; casting it to an integer would be undefined.
    if (!(value == value))
        return 0;
    // -kLow is exactly 2^63, the first value too large for int64_t. INT64_MAX itself has no exact
    // double, so the upper test compares with this instead.
    constexpr double kLow = double(INT64_MIN);
    if (sizeof(Int) == 8) {
        if (value <= kLow)
            return Int(INT64_MIN);
        if (value >= -kLow)
            return Int(INT64_MAX);
    } else {
        // Both 32-bit limits are exact as doubles. For example 3e9 becomes 2147483647, while -2.7
        // passes both tests and the cast gives -2.
        if (value <= double(INT32_MIN))
            return Int(INT32_MIN);
        if (value >= double(INT32_MAX))
            return Int(INT32_MAX);
    }
    return Int(value);
}

bool ReadU32(FbxReadContext& context, uint32_t& value)
{
    if (!context.stream->ReadU32(value))
        return context.Fail("file ends inside a record");
    return true;
}

// Reads count bytes into bytes (resized to what arrived), piece by piece.
bool ReadPieces(Stream* stream, int64_t count, Array<uint8_t>& bytes)
{
    bytes.Resize(0);
    int64_t have = 0;
    while (have < count) {
        // A count of 40 MiB is read as 16, 16 and 8 MiB, so a stream that ends early costs at most
        // one piece of unused room.
        int64_t piece = std::min(count - have, kReadPiece);
        bytes.Resize(int32_t(have + piece));
        if (!stream->ReadExact(bytes.Data() + have, int32_t(piece)))
            return false;
        have += piece;
    }
    return true;
}

// Inflates a zlib stream, keeping at most `limit` bytes. Output past the
// limit is not decoded; when the stream ends exactly at it, one more read
// lets the inflater reach its end and check the Adler-32.
bool InflateArray(const Array<uint8_t>& compressed, int64_t limit, Array<uint8_t>& data)
{
    MemoryStream source(compressed.Data(), compressed.Count());
    Inflate inflate(&source, nullptr);
    inflate.SetFormat(Inflate::kFormatZlib);
    int32_t want = int32_t(limit);
    int32_t have = 0;
    data.Resize(0);
    // Room for what the stream can really hold, taken at once: a declared
    // size that the stream fills is then decoded without moving the data.
    int64_t first = std::min<int64_t>(want, std::max<int64_t>(kInflateStep, compressed.Count() * kMaxInflateRatio));
    while (have < want) {
        // With a limit of 1000000 and 100 compressed bytes, first is 262144, since 100 * 1032 is
        // less. The capacity then goes 262144, 524288, 1000000, the last step cut at the limit.
        int32_t capacity = int32_t(std::min<int64_t>(want, std::max<int64_t>(have == 0 ? first : kInflateStep, int64_t(have) * 2)));
        data.Resize(capacity);
        int32_t got = 0;
        if (!inflate.Read(data.Data() + have, capacity - have, got)) {
            // Each way out after a read detaches the inflater from source, a local stream, before
            // the two are destroyed.
            inflate.Detach();
            return false;
        }
        have += got;
        if (have < capacity) {
            data.Resize(have);
            inflate.Detach();
            return true; // short data is kept as it is
        }
    }
    // The probed byte is dropped, so surplus output is no error by itself; only the inflater's
    // result counts. With a limit of 0 the loop is skipped and this is the sole read.
    uint8_t probe = 0;
    int32_t got = 0;
    bool ok = inflate.Read(&probe, 1, got);
    inflate.Detach();
    return ok;
}

} // namespace

int64_t FbxReadContext::BytesLeft() const
{
    // An unknown size gives a bound that no length read from the file exceeds, so those checks
    // pass and a short read reports the end instead.
    if (fileSize < 0)
        return INT64_MAX;
    int64_t position = stream->Tell();
    return position < 0 || position > fileSize ? 0 : fileSize - position;
}

// ---------------------------------------------------------------------------
// Properties

bool FbxProperty::ReadBytes(int64_t length, FbxReadContext& context)
{
    if (length > context.BytesLeft())
        return context.Fail("value runs past the end of the file");
    // Compared by subtraction so that no sum can overflow. Both limits are tested before
    // ReadPieces takes any memory.
    if (length > context.maxDataBytes - context.dataBytes)
        return context.Fail("values exceed the size limit of one load");
    context.dataBytes += length;
    if (!ReadPieces(context.stream, length, data))
        return context.Fail("file ends inside a value");
    return true;
}

bool FbxProperty::Read(FbxReadContext& context)
{
    uint8_t code = 0;
    if (!context.stream->ReadExact(&code, 1))
        return context.Fail("file ends inside a record");
    // Reset before the code is looked up. The count of -1 marks a scalar and only ReadArray
    // replaces it.
    elementSize = 0;
    count = -1;
    const TypeRow* row = FindType(code);
    if (row == nullptr)
        return context.Fail("unknown property type");
    kind = row->kind;
    elementSize = row->elementSize;
    if (row->array)
        return ReadArray(context);
    if (kind == kFbxString || kind == kFbxRaw) {
        uint32_t length = 0;
        if (!ReadU32(context, length))
            return false;
        elementSize = length;
        data.Resize(0);
        return length == 0 || ReadBytes(length, context);
    }
    // A scalar is stored like an array of one element, so the accessors reach it with index 0.
    // These few bytes are not charged to dataBytes.
    data.Resize(int32_t(elementSize));
    if (!context.stream->ReadExact(data.Data(), int32_t(elementSize)))
        return context.Fail("file ends inside a value");
    return true;
}

bool FbxProperty::ReadArray(FbxReadContext& context)
{
    data.Resize(0);
    uint32_t elements = 0, encoding = 0, compressedLength = 0;
    if (!ReadU32(context, elements) || !ReadU32(context, encoding) || !ReadU32(context, compressedLength))
        return false;
    // count is signed and negative means scalar, so a larger value would turn an array into
    // something else.
    if (elements > uint32_t(INT32_MAX))
        return context.Fail("array count too large");
    count = int32_t(elements);
    int64_t size = int64_t(elements) * int64_t(elementSize);
    if (encoding == 0)
        return size == 0 || ReadBytes(size, context);
    if (encoding != 1)
        return context.Fail("unknown array encoding");
    // The declared count stays but data is empty, so ElementCount gives 0 and the elements read as
    // 0.
    if (compressedLength == 0)
        return true;
    // Tests the declared size before the compressed bytes are read. Under the default limit this
    // also keeps size within the int32_t that InflateArray narrows it to.
    if (size > context.maxDataBytes - context.dataBytes)
        return context.Fail("values exceed the size limit of one load");
    if (int64_t(compressedLength) > context.BytesLeft())
        return context.Fail("value runs past the end of the file");
    Array<uint8_t> compressed;
    if (!ReadPieces(context.stream, compressedLength, compressed))
        return context.Fail("file ends inside a value");
    if (!InflateArray(compressed, size, data))
        return context.Fail("compressed array does not inflate");
    // Charges what came out, which can be less than declared. The compressed bytes are freed on
    // return and not counted.
    context.dataBytes += data.Count();
    return true;
}

int32_t FbxProperty::ElementCount() const
{
    if (count < 0 || kind == kFbxString || kind == kFbxRaw)
        return 1;
    if (elementSize == 0)
        return 0;
    // If 10 four-byte elements are declared but 22 bytes arrived, this gives 5; the partial
    // element is not counted.
    return std::min(count, int32_t(uint32_t(data.Count()) / elementSize));
}

double FbxProperty::GetDouble(int32_t i) const
{
    // The end of the element is computed in 64 bits, so a large index cannot wrap. With 20 bytes
    // of 8-byte elements, index 1 ends at 16 and is read, index 2 would end at 24 and gives 0.
    if (kind == kFbxString || kind == kFbxRaw || i < 0 || (int64_t(i) + 1) * elementSize > data.Count())
        return 0;
    const uint8_t* p = data.Data() + int64_t(i) * elementSize;
    switch (kind) {
    // Only the lowest bit counts: a byte of 3 gives 1, a byte of 2 gives 0.
    case kFbxBool: return p[0] & 1;
    case kFbxInt16: return Load<int16_t>(p);
    case kFbxInt32: return Load<int32_t>(p);
    case kFbxInt64: return double(Load<int64_t>(p));
    case kFbxFloat32: return Load<float>(p);
    case kFbxFloat64: return Load<double>(p);
    }
    return 0;
}

int64_t FbxProperty::GetInt64(int32_t i) const
{
    // Loaded directly because a double holds integers exactly only up to 2^53, which would corrupt
    // large values.
    if (kind == kFbxInt64 && i >= 0 && (int64_t(i) + 1) * 8 <= data.Count())
        return Load<int64_t>(data.Data() + int64_t(i) * 8);
    return TruncateToInt<int64_t>(GetDouble(i));
}

int32_t FbxProperty::GetInt(int32_t i) const
{
    // 64-bit integers keep their low 32 bits, so 4294967297 gives 1, whereas floating-point values
    // outside the range are clamped.
    if (kind == kFbxInt64)
        return int32_t(uint32_t(uint64_t(GetInt64(i))));
    return TruncateToInt<int32_t>(GetDouble(i));
}

float FbxProperty::GetFloat(int32_t i) const
{
    // Converts in one step; going through double could round twice.
    if (kind == kFbxInt64)
        return float(GetInt64(i));
    return float(GetDouble(i));
}

// How many elements from `first` on lie wholly inside the data, at most n.
static int32_t ElementsInside(const FbxProperty& p, int32_t first, int32_t n)
{
    if (first < 0 || n <= 0 || p.elementSize == 0)
        return 0;
    int64_t present = p.data.Count() / int64_t(p.elementSize);
    // With 10 elements present, first 7 and n 5 give 3. A first of 12 makes the difference
    // negative, which clamps to 0.
    return int32_t(std::clamp<int64_t>(present - first, 0, n));
}

void FbxProperty::GetInts(int32_t first, int32_t n, int32_t* out) const
{
    int32_t direct = kind == kFbxInt32 ? ElementsInside(*this, first, n) : 0;
    const uint8_t* p = direct > 0 ? data.Data() + int64_t(first) * 4 : nullptr;
    for (int32_t i = 0; i < direct; i++)
        out[i] = Load<int32_t>(p + 4 * int64_t(i));
    // Handles other kinds and elements past the data, which GetInt turns into 0, so out is filled
    // for all n.
    for (int32_t i = direct; i < n; i++)
        out[i] = GetInt(first + i);
}

void FbxProperty::GetFloats(int32_t first, int32_t n, float* out) const
{
    int32_t direct = kind == kFbxFloat64 || kind == kFbxFloat32 ? ElementsInside(*this, first, n) : 0;
    const uint8_t* p = direct > 0 ? data.Data() + int64_t(first) * elementSize : nullptr;
    // When nothing can be read directly p is null, but direct is 0 and neither loop touches it.
    if (kind == kFbxFloat64)
        for (int32_t i = 0; i < direct; i++)
            out[i] = float(Load<double>(p + 8 * int64_t(i)));
    else
        for (int32_t i = 0; i < direct; i++)
            out[i] = Load<float>(p + 4 * int64_t(i));
    for (int32_t i = direct; i < n; i++)
        out[i] = GetFloat(first + i);
}

String FbxProperty::ToString(int32_t i) const
{
    switch (kind) {
    case kFbxBool:
    case kFbxInt16:
    case kFbxInt32: return String::Printf("%d", GetInt(i));
    case kFbxInt64: return String::Printf("%lld", (long long)GetInt64(i));
    case kFbxFloat32: return String::Printf("%0.6f", GetDouble(i));
    case kFbxFloat64: return String::Printf("%0.9lf", GetDouble(i));
    case kFbxString:
        if (i == 0 && data.Count() > 0) {
            const char* chars = reinterpret_cast<const char*>(data.Data());
            // The text ends at the first zero byte if there is one, so "Arm", 0, 1, "Model" gives
            // "Arm". TextEquals cuts at the same place.
            const void* zero = std::memchr(chars, 0, size_t(data.Count()));
            int32_t length = zero ? int32_t(static_cast<const char*>(zero) - chars) : data.Count();
            return String::StringFromView(StringView::StringViewChars(chars, length));
        }
        return String();
    }
    return String();
}

bool FbxProperty::TextEquals(StringView text) const
{
    // Other kinds are compared in their printed form: an integer 5 equals "5".
    if (kind != kFbxString)
        return ToString(0).EqualsView(text);
    const char* chars = reinterpret_cast<const char*>(data.Data());
    const void* zero = data.Count() > 0 ? std::memchr(chars, 0, size_t(data.Count())) : nullptr;
    int32_t length = zero ? int32_t(static_cast<const char*>(zero) - chars) : data.Count();
    return length == text.length && (length == 0 || std::memcmp(chars, text.chars, size_t(length)) == 0);
}

// ---------------------------------------------------------------------------
// Nodes

FbxNode::~FbxNode()
{
    // Deletes the subtree recursively. parent and nextSibling are plain links and own nothing.
    for (FbxNode* child : children)
        delete child;
}

bool FbxNode::ReadHeader(FbxReadContext& context)
{
    if (!ReadU32(context, endOffset) || !ReadU32(context, propertyCount) || !ReadU32(context, propertyListLength))
        return false;
    if (!context.stream->ReadExact(&nameLength, 1))
        return context.Fail("file ends inside a record");
    return true;
}

void FbxNode::AddChild(FbxNode* child)
{
    // The link must be set before Add; afterwards Last() would be the child itself.
    if (children.Count() > 0)
        children.Last()->nextSibling = child;
    child->parent = this;
    children.Add(child);
}

bool FbxNode::Read(FbxReadContext& context, bool headerRead)
{
    if (!headerRead && !ReadHeader(context))
        return false;
    if (nameLength != 0) {
        // nameLength is a single byte, at most 255, so the name fits. No terminator is needed as
        // the view carries the length.
        char buffer[256];
        if (!context.stream->ReadExact(buffer, nameLength))
            return context.Fail("file ends inside a record");
        name = String::StringFromView(StringView::StringViewChars(buffer, nameLength));
    }
    uint32_t afterName = uint32_t(context.stream->Tell());
    properties.Clear();
    // The smallest property takes two bytes, so a larger count cannot be true.
    if (int64_t(propertyCount) > context.BytesLeft() / 2)
        return context.Fail("property count runs past the end of the file");
    // Properties are added as they arrive: a stream of unknown size gives
    // no bound to check the count against.
    properties.Reserve(int32_t(std::min<uint32_t>(propertyCount, 64)));
    for (uint32_t i = 0; i < propertyCount; i++)
        if (!properties[properties.Add(FbxProperty())].Read(context))
            return false;
    // A record with no space after its properties has no children. If the name ends at 120 and the
    // list takes 80 bytes, an endOffset of 200 means a leaf and 300 means child records follow.
    if (endOffset - afterName == propertyListLength)
        return true;
    if (context.depth >= kFbxMaxDepth)
        return context.Fail("records nested too deeply");
    // Counts the open levels above the record being read; each exit below undoes it, so siblings
    // start at the same depth.
    context.depth++;
    for (;;) {
        FbxNode* child = new FbxNode;
        if (!child->ReadHeader(context)) {
            delete child;
            context.depth--;
            return false;
        }
        // An all-zero header ends the child list and is not kept as a node.
        if (child->IsNullRecord()) {
            delete child;
            context.depth--;
            return true;
        }
        // The header was already consumed for the test above, hence true. Until AddChild takes the
        // child, it must be deleted here on failure.
        if (!child->Read(context, true)) {
            delete child;
            context.depth--;
            return false;
        }
        AddChild(child);
    }
}

FbxNode* FbxNode::FindChild(StringView childName, bool recursive)
{
    if (name.EqualsView(childName))
        return this;
    // Direct children are all compared before any subtree is entered, so a direct match wins over
    // a deeper one under an earlier sibling.
    for (FbxNode* child : children)
        if (child->name.EqualsView(childName))
            return child;
    if (recursive)
        for (FbxNode* child : children)
            if (FbxNode* found = child->FindChild(childName, true))
                return found;
    return nullptr;
}

FbxNode* FbxNode::FindProperty(StringView propertyName, bool recursive)
{
    // The count is tested first because properties[0] must exist. Without recursive only this node
    // is tested, unlike FindChild, which also looks at direct children.
    if (properties.Count() > 0 && name.EqualsView(FbxName("P")) && properties[0].TextEquals(propertyName))
        return this;
    if (recursive)
        for (FbxNode* child : children)
            if (FbxNode* found = child->FindProperty(propertyName, true))
                return found;
    return nullptr;
}
