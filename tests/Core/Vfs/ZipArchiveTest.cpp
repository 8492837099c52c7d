/*
 * Checks ZipArchive against other zip implementations in both directions. Archives come from
 * Python's zipfile, from Info-ZIP's command line or from bytes assembled here, and are opened from
 * memory, while an archive written by ZipArchive itself is handed back to Python. The usual path
 * is a byte vector wrapped by OpenBytes in a MemoryStream, then an entry opened by name and
 * drained through ReadStream, whose flag tells a failed read from a short or empty entry.
 * Hand-built archives are also read by Python first, so a later failure points at the reader and
 * not at the bytes.
 */
#include "Core/Compress/Checksum.h"
#include "Core/Compress/CompressedStream.h"
#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Vfs/ZipArchive.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads until Read succeeds with zero bytes, which marks the end. On a failed Read it stops and
// still returns what came before, so a caller can check how far a broken entry got. The flag is
// written just once, after the loop, and may be null.
Bytes ReadStream(Stream* stream, bool* ok = nullptr)
{
    Bytes out;
    uint8_t buffer[4096];
    bool good = true;
    for (;;) {
        int32_t got = 0;
        // The return value reports failure and got reports the end, so the two are tested
        // separately; treating a failure as the end would let a truncated or corrupt entry pass as
        // a complete one.
        if (!stream->Read(buffer, sizeof buffer, got)) {
            good = false;
            break;
        }
        if (got == 0)
            break;
        out.insert(out.end(), buffer, buffer + got);
    }
    if (ok)
        *ok = good;
    return out;
}

// An entry that does not open and an entry with no data both come back as an empty vector. A
// caller that cares about the difference has to pass ok, which is false in the first case and true
// in the second.
Bytes EntryBytes(ZipArchive* archive, const char* name, bool* ok = nullptr)
{
    RefPtr<Stream> stream = archive->OpenEntry(String::StringFromCStr(name), nullptr, true);
    if (!stream) {
        if (ok)
            *ok = false;
        return {};
    }
    return ReadStream(stream.Get(), ok);
}

