/*
 * Checks that a buffer placed over another stream changes how often that stream is called, but not
 * the bytes or positions its user sees. Reads fetch ahead from the inner stream, and small writes
 * wait in the buffer until a flush, a close or the destructor hands them down. A counting memory
 * stream shows when calls get through, a real file shows the final content, and a failing stream
 * shows what an error reports.
 */
#include "Core/IO/BufferedStream.h"
#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"

#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// A memory stream that counts the calls reaching it and hides its own
// buffered flag, as a plain file would.
class CountingStream : public MemoryStream {
public:
    bool Read(void* buffer, int32_t size, int32_t& got) override
    {
        reads++;
        return MemoryStream::Read(buffer, size, got);
    }
    bool Write(const void* buffer, int32_t size, int32_t& written) override
    {
        writes++;
        return MemoryStream::Write(buffer, size, written);
    }
    bool Seek(int64_t offset, int32_t whence) override
    {
        seeks++;
        return MemoryStream::Seek(offset, whence);
    }
    // The buffered flag is masked out and the other flags pass through unchanged.
    int32_t GetFlags() override { return MemoryStream::GetFlags() & ~kStreamBuffered; }
    // The length comes from DataSize, so zero bytes are kept. Writes still pending in a buffer
    // above are not part of it.
    std::string Content() const { return std::string(reinterpret_cast<const char*>(GetData()), size_t(DataSize())); }

    int32_t reads = 0;
    int32_t writes = 0;
    int32_t seeks = 0;
};

} // namespace

TEST(BufferedStream, WriteAfterReadLandsAtTheLogicalPosition)
{
    TempFolder folder;
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("f"), "0123456789"));
    File file;
    ASSERT_TRUE(file.Open(folder.PathString("f"), kFileRead | kFileWrite, kShareAll));
    {
        // The block ends the buffered stream before the file is closed, so that its pending bytes
        // can still be written.
        BufferedStream buffered(&file);
        EXPECT_EQ(buffered.GetFlags(), file.GetFlags() | kStreamBuffered);
        char three[3];
        ASSERT_TRUE(buffered.ReadExact(three, 3));
        int32_t written = 0;
        // Reading ahead may have moved the file's own position well past 3. The write must still
        // land at 3, so "AB" replaces the bytes at 3 and 4 and the position becomes 5.
        ASSERT_TRUE(buffered.Write("AB", 2, written));
        EXPECT_EQ(buffered.Tell(), 5);
        // Reading straight after a write has to continue behind the written bytes, at '5', and not
        // with bytes fetched before the write.
        EXPECT_EQ(buffered.GetByte(), '5');
    }
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(TempFolder::ReadText(folder.Path("f")), "012AB56789");
}

TEST(BufferedStream, ShortForwardSeekStaysInsideTheBuffer)
{
    RefPtr<CountingStream> inner = new CountingStream();
    for (int i = 0; i < 100; i++) {
        int32_t written = 0;
        char c = char(i);
        inner->Write(&c, 1, written);
    }
    // The writes left the position at 100. Going back to the start lets the buffered stream read
    // from byte 0, and each byte's value is its own offset.
    inner->Rewind();
    BufferedStream buffered(inner.Get());
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(buffered.GetByte(), i);
    int32_t readsBefore = inner->reads;
    // Backwards: down to the inner stream.
    int32_t seeksBefore = inner->seeks;
    // Going back from 10 to 5 seeks the inner stream and drops the bytes read ahead, so the next
    // GetByte costs exactly one inner read.
    ASSERT_TRUE(buffered.Seek(5, kSeekSet));
    EXPECT_GT(inner->seeks, seeksBefore);
    EXPECT_EQ(buffered.GetByte(), 5);
    EXPECT_EQ(inner->reads, readsBefore + 1);
    // Forwards within the read-ahead: nothing below moves.
    seeksBefore = inner->seeks;
    // After byte 5 the position is 6, and 6 + 20 gives 26. The last read already fetched that
    // byte, so neither the seek count nor the read count moves.
    ASSERT_TRUE(buffered.Seek(20, kSeekCurrent));
    EXPECT_EQ(buffered.GetByte(), 26);
    EXPECT_EQ(inner->seeks, seeksBefore);
    EXPECT_EQ(inner->reads, readsBefore + 1);
    // One before the end is offset 99, the last byte. The read after it finds the end and returns
    // -1.
    ASSERT_TRUE(buffered.Seek(-1, kSeekEnd));
    EXPECT_EQ(buffered.GetByte(), 99);
    EXPECT_EQ(buffered.GetByte(), -1);
}

TEST(BufferedStream, PendingWritesReachTheInnerStreamOnCloseAndDestruction)
{
    RefPtr<CountingStream> inner = new CountingStream();
    std::string hundred(100, 'q');
    {
        BufferedStream buffered(inner.Get());
        int32_t written = 0;
        ASSERT_TRUE(buffered.Write(hundred.data(), 100, written));
        EXPECT_EQ(written, 100);
        // A hundred bytes fit in the default buffer, so nothing has gone down yet. The end of the
        // block destroys the stream, and that writes them.
        EXPECT_EQ(inner->writes, 0);
    }
    EXPECT_EQ(inner->Content(), hundred);
    BufferedStream buffered(inner.Get());
    int32_t written = 0;
    // The inner stream still stands at its end, at 100, so the new bytes are appended to the
    // earlier ones.
    ASSERT_TRUE(buffered.Write("tail", 4, written));
    ASSERT_TRUE(buffered.Close());
    EXPECT_EQ(inner->Content(), hundred + "tail");
    // Once closed, the stream reports no flags and refuses further writes.
    EXPECT_EQ(buffered.GetFlags(), 0);
    EXPECT_FALSE(buffered.Write("x", 1, written));
}

