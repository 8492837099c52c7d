// URLs go to the opener found on PATH as one argument: a fake "xdg-open"
// records what it was given, and shell syntax inside the URL stays text.
#include "Platform/Linux/UrlOpener.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Tests below count on a file fresh from WriteText being not executable, so the mode is set
// afterwards; a failed chmod is reported like a failed write.
static bool WriteProgram(const std::string& path, const std::string& text)
{
    return TempFolder::WriteText(path, text) && chmod(path.c_str(), 0755) == 0;
}

TEST(UrlOpener, ProgramIsFoundOnlyInAbsoluteFoldersAsAnExecutableFile)
{
    TempFolder folder;
    std::string plain = folder.Path("plain"), asFolder = folder.Path("folder"), runnable = folder.Path("runnable");
    for (const std::string& f : { plain, asFolder, runnable })
        ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
    ASSERT_TRUE(TempFolder::WriteText(plain + "/tool", "not executable"));
    // A folder with mode 0755 also carries execute bits, so a check of permissions alone would
    // take it for a program.
    ASSERT_EQ(mkdir((asFolder + "/tool").c_str(), 0755), 0);
    ASSERT_TRUE(WriteProgram(runnable + "/tool", "#!/bin/sh\n"));

    // The right folder comes last, so the search must pass over both wrong candidates to reach it.
    std::string all = plain + ":" + asFolder + ":" + runnable;
    EXPECT_STREQ(FindProgramOnPath("tool", all.c_str()).CStr(), (runnable + "/tool").c_str());
    EXPECT_STREQ(FindProgramOnPath("tool", (plain + ":" + asFolder).c_str()).CStr(), "");
    EXPECT_STREQ(FindProgramOnPath("missing", all.c_str()).CStr(), "");
    EXPECT_STREQ(FindProgramOnPath("tool", nullptr).CStr(), "");

    // The current folder is never searched, whatever names it.
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(runnable.c_str()), 0);
    EXPECT_STREQ(FindProgramOnPath("tool", ":.:./:runnable").CStr(), "");
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    ASSERT_EQ(chdir(previous), 0);
}

TEST(UrlOpener, UrlReachesTheOpenerAsOneArgumentAndNoShellReadsIt)
{
    CoreStartup core;
    TempFolder folder;
    std::string bin = folder.Path("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    std::string record = folder.Path("opened");
    // The script writes its argument count, a newline and then the first argument with nothing
    // after it, so a URL split into words would show as a count above 1.
    ASSERT_TRUE(WriteProgram(bin + "/xdg-open",
                             "#!/bin/sh\n{ printf '%s\\n' \"$#\"; printf '%s' \"$1\"; } > '" + record + "'\n"));

    const char* saved = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    std::string path = saved ? saved : "";
    // The fake's folder goes in front, so it wins over an installed xdg-open.
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    // If a shell expanded either substitution, its touch would create the file "dollar" or
    // "backquote", whose absence is checked at the end.
    std::string url = "https://example.com/?q=\"$(touch " + folder.Path("dollar") + ")\"&r=`touch " +
                      folder.Path("backquote") + "`';echo \\";
    {
        UrlOpener opener;
        EXPECT_TRUE(opener.Open(String::StringFromCStr(url.c_str())));
        // The script runs in a process of its own; without this wait the record could be read
        // before it is written.
        opener.WaitForAll();
    }
    setenv("PATH", path.c_str(), 1);

    EXPECT_EQ(TempFolder::ReadText(record), "1\n" + url);
    EXPECT_FALSE(TempFolder::Exists(folder.Path("dollar")));
    EXPECT_FALSE(TempFolder::Exists(folder.Path("backquote")));
}

TEST(UrlOpener, MissingOpenerIsReportedAsFailure)
{
    CoreStartup core;
    TempFolder folder;
    const char* saved = std::getenv("PATH");
    std::string path = saved ? saved : "";
    setenv("PATH", folder.Path("").c_str(), 1);
    UrlOpener opener;
    EXPECT_FALSE(opener.Open(String::StringFromCStr("https://example.com/")));
    setenv("PATH", path.c_str(), 1);
}