// Runs a Python script that writes an archive to the path given as its
// first argument, and returns the archive's bytes.
Bytes PythonArchive(const std::string& name, const std::string& script)
{
    std::string path = OracleProcess::TempPath(name + ".zip");
    // The name is used for both the script and the archive, so tests use different names to keep
    // their files apart.
    std::string output = OracleProcess::RunPython(name + ".py", script, path);
    Bytes bytes = OracleProcess::ReadFile(path);
    std::remove(path.c_str());
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so do not
    // compile in a function that returns one. An empty result therefore reaches the caller, whose
    // own checks must cope with it.
    EXPECT_FALSE(bytes.empty()) << "python could not write " << name;
    return bytes;
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Zip fields are little-endian: the low byte goes first, so 0x0102 is stored as 02 01. Bits above
// the sixteenth are dropped by the casts.
void Put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
void Put64(Bytes& b, uint64_t v)
{
    Put32(b, uint32_t(v));
    Put32(b, uint32_t(v >> 32));
}
// Needs at + 4 <= b.size(), as nothing is checked here. The last byte is widened to uint32_t
// before the shift because a value of 0x80 or more, promoted to int, would be shifted into the
// sign bit. The bytes 50 4B 05 06 give 0x06054b50.
uint32_t Get32(const Bytes& b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }

// Offset of the end-of-central-directory record.
size_t EndRecordAt(const Bytes& zip)
{
    // The record is 22 bytes without its comment, so the scan starts there and moves towards the
    // front; the archive must hold at least that much. The test for zero comes after the compare,
    // in the body, since an unsigned index cannot drop below zero to end the loop. SIZE_MAX means
    // not found.
    for (size_t at = zip.size() - 22;; at--) {
        if (Get32(zip, at) == 0x06054b50)
            return at;
        if (at == 0)
            return SIZE_MAX;
    }
}

// Returns null when the archive is refused. The stream is handed back through the parameter so
// that the caller holds it for as long as the archive is in use; a stream already held there is
// replaced. The size is passed as int32_t, which limits these archives to less than 2 GiB.
RefPtr<ZipArchive> OpenBytes(const Bytes& zip, RefPtr<MemoryStream>& stream)
{
    stream = new MemoryStream(zip.data(), int32_t(zip.size()));
    RefPtr<ZipArchive> archive = new ZipArchive();
    if (!archive->Open(stream.Get(), false))
        return nullptr;
    return archive;
}

const char* const kPythonArchive = R"(
import sys, zipfile
text = ''.join('line %d of the sample\n' % i for i in range(3000)).encode()
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.comment = b'c' * 100
    z.writestr('stored.txt', text, compress_type=zipfile.ZIP_STORED)
    z.writestr('deflated.txt', text, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('empty.txt', b'', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('folder/', b'')
    z.writestr('folder/sub/mod_info.cfg', b'name = test\n', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('data/x.txt', b'x in data', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('other/y.txt', b'y in other')
    z.writestr('textures/\u00fcber \u6f22\u5b57.tex', b'unicode name', compress_type=zipfile.ZIP_DEFLATED)
    for i in range(600):
        z.writestr('many/entry%04d.txt' % i, ('entry %d ' % i).encode() * (i % 7 + 1),
                   compress_type=zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)
)";

// Must equal the script's text byte for byte: 3000 lines numbered from 0, each ending in a
// newline, the last one included.
std::string SampleText()
{
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += "line " + std::to_string(i) + " of the sample\n";
    return text;
}

class ZipArchiveTest : public ::testing::Test {
protected:
    // gtest calls this before each test of the fixture, so a test picked out by a filter does not
    // depend on an earlier one having run.
    void SetUp() override { InitChecksumTables(); }
};

} // namespace

TEST_F(ZipArchiveTest, ReadsPythonArchives)
{
    Bytes zip = PythonArchive("sample", kPythonArchive);
    RefPtr<MemoryStream> stream;
    RefPtr<ZipArchive> archive = OpenBytes(zip, stream);
    ASSERT_TRUE(archive);
    // 8 entries written by name plus the 600 of the loop; the directory entry folder/ counts as
    // one of them.
    EXPECT_EQ(archive->GetEntryCount(), 608);
    std::string text = SampleText();
    bool ok = false;
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "stored.txt", &ok)), text);
    EXPECT_TRUE(ok);
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "deflated.txt", &ok)), text);
    EXPECT_TRUE(ok);
    // The text alone would also be empty if the entry had failed to open, so the check of ok that
    // follows is what proves success.
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "empty.txt", &ok)), "");
    EXPECT_TRUE(ok);
    // The literal is split after \xbc because a hex escape takes in as many hex digits as follow,
    // and the b and e of "ber" are hex digits.
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "textures/\xc3\xbc" "ber \xe6\xbc\xa2\xe5\xad\x97.tex", &ok)),
              "unicode name");
    EXPECT_TRUE(archive->FindRecord(String::StringFromCStr("folder/")));
    for (int i = 0; i < 600; i++) {
        char name[64];
        std::snprintf(name, sizeof name, "many/entry%04d.txt", i);
        std::string expected;
        // Rebuilds what the script wrote: entry 8 holds "entry 8 " twice, since 8 % 7 + 1 is 2.
        // Even numbers are stored and odd ones deflated, so both methods are covered at several
        // lengths.
        for (int k = 0; k < i % 7 + 1; k++)
            expected += "entry " + std::to_string(i) + " ";
        // ASSERT ends the test at the first bad entry, where EXPECT could report hundreds of them.
        ASSERT_EQ(Text(EntryBytes(archive.Get(), name, &ok)), expected) << name;
        ASSERT_TRUE(ok);
    }
    // The star has to match across a slash, because the entry found lies two folders deep.
    const ZipEntry* mod = archive->FindEntry("*/mod_info.cfg");
    ASSERT_TRUE(mod);
    EXPECT_STREQ(mod->name.CStr(), "folder/sub/mod_info.cfg");
    EXPECT_FALSE(archive->OpenEntry(String::StringFromCStr("missing.txt"), nullptr, true));

    // Sizes: the declared size of the entry; entries on the archive stream
    // itself read as well as on clones.
    RefPtr<Stream> entry = archive->OpenEntry(String::StringFromCStr("deflated.txt"), nullptr, false);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetSize(), int64_t(text.size()));
    EXPECT_EQ(Text(ReadStream(entry.Get())), text);
    // Closing must succeed even though an entry opened on the archive's own stream is still held,
    // and it leaves no entries listed.
    EXPECT_TRUE(archive->Close());
    EXPECT_EQ(archive->GetEntryCount(), 0);
}

// The end record is looked for in the last 65,558 bytes only.
TEST_F(ZipArchiveTest, EndRecordSearchWindow)
{
    Bytes zip = PythonArchive("window", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('a.txt', b'alpha')
)");
    RefPtr<MemoryStream> stream;
    Bytes edge = zip;
    // The archive has no comment, so its end record starts 22 bytes before its end. With 65,536
    // zeros after it, the record starts exactly 65,558 bytes from the end, the furthest place that
    // is still searched.
    edge.insert(edge.end(), 65536, 0);
    EXPECT_TRUE(OpenBytes(edge, stream)) << "the record 22 + 65,536 bytes before the end is found";
    edge.push_back(0);
    EXPECT_FALSE(OpenBytes(edge, stream)) << "one byte further back it is not";
    Bytes far = zip;
    far.insert(far.end(), 70000, 0);
    EXPECT_FALSE(OpenBytes(far, stream));
    Bytes near = zip;
    // Trailing bytes that no comment length accounts for must not stop the archive from opening or
    // shift its offsets.
    near.insert(near.end(), 60000, 0);
    RefPtr<ZipArchive> archive = OpenBytes(near, stream);
    ASSERT_TRUE(archive);
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "a.txt")), "alpha");
    // 21 bytes is one less than the smallest end record, so a search that subtracts 22 without
    // checking the size first would go wrong here and on the empty input below.
    EXPECT_FALSE(OpenBytes(Bytes(zip.begin(), zip.begin() + 21), stream));
    EXPECT_FALSE(OpenBytes(Bytes(), stream));

    // An archive that starts inside a larger stream: offsets count from
    // where the stream stood when it was opened.
    Bytes prefixed(1000, 0x33);
    prefixed.insert(prefixed.end(), zip.begin(), zip.end());
    stream = new MemoryStream(prefixed.data(), int32_t(prefixed.size()));
    // The seek has to come before Open, which takes the current position as its base. The offsets
    // inside the archive are unchanged: the local header of a.txt, at offset 0, is then read from
    // position 1000.
    stream->Seek(1000, kSeekSet);
    archive = new ZipArchive();
    ASSERT_TRUE(archive->Open(stream.Get(), false));
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "a.txt")), "alpha");
}

