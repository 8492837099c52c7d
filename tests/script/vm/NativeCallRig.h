// Calls registered natives the way the ncall and nmcall instructions do: a
// block of zeroed slots from the stack pointer up holds the arguments and the
// result, the receiver goes into the this register, and the native runs on a
// module's main context. Strings put into slots are released afterwards.
#pragma once

#include "script/vm/ScriptArray.h"
#include "script/vm/ScriptModule.h"
#include "script/vm/VmValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

class NativeCall {
public:
    NativeCall(ScriptModule& owner, int32_t slotCount)
        : module(owner), stack(owner.GetMainContext()->Stack()), savedSp(stack.sp), savedThis(stack.thisReg)
    {
        stack.PushZeros(slotCount);
    }
    ~NativeCall()
    {
        for (int32_t slot : stringSlots)
            stack.ReleaseString(slot);
        stack.sp = savedSp;
        stack.thisReg = savedThis;
    }

    void Int(int32_t slot, int32_t value) { stack.SetInt(slot, value); }
    void Word(int32_t slot, uint64_t value) { stack.SetWord(slot, value); }
    void Pointer(int32_t slot, const void* value) { stack.SetPointer(slot, value); }
    void Text(int32_t slot, const char* text, int32_t length = -1)
    {
        stack.SetString(slot, String::StringFromChars(text, length));
        stringSlots.push_back(slot);
    }
    template<class T>
    void Value(int32_t slot, const T& value)
    {
        memcpy(stack.Arg(slot), &value, sizeof(T));
    }
    // A result slot that will hold a String.
    void StringResult(int32_t slot) { stringSlots.push_back(slot); }

    // Runs the native; false when no native has the name.
    bool Run(const char* name, void* receiver = nullptr)
    {
        int32_t index = module.Program()->FindNativeCStr(name);
        EXPECT_GE(index, 0) << name;
        if (index < 0)
            return false;
        stack.thisReg = receiver;
        uint8_t* before = stack.sp;
        module.Program()->data.natives[index](&stack);
        EXPECT_EQ(stack.sp, before) << name << " moved the stack pointer";
        return true;
    }

    int32_t IntAt(int32_t slot) const { return stack.ArgInt(slot); }
    uint64_t WordAt(int32_t slot) const { return stack.ArgWord(slot); }
    bool BoolAt(int32_t slot) const { return (*stack.Arg(slot) & 0xFF) != 0; }
    template<class T>
    T ValueAt(int32_t slot) const
    {
        T value;
        memcpy(&value, stack.Arg(slot), sizeof(T));
        return value;
    }
    std::string TextAt(int32_t slot) const { return stack.ArgString(slot)->CStr(); }

    ScriptModule& module;
    VmStack& stack;

private:
    uint8_t* savedSp;
    void* savedThis;
    std::vector<int32_t> stringSlots;
};

// The type index of a built-in kind in the module's program.
inline int32_t BuiltinTypeIndex(ScriptModule& module, int32_t kind)
{
    return module.Program()->BuiltinType(kind)->typeIndex;
}
