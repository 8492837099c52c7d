/*
 * Checks that packages survive saving and loading: plain, compressed and compressed in parallel,
 * from older format versions, with unknown classes, and from damaged data. PackageTest saves to
 * and loads from byte vectors, so that a test can look at header fields, cut a file short or flip
 * bytes. BuildFile, WriteThing and WriteRefs write files by hand for cases Save would not produce.
 * Leaks show in the object heap's counter, which has to return to its earlier value once a loaded
 * package is gone.
 */
#include "ReflectionFixture.h"

#include "Core/Threads/JobSystem.h"
#include "Core/Threads/ParallelFor.h"

#include <zlib.h>

#include <cstring>
#include <functional>

using namespace ReflectionTest;

namespace {

class PackageTest : public ReflectionFixture {
protected:
    // Makes an empty package held by the returned pointer alone. The context hook is set on each
    // one, whether it is going to be saved or loaded, so that both directions run with the same
    // hooks.
    ObjectPtr<Core::Package> NewPackage(const char* name)
    {
        ObjectPtr<Core::Package> package(static_cast<Core::Package*>(ClassRegistry::CreateObject(N("Core::Package"))));
        package->name = N(name);
        package->contextHook = Delegate<void(SerializeContext*)>::FromFunctionPointer(&InstallHooks);
        return package;
    }

    std::vector<uint8_t> Save(Core::Package* package, bool compress, bool parallel)
    {
        MemoryStream stream;
        EXPECT_TRUE(Core::Package::Save(package, &stream, compress, parallel));
        // The bytes are copied out because the stream and its storage end with this function.
        return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.DataSize());
    }

    // Loads the whole vector, or only its first size bytes, which is how the tests make truncated
    // files.
    bool Load(Core::Package* package, const std::vector<uint8_t>& bytes, size_t size = SIZE_MAX)
    {
        MemoryStream stream(bytes.data(), int32_t(size == SIZE_MAX ? bytes.size() : size));
        return Core::Package::Load(package, &stream);
    }
};

// Header fields of a saved package.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// The header has five 32-bit fields (20 bytes), the last of them the length of the name. The name
// and an 8-byte body size follow. For "Level1" the body starts at 20 + 6 + 8 = 34.
size_t BodyStart(const std::vector<uint8_t>& bytes) { return 20 + U32At(bytes, 16) + 8; }

std::vector<uint8_t> Inflated(const std::vector<uint8_t>& bytes)
{
    size_t start = BodyStart(bytes);
    // Room for 1 MiB. A larger body would make uncompress fail, so test data has to stay below
    // that.
    std::vector<uint8_t> out(1 << 20);
    uLongf length = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, bytes.data() + start, uLong(bytes.size() - start)), Z_OK);
    out.resize(length);
    return out;
}