// A directory offset of all ones sends the reader to the zip64 locator and
// end record; without a locator the offset is taken literally.
TEST_F(ZipArchiveTest, Zip64EndRecords)
{
    Bytes zip = PythonArchive("zip64", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('a.txt', b'alpha', compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('b.txt', b'beta')
)");
    size_t end = EndRecordAt(zip);
    // In the end record the directory's size is at byte 12 and its offset at byte 16, after the
    // signature, two disk numbers and two entry counts.
    uint32_t directorySize = Get32(zip, end + 12);
    uint32_t directoryOffset = Get32(zip, end + 16);

    Bytes literal = zip;
    // With no locator in front of it, this value points almost 4 GiB into a tiny archive, so
    // opening must fail.
    literal[end + 16] = literal[end + 17] = literal[end + 18] = literal[end + 19] = 0xFF;
    RefPtr<MemoryStream> stream;
    EXPECT_FALSE(OpenBytes(literal, stream));

    // The zip64 end record comes first and takes 56 bytes. Its own size field leaves out the
    // signature and that field itself, 12 bytes in all, which gives the 44 written below. The
    // directory's size and offset are the real ones, now 64 bits wide.
    Bytes records;
    Put32(records, 0x06064b50);
    Put64(records, 44);
    Put16(records, 45);
    Put16(records, 45);
    Put32(records, 0);
    Put32(records, 0);
    Put64(records, 2);
    Put64(records, 2);
    Put64(records, directorySize);
    Put64(records, directoryOffset);
    // The 20-byte locator. Readers find it by stepping back 20 bytes from the end record, so
    // nothing may stand between the two.
    Put32(records, 0x07064b50);
    Put32(records, 0);
    // The new records are put in where the old end record stood, so that offset is now the start
    // of the zip64 end record.
    Put64(records, end);
    Put32(records, 1);
    Bytes zip64(zip.begin(), zip.begin() + ptrdiff_t(end));
    zip64.insert(zip64.end(), records.begin(), records.end());
    // Appends the end record from the copy with the all-ones offset. Using the unchanged one would
    // let the archive open without a look at the zip64 records.
    zip64.insert(zip64.end(), literal.begin() + ptrdiff_t(end), literal.end());
    RefPtr<ZipArchive> archive = OpenBytes(zip64, stream);
    ASSERT_TRUE(archive);
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "a.txt")), "alpha");
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "b.txt")), "beta");

    std::string path = OracleProcess::TempPath("zip64.zip");
    ASSERT_TRUE(OracleProcess::WriteFile(path, zip64.data(), zip64.size()));
    EXPECT_EQ(OracleProcess::RunPython("zip64check.py", "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                                                        "print(z.read('a.txt').decode(), z.read('b.txt').decode())\n",
                                       path),
              "alpha beta\n");
    std::remove(path.c_str());
}

