// Runs a real program as a child in a temporary folder for the command-line
// tool tests: chosen working folder, stdin, HOME and file size limit, with
// stdout, stderr and the exit code captured; plus small file helpers. Built on
// plain POSIX calls rather than Core's ChildProcess, so the harness depends on
// nothing under test and can set HOME and a file size limit for the child.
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
    std::vector<std::string> environment;  // NAME=value entries added for the child
};

// A running child. Its stdin is a pipe that stays open until CloseInput or
// Finish; stdout and stderr go to files that Finish reads back.
class ProgramProcess {
public:
    ProgramProcess() = default;
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;
    ~ProgramProcess();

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

// A test with its own temporary folder, removed afterwards.
class ProgramTest : public ::testing::Test {
protected:
    ProgramTest();
    ~ProgramTest() override;

    // program by absolute path in the test folder with stdin (closed at its end).
    ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input = "", ProcessOptions options = ProcessOptions());
    // Any program by absolute path in the test folder; fails the test when
    // it does not exit with 0.
    ProcessResult Run(const std::string& program, const std::vector<std::string>& args);
    std::string PathOf(const std::string& name) const { return folder + "/" + name; }
    std::string Bytes(const std::string& name) const { return ReadFileBytes(PathOf(name)); }
    // Names in the test folder, sorted.
    std::vector<std::string> ListFolder() const;

    std::string folder;
};
