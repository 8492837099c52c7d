/*
 * Hands out numbered names within a package and turns a package into a byte stream and back.
 * Saving builds the body in memory (numbering, children, then objects reached through pointers),
 * compresses it if asked, and sends header and payload last. Loading reads the header, replaces
 * the numbering and the children, and fills in object pointers once every instance exists. The
 * section code shares its state through a SerializeContext hung on the body stream, which must be
 * set before a section runs and removed before the context goes away. The numbering array and its
 * base map must change together, since the map stores indices into the array.
 */
#include "Core/Reflect/Package.h"

#include "Core/Base/FatalError.h"
#include "Core/Compress/Inflate.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Serialize.h"

#include <cstring>

// Null until RegisterClass(true) has run, and null again after RegisterClass(false).
static ClassInfo* s_packageClass;

Name MakeNumberedName(Name base, int32_t number)
{
    String text = base.ToString();
    if (number >= 0)
        text.Append(String::Printf("%d", number));
    return Name::FromCStr(text.CStr());
}

// The base of a numbered name and its number (-1 when it has none).
static Name SplitName(Name name, int32_t* number)
{
    String base;
    name.GetBaseAndNumber(&base, number);
    return Name::FromCStr(base.CStr());
}

namespace Core {

Package::Package() {}

Package::~Package() {}

// Null when the base has no record. The pointer goes into the numbering array, so it must not be
// kept across an Add, which may move the records.
NumberingRecord* Package::FindRecord(Name base)
{
    int32_t* index = baseMap.FindValue(base);
    return index ? &numbering[*index] : nullptr;
}

void Package::RebuildBaseMap()
{
    baseMap.Clear();
    // If two records share a base, the later index overwrites the earlier one.
    for (int32_t i = 0; i < numbering.Count(); i++)
        baseMap.ValueAt(baseMap.FindOrAdd(numbering[i].base)) = i;
}

// Prefers the name given back last, then the next number; a new base starts at 0. After Light0,
// Light1 and Light2 the next number is 3; if Light1 is given back, the next calls return Light1
// and then Light3.
Name Package::MakeUniqueName(Name base)
{
    if (NumberingRecord* record = FindRecord(base)) {
        if (record->released.Count() > 0) {
            Name name = record->released.Last();
            record->released.Resize(record->released.Count() - 1);
            return name;
        }
        return MakeNumberedName(base, record->nextNumber++);
    }
    // The record starts at 1 because number 0 is handed out right here.
    int32_t index = numbering.Add(NumberingRecord{1, base, Array<Name>()});
    baseMap.ValueAt(baseMap.FindOrAdd(base)) = index;
    return MakeNumberedName(base, 0);
}

// Gives a name back for reuse; false when it is null, has no number or its base has no record. A
// name must be given back only once, or it would be listed twice and go to two objects.
bool Package::ReleaseName(Name name)
{
    if (name.IsNull())
        return false;
    int32_t number;
    Name base = SplitName(name, &number);
    if (number < 0)
        return false;
    NumberingRecord* record = FindRecord(base);
    if (!record)
        return false;
    // The highest number needs no list entry. With next number 3, giving back Light2 lowers it to
    // 2, while giving back Light0 puts that name in the list.
    if (number == record->nextNumber - 1)
        record->nextNumber--;
    else
        record->released.Add(name);
    return true;
}

// Marks a numbered name as taken when it was not obtained from MakeUniqueName, so that later calls
// do not hand it out again.
void Package::ReserveName(Name name)
{
    int32_t number;
    Name base = SplitName(name, &number);
    if (number < 0)
        return;
    NumberingRecord* record = FindRecord(base);
    if (!record)
        return;
    // A name that was given back is taken off the list and is in use again; the next number
    // already lies above it.
    for (int32_t i = 0; i < record->released.Count(); i++) {
        if (record->released[i] == name) {
            record->released.RemoveAt(i);
            return;
        }
    }
    // Below the next number and not in the list means the name already counts as used.
    if (number < record->nextNumber)
        return;
    // The skipped numbers stay available as released names. With next number 2, reserving Light5
    // lists Light2, Light3 and Light4 and moves the next number to 6.
    if (number - record->nextNumber <= kMaxReservedGap)
        for (int32_t skipped = record->nextNumber; skipped < number; skipped++)
            record->released.Add(MakeNumberedName(base, skipped));
    record->nextNumber = number + 1;
}

Object* Package::CreateObject(Name classId, bool detached)
{
    Object* object = ClassRegistry::CreateObject(classId);
    if (!object)
        return nullptr;
    // The class id serves as the base, so objects of each class are numbered separately.
    object->name = MakeUniqueName(classId);
    if (!detached)
        AddChild(object);
    return object;
}

ClassInfo* Package::StaticClass()
{
    return s_packageClass;
}

void Package::RegisterClass(bool registering)
{
    if (!registering) {
        delete s_packageClass;
        s_packageClass = nullptr;
        return;
    }
    s_packageClass = ClassInfo::Make<Package>(Object::kClassName, 0);
    if (!ClassRegistry::AddClass(s_packageClass))
        FatalError("couldn't add Package class", 1);
}

} // namespace Core