// A central header whose sizes and offset are all ones takes them from its
// zip64 extra field; a deflated entry of 4 GiB or more reports no size, a
// stored one its size.
TEST_F(ZipArchiveTest, Zip64ExtraFieldsInCentralHeaders)
{
    const std::string data = "zip64 sized entry";
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    Bytes zip(64, 0x77); // something before the entries, so offsets are not 0
    // Appends a local header with its data and returns the offset where it starts. The data is
    // left raw for method 8 too, which does no harm because big.bin is expected to be refused and
    // its data is not compared.
    auto localHeader = [&](uint16_t method) {
        size_t at = zip.size();
        Put32(zip, 0x04034b50);
        Put16(zip, 45);
        Put16(zip, 0);
        Put16(zip, method);
        Put16(zip, 0);
        Put16(zip, 0x21);
        Put32(zip, crc);
        Put32(zip, uint32_t(data.size()));
        Put32(zip, uint32_t(data.size()));
        Put16(zip, 5);
        Put16(zip, 0);
        zip.insert(zip.end(), {'a', '.', 'b', 'i', 'n'});
        zip.insert(zip.end(), data.begin(), data.end());
        return at;
    };
    // The filler makes this offset 64. A header of 30 bytes, a name of 5 and data of 17 come to
    // 52, so the second one starts at 116 and the directory at 168.
    size_t storedLocal = localHeader(0);
    size_t deflatedLocal = localHeader(8);
    // Builds a central header whose 32-bit sizes and offset are all ones, with the real values in
    // the extra field. The size is a parameter so that an entry can claim far more than the
    // archive holds.
    auto central = [&](const char* name, uint16_t method, uint64_t size, size_t local) {
        Bytes h;
        Put32(h, 0x02014b50);
        Put16(h, 45);
        Put16(h, 45);
        Put16(h, 0);
        Put16(h, method);
        Put16(h, 0);
        Put16(h, 0x21);
        Put32(h, crc);
        Put32(h, 0xFFFFFFFF);
        Put32(h, 0xFFFFFFFF);
        Put16(h, uint32_t(std::strlen(name)));
        // Length of the extra field: a 4-byte record header and 24 bytes of values for zip64, plus
        // 8 for the unrelated record. The reader must use the first record's length to step over
        // it.
        Put16(h, 4 + 24 + 8);
        Put16(h, 0);
        Put16(h, 0);
        Put16(h, 0);
        Put32(h, 0);
        Put32(h, 0xFFFFFFFF);
        h.insert(h.end(), name, name + std::strlen(name));
        Put16(h, 0x5455); // an unrelated record first
        Put16(h, 4);
        Put32(h, 0);
        Put16(h, 1);
        Put16(h, 24);
        // The format fixes the order: unpacked size, packed size, then local header offset. The
        // two sizes are equal here.
        Put64(h, size);
        Put64(h, size);
        Put64(h, local);
        return h;
    };
    size_t directoryStart = zip.size();
    Bytes a = central("a.bin", 0, data.size(), storedLocal);
    // 5 GiB needs the ull suffix, and it shows up a reader that cuts the size to 32 bits: that
    // would leave 1 GiB, which is exactly the limit for this kind and not over it.
    Bytes big = central("big.bin", 8, 5ull << 30, deflatedLocal);
    // Shares the local header of a.bin, since this entry is expected to be refused on its declared
    // size.
    Bytes bigStored = central("bigstored.bin", 0, 5ull << 30, storedLocal);
    for (const Bytes* h : {&a, &big, &bigStored})
        zip.insert(zip.end(), h->begin(), h->end());
    size_t directorySize = zip.size() - directoryStart;
    Put32(zip, 0x06054b50);
    Put16(zip, 0);
    Put16(zip, 0);
    Put16(zip, 3);
    Put16(zip, 3);
    Put32(zip, uint32_t(directorySize));
    Put32(zip, uint32_t(directoryStart));
    Put16(zip, 0);

    std::string path = OracleProcess::TempPath("extra.zip");
    ASSERT_TRUE(OracleProcess::WriteFile(path, zip.data(), zip.size()));
    EXPECT_EQ(OracleProcess::RunPython("extracheck.py", "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                                                        "print(z.read('a.bin').decode())\n",
                                       path),
              data + "\n");
    std::remove(path.c_str());

    RefPtr<MemoryStream> stream;
    RefPtr<ZipArchive> archive = OpenBytes(zip, stream);
    ASSERT_TRUE(archive);
    const ZipEntry* entry = archive->FindRecord(String::StringFromCStr("a.bin"));
    ASSERT_TRUE(entry);
    // An offset of 64 shows that the value came from the extra field; the 32-bit field holds
    // 0xFFFFFFFF.
    EXPECT_EQ(entry->localHeaderOffset, uint64_t(storedLocal));
    EXPECT_EQ(entry->uncompressedSize, uint64_t(data.size()));
    bool ok = false;
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "a.bin", &ok)), data);
    EXPECT_TRUE(ok);
    // Sizes past 4 GiB come from the zip64 field and are checked like any
    // other: over the limit for their kind, they are refused, with the reason.
    for (const char* name : {"big.bin", "bigstored.bin"}) {
        String refusal;
        EXPECT_EQ(archive->OpenEntry(String::StringFromCStr(name), nullptr, true, &refusal), nullptr) << name;
        EXPECT_EQ(std::string(refusal.CStr()), std::string("entry ") + name +
                                                     " refused: it inflates to 5368709120 bytes, over the limit "
                                                     "for its kind")
            << name;
    }
}

