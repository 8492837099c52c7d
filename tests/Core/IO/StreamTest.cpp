/*
 * Checks the helpers that the Stream base class builds on a subclass's Read and Write, and then
 * the in-memory stream itself. PipeStream overrides just Read, Write and GetFlags, so tests on it
 * reach the base class defaults and the paths for a source that can't seek, while MemoryStream
 * takes the seekable paths. Read and Write report success apart from the byte count: a short
 * transfer can return true with a smaller count, which is why tests look at both results.
 */
#include "Core/IO/MemoryStream.h"
#include "Core/IO/Stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A stream without a position that hands out its bytes in pieces of at most
// `piece` bytes and counts the reads it served; writes keep at most
// `writeLimit` bytes per call.
class PipeStream : public Stream {
public:
    // The default of 1 << 30 is larger than the data used here, so a stream built from a string
    // alone neither splits reads nor cuts writes short.
    PipeStream(std::string data, int32_t piece = 1 << 30, int32_t writeLimit = 1 << 30)
        : data(std::move(data)), piece(piece), writeLimit(writeLimit)
    {
    }
    bool Read(void* buffer, int32_t size, int32_t& got) override
    {
        reads++;
        // Takes the smallest of the request, the piece size and the bytes left. At the end got
        // becomes 0 while the call still returns true. With 20000 bytes and pieces of 3000, a
        // large request at offset 18000 gets 2000.
        got = int32_t(std::min<size_t>({size_t(size), size_t(piece), data.size() - offset}));
        std::memcpy(buffer, data.data() + offset, size_t(got));
        offset += size_t(got);
        return true;
    }
    bool Write(const void* buffer, int32_t size, int32_t& written) override
    {
        // A write above the limit still returns true, so the caller has to compare the counts to
        // notice the loss.
        written = std::min(size, writeLimit);
        written_.append(static_cast<const char*>(buffer), size_t(written));
        return true;
    }
    int32_t GetFlags() override { return kStreamOpen | kStreamReadable | kStreamWritable; }

    std::string data;
    size_t offset = 0;
    int32_t piece;
    int32_t writeLimit;
    // Counts calls, also those that hand out nothing, so a test can tell bytes from the pushback
    // stack from bytes that needed a Read.
    int32_t reads = 0;
    std::string written_;
};

std::string Text(const Array<uint8_t>& bytes) { return std::string(reinterpret_cast<const char*>(bytes.Data()), size_t(bytes.Count())); }

} // namespace

TEST(Stream, PushedBackBytesComeFirstAndKeepTheCounter)
{
    RefPtr<PipeStream> stream = new PipeStream("xyz");
    EXPECT_EQ(stream->GetByte(), 'x');
    EXPECT_EQ(stream->byteCount, 1);
    int32_t readsBefore = stream->reads;
    // Pushed-back bytes come out last in, first out, and each one lowers byteCount by one.
    stream->UngetByte(65);
    stream->UngetByte(66);
    // Pushing back -1, the end marker, does nothing: after 65 and 66 the count is 1 - 2 = -1, and
    // this call leaves it there.
    stream->UngetByte(-1);
    EXPECT_EQ(stream->byteCount, -1);
    EXPECT_EQ(stream->GetByte(), 66);
    EXPECT_EQ(stream->GetByte(), 65);
    EXPECT_EQ(stream->reads, readsBefore);
    EXPECT_EQ(stream->byteCount, 1);
    // More than the 8 inline entries grow the stack.
    for (int i = 0; i < 20; i++)
        stream->UngetByte(i);
    // The 20 pushes take the count from 1 to -19 and these reads bring it back to 1; 'y' and 'z'
    // then make it 3.
    for (int i = 19; i >= 0; i--)
        EXPECT_EQ(stream->GetByte(), i);
    EXPECT_EQ(stream->GetByte(), 'y');
    EXPECT_EQ(stream->GetByte(), 'z');
    // The end result is not a byte, so it leaves byteCount at 3.
    EXPECT_EQ(stream->GetByte(), -1);
    EXPECT_EQ(stream->byteCount, 3);
}

