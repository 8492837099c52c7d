// POSIX body of ChildProcess on pipe2, fork, dup2, execv, waitpid and kill,
// with one reader thread per output pipe that polls the pipe and an eventfd
// that tells it to stop.
//
// Between fork and exec the child only calls async-signal-safe functions
// (sigaction, dup2, fcntl, chdir, execv, _exit): everything it needs, the
// argument vector included, is built before the fork. Every descriptor is
// made close-on-exec, so the child inherits exactly its three standard ones.
#include "Core/Process/ChildProcess.h"

#include "Core/Base/Atomic.h"
#include "Core/IO/FileSystem.h"
#include "Core/Threads/Thread.h"
#include "Core/Time/Timer.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

// Reads one output pipe on a Thread of its own until the pipe ends or fails
// (then OnPipeClosed) or the stop descriptor fires (then nothing more is
// reported).
struct PipeReaderThread : public Thread {
    PipeReaderThread(ChildProcess* readerOwner, int32_t index, int32_t pipe, int32_t stop)
        : owner(readerOwner), pipeIndex(index), descriptor(pipe), stopDescriptor(stop), stopped(0)
    {
    }
    void Run() override;

    ChildProcess* owner;
    int32_t pipeIndex;
    int32_t descriptor;
    int32_t stopDescriptor;
    int32_t stopped; // atomic
};

static void CloseIfOpen(int32_t& descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
}

