// FileIdentity: what a path names on its file system (device and file
// number, after following links). Listings that follow links remember the
// identities of the folders they entered, so that a link to a folder above
// (or two links to each other) cannot make them walk the same tree again and
// again.
#pragma once

#include "Core/Text/String.h"

#include <cstdint>

struct FileIdentity {
    uint64_t device;
    uint64_t file;

    bool operator==(const FileIdentity& other) const { return device == other.device && file == other.file; }
};

// False when the path cannot be examined; an empty path is the current folder.
bool GetFileIdentity(const String& path, FileIdentity& identity);
