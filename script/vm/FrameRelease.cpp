// The frame walk of a stopped run and the release of each frame's locals.
#include "script/vm/FrameRelease.h"

#include "script/vm/DebugDump.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptArray.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptProgram.h"
#include "script/vm/VmState.h"
#include "script/vm/VmValues.h"

// The position whose live locals the innermost frame holds. A failing
// builtin call reports the word after it, where a local that its result
// would have started may already count as live.
static int32_t StopPosition(const ScriptProgram* program, const VmStack& stack, int32_t result)
{
    int32_t position = stack.stopIndex;
    if (position <= 0 || position > program->code.count)
        return -1;
    uint32_t previous = WordOpcode(__atomic_load_n(&program->code.data[position - 1], __ATOMIC_RELAXED));
    if (result == VmResult_Error && previous == Op_bcall_trap)
        position--;
    return position < program->code.count ? position : -1;
}

// The position of the call that made the frame whose return address lies
// at slot; -1 when it returns to native code.
static int32_t CallerPosition(const ScriptProgram* program, const uint8_t* slot)
{
    const uint32_t* back = LoadAt<const uint32_t*>(slot);
    if (!program->IsCodeAddress(back))
        return -1;
    int64_t position = back - program->code.data - 1;
    return position > 0 && position < program->code.count ? int32_t(position) : -1;
}

// Destroys, last declared first, the locals that live at position in the
// frame whose return address lies at frameSlot. Only whole values between
// the stopped stack pointer and the stack's top are touched.
static void ReleaseLocalsAt(ScriptContext* context, int32_t position, uint8_t* frameSlot)
{
    const ScriptProgram* program = context->State().program;
    const LocalDebugTable& table = program->LocalTable();
    int32_t entry = FunctionContaining(program, position);
    if (entry < 0)
        return;
    VmStack& stack = context->Stack();
    for (int32_t i = table.Count() - 1; i >= 0; i--) {
        const LocalDebugRecord& record = table.At(i);
        const TypeRef& type = record.type;
        if (record.firstPosition < entry || record.callerSlot || !table.Live(record, position))
            continue;
        // The test the scope exits make before they destroy a local.
        if (!type.type || type.IsReference() || !DataType::NeedsDestructor(type))
            continue;
        uint8_t* at = frameSlot + record.offset;
        if (at < stack.sp || at + type.Size() > stack.top)
            continue;
        ArrayElements(type.type, context).Destroy(at, 1);
    }
}

// A run stopped by its spent step budget left none for the destructors
// that the release runs: they get kReleaseSteps, and the budget is spent
// again afterwards.
class ReleaseAllowance {
public:
    explicit ReleaseAllowance(VmStack& used) : stack(used), granted(used.stepsCounted && used.stepsLeft <= 0)
    {
        if (granted)
            stack.stepsLeft = kReleaseSteps;
    }
    ~ReleaseAllowance()
    {
        if (granted)
            stack.stepsLeft = 0;
    }
    ReleaseAllowance(const ReleaseAllowance&) = delete;
    ReleaseAllowance& operator=(const ReleaseAllowance&) = delete;

private:
    VmStack& stack;
    bool granted;
};

void ReleaseStoppedFrames(ScriptContext* context, const Array<StoppedFrame>& frames)
{
    const ScriptProgram* program = context->State().program;
    if (!program || program->LocalTable().Count() == 0 || frames.count == 0)
        return;
    ReleaseAllowance allowance(context->Stack());
    for (const StoppedFrame& frame : frames)
        ReleaseLocalsAt(context, frame.position, frame.base);
}

void ReleaseFrameLocals(ScriptContext* context, const uint8_t* entrySlot, int32_t result)
{
    VmStack& stack = context->Stack();
    const ScriptProgram* program = context->State().program;
    if (!program || program->LocalTable().Count() == 0)
        return;
    // The run's frames are the last ones recorded. Destructors run below
    // them and record frames of their own, so the run's are copied first.
    int32_t first = stack.frameSlots.count;
    while (first > 0 && stack.frameSlots[first - 1] <= entrySlot)
        first--;
    Array<StoppedFrame> frames;
    int32_t position = StopPosition(program, stack, result);
    for (int32_t i = stack.frameSlots.count - 1; i >= first && position >= 0; i--) {
        frames.Add(StoppedFrame{stack.frameSlots[i], position});
        position = CallerPosition(program, stack.frameSlots[i]);
    }
    ReleaseStoppedFrames(context, frames);
}
