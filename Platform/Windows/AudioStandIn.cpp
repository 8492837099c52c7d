// The audio stand-ins' clock, lock and failure table.
#include "Platform/Windows/AudioStandIn.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

const GUID KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

namespace {

struct Failure {
    int32_t code;
    int32_t times;
};

// All guarded by Lock().
int64_t s_now = 0;
// Not owned. AddClockListener and RemoveClockListener change the list without locking, so their
// caller must already hold Lock().
std::vector<AudioStandIn::ClockListener*> s_listeners;
std::map<std::string, Failure> s_failures;
std::map<std::string, int32_t> s_calls;

} // namespace

namespace AudioStandIn {

std::recursive_mutex& Lock()
{
    // Built on first use, so other static initialisers can lock it too. It is recursive because
    // OnClock runs with the lock held and may call Now or TakeFailure, which lock again.
    static std::recursive_mutex lock;
    return lock;
}

int64_t Now()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    return s_now;
}

void Advance(int64_t microseconds)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    s_now += microseconds;
    // A listener may remove itself or others while reacting.
    std::vector<ClockListener*> listeners = s_listeners;
    // Walks the copy, since a removal would invalidate iterators into s_listeners. The lookup
    // skips a listener removed earlier in this round; one added meanwhile first hears the next
    // Advance.
    for (ClockListener* listener : listeners) {
        if (std::find(s_listeners.begin(), s_listeners.end(), listener) != s_listeners.end())
            listener->OnClock(s_now);
    }
}

void AddClockListener(ClockListener* listener)
{
    s_listeners.push_back(listener);
}

void RemoveClockListener(ClockListener* listener)
{
    s_listeners.erase(std::remove(s_listeners.begin(), s_listeners.end(), listener), s_listeners.end());
}

void FailCall(const std::string& call, int32_t code, int32_t times)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    s_failures[call] = Failure{code, times};
}

int32_t TakeFailure(const char* call)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // Counted before the failure lookup, so CallCount includes the calls that were made to fail.
    s_calls[call]++;
    auto found = s_failures.find(call);
    if (found == s_failures.end() || found->second.times == 0)
        return 0;
    // With times 2, two calls fail and count it down to 0, and the third succeeds. A negative
    // count is never lowered, so the failure lasts until FailCall replaces it or Reset clears it.
    if (found->second.times > 0)
        found->second.times--;
    return found->second.code;
}

int32_t CallCount(const std::string& call)
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    auto found = s_calls.find(call);
    return found == s_calls.end() ? 0 : found->second;
}

bool WaitUntil(const std::function<bool()>& condition, int32_t timeoutMs)
{
    for (int32_t waited = 0; waited <= timeoutMs; waited++) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last test after the final sleep; with a negative timeout the loop is skipped and this is
    // the only test.
    return condition();
}

void Reset()
{
    std::lock_guard<std::recursive_mutex> guard(Lock());
    // Listeners stay registered and are not told that the clock went back.
    s_now = 0;
    s_failures.clear();
    s_calls.clear();
}

} // namespace AudioStandIn
