// The per-context script profiler: records per profiled function, a frame
// per active call, and the report a context writes when it is destroyed.
// Inclusive time is counted once per outermost call, so recursion does not
// count the same interval several times.
#include "script/vm/ScriptContext.h"

#include "Core/Containers/Sort.h"
#include "Core/Diag/Profile.h"
#include "Core/Time/Timer.h"
#include "script/vm/ScriptProgram.h"

#include <cinttypes>

int32_t ScriptContext::FindProfileRecord(int32_t key)
{
    int32_t count = profileRecords.Count();
    int32_t index = profileRecords.FindOrAdd(key);
    if (profileRecords.Count() != count)
        profileRecords.ValueAt(index).key = key;
    return index;
}

// The name of a String constant, empty when the key is not one.
static const char* ConstantText(const ScriptProgram* program, int32_t key)
{
    if (!program || key < 0 || key >= program->data.strings.count)
        return "";
    return program->data.strings[key].CStr();
}

void ScriptContext::ProfileEnter(int32_t key)
{
    profileLevel = GetProfileLevel();
    if (profileLevel > 2)
        ProfileBuffer::Begin(ProfileBuffer::Current(), ConstantText(state.program, key));
    int32_t index = FindProfileRecord(key);
    ProfileRecord& record = profileRecords.ValueAt(index);
    record.calls++;
    record.depth++;
    profileStack.Add(ProfileFrame{GetTicks(), currentRecord});
    currentRecord = index;
}

void ScriptContext::ProfileExit(int32_t key)
{
    int32_t index = FindProfileRecord(key);
    // An exit without its enter has no frame to close.
    if (profileStack.count == 0)
        return;
    ProfileFrame frame = profileStack[profileStack.count - 1];
    uint64_t elapsed = GetTicks() - frame.start;
    ProfileRecord& record = profileRecords.ValueAt(index);
    if (record.depth-- == 1)
        record.inclusive += elapsed;
    record.exclusive += elapsed - record.childTime;
    record.childTime = 0;
    currentRecord = frame.parent;
    if (frame.parent == -1) {
        record.topLevel += elapsed;
    } else {
        record.callers.Insert(frame.parent);
        profileRecords.ValueAt(frame.parent).childTime += elapsed;
    }
    profileStack.Resize(profileStack.count - 1);
    if (profileLevel >= 3)
        ProfileBuffer::End(ProfileBuffer::Current());
}

void ScriptContext::WriteProfileReport()
{
    Array<const ProfileRecord*> sorted;
    uint64_t topLevel = 0;
    for (int32_t i = 0; i < profileRecords.Count(); i++) {
        sorted.Add(&profileRecords.ValueAt(i));
        topLevel += profileRecords.ValueAt(i).topLevel;
    }
    double frequency = double(GetTickFrequency());
    double total = double(topLevel) / frequency;
    Sort(sorted, [](const ProfileRecord* a, const ProfileRecord* b) { return a->exclusive > b->exclusive; });
    Send(String());
    Send(String::Printf("context 0x%" PRIxPTR " (percentage of context totals, 100%% = %0.6lf msec)",
                        reinterpret_cast<uintptr_t>(this), total * 1000));
    Send(String::Printf("%s", "-------------------------------------------------------------------------------"));
    // A context whose profiled calls took no measurable time shows 0%.
    double percent = total > 0 ? 100 / total : 0;
    for (const ProfileRecord* record : sorted) {
        double exclusive = double(record->exclusive) / frequency;
        double inclusive = double(record->inclusive) / frequency;
        Send(String::Printf("%s #%" PRIu64 " (%0.6lf / %0.6lf msec %0.2lf%% / %0.2lf%%)", ConstantText(state.program, record->key),
                            record->calls, exclusive * 1000, inclusive * 1000, exclusive * percent, inclusive * percent));
        for (int32_t i = 0; i < record->callers.Count(); i++) {
            int32_t caller = record->callers.KeyAt(i);
            if (caller >= 0 && caller < profileRecords.Count())
                Send(String::Printf("    called from: %s",
                                    ConstantText(state.program, profileRecords.ValueAt(caller).key)));
        }
    }
}