// An entry's declared size is capped by its kind (text 64 MiB, else 1 GiB)
// and, past 16 MiB, by 100 times its packed size; an entry whose data runs
// past its declared size fails the read there. Python's zipfile writes them.
TEST_F(ZipArchiveTest, InflatedSizesAreCapped)
{
    // An upper-case extension must not get an entry past the smaller text limit.
    EXPECT_EQ(ZipEntrySizeLimit(String::StringFromCStr("scripts/a.SCRIPT")), int64_t(64) << 20);
    EXPECT_EQ(ZipEntrySizeLimit(String::StringFromCStr("maps/a.cmap")), int64_t(1) << 30);
    // Each entry aims at one rule. text.cfg is 1 MiB over the text limit. zeros.bin is far below 1
    // GiB but packs to a tiny part of its 20 MiB, so the ratio refuses it. random.bin has the same
    // size but hardly packs, so it must open.
    Bytes zip = PythonArchive("caps", R"(
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('text.cfg', ' ' * (65 << 20))
    z.writestr('zeros.bin', b'\0' * (20 << 20))
    z.writestr('random.bin', os.urandom(20 << 20))
    z.writestr('lie.txt', b'a' * 5000)
)");
    // Both headers of lie.txt declare 10 bytes.
    for (size_t at = 0; at + 46 + 7 <= zip.size(); at++) {
        bool central = zip[at] == 'P' && zip[at + 1] == 'K' && zip[at + 2] == 1 && zip[at + 3] == 2;
        bool local = zip[at] == 'P' && zip[at + 1] == 'K' && zip[at + 2] == 3 && zip[at + 3] == 4;
        // The name follows the fixed part of the header, 46 bytes in a central header and 30 in a
        // local one. The loop's bound leaves room for the longer of these and the 7 letters of the
        // name.
        size_t nameAt = at + (central ? 46 : 30);
        // Requiring the name as well as the signature keeps the other entries untouched, including
        // signature bytes that turn up by chance in the random data.
        if ((central || local) && std::string(zip.begin() + ptrdiff_t(nameAt), zip.begin() + ptrdiff_t(nameAt + 7)) == "lie.txt") {
            // The unpacked size is at byte 24 of a central header and byte 22 of a local one. Both
            // are changed so that they agree, and just the data contradicts them.
            size_t sizeAt = at + (central ? 24 : 22);
            zip[sizeAt] = 10;
            zip[sizeAt + 1] = zip[sizeAt + 2] = zip[sizeAt + 3] = 0;
        }
    }
    RefPtr<MemoryStream> stream;
    RefPtr<ZipArchive> archive = OpenBytes(zip, stream);
    ASSERT_TRUE(archive);
    struct Case { const char* name; const char* reason; };
    for (const Case& c : { Case{ "text.cfg", "over the limit for its kind" },
                           Case{ "zeros.bin", "over 100 times its packed size" }, Case{ "random.bin", nullptr } }) {
        String refusal;
        RefPtr<Stream> entry = archive->OpenEntry(String::StringFromCStr(c.name), nullptr, true, &refusal);
        // A null reason marks the case that must open, so the entry must be null exactly when a
        // reason is given.
        EXPECT_EQ(entry == nullptr, c.reason != nullptr) << c.name;
        if (c.reason) {
            EXPECT_NE(std::string(refusal.CStr()).find(c.reason), std::string::npos) << refusal.CStr();
        }
    }
    RefPtr<Stream> lie = archive->OpenEntry(String::StringFromCStr("lie.txt"), nullptr, true);
    ASSERT_TRUE(lie);
    bool ok = true;
    Bytes got = ReadStream(lie.Get(), &ok);
    EXPECT_FALSE(ok);
    // How many bytes arrive before the failure is left open; what counts is that none come from
    // beyond the declared size.
    EXPECT_LE(got.size(), 10u);
}

TEST_F(ZipArchiveTest, SubFolderMountPointAndDuplicates)
{
    Bytes zip = PythonArchive("mapping", R"(
import sys, zipfile, warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('data/x.txt', b'x')
    z.writestr('data/sub/z.txt', b'z')
    z.writestr('other/y.txt', b'y')
    z.writestr('dup.txt', b'first')
    z.writestr('dup.txt', b'second')
    z.writestr('odd.txt', b'bzip2 data', compress_type=zipfile.ZIP_BZIP2)
)");
    RefPtr<MemoryStream> stream = new MemoryStream(zip.data(), int32_t(zip.size()));
    RefPtr<ZipArchive> archive = new ZipArchive();
    ASSERT_TRUE(archive->SetSubFolder(String::StringFromCStr("data")));
    ASSERT_TRUE(archive->Open(stream.Get(), false));
    EXPECT_FALSE(archive->SetSubFolder(String::StringFromCStr("other"))) << "only while closed";
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "x.txt")), "x");
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "sub/z.txt")), "z");
    EXPECT_FALSE(archive->FindRecord(String::StringFromCStr("other/y.txt")));
    EXPECT_FALSE(archive->FindRecord(String::StringFromCStr("y.txt")));
    EXPECT_EQ(archive->GetEntryCount(), 2);

    archive->Close();
    ASSERT_TRUE(archive->SetSubFolder(String()));
    ASSERT_TRUE(archive->SetMountPoint(String::StringFromCStr("mods/m1")));
    // Open counts offsets from the stream's current position, and the first use may have left it
    // anywhere, so it must be back at the start.
    stream->Rewind();
    ASSERT_TRUE(archive->Open(stream.Get(), false));
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "mods/m1/other/y.txt")), "y");
    // Of two entries with the same name, the later one wins.
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "mods/m1/dup.txt")), "second");
    // Method 12 opens as null while the others open.
    EXPECT_TRUE(archive->FindRecord(String::StringFromCStr("mods/m1/odd.txt")));
    EXPECT_FALSE(archive->OpenEntry(String::StringFromCStr("mods/m1/odd.txt"), nullptr, true));
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "mods/m1/data/x.txt")), "x");
}

