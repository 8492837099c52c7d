// String and array methods called from whole programs with the prelude's
// native declarations and the core natives, range-based fors over strings,
// arrays and a struct with "size" and "__index", and calls found in the
// namespaces of built-in types. The programs run on the VM; a Python twin
// of each computes the values.
#include "tests/script/compiler/WholeSourceFixture.h"

#include "script/vm/CoreNatives.h"
#include "script/vm/Disassembler.h"
#include "script/vm/ScriptArray.h"
#include "script/vm/ScriptModule.h"
#include "script/vm/ScriptProgram.h"
#include "tests/Support/OracleProcess.h"

#include <cstring>
#include <initializer_list>

// Compiles whole script programs, runs them on the VM and compares the globals they leave with one
// line printed by an equivalent Python script. The work happens while the globals are constructed,
// as each of these programs ends in an initialiser that calls work(). ExpectTwin then reads the
// globals through Value, runs the global destructor and frees what that leaves, in this order,
// since the values are gone afterwards. The other tests look at emitted code, name lookup and
// error positions.
class BuiltinTypeCallsTest : public WholeSourceTest {
protected:
    void SetUp() override
    {
        WholeSourceTest::SetUp();
        String prelude = BuildScriptPrelude(false, false);
        preludeText = prelude.CStr();
        prepareProgram = [](ScriptProgram& program) { RegisterCoreNatives(program); };
    }

    // A global as Python prints it: ints and bools as numbers, strings as
    // they are, int arrays as a list without blanks.
    static std::string Value(ScriptProgram& program, const char* name)
    {
        NamedGlobal* global = program.data.namedGlobals.FindValue(String::StringFromCStr(name));
        if (!global)
            return std::string("<no global ") + name + ">";
        const uint8_t* at = &program.data.globals[global->offset];
        switch (global->type.Kind()) {
        case Kind_Bool: return std::to_string(int(*at));
        case Kind_String: {
            // An empty string may have no text at all, so a null pointer prints as nothing.
            const char* text = reinterpret_cast<const String*>(at)->CStr();
            return text ? text : "";
        }
        case Kind_DynamicArray: {
            const ScriptArray* array = reinterpret_cast<const ScriptArray*>(at);
            std::string text = "[";
            for (int32_t i = 0; i < array->count; i++)
                text += (i ? "," : "") + std::to_string(reinterpret_cast<const int32_t*>(array->data)[i]);
            return text + "]";
        }
        // Other kinds are read as a 32-bit integer; a global of another width or a float needs a
        // case of its own before a test can name it.
        default: {
            int32_t value;
            memcpy(&value, at, sizeof(value));
            return std::to_string(value);
        }
        }
    }

    // The global destructor does not release arrays whose elements need no
    // destructor; the test frees their storage itself.
    static void ReleasePlainArrays(ScriptProgram& program)
    {
        for (int32_t i = 0; i < program.data.namedGlobals.Count(); i++) {
            const NamedGlobal& global = program.data.namedGlobals.ValueAt(i);
            const DataType* type = global.type.type;
            // Arrays whose elements do need a destructor belong to the global destructor;
            // releasing them here as well would free them twice.
            if (global.type.Kind() != Kind_DynamicArray || DataType::NeedsDestructor(global.type))
                continue;
            ScriptArray* array = reinterpret_cast<ScriptArray*>(&program.data.globals[global.offset]);
            ArrayElements(type->element.type, nullptr).SetCapacity(*array, 0);
        }
    }

    // Compiles and runs source with and without the release option, then
    // compares the named globals, joined by blanks, with the line the Python
    // twin prints.
    void ExpectTwin(const char* source, std::initializer_list<const char*> names, const char* twin)
    {
        // The twin runs once and its line serves both modes. Stopping on an empty answer keeps a
        // failed Python run from looking like a wrong script result.
        std::string expected = OracleProcess::RunPython("builtin_type_calls.py", twin);
        ASSERT_FALSE(expected.empty());
        for (bool release : {false, true}) {
            ScriptProgram program(false);
            program.release = release;
            ASSERT_TRUE(CompileSource(source, program)) << FirstError();
            ASSERT_TRUE(RunGlobalConstructor(program)) << release;
            std::string got;
            // Values are joined in the order given, so the list of names must follow the order of
            // the twin's print.
            for (const char* name : names)
                got += (got.empty() ? "" : " ") + Value(program, name);
            EXPECT_EQ(got + "\n", expected) << "release " << release;
            EXPECT_TRUE(program.globalDtorEntry < 0 || RunFunction(program, program.globalDtorEntry));
            ReleasePlainArrays(program);
        }
    }
};

