// Core::Package: a named Core::Object whose children are the objects it
// holds. It hands out names unique within it (Light0, Light1, ...) and saves
// itself with all its objects, and the objects they point to, into one
// package file, optionally zlib-compressed, and loads such a file back,
// reconnecting object pointers. Map files, map copies, script reloads and the
// compiled map carry their objects in packages.
//
// The file (little-endian):
//   u32 magic 0x1A676B70 ("pkg" 0x1A), u32 instance count, u32 version (3),
//   u32 flags (bit 0: zlib body), u32 name length + name text,
//   u64 body size (versions above 0), the body.
// The plain body: the numbering section (own name table), the instance
// section (fresh tables), and from version 2 on the local instances (objects
// pointed to from outside the tree), each {VarUInt 1, instance}, ended by 0.
//
// Load and save run on the calling thread; the parallel save compresses
// 32 KiB chunks on the job system. A save writes nothing to its stream until
// the whole body is built; a failed load keeps the instances read before the
// failure.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Reflect/Object.h"
#include "Core/Text/Name.h"

#include <cstdint>

class MemoryStream;
class Stream;
struct SerializeContext;

// The names handed out for one base: the next number and the numbers given
// back.
struct NumberingRecord {
    int32_t nextNumber;
    Name base;
    Array<Name> released;
};

// Compresses a plain body as one zlib stream, or (chunked) as independent
// 32 KiB Deflate chunks joined into one zlib stream.
bool CompressPackageBody(const uint8_t* data, int32_t size, bool chunked, MemoryStream* out);

// base followed by the decimal number (nothing for a negative number).
Name MakeNumberedName(Name base, int32_t number);

namespace Core {

class Package : public Object {
public:
    static constexpr const char* kClassName = "Core::Package";
    static constexpr uint32_t kMagic = 0x1A676B70;
    static constexpr uint32_t kVersion = 3;
    static constexpr uint32_t kFlagCompressed = 1;
    static constexpr int32_t kChunkSize = 32768;
    // Reserving a name further than this past the next number moves the
    // next number without listing every skipped name.
    static constexpr int32_t kMaxReservedGap = 4096;

    Package();
    ~Package() override;

    Name MakeUniqueName(Name base);
    bool ReleaseName(Name name);
    void ReserveName(Name name);
    // A new object of the class named uniquely in this package; unless
    // detached, the package becomes its outer and holds it.
    Object* CreateObject(Name classId, bool detached);

    static bool Load(Package* package, Stream* stream);
    static bool Save(Package* package, Stream* stream, bool compress, bool parallel);

    static ClassInfo* StaticClass();
    static void RegisterClass(bool registering);

    // Installs the hooks of the context that carries the instance section.
    Delegate<void(SerializeContext* context)> contextHook;
    Array<NumberingRecord> numbering;
    HashMap<Name, int32_t> baseMap;

private:
    NumberingRecord* FindRecord(Name base);
    void RebuildBaseMap();
};

} // namespace Core
