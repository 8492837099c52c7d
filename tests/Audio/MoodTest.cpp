// Mood descriptions: the grammar and its messages, the choice of chunks, the
// hand-over with the previous chunk mixed under the next, and the end of the
// music. Chunk files are .zyl files encoded here into a temporary folder and
// named by absolute path; the oracle for the mixed output is each chunk
// decoded on its own.
#include "Audio/MoodFile.h"
#include "Audio/SoundSource.h"
#include "Audio/ZylFile.h"
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Samples = std::vector<int16_t>;

class MoodTest : public ::testing::Test {
protected:
    MoodTest()
    {
        capture = Log::Callback::FromLambda([this](int32_t, const String& message) { lines.push_back(message.CStr()); });
        Log::AddCallback(capture);
    }
    ~MoodTest() override { Log::RemoveCallback(capture); }

    // Encodes `frames` frames of a tone into folder/name and returns the
    // path. Each chunk gets its own pitch, so a mix-up shows.
    std::string MakeChunk(const std::string& name, int32_t frames, int32_t channels = 2, int32_t rate = 16000)
    {
        Samples input(size_t(frames) * channels);
        double pitch = 200.0 + 150.0 * double(name.size() + name[0] % 7);
        for (int32_t i = 0; i < frames; ++i)
            for (int32_t c = 0; c < channels; ++c)
                input[size_t(i) * channels + c] = int16_t(12000 * std::sin(2 * M_PI * pitch * i / rate + c));
        RefPtr<MemoryStream> out(new MemoryStream);
        RefPtr<ZylFile> zyl(new ZylFile(10));
        int32_t written = 0;
        EXPECT_TRUE(zyl->OpenWrite(out.Get(), SampleFormatS16, rate, channels, 8, 256, 0.0f));
        EXPECT_TRUE(zyl->Write(input.data(), frames, channels, written, SampleFormatS16));
        EXPECT_TRUE(zyl->Close());
        std::string path = folder.Path(name);
        EXPECT_TRUE(OracleProcess::WriteFile(path, out->GetData(), size_t(out->DataSize())));
        return path;
    }

    // The chunk decoded on its own in `channels` channels.
    static Samples Decode(const std::string& path, int32_t channels)
    {
        std::vector<unsigned char> bytes = OracleProcess::ReadFile(path);
        RefPtr<MemoryStream> in(new MemoryStream(bytes.data(), int32_t(bytes.size())));
        RefPtr<ZylFile> zyl(new ZylFile(10));
        Samples all;
        if (!zyl->OpenRead(in.Get()))
            return all;
        Samples buffer(size_t(1000) * channels);
        int32_t got = 0;
        while (zyl->Read(buffer.data(), 1000, channels, got, SampleFormatS16) && got > 0)
            all.insert(all.end(), buffer.begin(), buffer.begin() + got * channels);
        return all;
    }

    RefPtr<MoodFile> Parse(const std::string& text, bool expectOk = true)
    {
        RefPtr<MemoryStream> in(new MemoryStream(text.c_str()));
        RefPtr<MoodFile> mood(new MoodFile);
        EXPECT_EQ(mood->Parse(in.Get(), String::StringFromCStr("test.mood")), expectOk) << text;
        return mood;
    }

    // What the mood plays, read in pieces of `piece` frames, up to its end or
    // about maxFrames.
    static Samples Play(MoodFile& mood, int32_t channels, int32_t piece = 1000, int32_t maxFrames = 1 << 20)
    {
        Samples all;
        Samples buffer(size_t(piece) * channels);
        for (int32_t frames = 0; frames < maxFrames; frames += piece) {
            int32_t got = -1;
            EXPECT_TRUE(mood.Read(buffer.data(), piece, channels, got, SampleFormatS16));
            all.insert(all.end(), buffer.begin(), buffer.begin() + got * channels);
            if (got < piece)
                break;
        }
        return all;
    }

    std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

    TempFolder folder;
    Log::Callback capture;
    std::vector<std::string> lines;
};