// ---------------------------------------------------------------------------
// Compressed bodies

// Reads a zlib body through the decoder. Finish drains what the sections did
// not read and reports whether the stream ended with a valid checksum.
class PackageBodyReader : public Stream {
public:
    explicit PackageBodyReader(Stream* source) : inflate(source, nullptr) { inflate.SetFormat(Inflate::kFormatZlib); }
    ~PackageBodyReader() override { inflate.Detach(); }

    bool Read(void* buffer, int32_t size, int32_t& bytesRead) override { return inflate.Read(buffer, size, bytesRead); }
    int32_t GetFlags() override { return kStreamOpen | kStreamReadable; }

    bool Finish()
    {
        uint8_t scratch[4096];
        int32_t got = 0;
        // The checksum comes after the compressed data, so output nobody asked for must still be
        // decoded before the end can be checked. The loop stops on a failed read or on zero bytes,
        // and IsFinished tells the two apart.
        while (inflate.Read(scratch, int32_t(sizeof scratch), got) && got > 0) {
        }
        return inflate.IsFinished();
    }

private:
    Inflate inflate;
};

// ---------------------------------------------------------------------------
// Saving

static bool WriteNumbering(const Core::Package* package, Stream* body)
{
    // ReadNumbering expects this same order: record count, then for each record the next number,
    // the base, the released count and the released names.
    if (!body->WriteU32(uint32_t(package->numbering.Count())))
        return false;
    for (const NumberingRecord& record : package->numbering) {
        if (!body->WriteU32(uint32_t(record.nextNumber)) || !WriteName(body, record.base) ||
            !body->WriteU32(uint32_t(record.released.Count())))
            return false;
        for (Name released : record.released)
            if (!WriteName(body, released))
                return false;
    }
    return true;
}

// The children, then every object they point to that is not saved yet (the
// list grows while it is walked), then the end of the local instances.
static bool WriteInstances(Core::Package* package, Stream* body, SerializeContext* context)
{
    for (int32_t i = 0; i < package->children.Count(); i++) {
        ObjectPtr<Core::Object> child = package->children[i];
        // Null children leave no trace in the body. CountChildren skips them too, so the header's
        // instance count matches what is written here.
        if (child && !ClassInfo::SaveInstance(child->GetClass(), child.Get(), body, nullptr))
            return false;
    }
    // Walked by index with the count read anew each time, because saving an object can append to
    // this list and move its storage.
    for (int32_t i = 0; i < context->referencedObjects.Count(); i++) {
        Core::Object* object = context->referencedObjects[i];
        // An object can be a child and also be pointed to; one that is already saved is not
        // written again.
        if (context->savedObjects.Find(object) >= 0)
            continue;
        if (!WriteVarUInt(body, 1) || !ClassInfo::SaveInstance(object->GetClass(), object, body, nullptr))
            return false;
    }
    // The zero is what ends the loop in ReadLocalInstances.
    return WriteVarUInt(body, 0);
}

