// The VM stack's shape and the native frame operations.
#include "script/vm/ScriptProgram.h"
#include "script/vm/VmStack.h"
#include "script/vm/VmState.h"
#include "tests/script/vm/ScriptTestSupport.h"

// Pins down the layout of the VM stack, the native push, set and release operations on it, and how
// VmState hands a program to a stack. The stack grows down from top in 8-byte slots, and slot 0 is
// the word at sp, so each push raises the index of what was there.
class VmStackTest : public ScriptVmTest {};

TEST_F(VmStackTest, StartsWithZeroSlotsAndAnAlignedTop)
{
    VmStack stack(2048);
    // Storage is three slots larger than requested: 2048 + 3. Aligning top to 16 bytes may cost at
    // most eight of the requested slots.
    EXPECT_EQ(stack.StorageSlots(), 2051);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stack.top) % 16, 0u);
    EXPECT_EQ(stack.sp, stack.top);
    EXPECT_GE(stack.top, stack.storageStart + 2040 * 8);
    EXPECT_LE(stack.top, stack.storageStart + 2048 * 8);
    for (int32_t i = 0; i < stack.slots.count; i++)
        ASSERT_EQ(stack.slots[i], 0u) << i;
    EXPECT_EQ(stack.stopIndex, -1);
    EXPECT_EQ(stack.thisReg, nullptr);
    EXPECT_EQ(stack.program, nullptr);
    EXPECT_EQ(stack.nativeDepth, 0);
    EXPECT_EQ(stack.pauseFlag, 0);
    for (int32_t requested : {0, -5})
        EXPECT_EQ(VmStack::ContextSlotCount(requested), 65536);
    EXPECT_EQ(VmStack::ContextSlotCount(100), 100);
}

TEST_F(VmStackTest, FrameOperationsKeepStringCounts)
{
    VmStack stack(64);
    String text = String::StringFromCStr("held");
    stack.PushString(text);
    // The pushed slot holds its own reference to the text.
    EXPECT_FALSE(text.IsUnique());
    EXPECT_STREQ(stack.ArgString(0)->CStr(), "held");
    stack.PushZeros(2);
    EXPECT_EQ(stack.ArgWord(0) | stack.ArgWord(1), 0u);
    stack.SetString(1, text);
    // The two zeros moved the pushed string to slot 2. Releasing both slots drops their references
    // but pops nothing, so sp stays 3 * 8 = 24 bytes below top.
    stack.ReleaseString(2);
    stack.ReleaseString(1);
    EXPECT_TRUE(text.IsUnique());
    EXPECT_EQ(stack.sp, stack.top - 24);

    // An int written into a slot that held a pointer keeps the upper half.
    stack.SetPointer(0, reinterpret_cast<void*>(0x123456789ABCull));
    // Only the low 32 bits are written: 0x123456789ABC becomes 0x1234FFFFFFFE.
    stack.SetInt(0, -2);
    EXPECT_EQ(stack.ArgInt(0), -2);
    EXPECT_EQ(stack.ArgWord(0) >> 32, 0x1234u);
}

TEST_F(VmStackTest, StateBindsProgramIntoTheStackEitherWay)
{
    ScriptProgram program(false);
    VmStack first(16), second(16);
    VmState state;
    state.BindStack(&first);
    state.BindProgram(&program);
    EXPECT_EQ(first.program, &program);
    EXPECT_EQ(first.runtime, &program.data);
    // The program is already bound here, so binding a stack must pass it on too.
    state.BindStack(&second);
    EXPECT_EQ(second.program, &program);
    EXPECT_EQ(second.runtime, &program.data);
    // Modes 0 and 1 both map to the fast loop.
    EXPECT_EQ(RunModeForVmMode(2), 1);
    EXPECT_EQ(RunModeForVmMode(3), 3);
    EXPECT_EQ(RunModeForVmMode(0), 0);
    EXPECT_EQ(RunModeForVmMode(1), 0);
}
