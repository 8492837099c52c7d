// Finding the frames of machine code that a trap stopped, so that what
// their locals hold can be released as the interpreters release it.
// Generated code keeps no frame records: a call pushes only its return
// address on the machine stack, and a function addresses its locals from
// rdi, which it does not keep. So a function whose frame holds a local that
// must be destroyed (a string, array, object reference or a struct that owns
// one) keeps the VM stack pointer it was entered with: PUSH RDI is its first
// instruction and each RET drops it first. Functions without such locals,
// the usual hot ones, are translated as before.
// After a trap the walk reads the machine stack from the trap up to the
// trampoline's call: each saved pointer is a frame's base, each return
// address names the call its caller stopped at. The walk gives up (and
// nothing is released) at anything it does not recognise.
#pragma once

#include "Core/Containers/Array.h"
#include "script/vm/VmStack.h"

#include <cstdint>

class ScriptProgram;
class VmJitX86;
struct JitEnterRecord;
struct JitEntryBlock;

// The entry words of the functions that keep their entry stack pointer,
// ascending, in saved; those of them that the function before falls into
// in resumed. A frame is a function with the functions it falls into (a
// state function and its resume labels, each entered by calls as well).
// Its functions keep the stack pointer when the frame holds a local that
// must be destroyed and is entered only at its functions' first words (no
// fall-through into it or out of it, no jump into it from outside or onto
// one of its first words, no call or function address inside it), so that
// every entry pushes once and every return drops once: a resumed function
// pushes when it is called, and the way in from the function before jumps
// over that push.
void ChooseSavedFrames(const ScriptProgram& program, const Array<int32_t>& functionStarts, Array<int32_t>& saved,
                       Array<int32_t>& resumed);

// What the walk reads; all of it lives in the entering frame.
struct JitFrameWalk {
    const VmJitX86* jit;
    const ScriptProgram* program;
    const JitEnterRecord* record;
    const JitEntryBlock* block;
    Array<StoppedFrame>* frames;
};

// Room left between the trap's stack pointer and the walk's own frames.
constexpr uint64_t kJitWalkGap = 256;

// Fills walk->frames, innermost first, with the frames that kept their
// entry stack pointer. A frame stopped by a processor fault (a null pointer
// or a bad address) is left out unless the faulting word prepared for it
// (VmJitX86::PrepareForFault): elsewhere the values its registers held
// newer than its slots are lost. Runs through JitRunBelow.
void WalkStoppedFrames(void* walk);

// Calls routine(argument) on the stack below stackTop (aligned down to 16
// bytes) and comes back to the caller's stack.
extern "C" void JitRunBelow(uint64_t stackTop, void (*routine)(void*), void* argument);
