// ChildProcess starts another program with its standard input, output and
// error on pipes, reports the output through virtual callbacks from two reader
// threads of its own, and lets its owner wait for, write to and end the child.
// The editor starts the game runtime and the script debugger with it.
//
// The program gets its arguments as a vector, passed on unchanged: no shell
// and no re-splitting ever sees them. A relative program path is taken from
// the base folder (GetBaseFolder), never from the current folder or a search
// path. After the child ends, the readers drain what it wrote before they stop
// (for at most kDrainMilliseconds, in case a grandchild keeps a pipe open), so
// its last output is never lost.
//
// Callbacks: OnOutput and OnPipeClosed run on the reader threads, the two
// pipes concurrently; OnStarted and OnExited on the thread that calls Start,
// Wait, Terminate or the destructor. Implementations lock for themselves.
// Start, Wait, Terminate and CloseHandles belong to one owning thread and must
// not be called from a callback.
//
// The exit code (GetExitCode) is this class's own addition: the editor does not
// ask for it, but tools that run helpers do.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

struct PipeReaderThread;

class ChildProcess {
public:
    // Output arrives in blocks of at most this many bytes.
    static constexpr int32_t kReadBlockSize = 16000;
    // How long the readers may still read after the child has ended.
    static constexpr int32_t kDrainMilliseconds = 2000;

    ChildProcess();
    // As Terminate; the OnExited called then is this class's own.
    virtual ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with the arguments (program path not included) in the
    // working folder (the current one when empty). A child still running from
    // an earlier start is ended first. True when the child was created; a
    // program that cannot be run shows as a child that exits with code 1
    // (code 2 when the working folder cannot be entered). False, with nothing
    // left open, when pipes or the process cannot be made, or when a relative
    // program path has no base folder to resolve against.
    bool Start(const String& program, const String& workingFolder, const Array<String>& arguments);
    // Writes to the child's standard input; size -1 takes a zero-terminated
    // text. True only when every byte was written; false without a child, with
    // the input closed, or when the child has gone.
    bool WriteInput(const char* data, int32_t size);
    // Closes the child's standard input, so a child reading it sees its end.
    void CloseInput();
    // Waits for the child to end (milliseconds < 0: without limit). True at
    // once without a child; true after the child ended, its output was read
    // and its handles closed (OnExited called); false on time-out or failure,
    // leaving the child running.
    bool Wait(int32_t milliseconds);
    // Kills a running child, waits for it and closes its handles.
    void Terminate();
    // Stops the readers, closes every pipe and, when a child was there, forgets
    // it and calls OnExited.
    void CloseHandles();
    bool IsRunning() const { return processId >= 0; }
    // The exit status of the last child that Wait saw end; -1 when it was
    // ended by a signal or none was collected.
    int32_t GetExitCode() const { return exitCode; }

    virtual void OnStarted() {}
    virtual void OnExited() {}
    // A block of output; pipeIndex 0 is standard output, 1 standard error.
    virtual void OnOutput(const char* data, int32_t size, int32_t pipeIndex)
    {
        (void)data;
        (void)size;
        (void)pipeIndex;
    }
    // A reader ended on its own: the pipe closed or failed.
    virtual void OnPipeClosed(int32_t pipeIndex) { (void)pipeIndex; }

    int64_t processId;            // -1 when there is no child
    int32_t inputDescriptor;      // write end of the child's standard input, -1 when closed
    int32_t outputDescriptors[2]; // read ends of standard output and error
    int32_t stopDescriptor;       // wakes the readers to stop; -1 when none
    PipeReaderThread* readers[2];
    int32_t exitCode;

private:
    void StopReaders(int32_t drainMilliseconds);
    void CloseDescriptors();
};
