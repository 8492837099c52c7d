// Call-stack dumps: runtime errors carry the locals, this and call-stack
// sections; deep stacks end with "... snip ..."; frames are found only at
// slots that return behind a call; frame lines pick the nearest line record.
#include "script/vm/DebugDump.h"
#include "Core/Text/StringBuilder.h"
#include "tests/Support/LogLines.h"
#include "tests/script/vm/ScriptTestSupport.h"
#include "tests/script/vm/VmTestRig.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

class DebugDumpTest : public ScriptVmTest {};

// Deep(n) calls itself with n - 1 until n is 0, then divides by zero.
const char* kDeepProgram = "func Deep\n"
                           "Deep:\n"
                           "lpush32 1\n"
                           "push_iconst 0\n"
                           "ibgt more\n"
                           "push_iconst 1\n"
                           "push_iconst 0\n"
                           "idiv\n"
                           "more:\n"
                           "lpush32 1\n"
                           "iadd_iconst -1\n"
                           "call Deep\n"
                           "pop 1\n"
                           "ret 0\n";

// getline drops the line ends and adds no empty element after a final newline, but keeps blank
// lines in the middle. The dumps rely on that: the empty line before the call-stack header is an
// element of the result.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Assembles Deep with line 1 at its entry, 2 at the division and 3 at the
// recursive call, and the argument n as a local.
void BuildDeep(VmRig& rig)
{
    ScriptAssembler assembler(rig.program);
    // Without fusion the words follow the source one to one, so the offsets below hold: the test
    // on n takes entry to entry + 2, the division entry + 3 to entry + 5, and more is entry + 6.
    assembler.fusion = false;
    assembler.Assemble(kDeepProgram);
    assembler.Finish();
    int32_t entry = rig.Entry("Deep");
    String file = String::StringFromCStr("deep.orl");
    rig.program.AddLineRecord(entry, 1, file);
    rig.program.AddLineRecord(entry + 3, 2, file);
    rig.program.AddLineRecord(assembler.defined["more"], 3, file);
    LocalDebugRecord n;
    n.name = String::StringFromCStr("n");
    n.type = TypeRef(rig.program.BuiltinType(Kind_Int));
    // Slot 0 holds the return address at entry and slot 1, eight bytes up, the argument; it is the
    // slot that lpush32 1 reads.
    n.offset = 8;
    n.firstPosition = entry;
    n.endPosition = rig.program.code.count;
    rig.program.localDebugInfo.AddLocalDebugInfo(n);
}

TEST_F(DebugDumpTest, RuntimeErrorCarriesLocalsAndCallStack)
{
    VmRig rig;
    BuildDeep(rig);
    ErrorSink errors;
    errors.Attach(rig.state);
    rig.stack.PushInt(2);
    EXPECT_EQ(rig.Call("Deep", kFastMode), VmResult_Error);
    std::vector<std::string> expected = {"divide by zero", "=== locals: ===", "n = 0", "", "=== call stack: ===",
                                         "Deep [2: deep.orl]", "Deep [3: deep.orl]", "Deep [3: deep.orl]"};
    EXPECT_EQ(SplitLines(errors.full), expected) << errors.full;
    EXPECT_EQ(CountFrames(&rig.program, &rig.stack, rig.stack.stopIndex), 3);
}

TEST_F(DebugDumpTest, DeepErrorListsHundredTwoFramesThenSnip)
{
    VmRig rig;
    BuildDeep(rig);
    ErrorSink errors;
    errors.Attach(rig.state);
    LogLines log;
    rig.stack.PushInt(109); // 110 calls deep
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.Call("Deep", kDebugMode), VmResult_Error);
    std::string out = testing::internal::GetCapturedStdout();

    std::vector<std::string> lines = SplitLines(errors.full);
    // Five lines come before the frames: the error, the locals header, n = 0, an empty line and
    // the call-stack header. With 102 frames and the snip line that makes 108, so the frames fill
    // indices 5 to 106.
    ASSERT_EQ(lines.size(), 5u + 102u + 1u) << errors.full;
    EXPECT_EQ(lines[0], "divide by zero");
    EXPECT_EQ(lines[4], "=== call stack: ===");
    EXPECT_EQ(lines[5], "Deep [2: deep.orl]");
    for (size_t i = 6; i < 5 + 102; i++)
        EXPECT_EQ(lines[i], "Deep [3: deep.orl]") << i;
    EXPECT_EQ(lines.back(), "... snip ...");
    EXPECT_EQ(out, "VM Error: " + errors.full + "\n");
    EXPECT_EQ(log.Count("... snip ..."), 1);
    // The cut applies to the printed list; counting still reaches all 110 frames.
    EXPECT_EQ(CountFrames(&rig.program, &rig.stack, rig.stack.stopIndex), 110);
}