// Info-ZIP's traditional encryption, written to a file and to a pipe; it
// puts the sizes in a data descriptor, so the check byte is the high byte
// of the time. The keys come from the password here, in the test.
TEST_F(ZipArchiveTest, DecryptsInfoZipPasswords)
{
    if (access("/usr/bin/zip", X_OK) != 0)
        GTEST_SKIP() << "zip is not installed";
    std::string folder = OracleProcess::TempPath("encrypted");
    mkdir(folder.c_str(), 0700);
    std::string text = SampleText();
    ASSERT_TRUE(OracleProcess::WriteFile(folder + "/text.txt", text.data(), text.size()));
    ASSERT_TRUE(OracleProcess::WriteFile(folder + "/tiny.txt", "tiny", 4));
    std::string onFile = folder + "/file.zip";
    std::string onPipe = folder + "/pipe.zip";
    // The first command deflates text.txt into a new archive and the second adds tiny.txt with -0,
    // which stores it, so decryption is tested both with and without inflating behind it.
    OracleProcess::Run("cd " + folder + " && zip -q -P s3cret file.zip text.txt && zip -q -0 -P s3cret file.zip tiny.txt");
    OracleProcess::Run("cd " + folder + " && zip -q -P s3cret - text.txt tiny.txt > pipe.zip");

    // The password is fed in one byte at a time, and order matters because each update builds on
    // the last. The same record then serves for both entries of both archives, so opening an entry
    // must leave it unchanged.
    ZipKeys keys;
    for (const char* p = "s3cret"; *p; p++)
        keys.Update(uint8_t(*p));
    ZipKeys wrong;
    for (const char* p = "secret"; *p; p++)
        wrong.Update(uint8_t(*p));

    for (const std::string& path : {onFile, onPipe}) {
        Bytes zip = OracleProcess::ReadFile(path);
        ASSERT_FALSE(zip.empty()) << path;
        RefPtr<MemoryStream> stream;
        RefPtr<ZipArchive> archive = OpenBytes(zip, stream);
        ASSERT_TRUE(archive) << path;
        const ZipEntry* entry = archive->FindRecord(String::StringFromCStr("text.txt"));
        ASSERT_TRUE(entry);
        // Bit 0 marks encryption and bit 3 a data descriptor, hence 1 + 8.
        EXPECT_EQ(entry->flags & 9, 9) << "Info-ZIP puts encrypted sizes in a data descriptor";
        for (const char* name : {"text.txt", "tiny.txt"}) {
            RefPtr<Stream> s = archive->OpenEntry(String::StringFromCStr(name), &keys, true);
            ASSERT_TRUE(s) << path << " " << name;
            bool ok = false;
            EXPECT_EQ(Text(ReadStream(s.Get(), &ok)), std::string(name) == "tiny.txt" ? "tiny" : text);
            EXPECT_TRUE(ok);
            // The cipher's state depends on the bytes already decrypted, so rewinding has to
            // restore the starting keys as well as the position; otherwise the second read would
            // give garbage.
            ASSERT_TRUE(s->Rewind());
            EXPECT_EQ(Text(ReadStream(s.Get(), &ok)), std::string(name) == "tiny.txt" ? "tiny" : text);
            // A wrong password fails the check byte (or, one time in 256,
            // the data's CRC); the other entries still open.
            RefPtr<Stream> bad = archive->OpenEntry(String::StringFromCStr(name), &wrong, true);
            if (bad) {
                ReadStream(bad.Get(), &ok);
                EXPECT_FALSE(ok);
            }
            // No key record means the initial keys (an empty password):
            // the same one-in-256 chance of passing the check byte.
            RefPtr<Stream> none = archive->OpenEntry(String::StringFromCStr(name), nullptr, true);
            if (none) {
                ReadStream(none.Get(), &ok);
                EXPECT_FALSE(ok) << "no password";
            }
        }
    }
    OracleProcess::Run("rm -rf " + folder);
}