TEST_F(PackageTest, SavesAndLoadsPlainCompressedAndInParallel)
{
    ObjectPtr<Core::Package> package = NewPackage("Level1");
    Thing* a = NewThing(package.Get());
    Thing* b = NewThing(package.Get());
    Thing* flagged = NewThing(package.Get());
    flagged->flags |= ObjectFlagNoIndex;
    // This object has no place in the package's tree and is only reached through b's strong
    // pointer, so the file has to carry it as a local instance.
    ObjectPtr<Thing> outside(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
    outside->name = N("Outside");
    outside->intValue = 31;
    ObjectPtr<Thing> nested(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
    nested->intValue = 77;
    b->AddChild(nested.Get());
    a->intValue = 1;
    // a is saved before b, so on loading these pointers name an object that has not been read yet
    // and must be filled in later.
    a->strong = b;
    a->weak = b;
    a->refs.Add(ObjectPtr<Thing>(nested.Get()));
    a->refs.Add(ObjectPtr<Thing>(flagged));
    a->text = String::StringFromCStr("first");
    // A long text so that the body spans several 32 KiB chunks.
    std::string longText;
    // The letters step by 15 places (7919 % 26), giving "apet..." and repeating after 26. The
    // largest product, about 396 million, fits an int32_t.
    for (int32_t i = 0; i < 50000; i++)
        longText += char('a' + (i * 7919) % 26);
    b->text = String::StringFromCStr(longText.c_str());
    b->strong = outside;
    for (int32_t i = 0; i < 5000; i++)
        b->ints.Add(i * 31);
    package->MakeUniqueName(N("Light"));
    package->MakeUniqueName(N("Light"));
    package->ReleaseName(N("Light0"));

    std::vector<uint8_t> plain = Save(package.Get(), false, false);
    std::vector<uint8_t> compressed = Save(package.Get(), true, false);
    std::vector<uint8_t> parallel = Save(package.Get(), true, true);
    // Even a package with an empty name needs 20 + 8 bytes before its body.
    ASSERT_GE(plain.size(), 28u);
    EXPECT_EQ(U32At(plain, 0), 0x1A676B70u);
    // The count covers the package's direct children a, b and flagged; nested is saved inside b.
    EXPECT_EQ(U32At(plain, 4), 3u);
    // This is the format version, which happens to equal the count here.
    EXPECT_EQ(U32At(plain, 8), 3u);
    EXPECT_EQ(U32At(plain, 12), 0u);
    EXPECT_EQ(U32At(compressed, 12), 1u);
    EXPECT_EQ(U32At(parallel, 12), 1u);
    std::vector<uint8_t> plainBody(plain.begin() + long(BodyStart(plain)), plain.end());
    // More than two full chunks, so the parallel save really has pieces to join.
    EXPECT_GT(plainBody.size(), 2u * 32768u);
    // zlib reads both compressed bodies back to the plain body.
    EXPECT_EQ(Inflated(compressed), plainBody);
    EXPECT_EQ(Inflated(parallel), plainBody);
    size_t start = BodyStart(parallel);
    // 0x78 0xDA is the zlib header for deflate with a 32 KiB window at the highest compression
    // level. The joined chunks must form one ordinary zlib stream, so this header starts the body
    // once.
    EXPECT_EQ(parallel[start], 0x78);
    EXPECT_EQ(parallel[start + 1], 0xDA);
    // Adler-32 starts from 1 and covers the uncompressed bytes. zlib stores it last, with the high
    // byte first.
    uint32_t adler = uint32_t(adler32(1, plainBody.data(), uInt(plainBody.size())));
    const uint8_t* tail = parallel.data() + parallel.size() - 4;
    EXPECT_EQ(uint32_t(tail[0] << 24 | tail[1] << 16 | tail[2] << 8 | tail[3]), adler);

    for (const std::vector<uint8_t>* file : {&plain, &compressed, &parallel}) {
        // The package starts without a name, so the one checked below must come from the file.
        ObjectPtr<Core::Package> loaded = NewPackage("");
        LogCapture log;
        ASSERT_TRUE(Load(loaded.Get(), *file));
        EXPECT_EQ(loaded->name, N("Level1"));
        ASSERT_EQ(loaded->children.Count(), 3);
        Thing* la = static_cast<Thing*>(loaded->children[0].Get());
        Thing* lb = static_cast<Thing*>(loaded->children[1].Get());
        Thing* lf = static_cast<Thing*>(loaded->children[2].Get());
        EXPECT_EQ(la->outer, loaded.Get());
        EXPECT_EQ(la->name, a->name);
        EXPECT_STREQ(la->text.CStr(), "first");
        EXPECT_EQ(std::string(lb->text.CStr()), longText);
        EXPECT_EQ(lb->ints.Count(), 5000);
        EXPECT_EQ(la->strong.Get(), lb);
        EXPECT_EQ(la->weak.Get(), lb);
        ASSERT_EQ(lb->children.Count(), 1);
        ASSERT_EQ(la->refs.Count(), 2);
        // A pointer to a grandchild must lead to the same object that sits in the tree, not to a
        // second copy.
        EXPECT_EQ(la->refs[0].Get(), lb->children[0].Get());
        // Flag 0x8: saved by name, found among the package's children.
        EXPECT_EQ(la->refs[1].Get(), lf);
        // The object outside the package came back as a local instance.
        ASSERT_TRUE(lb->strong);
        EXPECT_EQ(lb->strong->intValue, 31);
        EXPECT_EQ(lb->strong->outer, nullptr);
        EXPECT_TRUE(log.Contains("1 local instances loaded"));
        // The numbering continues after the reload.
        EXPECT_EQ(loaded->MakeUniqueName(N("Light")), N("Light0"));
        // Light0 and Light1 were given out and Light0 was released before saving. The file
        // therefore carries both the released 0 and the next number 2.
        EXPECT_EQ(loaded->MakeUniqueName(N("Light")), N("Light2"));
        // The three Things in the package took 0 to 2 before it was saved.
        EXPECT_EQ(loaded->MakeUniqueName(N("Test::Thing")), N("Test::Thing3"));
        // Break the strong cycle-free graph down explicitly: nothing else holds it.
        loaded->Destroy();
    }
    package->Destroy();
}

// Writes a package file by hand: header, numbering, instances written by
// the callback with a context of the given version, local section.
std::vector<uint8_t> BuildFile(uint32_t version, uint32_t count, const std::function<void(Stream*)>& instances, bool sized = true)
{
    // The body is written to its own stream first, because the header in front of it needs the
    // body's size.
    MemoryStream body;
    SerializeContext numbering;
    body.serializeContext = &numbering;
    // Zero numbering records.
    body.WriteU32(0);
    SerializeContext context;
    context.version = int32_t(version);
    body.serializeContext = &context;
    instances(&body);
    // The local section exists from version 2 on; a zero says that it is empty.
    if (version >= 2)
        WriteVarUInt(&body, 0);
    MemoryStream file;
    file.WriteU32(0x1A676B70);
    file.WriteU32(count);
    file.WriteU32(version);
    file.WriteU32(0);
    file.WriteU32(3);
    int32_t written;
    file.Write("Old", 3, written);
    // Version 0 files have no size field, so the body follows the name directly.
    if (sized) {
        uint64_t size = uint64_t(body.DataSize());
        file.Write(&size, 8, written);
    }
    file.Write(body.GetData(), body.DataSize(), written);
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.DataSize());
}

TEST_F(PackageTest, ReadsOlderVersions)
{
    for (uint32_t version : {0u, 1u, 2u}) {
        // Declared outside the block so that the bytes outlive the two objects. Those are gone
        // before the load, so a pointer can't be resolved to them by accident.
        std::vector<uint8_t> file;
        {
            ObjectPtr<Thing> first(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
            ObjectPtr<Thing> second(static_cast<Thing*>(ClassRegistry::CreateObject(N("Test::Thing"))));
            first->name = N("First");
            second->name = N("Second");
            first->strong = second;
            first->intValue = 10;
            file = BuildFile(version, 2, [&](Stream* body) {
                ClassInfo::SaveInstance(thingClass, first.Get(), body, nullptr);
                ClassInfo::SaveInstance(thingClass, second.Get(), body, nullptr);
            }, version > 0);
            // Drops the link between the two before their own holders let go.
            first->strong = nullptr;
        }
        ObjectPtr<Core::Package> loaded = NewPackage("");
        ASSERT_TRUE(Load(loaded.Get(), file)) << version;
        ASSERT_EQ(loaded->children.Count(), 2);
        Thing* first = static_cast<Thing*>(loaded->children[0].Get());
        EXPECT_EQ(first->intValue, 10);
        // Without indices the pointer finds its target by name.
        EXPECT_EQ(first->strong.Get(), loaded->children[1].Get()) << version;
        loaded->Destroy();
    }
}

TEST_F(PackageTest, UnknownClassesAreDroppedWithoutGaps)
{
    ObjectPtr<Core::Package> package = NewPackage("P");
    NewThing(package.Get())->intValue = 1;
    Core::Object* other = package->CreateObject(N("Test::Other"), false);
    // The unknown object has a child of a known class. Dropping the parent must skip the child's
    // data too, or the third record would be read from the wrong place.
    other->AddChild(ClassRegistry::CreateObject(N("Test::Thing")));
    NewThing(package.Get())->intValue = 3;
    std::vector<uint8_t> file = Save(package.Get(), false, false);
    package->Destroy();
    package = nullptr;
    ASSERT_TRUE(ClassRegistry::RemoveClass(otherClass));
    ObjectPtr<Core::Package> loaded = NewPackage("");
    // The result is kept so that the class is registered again before the assertion can leave the
    // test. Otherwise later tests would miss Test::Other.
    bool ok = Load(loaded.Get(), file);
    ClassRegistry::AddClass(otherClass);
    ASSERT_TRUE(ok);
    // The dropped object leaves neither a null entry nor a shift: the Things with values 1 and 3
    // are now neighbours.
    ASSERT_EQ(loaded->children.Count(), 2);
    EXPECT_EQ(static_cast<Thing*>(loaded->children[0].Get())->intValue, 1);
    EXPECT_EQ(static_cast<Thing*>(loaded->children[1].Get())->intValue, 3);
    loaded->Destroy();
}

// An instance record of Test::Thing with index `index` whose properties the
// callback writes.
void WriteThing(Stream* body, uint32_t index, const std::function<void(Stream*)>& properties)
{
    WriteVarUInt(body, index);
    WriteName(body, Name::FromCStr("Test::Thing"));
    WriteVarUInt(body, 0);
    properties(body);
    // An empty name in place of a property name ends the property list.
    WriteName(body, Name());
}

// Writes the property "refs" as an array of count pointers that all lead to the record with index
// target. The element type is written once for the array and again with each element.
void WriteRefs(Stream* body, uint32_t count, uint32_t target)
{
    WriteName(body, Name::FromCStr("refs"));
    WriteByte(body, TypeArray);
    WriteVarUInt(body, count);
    WriteByte(body, TypePointer);
    WriteName(body, Name::FromCStr("Ptr<Test::Thing>"));
    for (uint32_t i = 0; i < count; i++) {
        WriteByte(body, TypePointer);
        WriteName(body, Name::FromCStr("Ptr<Test::Thing>"));
        WriteVarUInt(body, target);
        WriteName(body, Name());
        WriteName(body, Name());
    }
}

TEST_F(PackageTest, FixupsNeverWriteIntoFreedStorage)
{
    // "refs" arrives twice: first with 40 pointers, then with one. The fix-ups
    // of the first read must not write into the storage it had then.
    std::vector<uint8_t> file = BuildFile(3, 2, [&](Stream* body) {
        // Record 2 comes after record 1, so at this point none of the 41 pointers has its target
        // and each one has to wait for a fix-up.
        WriteThing(body, 1, [&](Stream* s) {
            WriteRefs(s, 40, 2);
            WriteRefs(s, 1, 2);
        });
        WriteThing(body, 2, [](Stream*) {});
    });
    ObjectPtr<Core::Package> loaded = NewPackage("");
    ASSERT_TRUE(Load(loaded.Get(), file));
    Thing* first = static_cast<Thing*>(loaded->children[0].Get());
    ASSERT_EQ(first->refs.Count(), 1);
    EXPECT_EQ(first->refs[0].Get(), loaded->children[1].Get());
    // One count is from the package and one from refs[0]. A fix-up that had also stored into an
    // old element would show as a higher count.
    EXPECT_EQ(loaded->children[1]->strongCount, 2);
    loaded->Destroy();
}

TEST_F(PackageTest, FixupsTakeOnlyObjectsOfThePointersClass)
{
    std::vector<uint8_t> file = BuildFile(3, 2, [&](Stream* body) {
        WriteThing(body, 1, [&](Stream* s) { WriteRefs(s, 1, 2); });
        // Index 2 exists but is a Test::Other, while the pointer is a Ptr<Test::Thing>. Storing it
        // would give a pointer of the wrong type, so null is kept.
        WriteVarUInt(body, 2);
        WriteName(body, N("Test::Other"));
        WriteVarUInt(body, 0);
        WriteName(body, Name());
    });
    ObjectPtr<Core::Package> loaded = NewPackage("");
    LogCapture log;
    ASSERT_TRUE(Load(loaded.Get(), file));
    Thing* first = static_cast<Thing*>(loaded->children[0].Get());
    ASSERT_EQ(first->refs.Count(), 1);
    EXPECT_EQ(first->refs[0].Get(), nullptr);
    EXPECT_TRUE(log.Contains("not found => keeping null pointer"));
    loaded->Destroy();
}

TEST_F(PackageTest, DamagedFilesFailCleanly)
{
    ObjectPtr<Core::Package> package = NewPackage("Damaged");
    for (int32_t i = 0; i < 3; i++) {
        Thing* thing = NewThing(package.Get());
        thing->intValue = i;
        thing->text = String::StringFromCStr("text of a thing");
        thing->ints.Add(i);
        thing->points.Add(Point{1, 2});
        thing->names.Add(N("Lamp4"));
    }
    // Adds a pointer to a later object, so that the damaged files also exercise the fix-ups.
    static_cast<Thing*>(package->children[0].Get())->strong = static_cast<Thing*>(package->children[1].Get());
    std::vector<uint8_t> plain = Save(package.Get(), false, false);
    std::vector<uint8_t> compressed = Save(package.Get(), true, false);
    package->Destroy();
    package = nullptr;
    // Taken after the source package is gone, so each round below has to come back to exactly this
    // number.
    int32_t live = *ObjHeap::GetCounter();
    LogCapture quiet;
    // Every truncation fails and leaves nothing alive once the package goes.
    for (const std::vector<uint8_t>* file : {&plain, &compressed}) {
        // Tries each length from 0 to one byte short of the whole file, so the cut falls inside
        // every field once.
        for (size_t cut = 0; cut < file->size(); cut++) {
            ObjectPtr<Core::Package> loaded = NewPackage("");
            EXPECT_FALSE(Load(loaded.Get(), *file, cut)) << cut;
            loaded->Destroy();
            loaded = nullptr;
            ASSERT_EQ(*ObjHeap::GetCounter(), live) << cut;
        }
    }
    // Random damage never crashes, hangs or leaks; damage to a compressed
    // body is caught at the latest by its checksum.
    uint32_t seed = 12345;
    // A simple generator with a fixed seed: the same bytes are damaged in each run, so a failing
    // round can be repeated. The unsigned overflow wraps by definition.
    auto next = [&]() { return seed = seed * 1664525u + 1013904223u; };
    for (int32_t round = 0; round < 2000; round++) {
        const std::vector<uint8_t>& source = round % 2 ? compressed : plain;
        std::vector<uint8_t> damaged = source;
        // In the compressed file only the body is damaged, because the checksum does not cover the
        // header. In the plain file any byte may be hit, and with no checksum there a load may
        // well succeed.
        size_t start = round % 2 ? BodyStart(source) : 0;
        size_t at = start + next() % (damaged.size() - start);
        // The mask is 1 to 255, not 0, so the byte is certain to change.
        damaged[at] ^= uint8_t(1 + next() % 255);
        ObjectPtr<Core::Package> loaded = NewPackage("");
        bool ok = Load(loaded.Get(), damaged);
        // A compressed body may only load when the damage changed nothing it
        // decodes to (unused bits, a lenient header): the checksum held, and
        // saving what was loaded gives the original file.
        if (round % 2 && ok) {
            loaded->name = N("Damaged");
            EXPECT_EQ(Save(loaded.Get(), false, false), plain) << "compressed byte " << at;
        }
        loaded->Destroy();
        loaded = nullptr;
        ASSERT_EQ(*ObjHeap::GetCounter(), live) << round;
    }
    // A wrong checksum alone fails the load.
    std::vector<uint8_t> badSum = compressed;
    // The file ends with the checksum, so this spoils its last byte and leaves the compressed data
    // intact.
    badSum.back() ^= 1;
    ObjectPtr<Core::Package> loaded = NewPackage("");
    EXPECT_FALSE(Load(loaded.Get(), badSum));
    loaded->Destroy();
}

TEST_F(PackageTest, FailedSaveWritesNothing)
{
    ObjectPtr<Core::Package> package = NewPackage("Broken");
    // The value 3 in mode is what makes this save fail.
    NewThing(package.Get())->mode = Mode(3);
    MemoryStream stream;
    LogCapture log;
    EXPECT_FALSE(Core::Package::Save(package.Get(), &stream, false, false));
    // Not even a header may reach the stream, so a failure in an object has to be known before the
    // first byte is written.
    EXPECT_EQ(stream.DataSize(), 0);
    package->Destroy();
}

TEST_F(PackageTest, FailedLoadKeepsWhatWasRead)
{
    // The header promises three instances but only two follow, and the second breaks off where the
    // value of its intValue should be.
    std::vector<uint8_t> file = BuildFile(3, 3, [&](Stream* body) {
        WriteThing(body, 1, [](Stream*) {});
        WriteThing(body, 2, [](Stream* s) {
            WriteName(s, N("intValue"));
            WriteByte(s, TypeInt | 0x80);
            WriteName(s, N("Int"));
        });
    });
    ObjectPtr<Core::Package> loaded = NewPackage("");
    int32_t live = *ObjHeap::GetCounter();
    EXPECT_FALSE(Load(loaded.Get(), file));
    // The first instance was complete and stays in the package. The half-read second one must be
    // destroyed, which the counter confirms by rising by just one.
    EXPECT_EQ(loaded->children.Count(), 1);
    EXPECT_EQ(*ObjHeap::GetCounter(), live + 1);
    loaded->Destroy();
}

} // namespace

// Chunks compressed on the job system's workers concatenate to exactly the
// bytes that compressing them one after another gives.
TEST_F(PackageTest, ParallelChunksMatchSerialChunks)
{
    ObjectPtr<Core::Package> package = NewPackage("Chunks");
    Thing* thing = NewThing(package.Get());
    std::string longText;
    for (int32_t i = 0; i < 100000; i++)
        longText += char('a' + (i * 7919) % 26);
    thing->text = String::StringFromCStr(longText.c_str());
    std::vector<uint8_t> onWorkers = Save(package.Get(), true, true);
    // Without a job system the chunks are compressed one after another.
    ShutdownParallelFor();
    // Shut down after ParallelFor and started again in the opposite order below.
    ShutdownJobSystem();
    ASSERT_EQ(GetJobSystem(), nullptr);
    // Parallel saving is still asked for; only the workers are gone.
    std::vector<uint8_t> serial = Save(package.Get(), true, true);
    // Both are running again before the results are compared, so the tests that follow find them
    // in place.
    InitJobSystem();
    InitParallelFor();
    EXPECT_EQ(onWorkers, serial);
    // The body must hold more than the 4 checksum bytes, so that two empty results can't pass as
    // equal.
    EXPECT_GT(serial.size(), BodyStart(serial) + 4);
}