// Writes the plain body into `body`.
static bool BuildBody(Core::Package* package, Stream* body)
{
    ProfileScope scope(3, "save instances");
    // The numbering gets a context of its own, so its name table does not carry over into the
    // instance section. ReadNumbering and ReadBody use two contexts in the same way.
    SerializeContext numberingContext;
    body->serializeContext = &numberingContext;
    bool ok = WriteNumbering(package, body);
    body->serializeContext = nullptr;
    if (!ok)
        return false;
    SerializeContext context;
    package->contextHook(&context);
    // Attached only after the hook has run, so the hook's settings apply from the first instance
    // on.
    body->serializeContext = &context;
    ok = WriteInstances(package, body, &context);
    body->serializeContext = nullptr;
    return ok;
}

// Must skip exactly what WriteInstances skips, or loading would try to read instances that are not
// there.
static int32_t CountChildren(const Core::Package* package)
{
    int32_t count = 0;
    for (const ObjectPtr<Core::Object>& child : package->children)
        if (child)
            count++;
    return count;
}

bool Core::Package::Save(Package* package, Stream* stream, bool compress, bool parallel)
{
    ProfileScope scope(3, "Package::Save");
    MemoryStream body;
    if (!BuildBody(package, &body))
        return false;
    MemoryStream compressed;
    MemoryStream* payload = &body;
    if (compress) {
        bool ok = CompressPackageBody(body.GetData(), body.DataSize(), parallel, &compressed);
        if (!ok)
            return false;
        payload = &compressed;
    }
    String name = package->name.ToString();
    MemoryStream header;
    // The size of the payload as stored, so the compressed size for a compressed body; Load copies
    // this many bytes.
    uint64_t bodySize = uint64_t(payload->DataSize());
    // Five 32-bit fields, the name and the 8-byte size: a four-letter name gives a header of 20 +
    // 4 + 8 = 32 bytes.
    bool ok = header.WriteU32(kMagic) && header.WriteU32(uint32_t(CountChildren(package))) && header.WriteU32(kVersion) &&
              header.WriteU32(compress ? kFlagCompressed : 0) && header.WriteU32(uint32_t(name.Length()));
    int32_t written = 0;
    ok = ok && header.Write(name.CStr(), name.Length(), written) && written == name.Length();
    ok = ok && header.Write(&bodySize, 8, written) && written == 8;
    if (!ok)
        return false;
    // Both streams stand behind their last written byte, and the copies below must read from the
    // start.
    header.Rewind();
    payload->Rewind();
    return stream->CopyFrom(&header, header.DataSize()) && stream->CopyFrom(payload, payload->DataSize());
}

// ---------------------------------------------------------------------------
// Loading

struct PackageHeader {
    uint32_t magic;
    uint32_t instanceCount;
    uint32_t version;
    uint32_t flags;
};

static bool ReadHeader(Stream* stream, PackageHeader& header, Name& name)
{
    uint32_t nameLength;
    if (!stream->ReadU32(header.magic) || header.magic != Core::Package::kMagic || !stream->ReadU32(header.instanceCount) ||
        !stream->ReadU32(header.version) || !stream->ReadU32(header.flags) || !stream->ReadU32(nameLength))
        return false;
    // Checked before the buffer is sized, so a damaged length cannot ask for a huge allocation or
    // turn negative in the casts below.
    if (nameLength > uint32_t(SerializeContext::kMaxNameLength))
        return false;
    Array<char> text;
    text.Resize(int32_t(nameLength));
    if (nameLength > 0 && !stream->ReadExact(text.Data(), int32_t(nameLength)))
        return false;
    name = NameTable::Global()->FindOrAdd(StringView::StringViewChars(text.Data(), int32_t(nameLength)));
    return true;
}