// Entries encrypted without a data descriptor carry the CRC's high byte as
// their check byte. The archive is built here (the cipher written against
// zlib's CRC table) and confirmed by Python's zipfile with the password.
TEST_F(ZipArchiveTest, EncryptedEntriesCheckTheCrcHighByte)
{
    const std::string data = "secret entry data, secret entry data, secret entry data";
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    const z_crc_t* table = get_crc_table();
    uint32_t k[3] = {0x12345678, 0x23456789, 0x34567890};
    // One step of the cipher. The order is fixed: the second key uses the new first key, and the
    // third uses the new second key. The arithmetic relies on unsigned wrap-around at 32 bits.
    auto update = [&](uint8_t c) {
        k[0] = uint32_t(table[(k[0] ^ c) & 0xFF] ^ (k[0] >> 8));
        k[1] = (k[1] + (k[0] & 0xFF)) * 134775813u + 1;
        k[2] = uint32_t(table[(k[2] ^ (k[1] >> 24)) & 0xFF] ^ (k[2] >> 8));
    };
    for (char c : std::string("pw"))
        update(uint8_t(c));
    // The 12-byte encryption header that precedes the data: 11 filler bytes, then the check byte.
    // It is encrypted along with the data, so the packed size is 12 more than the unpacked one, 67
    // against 55.
    Bytes plain(11, 0x42);
    plain.push_back(uint8_t(crc >> 24));
    plain.insert(plain.end(), data.begin(), data.end());
    Bytes cipher;
    for (uint8_t c : plain) {
        // The keystream byte comes from the low 16 bits of the third key. If that key were
        // 0x34567890, t would be 0x7892 and the byte 0xAB.
        uint32_t t = (k[2] | 2) & 0xFFFF;
        cipher.push_back(uint8_t(c ^ uint8_t((t * (t ^ 1)) >> 8)));
        // The keys advance with the plain byte, after it has been encrypted; feeding in the
        // encrypted byte would put the reader out of step.
        update(c);
    }
    // Writes either kind of header, as they share most fields. The central one has an extra
    // version in front and, after the lengths, the comment length, disk number, attributes and
    // local header offset, all zero because the entry starts the archive.
    auto header = [&](Bytes& z, bool central) {
        Put32(z, central ? 0x02014b50 : 0x04034b50);
        if (central)
            Put16(z, 20);
        Put16(z, 20);
        // Encrypted, with bit 3 clear: no data descriptor follows, which makes the CRC's high byte
        // the check byte.
        Put16(z, 1);
        Put16(z, 0);
        Put16(z, 0x6000);
        Put16(z, 0x21);
        Put32(z, crc);
        Put32(z, uint32_t(cipher.size()));
        Put32(z, uint32_t(data.size()));
        Put16(z, 5);
        Put16(z, 0);
        if (central) {
            for (int i = 0; i < 3; i++)
                Put16(z, 0);
            Put32(z, 0);
            Put32(z, 0);
        }
        z.insert(z.end(), {'s', '.', 't', 'x', 't'});
    };
    Bytes zip;
    header(zip, false);
    zip.insert(zip.end(), cipher.begin(), cipher.end());
    size_t directory = zip.size();
    header(zip, true);
    size_t directorySize = zip.size() - directory;
    Put32(zip, 0x06054b50);
    Put32(zip, 0);
    Put16(zip, 1);
    Put16(zip, 1);
    Put32(zip, uint32_t(directorySize));
    Put32(zip, uint32_t(directory));
    Put16(zip, 0);

    std::string path = OracleProcess::TempPath("crcbyte.zip");
    ASSERT_TRUE(OracleProcess::WriteFile(path, zip.data(), zip.size()));
    EXPECT_EQ(OracleProcess::RunPython("crcbyte.py", "import sys, zipfile\n"
                                                     "print(zipfile.ZipFile(sys.argv[1]).read('s.txt', pwd=b'pw').decode())\n",
                                       path),
              data + "\n");
    std::remove(path.c_str());

    RefPtr<MemoryStream> stream;
    RefPtr<ZipArchive> archive = OpenBytes(zip, stream);
    ASSERT_TRUE(archive);
    ZipKeys keys;
    keys.Update('p');
    keys.Update('w');
    RefPtr<Stream> entry = archive->OpenEntry(String::StringFromCStr("s.txt"), &keys, true);
    ASSERT_TRUE(entry);
    bool ok = false;
    EXPECT_EQ(Text(ReadStream(entry.Get(), &ok)), data);
    EXPECT_TRUE(ok);
    // Password and data are fixed here, so there is no one-in-256 chance as with Info-ZIP's random
    // header: without the keys the check byte must be refused on opening.
    EXPECT_FALSE(archive->OpenEntry(String::StringFromCStr("s.txt"), nullptr, true));
}

