/*
 * Starts programs with fork and execve, feeds their stdin through a pipe and gathers stdout,
 * stderr and the exit code once they end. Start launches the child and keeps its pid and the
 * pipe's write end, Send writes into that pipe, and Finish closes it, waits, then reads the two
 * capture files and deletes them. The fixture supplies the temporary folder and wraps this
 * sequence twice: Run expects exit code 0, while RunProgram leaves the code to the caller.
 */
#include "tests/Support/ProgramTest.h"


#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool FileExistsAt(const std::string& path)
{
    return std::filesystem::exists(path);
}

ProgramProcess::~ProgramProcess()
{
    if (pid > 0)
        Finish();
}

// Everything the child needs is prepared here: after fork only calls that
// are safe in a copy of a threaded process run.
bool ProgramProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options)
{
    // The counter is shared by all ProgramProcess objects and raised atomically, so each start
    // gets its own capture files (.stdout.1 and .stderr.1 for the first) even when several
    // children use one folder.
    static int s_counter = 0;
    int number = __atomic_add_fetch(&s_counter, 1, __ATOMIC_SEQ_CST);
    outPath = options.folder + "/.stdout." + std::to_string(number);
    errPath = options.folder + "/.stderr." + std::to_string(number);

    std::vector<std::string> argStrings;
    argStrings.push_back(program);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // These pointers refer into argStrings, so they are taken only after that vector has stopped
    // growing; a later push_back could move the strings.
    std::vector<char*> argv;
    for (std::string& arg : argStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        // With a home given, both inherited variables are dropped, so a configuration lookup in
        // the child cannot land in the user's own folder.
        if (!options.home.empty() && (std::strncmp(*e, "HOME=", 5) == 0 || std::strncmp(*e, "XDG_CONFIG_HOME=", 16) == 0))
            continue;
        envStrings.push_back(*e);
    }
    if (!options.home.empty())
        envStrings.push_back("HOME=" + options.home);
    envStrings.insert(envStrings.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (std::string& entry : envStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeEnds[2];
    // Close-on-exec removes the original descriptors at execve, while the dup2 copies on 0, 1 and
    // 2 survive. A child that inherited the write end would keep its own stdin open and never see
    // end of file.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid = fork();
    if (pid == 0) {
        dup2(pipeEnds[0], 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        if (chdir(options.folder.c_str()) != 0)
            _exit(126);
        if (options.fileSizeLimit > 0) {
            struct rlimit limit;
            limit.rlim_cur = rlim_t(options.fileSizeLimit);
            limit.rlim_max = rlim_t(options.fileSizeLimit);
            setrlimit(RLIMIT_FSIZE, &limit);
            // A write past the limit then fails instead of killing the child.
            signal(SIGXFSZ, SIG_IGN);
        }
        // By now the parent's Start reports success, so a failed exec shows only as exit code 127,
        // and a failed chdir as 126.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(pipeEnds[0]);
    close(outFd);
    close(errFd);
    input = pipeEnds[1];
    if (pid < 0) {
        CloseInput();
        return false;
    }
    return true;
}

void ProgramProcess::Send(const std::string& text)
{
    size_t done = 0;
    // A pipe may take just part of the text, so each round resumes at done. An interrupted write
    // is repeated; another error, such as the child having closed its stdin, drops the rest.
    while (input >= 0 && done < text.size()) {
        ssize_t n = write(input, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
}

void ProgramProcess::CloseInput()
{
    if (input >= 0)
        close(input);
    input = -1;
}

ProcessResult ProgramProcess::Finish()
{
    ProcessResult result;
    // Stdin must close before the wait, or a child that reads to the end of its input would never
    // exit and waitpid would block.
    CloseInput();
    if (pid <= 0)
        return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Marks the child as collected, so a second Finish or the destructor does not wait again.
    pid = -1;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = ReadFileBytes(outPath);
    result.err = ReadFileBytes(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return result;
}

ProgramTest::ProgramTest()
{
    // A child writing into a closed pipe must not end the test program.
    signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/program-test-XXXXXX";
    folder = mkdtemp(pattern);
}

ProgramTest::~ProgramTest()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

ProcessResult ProgramTest::Run(const std::string& program, const std::vector<std::string>& args)
{
    ProcessOptions options;
    options.folder = folder;
    ProgramProcess child;
    ProcessResult result;
    // Nothing is sent, so the child's stdin ends at once. If Start fails, exitCode keeps its -1
    // and the expectation below fails.
    if (child.Start(program, args, options))
        result = child.Finish();
    EXPECT_EQ(result.exitCode, 0) << program << ": " << result.err;
    return result;
}

std::vector<std::string> ProgramTest::ListFolder() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ProcessResult ProgramTest::RunProgram(const std::string& program, const std::vector<std::string>& args,
                                      const std::string& input, ProcessOptions options)
{
    if (options.folder.empty())
        options.folder = folder;
    ProgramProcess child;
    if (!child.Start(program, args, options)) {
        ADD_FAILURE() << program << " did not start";
        return ProcessResult();
    }
    child.Send(input);
    return child.Finish();
}