// The first o of source is at 4, the next from 5 on at 8, and an absent text gives -1. slice(7,
// 100) reaches past the end and is cut to World, so tailLength is 5. erase(5, 2) leaves HelloWorld
// with 10 characters, insert adds two for 14, and both return the new length.
static const char* kStringProgram = R"(
string source = "Hello, World";
int length = source.length();
int firstO = source.find("o");
int laterO = source.find("o", 5);
int missing = source.find("xyz");
bool starts = source.starts_with("Hell");
bool ends = source.ends_with("xx");
string upper;
string lower;
string trimmed = "  pad me \t";
string replaced;
bool didReplace;
string erased;
int erasedLength;
string inserted;
int insertedLength;
int parts;
int tailLength;
int work()
{
    string_view tail = source.slice(7, 100);
    tailLength = tail.size;
    upper = source;
    upper.toupper();
    lower = source;
    lower.tolower();
    trimmed.trim();
    replaced = source;
    didReplace = replaced.replace("l", "L");
    erased = source;
    erasedLength = erased.erase(5, 2);
    inserted = source;
    insertedLength = inserted.insert(5, "!!");
    string list = "a,b,,c";
    array<string> pieces = list.split(",");
    parts = pieces.size;
    return 0;
}
int done = work();
)";

// The script's split drops empty pieces, unlike Python's, so the twin filters them and a,b,,c
// counts 3. The literal 1 stands for didReplace, as Python's replace doesn't tell whether it
// changed anything.
static const char* kStringTwin = R"(
s = "Hello, World"
e = s[:5] + s[7:]
i = s[:5] + "!!" + s[5:]
print(len(s), s.find("o"), s.find("o", 5), s.find("xyz"), int(s.startswith("Hell")), int(s.endswith("xx")),
      s.upper(), s.lower(), "  pad me \t".strip(), s.replace("l", "L"), 1, e, len(e), i, len(i),
      len([p for p in "a,b,,c".split(",") if p]), len(s[7:100]))
)";

TEST_F(BuiltinTypeCallsTest, StringMethodsMatchPython)
{
    ExpectTwin(kStringProgram,
               {"length", "firstO", "laterO", "missing", "starts", "ends", "upper", "lower", "trimmed", "replaced",
                "didReplace", "erased", "erasedLength", "inserted", "insertedLength", "parts", "tailLength"},
               kStringTwin);
}

// Each call works on what the last one left, so their order matters. After pop() the array is 2 6
// 4 1 3 9 4 and find(4) gives 2; sorted it is 1 2 3 4 4 6 9, where the bounds of 4 are 3 and 5,
// and 5 isn't found. insert_sorted(5) makes eight elements, insert_sorted_unique(6) just returns
// the index of the 6 already there, and slice(1, 4) of the reversed array is 6 5 4 with the sum
// 15.
static const char* kArrayProgram = R"(
array<int> nums;
int firstFour;
int lower;
int upper;
int sortedFive;
int insertedSix;
int sortedInsert;
int count;
int emptied;
int grown;
int sliceSum;
int sliceCount;
int sumView(int[] values) { int t = 0; for (int v : values) t += v; return t; }
int work()
{
    nums.resize(5);
    for (int i = 0; i < 5; i++)
        nums[i] = (i * 7) % 5;
    nums.push(9);
    nums.add(4);
    nums.push_back(4);
    nums.push_unique(9);
    nums.push_unique(6);
    nums.insert(7, 2);
    nums.erase(0);
    nums.erase_unordered(1);
    nums.pop();
    firstFour = nums.find(4);
    nums.sort();
    lower = nums.lower_bound(4);
    upper = nums.upper_bound(4);
    sortedFive = nums.find_sorted(5);
    sortedInsert = nums.insert_sorted(5);
    insertedSix = nums.insert_sorted_unique(6);
    nums.reverse();
    int[] middle = nums.slice(1, 4);
    sliceSum = sumView(middle);
    sliceCount = middle.size;
    count = nums.size();
    array<int> scratch;
    for (int i = 0; i < 10; i++)
        scratch.push(i);
    grown = scratch.capacity;
    scratch.clear();
    emptied = scratch.size + scratch.capacity * 100;
    scratch.reset();
    return 0;
}
int done = work();
)";