TEST(Stream, BaseDefaultsWithoutPosition)
{
    RefPtr<PipeStream> stream = new PipeStream("abc");
    EXPECT_EQ(stream->Tell(), -1);
    EXPECT_EQ(stream->GetSize(), -1);
    EXPECT_FALSE(stream->AtEnd());
    // Calls that need a position fail on a plain stream, while Flush and Close, with nothing to
    // do, succeed.
    EXPECT_FALSE(stream->Seek(0, kSeekSet));
    EXPECT_FALSE(stream->Truncate());
    EXPECT_TRUE(stream->Flush());
    EXPECT_TRUE(stream->Close());
    EXPECT_EQ(stream->Clone(), nullptr);
    String name;
    stream->GetName(name);
    EXPECT_TRUE(name.IsEmpty());
}

TEST(Stream, ReadAllSeekableReadsFromStartWithExtraCapacity)
{
    RefPtr<MemoryStream> stream = new MemoryStream("hello world");
    // Moves away from the start to show that ReadAll goes back to it: the result has all 11 bytes,
    // not just "world".
    ASSERT_TRUE(stream->Seek(6, kSeekSet));
    Array<uint8_t> bytes;
    // The second argument asks for spare room behind the data, so 11 bytes plus 1 need a capacity
    // of at least 12. The third is the largest size accepted.
    ASSERT_TRUE(stream->ReadAll(bytes, 1, INT32_MAX));
    EXPECT_EQ(Text(bytes), "hello world");
    EXPECT_GE(bytes.Capacity(), 12);

    // 11 bytes are over the limit of 10. The failure also empties the array, which still held the
    // text from the call before.
    EXPECT_FALSE(stream->ReadAll(bytes, 0, 10));
    EXPECT_EQ(bytes.Count(), 0);
    EXPECT_FALSE(stream->ReadAll(bytes, -1, INT32_MAX));

    RefPtr<MemoryStream> empty = new MemoryStream();
    EXPECT_TRUE(empty->ReadAll(bytes, 0, INT32_MAX));
    EXPECT_EQ(bytes.Count(), 0);
}

TEST(Stream, ReadAllUnseekableReadsWhatRemains)
{
    std::string data(20000, 'q');
    data[0] = 'a';
    data[19999] = 'z';
    RefPtr<PipeStream> stream = new PipeStream(data, 3000);
    // Takes one byte first, so ReadAll must return the other 19999. The marks at both ends of the
    // data show whether a byte was lost while the pieces were joined.
    EXPECT_EQ(stream->GetByte(), 'a');
    Array<uint8_t> bytes;
    ASSERT_TRUE(stream->ReadAll(bytes, 1, INT32_MAX));
    EXPECT_EQ(Text(bytes), data.substr(1));

    RefPtr<PipeStream> large = new PipeStream(data, 3000);
    // The data is one byte over the limit. GetSize gives -1 for this stream, so the excess can
    // only be found by reading.
    EXPECT_FALSE(large->ReadAll(bytes, 0, 19999));
    EXPECT_EQ(bytes.Count(), 0);
}

TEST(Stream, CopyFrom)
{
    RefPtr<MemoryStream> destination = new MemoryStream();
    RefPtr<PipeStream> empty = new PipeStream("");
    // A length of 0 succeeds without a single read from the source. A length of -1 copies until
    // the source ends, and an empty source is no error.
    EXPECT_TRUE(destination->CopyFrom(empty.Get(), 0));
    EXPECT_EQ(empty->reads, 0);
    EXPECT_TRUE(destination->CopyFrom(empty.Get(), -1));

    std::string data(30000, 0);
    // 7 has no common factor with 256, so the pattern runs through all byte values, zero included,
    // before it repeats.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 7);
    RefPtr<MemoryStream> source = new MemoryStream(data.data(), int32_t(data.size()));
    // Takes 10000 bytes and leaves the source there; the next copy must continue with the other
    // 20000 without a gap.
    EXPECT_TRUE(destination->CopyFrom(source.Get(), 10000));
    EXPECT_TRUE(destination->CopyFrom(source.Get(), -1));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(destination->GetData()), size_t(destination->DataSize())), data);

    // Asking for more than the source holds fails.
    source->Rewind();
    EXPECT_FALSE(destination->CopyFrom(source.Get(), 30001));

    // A destination that takes fewer bytes than offered fails the copy.
    source->Rewind();
    RefPtr<PipeStream> narrow = new PipeStream("", 1 << 30, 100);
    EXPECT_FALSE(narrow->CopyFrom(source.Get(), -1));
    source->Rewind();
    EXPECT_FALSE(narrow->CopyFrom(source.Get(), 500));
}

