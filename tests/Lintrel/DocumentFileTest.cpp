/*
 * Checks the functions that judge, read, resolve and write document files, by calling them
 * directly instead of through the application. Tests of pure decisions stand alone, while those
 * that touch the disk share a fixture with a temporary folder. Most run a table of cases and name
 * the failing input in the message. Loading is checked as an outcome, a byte count and the text
 * shown for it; saving is checked by reading the target back, also after a write that was cut
 * short.
 */
#include "Lintrel/DocumentFile.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Lintrel/DocumentTestFiles.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

class DocumentFileTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the core is up before the
    // folder exists and until it is gone.
    CoreStartup core;
    TempFolder folder;
};

TEST(DocumentSize, OneGibibyteIsTheLargestAccepted)
{
    struct Case { int64_t size; DocumentSizeDecision decision; };
    // 0x40000000 is 1 << 30, the last size accepted; one byte more is refused. 1 << 40 has 32 zero
    // low bits, so a size cut to 32 bits would read as 0 and be accepted.
    const Case cases[] = {
        {0, kDocumentSizeAccepted},
        {1, kDocumentSizeAccepted},
        {0x40000000, kDocumentSizeAccepted},
        {0x40000001, kDocumentSizeTooLarge},
        {int64_t(1) << 40, kDocumentSizeTooLarge},
        {-1, kDocumentSizeUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecideDocumentSize(c.size), c.decision) << c.size;
}

TEST_F(DocumentFileTest, OutcomesAndMessages)
{
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("a.script"), "void main()\r\n{\r\n}\r\n"));
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("empty.txt"), ""));
    ASSERT_TRUE(MakeUnreadableFiles(folder));

    struct Case { const char* name; DocumentLoadOutcome outcome; int32_t bytes; const char* message; };
    // The 19 bytes are 13 + 3 + 3: the carriage returns are counted, so loading converts nothing.
    // A missing file has an outcome of its own and no message, unlike a file that exists but
    // cannot be opened.
    const Case cases[] = {
        {"a.script", kDocumentLoaded, 19, ""},
        {"empty.txt", kDocumentLoaded, 0, ""},
        {"huge.script", kDocumentRefusedTooLarge, 0, "Refuse to open files over 1Gb: huge.script"},
        {"pipe.script", kDocumentOpenFailed, 0, "Failed to open pipe.script"},
        {"dir.script", kDocumentOpenFailed, 0, "Failed to open dir.script"},
        {"missing.script", kDocumentMissing, 0, ""},
    };
    for (const Case& c : cases) {
        Array<uint8_t> bytes;
        DocumentLoadOutcome outcome = ReadDocumentFile(folder.PathString(c.name), &bytes);
        EXPECT_EQ(outcome, c.outcome) << c.name;
        EXPECT_EQ(bytes.Count(), c.bytes) << c.name;
        EXPECT_STREQ(DocumentLoadMessage(outcome, folder.PathString(c.name)).CStr(), c.message) << c.name;
    }
    // No file above leads to these two outcomes, so their messages are asked for directly.
    // "x/y.frag" shows that the folder is dropped from the text.
    EXPECT_STREQ(DocumentLoadMessage(kDocumentRefusedSizeUnknown, String::StringFromCStr("x/y.frag")).CStr(),
                 "File size query failed, refuse to open y.frag");
    EXPECT_STREQ(DocumentLoadMessage(kDocumentReadFailed, String::StringFromCStr("y.frag")).CStr(),
                 "Failed to read y.frag");
}

TEST_F(DocumentFileTest, ResolvesRelativePathsAgainstTheProject)
{
    struct Case { const char* project; const char* path; const char* resolved; };
    // "../r/x.script" below "/p/q" is joined and then folded to "/p/r/x.script". An absolute path
    // ignores the project, and an empty project leaves a relative path as it is.
    const Case cases[] = {
        {"/p", "scripts/ai.script", "/p/scripts/ai.script"},
        {"/p", "/abs/x.script", "/abs/x.script"},
        {"", "scripts/ai.script", "scripts/ai.script"},
        {"/p/q", "../r/x.script", "/p/r/x.script"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(ResolveDocumentPath(String::StringFromCStr(c.project), String::StringFromCStr(c.path)).CStr(),
                     c.resolved) << c.path;
}

TEST(DocumentSave, ReloadRequestFollowsTheExtensionExactly)
{
    struct Case { const char* path; const char* reload; };
    const Case cases[] = {
        {"scripts/ai.script", "reload_scripts"}, {"shaders/sky.frag", "reload_shaders"},
        {"a.vert", "reload_shaders"}, {"b.glsl", "reload_shaders"}, {"a.shader", nullptr},
        {"b.hlsl", nullptr}, {"c.SCRIPT", nullptr}, {"script", nullptr},
    };
    for (const Case& c : cases) {
        const char* reload = ReloadRequestFor(String::StringFromCStr(c.path));
        EXPECT_STREQ(reload ? reload : "", c.reload ? c.reload : "") << c.path;
    }
    EXPECT_STREQ(DocumentSaveMessage(String::StringFromCStr("/p/scripts/ai.script")).CStr(), "Failed to save ai.script");
}

static Array<uint8_t> Bytes(const std::string& text)
{
    Array<uint8_t> bytes;
    for (char c : text)
        bytes.Add((uint8_t)c);
    return bytes;
}

TEST_F(DocumentFileTest, SaveReplacesTheFileWhole)
{
    std::string target = folder.Path("a.script");
    ASSERT_TRUE(TempFolder::WriteText(target, "old"));
    ASSERT_TRUE(WriteDocumentFile(folder.PathString("a.script"), Bytes("new text\r\n")));
    EXPECT_EQ(TempFolder::ReadText(target), "new text\r\n");
    EXPECT_FALSE(WriteDocumentFile(folder.PathString("no/such/dir/x.script"), Bytes("x")));
}

// The write runs in a child whose file size limit stops it half-way; the old
// file must survive and no temporary file may be left.
TEST_F(DocumentFileTest, FailedWriteKeepsTheOldFileAndNoTemporary)
{
    std::string target = folder.Path("a.script");
    ASSERT_TRUE(TempFolder::WriteText(target, "old content"));
    // The body negates the result, so the child reports success when the save returned false.
    // 100000 bytes are far beyond the 4096 the child may write.
    EXPECT_TRUE(RunWithFileSizeLimit(
        [&]() { return !WriteDocumentFile(folder.PathString("a.script"), Bytes(std::string(100000, 'x'))); }))
        << "the save reported success";
    EXPECT_EQ(TempFolder::ReadText(target), "old content");
    EXPECT_EQ(TempFolder::Names(folder.FolderString().CStr()).find("_#temp_"), std::string::npos);
}

}  // namespace
