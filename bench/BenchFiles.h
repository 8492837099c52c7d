// Whole-file reads and writes for the benchmarks' corpora and the files they
// hand to peer programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline bool ReadFile(const std::string& path, std::vector<uint8_t>& out)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    // Emptied only once the file is open, so a failed open leaves the caller's vector as it was.
    // An empty file gives true and an empty vector.
    out.clear();
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        out.insert(out.end(), buffer, buffer + n);
    std::fclose(file);
    return true;
}

inline bool WriteFile(const std::string& path, const void* data, size_t size)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(data, 1, size, file) == size;
    // fclose stands first so that the file is closed even after a short write. It also flushes
    // buffered bytes, so a failure there makes the result false.
    return std::fclose(file) == 0 && ok;
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& data)
{
    return WriteFile(path, data.data(), data.size());
}
