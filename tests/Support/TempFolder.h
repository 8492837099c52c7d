// A fresh folder under the test temp folder (mkdtemp), removed with all it
// holds when the fixture goes. Helpers make files, read them back and list
// names, using plain POSIX calls so they do not depend on the code under test.
#pragma once

#include "Core/Text/String.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

class TempFolder {
public:
    TempFolder()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and made
        // points into pattern until path takes a copy. On failure path stays empty and the
        // destructor removes nothing.
        std::string pattern = ::testing::TempDir() + "coretest_XXXXXX";
        char* made = mkdtemp(pattern.data());
        if (made)
            path = made;
    }
    ~TempFolder()
    {
        if (!path.empty())
            RemoveTree(path);
    }
    // A copy would hold the same path, and the first of the two to go would delete the folder
    // under the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string Path(const std::string& name) const { return path + "/" + name; }
    String PathString(const std::string& name) const { return String::StringFromCStr(Path(name).c_str()); }
    String FolderString() const { return String::StringFromCStr(path.c_str()); }

    static bool WriteText(const std::string& file, const std::string& text)
    {
        FILE* f = std::fopen(file.c_str(), "wb");
        if (!f)
            return false;
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose runs first so the file is closed even after a short write. Its result counts too,
        // because buffered bytes may fail to reach the disk only then.
        return std::fclose(f) == 0 && ok;
    }
    static std::string ReadText(const std::string& file)
    {
        std::string text;
        FILE* f = std::fopen(file.c_str(), "rb");
        // Lets a test tell a file that cannot be opened from an empty one, which gives an empty
        // string.
        if (!f)
            return "<missing>";
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, got);
        std::fclose(f);
        return text;
    }
    static bool Exists(const std::string& file)
    {
        struct stat info;
        // lstat examines the link itself, so a symbolic link whose target is gone still counts as
        // existing.
        return lstat(file.c_str(), &info) == 0;
    }
    // The sorted names in a folder, without "." and "..".
    static std::string Names(const std::string& folder)
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n != "." && n != "..")
                    names.push_back(n);
            }
            closedir(d);
        }
        // readdir promises no order, so sorting makes the result comparable: files b and a give "a
        // b". A folder that is empty or cannot be opened gives an empty string.
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const std::string& n : names)
            joined += (joined.empty() ? "" : " ") + n;
        return joined;
    }

    std::string path;

private:
    static void RemoveTree(const std::string& folder)
    {
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..")
                    continue;
                std::string child = folder + "/" + n;
                struct stat info;
                // lstat keeps a symbolic link to a folder from being followed: the link is
                // unlinked and its target stays untouched.
                if (lstat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                    // A test may have taken permissions away; the owner needs them back to list
                    // the folder and delete its entries.
                    chmod(child.c_str(), 0700);
                    RemoveTree(child);
                } else {
                    unlink(child.c_str());
                }
            }
            closedir(d);
        }
        // rmdir accepts only an empty folder, so it comes after the loop has removed the contents.
        rmdir(folder.c_str());
    }
};
