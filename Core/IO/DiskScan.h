// DiskScan: lists the files on disk that match a wildcard pattern such as
// "materials/*.mat". The virtual file system adds these names to its
// listings, and a ZipArchive lists a plain folder into its entry table with
// it, so that folders and archives are served alike.
//
// A scan looks in two places, in order: the base folder joined with the
// pattern's folder (or that folder itself when it is absolute), then the
// pattern's folder as a bare path, relative to the current folder. Names come
// back as the pattern's folder joined with the path below it, each name once.
// Links are followed; a folder (by path, and by device and file number) is
// entered once per scan, so links cannot lead it round in circles. Wildcards
// are String::MatchesWildcard's. No lock is taken and nothing is logged.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashSet.h"
#include "Core/Text/String.h"

// The names of the files matching the pattern. Without recursive only the
// files directly in the pattern's folder.
Array<String> ScanDiskFiles(const String& pattern, bool recursive);

// The same scan, appending to names only what known does not hold yet (and
// adding it there), so that a caller can put names of its own first.
void ScanDiskFilesInto(const String& pattern, bool recursive, HashSet<String>& known, Array<String>& names);

// The pattern's folder ("materials/" for "materials/*.mat", empty for
// "*.mdef") and the file pattern behind it ("*.mat"), from the normalised
// pattern.
void SplitFilePattern(const String& pattern, String& folder, String& filePattern);