TEST(Stream, SkipAndFixedSizeOperations)
{
    RefPtr<MemoryStream> stream = new MemoryStream();
    EXPECT_TRUE(stream->WriteU32(0x04030201));
    EXPECT_TRUE(stream->WriteU32(0xDEADBEEF));
    EXPECT_EQ(stream->GetSize(), 8);
    // The low byte is stored first: 0x04030201 becomes the bytes 1, 2, 3, 4.
    EXPECT_EQ(stream->GetData()[0], 1);
    EXPECT_EQ(stream->GetData()[3], 4);

    stream->Rewind();
    EXPECT_TRUE(stream->Skip(0));
    EXPECT_TRUE(stream->Skip(4));
    uint32_t value = 0;
    EXPECT_TRUE(stream->ReadU32(value));
    EXPECT_EQ(value, 0xDEADBEEFu);
    // Both values have been read, so the position is 8 and going back 6 lands on 2, inside the
    // first value.
    EXPECT_TRUE(stream->Skip(-6));
    EXPECT_EQ(stream->Tell(), 2);
    uint8_t two[2];
    EXPECT_TRUE(stream->ReadExact(two, 2));
    EXPECT_EQ(two[0], 3);
    // The position is 4 with 4 bytes left, so a skip of 5 goes past the end.
    EXPECT_FALSE(stream->Skip(5));
    stream->Seek(6, kSeekSet);
    EXPECT_FALSE(stream->ReadU32(value));
}

TEST(MemoryStream, ReadsText)
{
    RefPtr<MemoryStream> stream = new MemoryStream("abc");
    EXPECT_EQ(stream->GetFlags(), 0x2B);
    char buffer[8] = {};
    int32_t got = -1;
    EXPECT_TRUE(stream->Read(buffer, 8, got));
    EXPECT_EQ(got, 3);
    EXPECT_STREQ(buffer, "abc");
    // Reading at the end is a success with a count of 0, not a failure.
    EXPECT_TRUE(stream->Read(buffer, 8, got));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(stream->GetByte(), -1);
    EXPECT_TRUE(stream->AtEnd());
    int32_t written = -1;
    // A stream over given text refuses writes, and it sets the count to 0 instead of leaving the
    // -1 from before.
    EXPECT_FALSE(stream->Write("x", 1, written));
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(stream->Truncate());
    EXPECT_FALSE(stream->Reset());

    // The cast gives the null pointer the type of a text. The result is empty and has the same
    // flags as a stream built without arguments.
    RefPtr<MemoryStream> none = new MemoryStream(static_cast<const char*>(nullptr));
    EXPECT_EQ(none->GetFlags(), 0x2F);
    EXPECT_EQ(none->GetSize(), 0);
}

TEST(MemoryStream, SeekRules)
{
    RefPtr<MemoryStream> stream = new MemoryStream("abcd");
    // A position past the end is allowed; a read there succeeds with 0 bytes.
    EXPECT_TRUE(stream->Seek(10, kSeekSet));
    int32_t got = -1;
    char buffer[4];
    EXPECT_TRUE(stream->Read(buffer, 4, got));
    EXPECT_EQ(got, 0);
    // A target below zero is clamped: 10 - 100 = -90 becomes 0, and the call still succeeds.
    EXPECT_TRUE(stream->Seek(-100, kSeekCurrent));
    EXPECT_EQ(stream->Tell(), 0);
    EXPECT_TRUE(stream->Seek(-1, kSeekEnd));
    EXPECT_EQ(stream->GetByte(), 'd');
    // 2^31 is one above INT32_MAX, and INT64_MAX plus the size of 4 does not fit in 64 bits. Both
    // calls fail and leave the position at 4, where reading 'd' put it.
    EXPECT_FALSE(stream->Seek(int64_t(1) << 31, kSeekSet));
    EXPECT_FALSE(stream->Seek(INT64_MAX, kSeekEnd));
    EXPECT_EQ(stream->Tell(), 4);
    EXPECT_EQ(stream->GetSize(), 4);
}