TEST_F(DebugDumpTest, OnlySlotsReturningBehindACallAreFrames)
{
    VmRig rig;
    BuildDeep(rig);
    const uint32_t* code = rig.program.code.data;
    int32_t entry = rig.Entry("Deep");
    int32_t afterCall = entry;
    // Finds Deep's call to itself. If there were no call word, the increment below would leave the
    // index beyond the code, and the assertion would end the test before a pointer is built from
    // it.
    while (afterCall < rig.program.code.count && WordOpcode(code[afterCall]) != Op_call)
        afterCall++;
    afterCall++; // the word after "call Deep"
    ASSERT_LT(afterCall, rig.program.code.count);
    struct Case {
        uint64_t value;
        bool frame;
    };
    for (const Case& c : {Case{uint64_t(uintptr_t(code + afterCall)), true},
                          {uint64_t(uintptr_t(code)), true},                  // native entry: word 0 holds halt
                          {uint64_t(uintptr_t(code + afterCall)) + 1, false}, // low bits set
                          {uint64_t(uintptr_t(code + entry + 1)), false},     // behind a non-call word
                          {uint64_t(uintptr_t(code + rig.program.code.count + 1)), false},
                          {12345678, false}}) {
        // Each case starts from an empty stack. The 7 lies on top of the candidate word, so the
        // search has to pass an ordinary integer before it reaches the slot in question.
        rig.stack.sp = rig.stack.top;
        rig.stack.PushWord(c.value);
        rig.stack.PushInt(7);
        EXPECT_EQ(FindReturnAddressSlot(&rig.program, &rig.stack, rig.stack.sp) != nullptr, c.frame) << c.value;
    }
    rig.stack.sp = rig.stack.top;
}

TEST_F(DebugDumpTest, FrameLineUsesTheNearestLineRecord)
{
    VmRig rig;
    rig.Assemble("func A\npush_iconst 1\npush_iconst 2\npush_iconst 3\npush_iconst 4\npush_iconst 5\nret 0\n", false);
    int32_t entry = rig.Entry("A");
    String file = String::StringFromCStr("a.orl");
    rig.program.AddLineRecord(entry + 1, 10, file);
    rig.program.AddLineRecord(entry + 3, 20, file);
    struct Case {
        int32_t position;
        const char* text;
    };
    for (const Case& c : {Case{entry, "A [10: a.orl]"}, // before the first record
                          {entry + 1, "A [10: a.orl]"},
                          {entry + 2, "A [10: a.orl]"},
                          {entry + 3, "A [20: a.orl]"},
                          {entry + 5, "A [20: a.orl]"}}) // past the last record
        EXPECT_EQ(std::string(FrameLine(&rig.program, entry, c.position).CStr()), c.text) << c.position;
    EXPECT_EQ(FunctionContaining(&rig.program, entry + 4), entry);
    // Word 1 lies before the first function entry, so no function contains it.
    EXPECT_EQ(FunctionContaining(&rig.program, 1), -1);
}

// A method of Box with its own this shows its members; once it has loaded
// another object (loadthis without popthis) the section is left out.
TEST_F(DebugDumpTest, ThisSectionOnlyWhileTheMethodRunsOnItsObject)
{
    VmRig rig;
    rig.Assemble("func Box::Get\n"
                 "push_iconst 1\npush_iconst 0\nidiv\nret 0\n"
                 "func Box::Swap\n"
                 "lpushptr 1\nloadthis\n"
                 "push_iconst 1\npush_iconst 0\nidiv\nret 0\n",
                 false);
    DataType* box = DataType::New();
    box->kind = Kind_Class;
    box->name = String::StringFromCStr("Box");
    box->size = 32;
    TypeMember w;
    w.name = String::StringFromCStr("w");
    w.type = TypeRef(rig.program.BuiltinType(Kind_Int));
    // The member occupies bytes 24 to 27 of the 32-byte object, where the memcpy below puts 42.
    // Its name and type reach the dump through the registered type, as the bytes alone carry
    // neither.
    w.offset = 24;
    box->members.Add(w);
    rig.program.AddType(box);
    rig.program.AddLineRecord(rig.Entry("Box::Get"), 1, String::StringFromCStr("box.orl"));
    alignas(8) uint8_t object[32] = {};
    int32_t value = 42;
    memcpy(object + 24, &value, 4);
    ErrorSink errors;
    errors.Attach(rig.state);

    rig.stack.thisReg = object;
    EXPECT_EQ(rig.Call("Box::Get", kFastMode), VmResult_Error);
    EXPECT_NE(errors.full.find("=== this: ===\nw = 42\n=== call stack: ===\nBox::Get [1: box.orl]"), std::string::npos)
        << errors.full;

    // The first error left its operands on the stack, so it is emptied by hand. Swap then finds
    // the pushed pointer in slot 1, next to its return address, and loads it as this.
    rig.stack.sp = rig.stack.top;
    rig.stack.thisReg = object;
    alignas(8) uint8_t other[32] = {};
    rig.stack.PushPointer(other);
    EXPECT_EQ(rig.Call("Box::Swap", kFastMode), VmResult_Error);
    // This also needs the second error to replace the text of the first, which did contain the
    // section.
    EXPECT_EQ(errors.full.find("=== this: ==="), std::string::npos) << errors.full;
    EXPECT_NE(errors.full.find("=== call stack: ==="), std::string::npos) << errors.full;
}

} // namespace
