// Binary serialisation of reflected values and object instances: a
// self-describing stream in which every value carries its kind and type name,
// members travel by name, names and strings are written once per stream and
// referred to by index afterwards, and object pointers travel as indices or
// names that are patched after loading (pointer fix-ups). Readers tolerate
// change: unknown members, members whose type changed and instances of
// unknown classes are skipped; Float/Double and Name/String convert.
//
// Encodings (little-endian):
//   VarUInt  7-bit groups, most significant first, bit 7 on all but the last
//   Name     VarUInt index into the stream's name table; index == table size
//            introduces a new name: VarUInt length (at most 65,536) + text
//   String   int32 n: n < 0 entry ~n of the string table, 0 empty, n > 0 n
//            bytes that become the next table entry
//
// A SerializeContext holds the state of one save or load run and is attached
// to the stream (Stream::serializeContext) while it runs; one thread uses it.
// Loading never allocates ahead of the data: strings arrive in bounded
// chunks, arrays and children grow as their records arrive, nesting is
// limited, and pointer fix-ups are kept as a path from the loaded object so
// that storage moved or freed during the load is never written through.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/HashSet.h"
#include "Core/IO/Stream.h"
#include "Core/Reflect/TypeInfo.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"

#include <cstdint>

class ClassInfo;
namespace Core {
class Object;
}

// Stream encodings; each returns success (false on a short read or write).
// Names need the stream's SerializeContext.
bool ReadVarUInt(Stream* stream, uint32_t& value);
bool WriteVarUInt(Stream* stream, uint32_t value);
bool ReadName(Stream* stream, Name& name);
bool WriteName(Stream* stream, Name name);
bool ReadBool(Stream* stream, bool& value);
bool WriteByte(Stream* stream, uint8_t value);

// One step from a loaded object to a pointer slot inside an array element or
// behind a ref: the container (or ref) at `offset` from the current base,
// then element `index` of `elementSize` bytes (index -1: follow the ref).
struct FixupStep {
    intptr_t offset;
    int32_t index;
    int32_t elementSize;
};

// A pointer slot to patch after loading. With a root, the slot is found again
// from the root through the steps and the final offset, so storage that moved
// or was freed meanwhile is never written; without a root, `offset` is the
// slot's address as the caller gave it.
struct PointerFixup {
    Core::Object* root;
    Array<FixupStep> steps;
    intptr_t offset;
    Name package;
    Name object;
    int32_t index;
    int32_t typeFlags;
    Name targetClass; // the class the pointer type points to
};

// A script value read by name (kind 1 a function pointer, 0 a delegate,
// whose flag byte says it named a virtual slot), looked up again in the
// running script program by the completion hook.
struct ScriptFixup {
    PointerFixup location;  // only root, steps and offset are used
    Name name;
    uint8_t kind;
    uint8_t flag;
};

struct SerializeContext {
    using ValueHook = Delegate<bool(void* value, Stream* stream)>;
    using SkipHook = Delegate<bool(Stream* stream)>;
    using CompletionHook = Delegate<void(SerializeContext* context)>;

    // Nesting of values and instances beyond real data: deeper input fails.
    static constexpr int32_t kMaxNesting = 256;
    static constexpr int32_t kMaxNameLength = 65536;

    SerializeContext();
    ~SerializeContext();
    SerializeContext(const SerializeContext&) = delete;
    SerializeContext& operator=(const SerializeContext&) = delete;

    bool WriteString(const String& value, Stream* stream);
    bool ReadString(String& out, Stream* stream);
    bool SkipString(Stream* stream);

    // The slot a fix-up patches now, or null when it no longer exists (an
    // array shrank under it or a ref became null).
    void* ResolveFixupSlot(const PointerFixup& fixup) const;
    // Records a fix-up for the slot at `slot` (inside the value being read).
    void AddFixup(void* slot, Name package, Name object, int32_t index, const TypeInfo* pointerType);
    void AddFixup(void* slot, Name package, Name object, int32_t index, int32_t typeFlags, Name targetClass);
    // The way back to a slot of the value being read, as fix-ups keep it.
    PointerFixup MakeFixupPath(void* slot) const;
    // The object's index in this stream, given in order of first reference
    // from 1; a target not saved in the stream is listed as referenced.
    uint32_t IndexObject(Core::Object* target);

    // Nesting guard: Enter fails past kMaxNesting.
    bool Enter();
    void Leave() { depth--; }

    Array<PointerFixup> fixups;
    Array<ScriptFixup> scriptFixups;
    // Names: index 0 is the null name.
    HashMap<Name, int32_t> nameIndices;
    Array<Name> names;
    Array<String> strings;
    HashMap<String, int32_t> stringIndices;
    int32_t version;
    HashMap<int32_t, Core::Object*> loadedObjects;
    HashMap<Core::Object*, int32_t> objectIndices;
    HashSet<Core::Object*> savedObjects;
    Array<Core::Object*> referencedObjects;
    int32_t nextIndex;
    ValueHook writeExternal;
    ValueHook readExternal;
    SkipHook skipExternal;
    ValueHook writeDelegate;
    ValueHook readDelegate;
    SkipHook skipDelegate;
    CompletionHook completion;

    // Where the value being read lies: the loaded object, and one frame per
    // array element or ref entered below it.
    struct LoadFrame {
        char* base;
        FixupStep step;
    };
    Core::Object* loadRoot;
    Array<LoadFrame> frames;
    int32_t depth;
};

// Modes of TypeInfo::WriteValue: bit 0, the header is known (not written);
// bit 1, no member names, and empty arrays are written too. The value,
// property and instance functions are members of TypeInfo, PropertyInfo and
// ClassInfo; their bodies are in Serialize.cpp.
enum : int32_t {
    WriteModeKnownHeader = 1,
    WriteModeNoNames = 2,
};