TEST(MemoryStream, OwnedWritesGrowTruncateAndClone)
{
    RefPtr<MemoryStream> stream = new MemoryStream();
    EXPECT_EQ(stream->GetFlags(), 0x2F);
    std::vector<uint8_t> data(100);
    for (int i = 0; i < 100; i++)
        data[i] = uint8_t(i);
    int32_t written = 0;
    EXPECT_TRUE(stream->Write(data.data(), 100, written));
    EXPECT_EQ(written, 100);
    EXPECT_EQ(stream->GetSize(), 100);
    EXPECT_EQ(stream->Tell(), 100);
    EXPECT_GT(stream->GetBuffer().Capacity(), 0);

    // The clone copies the size and position of 100 and has its own bytes, so cutting the original
    // to 2 leaves byte 50 readable in the clone.
    RefPtr<Stream> clone = stream->Clone();
    stream->Seek(2, kSeekSet);
    EXPECT_TRUE(stream->Truncate());
    EXPECT_EQ(stream->GetSize(), 2);
    EXPECT_EQ(clone->GetSize(), 100);
    EXPECT_EQ(clone->Tell(), 100);
    clone->Seek(50, kSeekSet);
    EXPECT_EQ(clone->GetByte(), 50);

    // Writing past the end leaves a zero gap.
    stream->Seek(6, kSeekSet);
    EXPECT_TRUE(stream->Write("z", 1, written));
    EXPECT_EQ(stream->GetSize(), 7);
    EXPECT_EQ(stream->GetData()[1], 1);
    // This byte held 4 before the truncation, so a 0 proves that the gap is cleared and shows no
    // old contents.
    EXPECT_EQ(stream->GetData()[4], 0);
    EXPECT_EQ(stream->GetData()[6], 'z');

    // Shrinking leaves the position at 7, beyond the new size of 3, while growing to 10 moves it
    // to the new end.
    EXPECT_TRUE(stream->SetLength(3));
    EXPECT_EQ(stream->Tell(), 7);
    EXPECT_TRUE(stream->SetLength(10));
    EXPECT_EQ(stream->Tell(), 10);
    EXPECT_TRUE(stream->Reset());
    EXPECT_EQ(stream->GetSize(), 0);
    EXPECT_EQ(stream->Tell(), 0);
}

TEST(MemoryStream, TakeDataHandsTheBytesOver)
{
    for (int32_t size : {10, 1000}) {
        RefPtr<MemoryStream> stream = new MemoryStream();
        std::string text(size_t(size), 'k');
        int32_t written = 0;
        ASSERT_TRUE(stream->Write(text.data(), size, written));
        Array<uint8_t> bytes;
        ASSERT_TRUE(stream->TakeData(bytes));
        EXPECT_EQ(Text(bytes), text);
        EXPECT_EQ(stream->GetSize(), 0);
        EXPECT_EQ(stream->Tell(), 0);
        // The stream stays usable after the handover and starts again at 0, so two bytes give a
        // size of 2.
        ASSERT_TRUE(stream->Write("ab", 2, written));
        EXPECT_EQ(stream->GetSize(), 2);
    }
}

TEST(MemoryStream, WriteNearTheLargestPositionFails)
{
    RefPtr<MemoryStream> stream = new MemoryStream();
    ASSERT_TRUE(stream->Seek(INT32_MAX - 10, kSeekSet));
    char data[100] = {};
    int32_t written = -1;
    // The write would end 90 bytes beyond INT32_MAX. It is refused as a whole: nothing is stored
    // and the size stays 0, without a zero gap.
    EXPECT_FALSE(stream->Write(data, 100, written));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(stream->GetSize(), 0);
    ASSERT_TRUE(stream->Seek(INT32_MAX, kSeekSet));
    EXPECT_FALSE(stream->Write(data, 1, written));
    EXPECT_FALSE(stream->Write(data, -1, written));
    EXPECT_EQ(stream->GetSize(), 0);
}

TEST(MemoryStream, SetExternalKeepsPosition)
{
    RefPtr<MemoryStream> stream = new MemoryStream();
    int32_t written = 0;
    stream->Write("0123", 4, written);
    stream->Seek(1, kSeekSet);
    // The position of 1 survives the change, so the next byte is 'b' from the new text and not '1'
    // from the old one.
    stream->SetExternal("abcdef", 6);
    EXPECT_EQ(stream->GetFlags(), 0x2B);
    EXPECT_EQ(stream->GetByte(), 'b');
    EXPECT_EQ(stream->GetSize(), 6);
    EXPECT_FALSE(stream->SetLength(2));
}