// The script's insert takes the value first, so insert(7, 2) becomes n.insert(2, 7), and
// erase_unordered moves the last element into the hole. The capacity loop restates the growth rule
// of the script array, so ten pushes pass 1, 2, 3, 4, 6, 9 and 13. clear() keeps the capacity,
// which makes emptied 0 + 13 * 100 = 1300.
static const char* kArrayTwin = R"(
import bisect
n = [(i * 7) % 5 for i in range(5)]
n += [9, 4, 4]
for v in (9, 6):
    if v not in n: n.append(v)
n.insert(2, 7)
del n[0]
n[1] = n[-1]; n.pop()
n.pop()
first_four = n.index(4)
n.sort()
lower, upper = bisect.bisect_left(n, 4), bisect.bisect_right(n, 4)
five = n.index(5) if 5 in n else -1
bisect.insort_right(n, 5)
six = n.index(6)
n.reverse()
cap = 0
for count in range(1, 11):
    if count > cap: cap = max(count, cap * 3 // 2 if cap > 1 else cap + 1)
print(first_four, lower, upper, five, 1, six, len(n), cap, cap * 100, sum(n[1:4]), len(n[1:4]), str(n).replace(" ", ""))
)";

TEST_F(BuiltinTypeCallsTest, ArrayMethodsMatchPython)
{
    ExpectTwin(kArrayProgram,
               {"firstFour", "lower", "upper", "sortedFive", "sortedInsert", "insertedSix", "count", "grown", "emptied",
                "sliceSum", "sliceCount", "nums"},
               kArrayTwin);
}

// The sums are taken before the loop over int& v rewrites nums from 0 1 4 9 16 25 to 1 11 41 91
// 161 251; moving that loop up would change them. over(nums, 50) breaks at 91, while a limit of
// 1000 runs to the end and lets nobreak set -2. Steps is iterated through size and __index: four
// steps from base 10 give 10 + 13 + 16 + 19 = 58.
static const char* kRangeForProgram = R"(
array<int> nums;
int[4] fixed = {3, 1, 4, 1};
string word = "range";
int letters;
int dynamicSum;
int fixedSum;
int viewSum;
int firstOver;
int noneOver;
int sliceSum;
struct Steps { int size; int base; }
int __index(Steps& steps, int i) { return steps.base + i * 3; }
int stepSum;
int sumView(int[] values) { int t = 0; for (int v : values) t += v; return t; }
int over(array<int>& values, int limit)
{
    int found = -1;
    for (int v : values) {
        if (v > limit) {
            found = v;
            break;
        }
    }
    nobreak found = -2;
    return found;
}
int work()
{
    for (int i = 0; i < 6; i++)
        nums.push(i * i);
    for (auto ch : word)
        letters += ch;
    for (int v : nums)
        dynamicSum += v;
    for (int v : fixed)
        fixedSum += v;
    viewSum = sumView(fixed) * 1000 + sumView(nums);
    auto middle = nums.slice(2, 5);
    for (int v : middle)
        sliceSum += v;
    for (int& v : nums)
        v = v * 10 + 1;
    firstOver = over(nums, 50);
    noneOver = over(nums, 1000);
    Steps steps;
    steps.size = 4;
    steps.base = 10;
    for (int v : steps)
        stepSum += v;
    return 0;
}
int done = work();
)";

// letters adds the character codes, 525 for range. view packs two sums into one number, 9 * 1000 +
// 55 = 9055, which shows that a fixed and a dynamic array can both be passed as int[].
static const char* kRangeForTwin = R"(
nums = [i * i for i in range(6)]
fixed = [3, 1, 4, 1]
letters = sum(ord(c) for c in "range")
view = sum(fixed) * 1000 + sum(nums)
dyn = sum(nums)
slice_sum = sum(nums[2:5])
nums = [v * 10 + 1 for v in nums]
def over(values, limit):
    for v in values:
        if v > limit: return v
    return -2
print(letters, dyn, sum(fixed), view, slice_sum, over(nums, 50), over(nums, 1000), sum(10 + i * 3 for i in range(4)),
      str(nums).replace(" ", ""))
)";

TEST_F(BuiltinTypeCallsTest, RangeForsOverStringsAndArraysMatchPython)
{
    ExpectTwin(kRangeForProgram,
               {"letters", "dynamicSum", "fixedSum", "viewSum", "sliceSum", "firstOver", "noneOver", "stepSum", "nums"},
               kRangeForTwin);
}

