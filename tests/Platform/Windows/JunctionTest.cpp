#include "Platform/Windows/Junction.h"
#include "Platform/Windows/Win32StandIn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes the low 16 bits with the low byte first, so 0x1234 becomes 34 12. Higher bits are
// dropped.
void PutU16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

// Low half first, which keeps the whole value little-endian.
void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    PutU16(out, value & 0xFFFF);
    PutU16(out, value >> 16);
}

// Reparse data with a substitute name followed by a print name; the name
// offset and length may be overridden to describe broken data.
std::vector<uint8_t> ReparseData(uint32_t tag, const std::u16string& substitute, const std::u16string& print,
                                 int32_t offsetOverride = -1, int32_t lengthOverride = -1)
{
    std::vector<uint8_t> names;
    for (char16_t c : substitute + print)
        PutU16(names, c);
    bool symlink = tag == IO_REPARSE_TAG_SYMLINK;
    std::vector<uint8_t> out;
    PutU32(out, tag);
    PutU16(out, uint32_t(8 + (symlink ? 4 : 0) + names.size()));
    PutU16(out, 0);
    // Offsets and lengths are in bytes and start at the first name. A negative override keeps the
    // correct value.
    PutU16(out, offsetOverride >= 0 ? uint32_t(offsetOverride) : 0);
    PutU16(out, lengthOverride >= 0 ? uint32_t(lengthOverride) : uint32_t(substitute.size() * 2));
    // The print name follows the substitute name directly, with no terminator between them.
    PutU16(out, uint32_t(substitute.size() * 2));
    PutU16(out, uint32_t(print.size() * 2));
    // A symlink has a 4-byte flags field before its names and a mount point has none. Reading one
    // layout as the other would shift the names by two characters.
    if (symlink)
        PutU32(out, 0);
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

class Junction : public ::testing::Test {
protected:
    void SetUp() override { Win32StandIn::Reset(); }
    // Runs after failed resolutions too, so the handle has to be closed on the error paths as
    // well.
    void TearDown() override { EXPECT_EQ(Win32StandIn::OpenHandleCount(), 0); }
};

} // namespace

TEST_F(Junction, ReadsMountPointAndSymlinkTargets)
{
    Win32StandIn::AddEntry(u"c:/data/j", ReparseData(IO_REPARSE_TAG_MOUNT_POINT, u"\\??\\D:\\Target\\Ä", u"D:\\Target\\Ä"));
    Win32StandIn::AddEntry(u"c:/data/s", ReparseData(IO_REPARSE_TAG_SYMLINK, u"\\??\\E:\\Other", u"E:\\Other"));
    String path = String::StringFromCStr("c:/data/j");
    ASSERT_TRUE(ResolveJunction(path));
    EXPECT_STREQ(path.CStr(), "D:\\Target\\\xC3\x84");
    path.NormalizePath();
    EXPECT_STREQ(path.CStr(), "d:/Target/\xC3\x84");
    path = String::StringFromCStr("c:/data/s");
    ASSERT_TRUE(ResolveJunction(path));
    EXPECT_STREQ(path.CStr(), "E:\\Other");
}

TEST_F(Junction, OpensThePointItselfWithBackupSemanticsAndNoAccess)
{
    Win32StandIn::AddEntry(u"c:/j", ReparseData(IO_REPARSE_TAG_MOUNT_POINT, u"\\??\\D:\\T", u"D:\\T"));
    String path = String::StringFromCStr("c:/j");
    ASSERT_TRUE(ResolveJunction(path));
    EXPECT_EQ(Win32StandIn::LastDesiredAccess(), 0u);
    // The first flag opens the link instead of its target, and Windows requires the second to open
    // a directory.
    EXPECT_EQ(Win32StandIn::LastFlagsAndAttributes(), FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
}

TEST_F(Junction, RejectsOtherTagsAndNamesOutsideTheData)
{
    struct Case {
        const char16_t* path;
        std::vector<uint8_t> data;
        const char* what;
    };
    std::vector<uint8_t> truncated = ReparseData(IO_REPARSE_TAG_MOUNT_POINT, u"\\??\\D:\\T", u"");
    // Keeps the 8-byte header and 4 of the 8 bytes of name fields.
    truncated.resize(12);
    // The names take 8 bytes here, so offset 200 and length 0xFFFE both point outside. Length 3
    // would fit but cuts a UTF-16 character in half.
    const Case cases[] = {
        {u"c:/other", ReparseData(0x80000017, u"x", u"x"), "unknown tag"},
        {u"c:/offset", ReparseData(IO_REPARSE_TAG_MOUNT_POINT, u"D:\\T", u"", 200), "offset beyond the data"},
        {u"c:/length", ReparseData(IO_REPARSE_TAG_MOUNT_POINT, u"D:\\T", u"", 0, 0xFFFE), "length beyond the data"},
        {u"c:/odd", ReparseData(IO_REPARSE_TAG_MOUNT_POINT, u"D:\\T", u"", 0, 3), "odd length"},
        {u"c:/empty", ReparseData(IO_REPARSE_TAG_MOUNT_POINT, u"", u""), "empty name"},
        {u"c:/short", truncated, "data shorter than the header"},
        {u"c:/plain", {}, "no reparse point"},
    };
    for (const Case& c : cases) {
        Win32StandIn::AddEntry(c.path, c.data);
        String path = String::StringFromWide(c.path);
        EXPECT_FALSE(ResolveJunction(path)) << c.what;
        // A caller can go on using its path after a failure.
        EXPECT_TRUE(path.Equals(String::StringFromWide(c.path))) << c.what;
    }
    String missing = String::StringFromCStr("c:/missing");
    EXPECT_FALSE(ResolveJunction(missing));
}