// Replaces the numbering table with the file's, read record by record.
static bool ReadNumbering(Core::Package* package, Stream* body, uint32_t version)
{
    SerializeContext context;
    context.version = int32_t(version);
    body->serializeContext = &context;
    // Records gather here and move into the package only when all were read, so a failed read
    // leaves the old table in place.
    Array<NumberingRecord> records;
    uint32_t count;
    bool ok = body->ReadU32(count);
    // Testing ok stops the loop at the first failed read, however large the stored count is.
    for (uint32_t i = 0; ok && i < count; i++) {
        NumberingRecord record{0, Name(), Array<Name>()};
        uint32_t next;
        uint32_t releasedCount;
        ok = body->ReadU32(next) && ReadName(body, record.base) && body->ReadU32(releasedCount);
        record.nextNumber = int32_t(next);
        for (uint32_t k = 0; ok && k < releasedCount; k++) {
            Name released;
            ok = ReadName(body, released);
            record.released.Add(released);
        }
        records.Add(std::move(record));
    }
    body->serializeContext = nullptr;
    if (!ok)
        return false;
    package->numbering = std::move(records);
    package->baseMap.Clear();
    // The old map held indices into the replaced array, so it is built again from the new one.
    for (int32_t i = 0; i < package->numbering.Count(); i++)
        package->baseMap.ValueAt(package->baseMap.FindOrAdd(package->numbering[i].base)) = i;
    return true;
}

static void ReleaseChildren(Core::Package* package)
{
    // A child may outlive this package's reference, so its outer is cleared first. It also means
    // that a child destroyed by Clear has no outer to detach from while the array is being
    // emptied.
    for (ObjectPtr<Core::Object>& child : package->children)
        if (child && child->outer == package)
            child->outer = nullptr;
    package->children.Clear();
}

static bool ReadInstances(Core::Package* package, Stream* body, uint32_t instanceCount)
{
    for (uint32_t i = 0; i < instanceCount; i++) {
        Core::Object* object = nullptr;
        if (!ClassInfo::LoadInstance(object, body, false))
            return false;
        // A load can succeed without yielding an object; such an entry is skipped and adds no null
        // child.
        if (object) {
            package->children.Add(ObjectPtr<Core::Object>(object));
            object->outer = package;
        }
    }
    return true;
}

static bool ReadLocalInstances(Stream* body, Array<ObjectPtr<Core::Object>>& locals)
{
    int32_t loaded = 0;
    while (true) {
        uint32_t more;
        if (!ReadVarUInt(body, more))
            return false;
        if (more == 0)
            break;
        Core::Object* object = nullptr;
        if (!ClassInfo::LoadInstance(object, body, false))
            return false;
        if (object) {
            // This strong reference is what keeps the object alive until the pointers to it are
            // filled in.
            locals.Add(ObjectPtr<Core::Object>(object));
            loaded++;
        }
    }
    if (loaded > 0)
        Log::Printf("%d local instances loaded", loaded);
    return true;
}

static Core::Object* FindFixupTarget(Core::Package* package, const SerializeContext& context, const PointerFixup& fixup)
{
    Core::Object* found = nullptr;
    // A nonzero index looks the object up among all those loaded, local instances included. Index
    // 0 means the pointer travels by name, and only the package's direct children are searched,
    // first match first.
    if (fixup.index != 0) {
        if (Core::Object* const* byIndex = context.loadedObjects.FindValue(fixup.index))
            found = *byIndex;
    } else {
        for (const ObjectPtr<Core::Object>& child : package->children) {
            if (child && child->name == fixup.object) {
                found = child.Get();
                break;
            }
        }
    }
    // Only an object of the pointer's class may be stored in it.
    ClassInfo* wanted = ClassRegistry::FindClass(fixup.targetClass);
    // A target class that is not registered also rejects the object, because the match cannot be
    // checked.
    if (found && (!wanted || !found->IsA(wanted)))
        found = nullptr;
    return found;
}