void PipeReaderThread::Run()
{
    char block[ChildProcess::kReadBlockSize];
    for (;;) {
        pollfd fds[2] = {{descriptor, POLLIN, 0}, {stopDescriptor, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (fds[1].revents != 0) {
            std::atomic_ref(stopped).exchange(1, std::memory_order_seq_cst);
            break;
        }
        if (fds[0].revents == 0)
            continue;
        ssize_t got = read(descriptor, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        owner->OnOutput(block, int32_t(got), pipeIndex);
    }
    if (!AtomicLoad(stopped))
        owner->OnPipeClosed(pipeIndex);
}

static PipeReaderThread* StartReader(ChildProcess* owner, int32_t pipeIndex, int32_t descriptor, int32_t stopDescriptor)
{
    PipeReaderThread* reader = new PipeReaderThread(owner, pipeIndex, descriptor, stopDescriptor);
    reader->AddRef();
    if (!reader->Start()) {
        reader->Release();
        return nullptr;
    }
    return reader;
}

// Stops and releases a reader, first letting it read on for up to
// drainMilliseconds.
static void StopReader(PipeReaderThread* reader, int32_t stopDescriptor, int32_t drainMilliseconds)
{
    Timer timer;
    timer.Start();
    while (!reader->IsFinished() && timer.Peek() < uint32_t(drainMilliseconds > 0 ? drainMilliseconds : 0))
        Thread::Sleep(2);
    if (!reader->IsFinished()) {
        uint64_t one = 1;
        if (write(stopDescriptor, &one, sizeof one) < 0) {
            // The eventfd counter cannot overflow here; nothing else can fail.
        }
    }
    reader->Stop();
    reader->Release();
}

ChildProcess::ChildProcess()
    : processId(-1), inputDescriptor(-1), outputDescriptors{-1, -1}, stopDescriptor(-1), readers{nullptr, nullptr},
      exitCode(-1)
{
}

ChildProcess::~ChildProcess()
{
    Terminate();
    CloseHandles();
}

void ChildProcess::StopReaders(int32_t drainMilliseconds)
{
    for (PipeReaderThread*& reader : readers) {
        if (!reader)
            continue;
        StopReader(reader, stopDescriptor, drainMilliseconds);
        reader = nullptr;
    }
}

void ChildProcess::CloseDescriptors()
{
    CloseIfOpen(inputDescriptor);
    CloseIfOpen(outputDescriptors[0]);
    CloseIfOpen(outputDescriptors[1]);
    CloseIfOpen(stopDescriptor);
}

void ChildProcess::CloseHandles()
{
    // The readers go before their descriptors, so none reads a closed (or
    // reused) descriptor number.
    StopReaders(0);
    CloseDescriptors();
    if (processId >= 0) {
        processId = -1;
        OnExited();
    }
}

void ChildProcess::CloseInput()
{
    CloseIfOpen(inputDescriptor);
}

void ChildProcess::Terminate()
{
    if (processId < 0)
        return;
    StopReaders(0);
    CloseDescriptors();
    kill(pid_t(processId), SIGKILL);
    int status = 0;
    while (waitpid(pid_t(processId), &status, 0) < 0 && errno == EINTR) {
    }
    exitCode = -1;
    CloseHandles();
}

// The program as the child will execute it: a relative path is taken from
// the base folder. Empty when there is no base folder to take it from.
static String ResolveProgram(const String& program)
{
    if (program.IsAbsolutePath())
        return program;
    String base = GetBaseFolder();
    if (base.IsEmpty())
        return String();
    base.AppendPath(program);
    return base;
}

// The part of Start that runs in the child: only async-signal-safe calls.
[[noreturn]] static void RunChild(int inputRead, int outputWrite, int errorWrite, const char* folder,
                                  const char* program, char* const* argv)
{
    struct sigaction defaultAction;
    std::memset(&defaultAction, 0, sizeof defaultAction);
    defaultAction.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaultAction, nullptr);
    const int sources[3] = {inputRead, outputWrite, errorWrite};
    for (int target = 0; target < 3; target++) {
        if (sources[target] == target) {
            // dup2 onto itself keeps close-on-exec: clear it instead.
            fcntl(target, F_SETFD, 0);
        } else if (dup2(sources[target], target) < 0) {
            _exit(1);
        }
    }
    if (folder && folder[0] && chdir(folder) != 0)
        _exit(2);
    execv(program, argv);
    _exit(1);
}

bool ChildProcess::Start(const String& program, const String& workingFolder, const Array<String>& arguments)
{
    if (processId >= 0)
        Terminate();
    CloseHandles();
    // Writing to a child that has gone must fail, not end this program.
    signal(SIGPIPE, SIG_IGN);

    String resolved = ResolveProgram(program);
    if (resolved.IsEmpty())
        return false;
    Array<char*> argv;
    argv.Add(const_cast<char*>(resolved.CStr()));
    for (const String& argument : arguments)
        argv.Add(const_cast<char*>(argument.CStr()));
    argv.Add(nullptr);

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
    stopDescriptor = eventfd(0, EFD_CLOEXEC);
    if (stopDescriptor < 0 || pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0
        || pipe2(error, O_CLOEXEC) != 0) {
        for (int descriptor : {input[0], input[1], output[0], output[1], error[0], error[1]})
            if (descriptor >= 0)
                close(descriptor);
        CloseIfOpen(stopDescriptor);
        return false;
    }

    pid_t child = fork();
    if (child == 0)
        RunChild(input[0], output[1], error[1], workingFolder.CStr(), resolved.CStr(), argv.Data());

    // The child's ends are closed here, so the readers see the end of the
    // pipes as soon as the child (and whatever it started) is gone.
    close(input[0]);
    close(output[1]);
    close(error[1]);
    inputDescriptor = input[1];
    outputDescriptors[0] = output[0];
    outputDescriptors[1] = error[0];
    if (child < 0) {
        CloseDescriptors();
        return false;
    }
    processId = child;
    exitCode = -1;
    readers[0] = StartReader(this, 0, outputDescriptors[0], stopDescriptor);
    readers[1] = StartReader(this, 1, outputDescriptors[1], stopDescriptor);
    if (!readers[0] || !readers[1]) {
        // Without readers nobody would drain its pipes: end the child.
        Terminate();
        return false;
    }
    OnStarted();
    return true;
}

bool ChildProcess::WriteInput(const char* data, int32_t size)
{
    if (!data || processId < 0 || inputDescriptor < 0)
        return false;
    size_t remaining = size < 0 ? std::strlen(data) : size_t(size);
    while (remaining > 0) {
        ssize_t put = write(inputDescriptor, data, remaining);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        remaining -= size_t(put);
    }
    return true;
}

// One non-blocking look at the child: 1 ended, 0 running, -1 failed.
static int32_t PollChild(int64_t processId, int* status)
{
    pid_t got;
    do
        got = waitpid(pid_t(processId), status, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return -1;
    return got == 0 ? 0 : 1;
}

bool ChildProcess::Wait(int32_t milliseconds)
{
    if (processId < 0)
        return true;
    int status = 0;
    if (milliseconds < 0) {
        pid_t got;
        do
            got = waitpid(pid_t(processId), &status, 0);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return false;
    } else {
        Timer timer;
        timer.Start();
        for (;;) {
            int32_t state = PollChild(processId, &status);
            if (state < 0)
                return false;
            if (state > 0)
                break;
            Thread::Sleep(10);
            if (timer.Peek() >= uint32_t(milliseconds))
                return false;
        }
    }
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    StopReaders(kDrainMilliseconds);
    CloseHandles();
    return true;
}