TEST_F(MoodTest, GrammarBuildsChunksAndMasks)
{
    RefPtr<MoodFile> mood = Parse("start 2\n"
                                  "chunk { file \"a.zyl\" mask 64, 1 }\n"
                                  "chunk { exclude 3, 0 full }\n"
                                  "chunk { mask 5 exclude 5 file \"c.zyl\" mask 0, 63, 1000 }\n");
    const Array<MoodChunk>& chunks = mood->GetChunks();
    ASSERT_EQ(chunks.Count(), 3);
    EXPECT_STREQ(chunks[0].file.CStr(), "a.zyl");
    EXPECT_EQ(chunks[0].successorMask, 0x2u);
    EXPECT_FALSE(chunks[0].full);
    EXPECT_STREQ(chunks[1].file.CStr(), "");
    EXPECT_EQ(chunks[1].successorMask, ~uint64_t(0x9));
    EXPECT_TRUE(chunks[1].full);
    EXPECT_STREQ(chunks[2].file.CStr(), "c.zyl");
    EXPECT_EQ(chunks[2].successorMask, (uint64_t(1) << 63) | 1u);
    EXPECT_EQ(mood->GetStartMask(), 0x4u);

    RefPtr<MoodFile> empty = Parse("");
    EXPECT_EQ(empty->GetChunks().Count(), 0);
    EXPECT_EQ(empty->GetStartMask(), ~uint64_t(0));
    EXPECT_EQ(empty->GetRate(), 44100);
    EXPECT_EQ(empty->GetChannels(), 2);
}

TEST_F(MoodTest, ParseErrorsNameTheLineAndTheFile)
{
    struct Case { const char* text; const char* message; };
    const Case cases[] = {
        { "chunks { }", "unexpected token at line 1 in file test.mood" },
        { "chunk { }\n\nbegin 1", "unexpected token at line 3 in file test.mood" },
        { "5", "expected identitifier at line 1 in file test.mood" },
        { "start 1\n\"chunk\"", "expected identitifier at line 2 in file test.mood" },
        { "chunk file", "expected `{' at line 1 in file test.mood" },
        { "chunk {\n file 5 }", "expected string at line 2 in file test.mood" },
        { "chunk { mask }", "expected number at line 1 in file test.mood" },
        { "start 1,\n x", "expected number at line 2 in file test.mood" },
        { "start", "expected number at line 1 in file test.mood" },
        { "chunk { loop }", "unexpected token at line 1 in file test.mood" },
        { "chunk { full", "unexpected token at line 1 in file test.mood" },
    };
    for (const Case& c : cases) {
        lines.clear();
        RefPtr<MoodFile> mood = Parse(c.text, false);
        ASSERT_EQ(lines.size(), 1u) << c.text;
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << c.text << " gave " << lines[0];
        EXPECT_EQ(mood->GetChunks().Count(), 0);
    }
}

TEST_F(MoodTest, StartMaskChoosesTheFirstChunk)
{
    std::string a = MakeChunk("a.zyl", 3000), b = MakeChunk("bb.zyl", 3000), c = MakeChunk("ccc.zyl", 3000, 1, 11025);
    std::string text = "chunk { file " + Quoted(a) + " } chunk { file " + Quoted(b) + " } chunk { file " + Quoted(c) +
                       " }\nstart 2";
    for (int run = 0; run < 5; ++run) {
        RefPtr<MoodFile> mood = Parse(text);
        EXPECT_EQ(mood->GetCurrentChunk(), 2);
        EXPECT_EQ(mood->GetRate(), 11025);
        EXPECT_EQ(mood->GetChannels(), 1);
    }
}

// Hand-overs happen at the end of the 256-frame piece in which a chunk
// reaches its hand-over point; the tests read in whole pieces, so those ends
// fall on multiples of 256 frames.
constexpr int32_t kPiece = MoodFile::kPieceFrames;

TEST_F(MoodTest, ChunkWithoutSuccessorPlaysItsFirstHalfOnce)
{
    std::string a = MakeChunk("a.zyl", 3001);
    RefPtr<MoodFile> mood = Parse("chunk { file " + Quoted(a) + " exclude 0 }");
    Samples whole = Decode(a, 2);
    ASSERT_EQ(whole.size(), 2u * 3001);
    // The hand-over point is 1500 frames in; the piece it falls in ends at 1536.
    Samples played = Play(*mood, 2, kPiece);
    ASSERT_EQ(played.size(), 2u * 1536);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), whole.begin()));
    EXPECT_EQ(mood->GetCurrentChunk(), -1);
}

