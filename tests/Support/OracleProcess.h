// Runs peer programs (Python's standard library, openssl) as oracles for
// tests: a script or input goes through a file in the temp folder and the
// peer's standard output comes back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace OracleProcess {

// ctest runs each test in its own process, several at once: the process id
// keeps their files apart.
inline std::string TempPath(const std::string& name)
{
    return ::testing::TempDir() + std::to_string(getpid()) + "_" + name;
}

inline bool WriteFile(const std::string& path, const void* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

inline std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(f);
    return bytes;
}

// The command's standard output; empty when it could not run or failed.
inline std::string Run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    if (pclose(pipe) != 0)
        output.clear();
    return output;
}

// Runs a Python script with the given arguments.
inline std::string RunPython(const std::string& name, const std::string& script, const std::string& arguments = "")
{
    std::string path = TempPath(name);
    std::string output;
    if (WriteFile(path, script.data(), script.size()))
        output = Run(std::string(PYTHON3) + " " + path + " " + arguments);
    std::remove(path.c_str());
    return output;
}

// Runs a Python script whose sys.argv[1] names a temporary file holding input.
inline std::string RunPythonOnInput(const std::string& name, const std::string& script, const std::string& input)
{
    std::string inputPath = TempPath(name + ".input");
    std::string output;
    if (WriteFile(inputPath, input.data(), input.size()))
        output = RunPython(name, script, inputPath);
    std::remove(inputPath.c_str());
    return output;
}

inline std::string ToHex(const unsigned char* bytes, size_t size)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

} // namespace OracleProcess
