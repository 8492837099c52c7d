// A program, a stack and a VM state bound together for the interpreter
// tests: assemble text, push operands, run a function or a snippet in one of
// the three loops, read the stack and the globals afterwards.
#pragma once

#include "script/vm/ScriptProgram.h"
#include "script/vm/VmStack.h"
#include "script/vm/VmState.h"
#include "script/vm/VmValues.h"
#include "tests/script/vm/ScriptAssembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Run mode bits of the three loops.
constexpr int32_t kFastMode = 0;
constexpr int32_t kDebugMode = 1;
constexpr int32_t kCheckedMode = 3;
constexpr int32_t kAllModes[] = {kFastMode, kDebugMode, kCheckedMode};

class VmRig {
public:
    // jitTarget: the program keeps the float forms the JIT translates apart.
    explicit VmRig(int32_t slots = 2048, bool jitTarget = false) : program(jitTarget), stack(slots)
    {
        state.BindStack(&stack);
        state.BindProgram(&program);
        // Without a debugger, a stop in the debug loop would resume and fail
        // again forever; these tests end the run at every stop instead.
        state.debugCallback = VmState::DebugCallback::FromFunctionPointer(&EndRun);
    }

    static bool EndRun(void*, int32_t*) { return true; }

    void Assemble(const char* text, bool fusion = true)
    {
        ScriptAssembler assembler(program);
        assembler.fusion = fusion;
        assembler.Assemble(text);
        assembler.Finish();
    }

    int32_t Entry(const char* function) const
    {
        const FunctionRecord* record = program.FindFunction(String::StringFromCStr(function));
        EXPECT_NE(record, nullptr) << function;
        return record ? record->entry : 0;
    }

    // Calls a function the way native code does: the return address is word
    // 0 (halt), so the function's final ret ends the run.
    int32_t Call(const char* function, int32_t mode)
    {
        stack.PushPointer(program.code.data);
        state.runMode = mode;
        return state.Run(program.code.data + Entry(function));
    }

    // Runs from the first word of a function without a return address.
    int32_t RunFrom(const char* function, int32_t mode)
    {
        state.runMode = mode;
        return state.Run(program.code.data + Entry(function));
    }

    int32_t Depth() const { return int32_t((stack.top - stack.sp) / 8); }
    int32_t Int(int32_t slot) const { return stack.ArgInt(slot); }
    uint64_t Word(int32_t slot) const { return stack.ArgWord(slot); }
    float Float(int32_t slot) const { return LoadAt<float>(stack.Arg(slot)); }
    double Double(int32_t slot) const { return LoadAt<double>(stack.Arg(slot)); }
    void PushFloat(float value) { stack.PushWord(0), StoreAt<float>(stack.Arg(0), value); }
    void PushDouble(double value) { stack.PushWord(0), StoreAt<double>(stack.Arg(0), value); }

    // A zeroed globals area of the given size.
    void MakeGlobals(int32_t bytes)
    {
        program.data.globals.Resize(bytes);
        memset(program.data.globals.data, 0, size_t(bytes));
    }
    uint8_t* Globals() { return program.data.globals.data; }

    ScriptProgram program;
    VmStack stack;
    VmState state;
};

// Collects the error texts a state reports: the message (the text's first
// line) and the whole text with its call-stack lines.
struct ErrorSink {
    std::string last;
    std::string full;
    int32_t count = 0;
    static void Take(ErrorSink* sink, const String& text)
    {
        sink->full = text.CStr();
        sink->last = sink->full.substr(0, sink->full.find('\n'));
        sink->count++;
    }
    void Attach(VmState& state) { state.errorCallback.Bind(this, &ErrorSink::Take); }
};