// The element and the index go first (the index nearest the top, as the
// routine reads them), then the receiver's address becomes `this`, the
// element type's index lies on top for the array routine and leaves after
// it; a string routine gets no extra int.
TEST_F(BuiltinTypeCallsTest, CallsPassTheReceiverInThisAndTheElementTypeOnTop)
{
    ScriptProgram program(false);
    program.release = true;
    ASSERT_TRUE(CompileSource("array<int> nums;\nstring text;\n"
                              "int put(int x) { nums.insert(x, 1); return text.length(); }\nint done = put(2);\n",
                              program))
        << FirstError();
    const FunctionRecord* put = program.FindFunction(String::StringFromCStr("put"));
    ASSERT_NE(put, nullptr);
    std::string listing;
    // Disassembles from the entry of put up to its first ret. The first 19 characters of each line
    // are cut off; the mark, the operation and its operand remain.
    for (int32_t at = put->entry; at < program.CodeLength() && listing.find("ret") == std::string::npos; at++)
        listing += std::string(DisassembleWord(program, at, program.code[at]).CStr()).substr(19) + "\n";
    NamedGlobal* nums = program.data.namedGlobals.FindValue(String::StringFromCStr("nums"));
    NamedGlobal* text = program.data.namedGlobals.FindValue(String::StringFromCStr("text"));
    ASSERT_TRUE(nums && text);
    auto native = [&](const char* name) {
        return std::to_string(program.FindNative(String::StringFromCStr(name))) + " (" + name + ")";
    };
    // Offsets, native numbers and the type index are asked from the program, so the test survives
    // added natives or types. pop 1 drops the type index, pop 2 the element and the index.
    // push_raw 1 makes room for the length, which lies on top again after popthis, ready for the
    // store.
    std::string expected = "*lpush32 1\n push_iconst 1\n gloadadr " + std::to_string(nums->offset) +
                           "\n loadthis\n push_iconst " + std::to_string(program.BuiltinType(Kind_Int)->typeIndex) +
                           "\n nmcall " + native("__da_insert") + "\n pop 1\n popthis\n pop 2\n push_raw 1\n gloadadr " +
                           std::to_string(text->offset) + "\n loadthis\n nmcall " + native("__strlen") +
                           "\n popthis\n lstore32 3\n ret 0\n";
    EXPECT_EQ(listing, expected);
}

TEST_F(BuiltinTypeCallsTest, TypeNamespacesAnswerPlainCallsOnRetry)
{
    preludeText.clear();
    ScriptProgram program(false);
    // No global twice or weight exists, so the plain calls are answered from the namespace of an
    // argument's type: __int for 21, __string for the text. That gives 21 * 2 = 42 and 4 + 1 = 5;
    // the qualified call names its namespace itself.
    ASSERT_TRUE(CompileSource("namespace __int { int twice(int v) { return v * 2; } }\n"
                              "namespace __string { int weight(string s, int scale) { return scale + 1; } }\n"
                              "int a = twice(21);\nint b = weight(\"x\", 4);\nint c = __int::twice(5);\n",
                              program))
        << FirstError();
    ASSERT_TRUE(RunGlobalConstructor(program));
    EXPECT_EQ(Read<int32_t>(program, "a"), 42);
    EXPECT_EQ(Read<int32_t>(program, "b"), 5);
    EXPECT_EQ(Read<int32_t>(program, "c"), 10);
}

TEST_F(BuiltinTypeCallsTest, MessagesWithPositions)
{
    // The numbers are line and column. Call errors point at the opening parenthesis, column 13 for
    // pick, while the attempt to change a constant points at the receiver, column 26. In the first
    // case the int and the string argument each lead to a namespace with a fitting pick, and
    // neither wins. Argument counts are those written in the source, without receiver and element
    // type, so insert(1) has got 1.
    for (const MessageAt& c : {
             MessageAt{"namespace __int { int pick(int a, string b) { return 1; } }\n"
                       "namespace __string { int pick(int a, string b) { return 2; } }\n"
                       "int x = pick(1, \"s\");\n",
                       "ambiguous call to `pick'", 3, 13},
             MessageAt{"int f(const string& s) { s.toupper(); return 0; }\n", "cannot modify a constant", 1, 26},
             MessageAt{"string s;\nint f() { return s.length(1); }\n", "too many arguments to call `length'", 2, 26},
             MessageAt{"array<int> a;\nint f() { a.pred(); return 0; }\n", "function not found:__da_pred", 2, 17},
             MessageAt{"array<int> a;\nint f() { auto v = a.slice(0, 1); v.push(2); return 0; }\n",
                       "invalid native prop call for type", 2, 41},
             MessageAt{"array<int> a;\nint f() { a.insert(1); return 0; }\n",
                       "not enough arguments to call `insert'; got 1 expected 2", 2, 19},
         })
        ExpectCompileMessage(c);
}
