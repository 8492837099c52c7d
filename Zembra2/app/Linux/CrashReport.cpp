/*
 * Turns a fatal signal into one line of text, using fixed buffers and no heap. OnCrash has
 * FormatCrashReport build the line, writes it out and then restores the default action. The log
 * path is read at the moment of the crash, so it may be set before or after installing.
 */
#include "Zembra2/app/Linux/CrashReport.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

const int kCrashSignals[4] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
char g_logPath[4096];
// The main thread's alternate stack: a stack overflow leaves no room on the
// thread's own stack for the handler.
alignas(16) char g_altStack[64 * 1024];

// Stops at capacity - 1 to leave room for the terminator, which FormatCrashReport adds once at the
// end.
int32_t Append(char* out, int32_t at, int32_t capacity, const char* text)
{
    for (; *text && at < capacity - 1; text++)
        out[at++] = *text;
    return at;
}

// Digits are collected lowest first, padded, then copied in reverse: 11 with minDigits 8 collects
// b and seven zeros and comes out as 0000000b. minDigits must not exceed 16.
int32_t AppendHex(char* out, int32_t at, int32_t capacity, uint64_t value, int32_t minDigits)
{
    char digits[16];
    int32_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value & 15];
        value >>= 4;
    } while (value != 0);
    for (; n < minDigits; n++)
        digits[n] = '0';
    while (n > 0 && at < capacity - 1)
        out[at++] = digits[--n];
    return at;
}

void WriteAll(int fd, const char* text, int32_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, text, size_t(length));
        if (written <= 0)
            return;
        text += written;
        length -= int32_t(written);
    }
}

void OnCrash(int sig, siginfo_t* info, void*)
{
    char line[128];
    // One byte is held back so the line end always fits.
    int32_t length = FormatCrashReport(line, int32_t(sizeof(line)) - 1, sig, info ? info->si_addr : nullptr);
    line[length++] = '\n';
    WriteAll(STDERR_FILENO, line, length);
    if (g_logPath[0]) {
        // Without O_CREAT, a log that does not exist yet is not created.
        int fd = open(g_logPath, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            WriteAll(fd, line, length);
            close(fd);
        }
    }
    // The default action from here on: a fault runs its instruction again
    // and ends the process; a signal sent by someone is raised once more.
    struct sigaction fallback;
    memset(&fallback, 0, sizeof(fallback));
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    // A code of 0 or below marks a sent signal, which would not recur on return. The signal is
    // blocked during the handler, so the raised one acts after it returns.
    if (!info || info->si_code <= 0)
        raise(sig);
}

} // namespace

int32_t FormatCrashReport(char* out, int32_t capacity, int32_t signal, const void* address)
{
    int32_t at = Append(out, 0, capacity, "Editor crash: exception ");
    at = AppendHex(out, at, capacity, uint32_t(signal), 8);
    at = Append(out, at, capacity, " near code ptr ");
    if (address) {
        at = Append(out, at, capacity, "0x");
        at = AppendHex(out, at, capacity, uint64_t(uintptr_t(address)), 1);
    } else {
        at = Append(out, at, capacity, "(nil)");
    }
    out[at] = '\0';
    return at;
}

void SetCrashReportLog(const char* path)
{
    g_logPath[0] = '\0';
    if (path)
        strncat(g_logPath, path, sizeof(g_logPath) - 1);
}

bool InstallCrashReport()
{
    stack_t stack = {};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof(g_altStack);
    sigaltstack(&stack, nullptr);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_sigaction = OnCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool installed = true;
    for (int sig : kCrashSignals)
        if (sigaction(sig, &action, nullptr) != 0)
            installed = false;
    return installed;
}