TEST(BufferedStream, LargeWritesPassInWholeBuffers)
{
    RefPtr<CountingStream> inner = new CountingStream();
    BufferedStream buffered(inner.Get());
    // Three full buffers and 100 bytes more, 24676 in all. The full ones go down in three writes,
    // and the rest stays behind until Flush.
    std::string data(3 * 8192 + 100, 0);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i * 7);
    int32_t written = 0;
    ASSERT_TRUE(buffered.Write(data.data(), int32_t(data.size()), written));
    EXPECT_EQ(inner->writes, 3);
    ASSERT_TRUE(buffered.Flush());
    EXPECT_EQ(inner->Content(), data);
}

// Random reads, writes, seeks and byte reads through a small buffer give the
// same bytes and positions as the same operations on a plain memory stream.
TEST(BufferedStream, MatchesUnbufferedStreamUnderRandomOperations)
{
    // With sizes 1 and 7 most operations are larger than the buffer, 64 holds one whole operation,
    // and 8192 holds many.
    for (int32_t bufferSize : {1, 7, 64, 8192}) {
        // The seed is the buffer size, so each run repeats the same steps and the step number in a
        // failure message can be reproduced.
        std::mt19937 random{uint32_t(bufferSize)};
        RefPtr<CountingStream> inner = new CountingStream();
        RefPtr<MemoryStream> model = new MemoryStream();
        std::string seed(300, 0);
        for (char& c : seed)
            c = char(random());
        int32_t n = 0;
        inner->Write(seed.data(), 300, n);
        model->Write(seed.data(), 300, n);
        inner->Rewind();
        model->Rewind();
        BufferedStream buffered(inner.Get(), bufferSize);
        for (int step = 0; step < 3000; step++) {
            // Sizes run from 0 to 39, so empty reads and writes are covered and the arrays of 40
            // are large enough.
            int32_t size = int32_t(random() % 40);
            switch (random() % 4) {
            case 0: {
                char a[40], b[40];
                int32_t gotA = 0, gotB = 0;
                ASSERT_TRUE(buffered.Read(a, size, gotA));
                ASSERT_TRUE(model->Read(b, size, gotB));
                ASSERT_EQ(gotA, gotB) << step;
                ASSERT_EQ(std::memcmp(a, b, size_t(gotA)), 0) << step;
                break;
            }
            case 1: {
                char bytes[40];
                for (char& c : bytes)
                    c = char(random());
                int32_t wa = 0, wb = 0;
                ASSERT_TRUE(buffered.Write(bytes, size, wa));
                ASSERT_TRUE(model->Write(bytes, size, wb));
                ASSERT_EQ(wa, wb);
                break;
            }
            case 2: {
                int32_t whence = int32_t(random() % 3);
                // From the start the offset is 0 to 59, otherwise -30 to 29. A seek can therefore
                // aim before the start, as -30 does from position 10, or past the end. Both
                // streams must accept it and then agree on the position.
                int64_t offset = int64_t(random() % 60) - (whence == kSeekSet ? 0 : 30);
                ASSERT_TRUE(buffered.Seek(offset, whence)) << step;
                ASSERT_TRUE(model->Seek(offset, whence));
                break;
            }
            default:
                // At the end both must return -1, so the end of the data is compared as well.
                ASSERT_EQ(buffered.GetByte(), model->GetByte()) << step;
                break;
            }
            // Comparing after every step catches a position that drifts at the operation that
            // caused it, not at some later read.
            ASSERT_EQ(buffered.Tell(), model->Tell()) << step;
        }
        // Without the flush the last writes could still be in the buffer and missing from the
        // inner content.
        ASSERT_TRUE(buffered.Flush());
        EXPECT_EQ(inner->Content(), std::string(reinterpret_cast<const char*>(model->GetData()), size_t(model->DataSize())))
            << bufferSize;
    }
}

TEST(BufferedStream, ReadFailureReportsTheBytesDelivered)
{
    // Delivers up to five bytes on the first read and fails on every later one.
    class FailingStream : public Stream {
    public:
        bool Read(void* buffer, int32_t size, int32_t& got) override
        {
            if (served) {
                got = 0;
                return false;
            }
            served = true;
            got = size < 5 ? size : 5;
            std::memset(buffer, 'r', size_t(got));
            return true;
        }
        int32_t GetFlags() override { return kStreamOpen | kStreamReadable; }
        bool served = false;
    };
    RefPtr<FailingStream> inner = new FailingStream();
    BufferedStream buffered(inner.Get());
    char bytes[20];
    int32_t got = 0;
    // The first inner read gives 5 of the 20 bytes and the next one fails. The call returns false,
    // but the count still tells the caller that 5 bytes are valid.
    EXPECT_FALSE(buffered.Read(bytes, 20, got));
    EXPECT_EQ(got, 5);
    EXPECT_EQ(buffered.Tell(), -1);
}