int16_t Clamped(int32_t sum)
{
    return int16_t(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
}

TEST_F(MoodTest, HandOverMixesThePreviousChunkUnderTheNext)
{
    // Chunk 0 hands over after 2000 frames (at 2048) to chunk 1, under which
    // it rings on; chunk 1 allows no successor and ends the music after 1500
    // of its frames (at 1536).
    std::string a = MakeChunk("a.zyl", 4000), b = MakeChunk("bb.zyl", 3000);
    RefPtr<MoodFile> mood = Parse("chunk { file " + Quoted(a) + " mask 1 }\nchunk { file " + Quoted(b) +
                                  " mask 7 exclude 0, 1, 2 }\nstart 0");
    Samples first = Decode(a, 2), second = Decode(b, 2);
    Samples played = Play(*mood, 2, 3 * kPiece);
    ASSERT_EQ(played.size(), 2u * (2048 + 1536));
    for (size_t i = 0; i < 2 * 2048; ++i)
        ASSERT_EQ(played[i], first[i]) << i;
    for (size_t i = 0; i < 2 * 1536; ++i)
        ASSERT_EQ(played[2 * 2048 + i], Clamped(int32_t(second[i]) + first[2 * 2048 + i])) << i;
}

TEST_F(MoodTest, FullChunkHandsOverAtItsEnd)
{
    // Chunk 0 plays whole (2500 frames) and chunk 1 starts right after it
    // inside the same piece, with nothing of chunk 0 under it. Chunk 1 hands
    // over to itself at the end of the piece in which its 1500th frame falls
    // (60 + 6 x 256 = 1596 frames in) and rings on under its own restart.
    std::string a = MakeChunk("a.zyl", 2500), b = MakeChunk("bb.zyl", 3000);
    RefPtr<MoodFile> mood = Parse("chunk { file " + Quoted(a) + " mask 1 full }\nchunk { file " + Quoted(b) +
                                  " mask 1 }\nstart 0");
    Samples first = Decode(a, 1), second = Decode(b, 1);
    Samples played = Play(*mood, 1, kPiece, 6000);
    ASSERT_GE(played.size(), 4096u + 100u);
    for (size_t i = 0; i < 2500; ++i)
        ASSERT_EQ(played[i], first[i]) << i;
    for (size_t i = 0; i < 1596; ++i)
        ASSERT_EQ(played[2500 + i], second[i]) << i;
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(played[4096 + i], Clamped(int32_t(second[i]) + second[1596 + i])) << i;
}

TEST_F(MoodTest, ChunkWhoseFileEndsEarlyHandsOver)
{
    // Without its sample count a chunk's header promises frame count x N =
    // 2816 frames, but the file decodes to 2560: the chunk hands over when
    // its file ends instead of leaving the music waiting for frames.
    std::string a = MakeChunk("a.zyl", 2560), b = MakeChunk("bb.zyl", 3000);
    std::vector<unsigned char> bytes = OracleProcess::ReadFile(a);
    ASSERT_EQ(bytes[6], 0x3F);
    bytes[6] = 0x3D;
    ASSERT_TRUE(OracleProcess::WriteFile(a, bytes.data(), bytes.size()));
    RefPtr<MoodFile> mood = Parse("chunk { file " + Quoted(a) + " mask 1 full }\nchunk { file " + Quoted(b) +
                                  " exclude 0, 1 }\nstart 0");
    Samples first = Decode(a, 2), second = Decode(b, 2);
    ASSERT_EQ(first.size(), 2u * 2560);
    Samples played = Play(*mood, 2, kPiece);
    ASSERT_EQ(played.size(), 2u * (2560 + 1536));
    EXPECT_TRUE(std::equal(first.begin(), first.end(), played.begin()));
    EXPECT_TRUE(std::equal(played.begin() + 2 * 2560, played.end(), second.begin()));
}

TEST_F(MoodTest, EmptyChunksEndTheMusicInsteadOfSpinning)
{
    // Chunks that deliver nothing, allowed to follow themselves forever (the
    // frame counts at 16000 Hz give exact durations).
    std::string empty = MakeChunk("e.zyl", 0), tone = MakeChunk("tone.zyl", 1000);
    RefPtr<MoodFile> alone = Parse("chunk { file " + Quoted(empty) + " }");
    EXPECT_TRUE(Play(*alone, 2).empty());
    EXPECT_EQ(alone->GetCurrentChunk(), -1);

    RefPtr<MoodFile> after = Parse("chunk { file " + Quoted(tone) + " mask 1 }\nchunk { file " + Quoted(empty) +
                                   " mask 1 }\nstart 0");
    Samples played = Play(*after, 2, 64);
    EXPECT_EQ(played.size(), 2u * 512);
    EXPECT_EQ(after->GetCurrentChunk(), -1);
}

TEST_F(MoodTest, MissingChunkFilesAndOtherFormatsDeliverNothing)
{
    RefPtr<MoodFile> mood = Parse("chunk { file \"no/such/chunk.zyl\" }");
    EXPECT_EQ(mood->GetCurrentChunk(), -1);
    EXPECT_TRUE(Play(*mood, 2).empty());

    std::string a = MakeChunk("a.zyl", 1000);
    RefPtr<MoodFile> playing = Parse("chunk { file " + Quoted(a) + " }");
    float buffer[64];
    int32_t got = 5;
    EXPECT_FALSE(playing->Read(buffer, 32, 2, got, SampleFormatFloat));
    EXPECT_EQ(got, 0);
    EXPECT_FALSE(playing->Read(nullptr, 32, 2, got, SampleFormatS16));
    EXPECT_FALSE(playing->Read(buffer, 32, 0, got, SampleFormatS16));
}

TEST_F(MoodTest, SoundSourceReadsTextAsMood)
{
    std::string a = MakeChunk("a.zyl", 3001, 1, 16000);
    std::string text = "// calm\nchunk { file " + Quoted(a) + " exclude 0 }";
    RefPtr<Stream> in(new MemoryStream(text.c_str()));
    SoundSource source;
    ASSERT_TRUE(source.OpenSource(in));
    EXPECT_EQ(source.GetRate(), 16000);
    EXPECT_EQ(source.GetChannels(), 1);
    EXPECT_EQ(source.GetDuration(), 0.0f);
    Samples buffer(4000);
    int32_t got = 0;
    ASSERT_TRUE(source.ReadSource(buffer.data(), 4000, 1, got, SampleFormatS16));
    EXPECT_EQ(got, 1536);
    EXPECT_FALSE(source.RewindSource());
    EXPECT_TRUE(source.CloseSource());

    // Text that is no mood description fails the open, with the message
    // naming "*mood*".
    lines.clear();
    RefPtr<Stream> junk(new MemoryStream("this is not a sound file"));
    EXPECT_FALSE(source.OpenSource(junk));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("unexpected token at line 1 in file *mood*"), std::string::npos) << lines[0];
    int16_t frame[2];
    EXPECT_FALSE(source.ReadSource(frame, 1, 2, got, SampleFormatS16));
}

TEST_F(MoodTest, SoundSourceOpensZylFiles)
{
    std::string a = MakeChunk("a.zyl", 2345, 2, 32000);
    std::vector<unsigned char> bytes = OracleProcess::ReadFile(a);
    RefPtr<Stream> in(new MemoryStream(bytes.data(), int32_t(bytes.size())));
    SoundSource source;
    ASSERT_TRUE(source.OpenSource(in));
    EXPECT_EQ(source.GetRate(), 32000);
    EXPECT_EQ(source.GetChannels(), 2);
    EXPECT_NEAR(source.GetDuration(), 2345.0f / 32000.0f, 1e-6);
    Samples expected = Decode(a, 2);
    Samples buffer(2 * 3000);
    for (int pass = 0; pass < 2; ++pass) {
        int32_t got = 0;
        ASSERT_TRUE(source.ReadSource(buffer.data(), 3000, 2, got, SampleFormatS16));
        ASSERT_EQ(got, 2345);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
        ASSERT_TRUE(source.RewindSource());
    }
    // A stream that starts with "zyl" but is no valid file fails.
    RefPtr<Stream> bad(new MemoryStream("zyl and then nothing of use"));
    EXPECT_FALSE(source.OpenSource(bad));
}

} // namespace
