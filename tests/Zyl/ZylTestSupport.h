// What the Zyl tests share: running the real Zyl program (or sox, espeak-ng,
// Python) as a child with a chosen working folder, stdin, HOME and file size
// limit, capturing its stdout, stderr and exit code; a temporary folder per
// test; and WAV facts read by Python's wave module.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;  // -1 when the child did not exit normally
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string folder;           // working folder; the test folder by default
    std::string home;             // HOME, when not empty
    long long fileSizeLimit = 0;  // bytes a written file may reach; 0 = none
};

// A running child. Its stdin is a pipe that stays open until CloseInput or
// Finish; stdout and stderr go to files that Finish reads back.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    bool Start(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options);
    void Send(const std::string& text);
    void CloseInput();
    // Closes stdin, waits for the exit and collects the output.
    ProcessResult Finish();

private:
    int pid = -1;
    int input = -1;
    std::string outPath;
    std::string errPath;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExistsAt(const std::string& path);

// A WAV file's facts as Python's wave module sees them.
struct WavFacts {
    int rate = 0;
    int channels = 0;
    long long frames = 0;
    int sampleBytes = 0;
};

class ZylTest : public ::testing::Test {
protected:
    ZylTest();
    ~ZylTest() override;

    // Zyl in the test folder with stdin (closed at its end).
    ProcessResult Zyl(const std::vector<std::string>& args, const std::string& input = "",
                      ProcessOptions options = ProcessOptions());
    // Any program by absolute path in the test folder; fails the test when
    // it does not exit with 0.
    ProcessResult Run(const std::string& program, const std::vector<std::string>& args);
    // sox with the arguments, in the test folder.
    void Sox(const std::vector<std::string>& args);
    // A 16-bit WAV of a few sines and some noise.
    void MakeTone(const std::string& name, int rate, int channels, const std::string& duration);
    WavFacts ReadWav(const std::string& name);
    std::string PathOf(const std::string& name) const { return folder + "/" + name; }
    std::string Bytes(const std::string& name) const { return ReadFileBytes(PathOf(name)); }
    // Names in the test folder, sorted.
    std::vector<std::string> ListFolder() const;

    std::string folder;
};

// The usage text Zyl prints for a rejected command line.
extern const char* const kZylUsage;