// Stores target, which must not be null, in a reflected pointer member and keeps the counts the
// member's type calls for. The slot may already hold a reference, which is given up.
static void StorePointer(void* slot, Core::Object* target, int32_t typeFlags)
{
    Core::Object** pointer = static_cast<Core::Object**>(slot);
    Core::Object* old = *pointer;
    if (typeFlags & TypeFlagStrongRef) {
        if (old == target)
            return;
        // Referenced before the old object is released, since that release may destroy the old
        // object and with it the last other reference to target.
        target->AddRef();
        *pointer = target;
        if (old)
            old->Release();
    } else if (typeFlags & TypeFlagWeakRef) {
        if (old == target)
            return;
        // Weak members hold only live objects, as in WeakObjectPtr, so a dead target is stored as
        // null.
        Core::Object* stored = target->IsAlive() ? target : nullptr;
        if (stored)
            stored->AddWeakRef();
        *pointer = stored;
        // The old object may already be destroyed, so only its raw counts may be touched.
        if (old)
            ReleaseWeakObject(old);
    } else {
        *pointer = target;
    }
}

static void PatchPointers(Core::Package* package, const SerializeContext& context)
{
    for (const PointerFixup& fixup : context.fixups) {
        // A null package name means this package. Pointers into another package are logged and
        // left as they are.
        if (!fixup.package.IsNull() && fixup.package != package->name) {
            Log::Printf("error: external packages not implemented");
            continue;
        }
        Core::Object* target = FindFixupTarget(package, context, fixup);
        if (!target) {
            Log::Printf("object `%s' not found => keeping null pointer", fixup.object.ToString().CStr());
            continue;
        }
        // A fixup whose slot cannot be resolved is passed over.
        if (void* slot = context.ResolveFixupSlot(fixup))
            StorePointer(slot, target, fixup.typeFlags);
    }
}

// Reads the sections of the body from `body`.
static bool ReadBody(Core::Package* package, Stream* body, const PackageHeader& header, PackageBodyReader* reader)
{
    // Comes before ReleaseChildren, so a body that fails in its numbering leaves the current
    // children in place.
    if (!ReadNumbering(package, body, header.version))
        return false;
    SerializeContext context;
    context.version = int32_t(header.version);
    package->contextHook(&context);
    body->serializeContext = &context;
    ReleaseChildren(package);
    // Must live until PatchPointers is done. Local instances that gained a strong pointer there
    // survive; the others lose their last reference when this array goes out of scope.
    Array<ObjectPtr<Core::Object>> locals;
    bool ok = ReadInstances(package, body, header.instanceCount);
    // Older bodies have no local section, and reading on would run past their end.
    if (ok && header.version >= 2)
        ok = ReadLocalInstances(body, locals);
    // A compressed body must end exactly where its checksum says.
    if (ok && reader)
        ok = reader->Finish();
    body->serializeContext = nullptr;
    if (!ok)
        return false;
    // Runs after both instance sections, because a pointer may refer to an object that comes later
    // in the body.
    PatchPointers(package, context);
    // Called after patching, so completion work sees the pointers connected.
    context.completion(&context);
    package->RemoveNullChildren();
    return true;
}

bool Core::Package::Load(Package* package, Stream* stream)
{
    PackageHeader header;
    Name name;
    if (!ReadHeader(stream, header, name))
        return false;
    package->name = name;
    MemoryStream copy;
    Stream* source = stream;
    if (header.version > 0) {
        uint64_t bodySize;
        // The stream sizes used here are signed 32-bit, so a larger body is refused before the
        // casts below.
        if (!stream->ReadExact(&bodySize, 8) || bodySize > uint64_t(INT32_MAX))
            return false;
        // Copying the body first leaves the caller's stream right behind it, however much of it
        // the sections read. A short copy means the file is cut off.
        if (!copy.CopyFrom(stream, int64_t(bodySize)) || copy.DataSize() != int32_t(bodySize))
            return false;
        copy.Rewind();
        source = &copy;
    }
    if (!(header.flags & kFlagCompressed))
        return ReadBody(package, source, header, nullptr);
    PackageBodyReader reader(source);
    // Passed twice: as the stream the sections read from, and as the reader on which ReadBody
    // calls Finish.
    return ReadBody(package, &reader, header, &reader);
}