// Random damage of every kind to a real archive: opening and reading fail
// cleanly or read something, never crash, hang or allocate without bound.
TEST_F(ZipArchiveTest, SurvivesRandomCorruption)
{
    Bytes zip = PythonArchive("fuzz", R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(12):
        z.writestr('f%d.txt' % i, ('content %d ' % i).encode() * (i * 40 + 1),
                   compress_type=zipfile.ZIP_DEFLATED if i % 3 else zipfile.ZIP_STORED)
)");
    // A fixed seed gives the same sequence of draws on each run, so a failing round can be
    // repeated.
    std::mt19937 random(1234);
    int32_t opened = 0;
    for (int32_t round = 0; round < 3000; round++) {
        Bytes damaged = zip;
        // The kind is drawn once per round and applied to 1 to 4 places, so damage of one sort
        // adds up.
        int32_t kind = int32_t(random() % 5);
        int32_t edits = 1 + int32_t(random() % 4);
        for (int32_t e = 0; e < edits; e++) {
            size_t at = random() % damaged.size();
            if (kind == 0) {
                damaged[at] ^= uint8_t(1 << (random() % 8));
            } else if (kind == 1 && at + 4 <= damaged.size()) {
                // Sizes, offsets and lengths: all ones, huge, or just past the end.
                uint32_t values[] = {0xFFFFFFFF, 0x7FFFFFFF, uint32_t(damaged.size()), uint32_t(random())};
                uint32_t v = values[random() % 4];
                std::memcpy(&damaged[at], &v, 4);
            } else if (kind == 2) {
                damaged.resize(at);
                // The cut can fall at 0. One byte is put back because the next edit takes a
                // remainder by the size.
                if (damaged.empty())
                    damaged.push_back(0);
            } else if (kind == 3 && at + 2 <= damaged.size()) {
                damaged[at] = 0xFF;
                damaged[at + 1] = 0xFF;
            } else {
                // Kind 4, and also kinds 1 and 3 when their 4 or 2 bytes would run past the end.
                damaged[at] = uint8_t(random());
            }
        }
        RefPtr<MemoryStream> stream;
        RefPtr<ZipArchive> archive = OpenBytes(damaged, stream);
        if (!archive)
            continue;
        opened++;
        for (int32_t i = 0; i < archive->GetEntryCount(); i++) {
            // Uses the key the archive itself lists, since the name may be damaged too, and
            // alternates between clones and the archive's own stream.
            RefPtr<Stream> entry = archive->OpenEntry(archive->GetEntryKey(i), nullptr, i % 2 == 0);
            if (!entry)
                continue;
            uint8_t buffer[4096];
            int64_t total = 0;
            int32_t got = 0;
            // The limit turns an entry that never ends into a failed assertion instead of a hang.
            // The largest real entry is 11 bytes repeated 441 times, 4851 in all.
            while (total < (1 << 20) && entry->Read(buffer, sizeof buffer, got) && got > 0)
                total += got;
            ASSERT_LT(total, 1 << 20) << "an entry of this archive cannot give a megabyte";
        }
    }
    // Guards the test itself: if nearly all damaged archives were refused on opening, the entry
    // code would hardly be exercised.
    EXPECT_GT(opened, 100);
}

// The writer: stored and deflated entries that Python's zipfile reads and
// tests, and that the reader reads back.
TEST_F(ZipArchiveTest, WrittenArchivesReadInPython)
{
    std::string path = OracleProcess::TempPath("written.zip");
    std::string text = SampleText();
    {
        RefPtr<File> file = new File();
        ASSERT_TRUE(file->Create(String::StringFromCStr(path.c_str()), kShareRead));
        RefPtr<ZipArchive> archive = new ZipArchive();
        ASSERT_TRUE(archive->Create(file.Get()));
        // Starts at a value that is no percentage, so the later check for 100 fails if the
        // callback does not run. The lambda holds a reference to this local, so Close must come
        // before the block ends.
        int32_t percent = -1;
        archive->progress = Delegate<void(int32_t)>::FromLambda([&percent](int32_t p) { percent = p; });
        struct Item {
            const char* name;
            int32_t level;
        };
        // Level 0 must give a stored entry, while 9 and 11 must both give method 8, as the report
        // from Python confirms.
        for (Item item : {Item{"stored.txt", 0}, Item{"deflated.txt", 9}, Item{"ultra/\xc3\xa9t\xc3\xa9.txt", 11}}) {
            RefPtr<MemoryStream> source = new MemoryStream(text.data(), int32_t(text.size()));
            ASSERT_TRUE(archive->AddEntry(String::StringFromCStr(item.name), source.Get(), item.level));
        }
        RefPtr<MemoryStream> empty = new MemoryStream();
        ASSERT_TRUE(archive->AddEntry(String::StringFromCStr("empty"), empty.Get(), 9));
        EXPECT_TRUE(archive->Close());
        EXPECT_EQ(percent, 100);
        EXPECT_TRUE(file->Close());
    }
    std::string report = OracleProcess::RunPython("writtencheck.py", R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
print(z.testzip())
for i in z.infolist():
    print(i.filename, i.compress_type, i.file_size, len(z.read(i)))
)",
                                                  path);
    std::string size = std::to_string(text.size());
    // testzip prints None when no entry has a bad CRC. Each line then gives name, method, declared
    // size and the length really read. The accented name comes out right only if the entry is
    // marked as UTF-8, and the empty source still counts as deflated.
    EXPECT_EQ(report, "None\nstored.txt 0 " + size + " " + size + "\ndeflated.txt 8 " + size + " " + size +
                          "\nultra/\xc3\xa9t\xc3\xa9.txt 8 " + size + " " + size + "\nempty 8 0 0\n");

    RefPtr<File> file = new File();
    ASSERT_TRUE(file->Open(String::StringFromCStr(path.c_str()), kFileRead, kShareAll));
    RefPtr<ZipArchive> archive = new ZipArchive();
    ASSERT_TRUE(archive->Open(file.Get(), false));
    EXPECT_EQ(Text(EntryBytes(archive.Get(), "ultra/\xc3\xa9t\xc3\xa9.txt")), text);
    EXPECT_FALSE(archive->Open(file.Get(), true)) << "write mode comes only from Create";
    std::remove(path.c_str());
}
