/*
 * Checks how String formats, escapes and converts text, and how it handles text as a path. The
 * path tests and the escape test run tables: S() builds a fresh String for each row, so no row
 * sees the result of another, and the row's text is printed when it fails. The formatting tests
 * cover short, medium and overlong output, and the conversion tests go from code pages and UTF-16
 * to UTF-8 and back to UTF-16.
 */
#include "Core/Text/String.h"

#include <gtest/gtest.h>

#include <string>

static String S(const char* text) { return String::StringFromCStr(text); }

TEST(StringFormat, PrintfAndFormat)
{
    EXPECT_STREQ(String::Printf("%d-%s-%05.1f|%x", 42, "x", 3.14159, 255).CStr(), "42-x-003.1|ff");
    String empty = String::Printf("%s", "");
    EXPECT_TRUE(empty.IsEmpty());
    // Capacity 0 means that formatting to nothing leaves no buffer behind.
    EXPECT_EQ(empty.Capacity(), 0);

    String s = S("old");
    s.Format("%s and %d", "new", 7);
    EXPECT_STREQ(s.CStr(), "new and 7");

    // Longer than the stack pass, shorter than the limit.
    std::string medium(3000, 'm');
    EXPECT_STREQ(String::Printf("<%s>", medium.c_str()).CStr(), ("<" + medium + ">").c_str());
}

TEST(StringFormat, OutputIsCutAtBufferSize)
{
    std::string longText(70000, 'q');
    // Marks the last byte that is kept: 63999 bytes fit, at indexes 0 to 63998, and the terminator
    // follows at 63999. A cut one byte too early or too late fails one of the checks below.
    longText[63998] = 'E';
    String s = String::Printf("%s", longText.c_str());
    ASSERT_EQ(s.Length(), 63999);
    EXPECT_EQ(s.At(63998), 'E');
    EXPECT_EQ(s.CStr()[63999], 0);
    EXPECT_EQ(std::string(s.CStr()), longText.substr(0, 63999));
}

TEST(StringFormat, Escape)
{
    struct Case {
        const char* text;
        const char* escaped;
    };
    // Bytes below 0x20 and above 0x7F are escaped, while 0x7F itself stays. Form feed has no short
    // form here and comes out as \x0c. Escaping goes by byte, so the two bytes of a UTF-8
    // character give two escapes.
    for (const Case& c : {Case{"plain text~\x7F", "plain text~\x7F"}, {"tab\there\xE9", "tab\\there\\xe9"},
                          {"q\"a'b\\", "q\\\"a\\'b\\\\"}, {"\a\b\n\v\f\r\x01\x1F", "\\a\\b\\n\\v\\x0c\\r\\x01\\x1f"},
                          {"\xC3\xA9", "\\xc3\\xa9"}, {"", ""}}) {
        EXPECT_STREQ(S(c.text).Escape().CStr(), c.escaped) << c.text;
    }
    String plain = S("nothing to do");
    EXPECT_EQ(plain.Escape().CStr(), plain.CStr()); // shares the buffer
}

TEST(StringFormat, CodePageAndWideAssignment)
{
    String s;
    const char latin[] = "caf\xE9 \x80";
    // A null end means up to the terminator. Byte 0x80 shows the difference between the code
    // pages: the euro sign (E2 82 AC) in Windows-1252, the control character U+0080 (C2 80) in ISO
    // 8859-1.
    s.AssignRange(latin, nullptr, CodePageWindows1252);
    EXPECT_STREQ(s.CStr(), "caf\xC3\xA9 \xE2\x82\xAC");
    s.AssignRange(latin, nullptr, CodePageIso8859_1);
    EXPECT_STREQ(s.CStr(), "caf\xC3\xA9 \xC2\x80");
    s.AssignRange(latin, latin + 3, CodePageUtf8);
    EXPECT_STREQ(s.CStr(), "caf");
    s.AssignRange(nullptr, latin, CodePageUtf8);
    EXPECT_TRUE(s.IsEmpty());

    // The surrogate pair is not joined into one four-byte character: each half is written as three
    // bytes, ED A0 BD and ED B8 80.
    const char16_t wide[] = u"a\u00E9\xD83D\xDE00";
    s.AssignWideRange(wide, nullptr);
    EXPECT_STREQ(s.CStr(), "a\xC3\xA9\xED\xA0\xBD\xED\xB8\x80");
    s.AssignWideRange(wide, wide + 1);
    EXPECT_STREQ(s.CStr(), "a");
    s.AssignWideRange(wide, wide);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(StringPath, Normalize)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // A double slash stays only as the first separator: x//y/z//w keeps the one after x, a/b//c
    // loses its own. A ".." removes the component before it and stays when none is left, so
    // a/../../b gives ../b. A trailing slash goes unless it is the root, but a/b/.. leaves "a/".
    // Outer quotes and spaces are stripped, and a drive letter is lowered only when the colon
    // follows it directly.
    const Case cases[] = {
        {"C:\\Games\\.\\maps\\..\\textures\\", "c:/Games/textures"},
        {"//server/share/", "//server/share"},
        {"x//y/z//w", "x//y/z/w"},
        {"a/b//c", "a/b/c"},
        {"http://host//a", "http://host/a"},
        {"c:/", "c:/"},
        {"/", "/"},
        {"\" my path/with words \"", "my path/with words"},
        {"  ' \"quoted\" '  ", "quoted"},
        {"../../x", "../../x"},
        {"a/../../b", "../b"},
        {"x./../y", "x./../y"},
        {"a/b/../../c", "c"},
        {"/a/../b", "/b"},
        {"a/./././b", "a/b"},
        {"./././a", "a"},
        {"a/b/.", "a/b"},
        {"a/b/..", "a/"},
        {"a/..", ""},
        {"../..", "../.."},
        {"a/b/c/", "a/b/c"},
        {"d:\\x", "d:/x"},
        {"Z:/a", "z:/a"},
        {"Za:/b", "Za:/b"},
        {"c:a/../b", "c:b"},
        {"   ", ""},
        {"", ""},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        String path = S(c.in);
        path.NormalizePath();
        EXPECT_STREQ(path.CStr(), c.out) << '"' << c.in << '"';
    }
}

TEST(StringPath, MakeRelative)
{
    struct Case {
        const char* path;
        const char* base;
        const char* out;
    };
    // The last component of the path counts as a file name and is not matched against the base:
    // a/b seen from a/b/c shares only "a", so the way is two up and then b. Components match
    // whole, so a/bc is not inside a/b.
    for (const Case& c : {Case{"a/x/c.txt", "a/b", "../x/c.txt"}, {"a/b/c.txt", "a/b", "c.txt"}, {"a/b", "a/b/c", "../../b"},
                          {"a/b/c.txt", "a/b/", "c.txt"}, {"x/y", "a/b", "../../x/y"}, {"a/bc/d", "a/b", "../bc/d"},
                          {"file.txt", "", "file.txt"}}) {
        String path = S(c.path);
        EXPECT_TRUE(path.MakeRelativePath(S(c.base)));
        EXPECT_STREQ(path.CStr(), c.out) << c.path << " relative to " << c.base;
    }
}

TEST(StringPath, FileNameAndExtension)
{
    struct Case {
        const char* path;
        const char* fileName;
        int32_t extensionAt;
        const char* extension;
    };
    // extensionAt is the offset of the dot, or -1. A dot that starts the file name begins no
    // extension, nor does a dot in a directory name.
    for (const Case& c : {Case{"a/b/c.txt", "c.txt", 5, "txt"}, {"file.txt", "file.txt", 4, "txt"},
                          {".profile", ".profile", -1, ""}, {"dir/.hidden", ".hidden", -1, ""},
                          {"archive.tar.gz", "archive.tar.gz", 11, "gz"}, {"dir.d/file", "file", -1, ""},
                          {"c:/x.y/z", "z", -1, ""}}) {
        String path = S(c.path);
        EXPECT_STREQ(path.GetFileName().CStr(), c.fileName) << c.path;
        EXPECT_EQ(path.FindExtension(), c.extensionAt) << c.path;
        EXPECT_STREQ(path.GetExtension().CStr(), c.extension) << c.path;
    }
    // A backslash also ends the search: the dot belongs to the directory b.c, not to d.
    EXPECT_EQ(S("a\\b.c\\d").FindExtension(), -1);

    struct SetCase {
        const char* path;
        const char* extension;
        const char* out;
    };
    // The dot before the new extension is optional, and an empty extension removes the old one. In
    // a.b/c the dot lies in the directory, so .txt is added at the end. Backslashes come out as
    // slashes.
    for (const SetCase& c : {SetCase{"image", ".png", "image.png"}, {"image", "png", "image.png"},
                             {"image.bmp", "png", "image.png"}, {"image.bmp", "", "image"}, {"image", "", "image"},
                             {"a.b/c", "txt", "a.b/c.txt"}, {"dir\\pic.bmp", ".jpg", "dir/pic.jpg"}}) {
        String path = S(c.path);
        path.SetExtension(c.extension);
        EXPECT_STREQ(path.CStr(), c.out) << c.path << " with " << c.extension;
    }
}

TEST(StringPath, AppendAndKind)
{
    struct Case {
        const char* path;
        const char* component;
        const char* out;
    };
    // Exactly one slash joins the parts, also when the component brings its own, and the result is
    // normalized: a/b + ../c gives a/c. An empty component changes nothing.
    for (const Case& c : {Case{"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a/b"}, {"", "x\\y\\", "x/y"},
                          {"a/b", "../c", "a/c"}, {"a", "", "a"}, {"c:/", "d", "c:/d"}, {"a", "./b/", "a/b"}}) {
        String path = S(c.path);
        path.AppendPathCStr(c.component);
        EXPECT_STREQ(path.CStr(), c.out) << c.path << " + " << c.component;
    }
    String assigned;
    assigned.AssignPath(S("a\\.\\b"));
    EXPECT_STREQ(assigned.CStr(), "a/b");

    struct KindCase {
        const char* path;
        bool absolute;
    };
    // A drive letter alone does not make a path absolute: c:x has no slash after the colon and
    // counts as relative.
    for (const KindCase& c : {KindCase{"/usr", true}, {"c:/x", true}, {"http://h", true}, {"a/b", false}, {"c:x", false},
                              {"", false}}) {
        EXPECT_EQ(S(c.path).IsAbsolutePath(), c.absolute) << c.path;
        EXPECT_EQ(S(c.path).IsRelativePath(), !c.absolute) << c.path;
    }
}

TEST(StringFormat, ToWide)
{
    Array<char16_t> units;
    // The four-byte character U+1F600 becomes a single '?' instead of a surrogate pair. With the
    // terminator, units holds 4 entries.
    const char16_t* wide = S("a\xC3\xA9\xF0\x9F\x98\x80").ToWide(units);
    EXPECT_EQ(std::u16string(wide), u"a\u00E9?");
    EXPECT_EQ(units.Count(), 4);
    EXPECT_EQ(units[3], 0);

    // units still holds four entries from the call before; an empty String must cut it down to the
    // terminator alone.
    const char16_t* empty = String().ToWide(units);
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(units.Count(), 1);
    EXPECT_EQ(units[0], 0);
}
