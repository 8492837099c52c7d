// String and array methods called from whole programs with the prelude's
// native declarations and the core natives, range-based fors over strings,
// arrays and a struct with "size" and "__index", and calls found in the
// namespaces of built-in types. The programs run on the VM; a Python twin
// of each computes the values.
#include "tests/script/compiler/WholeSourceFixture.h"

#include "script/vm/CoreNatives.h"
#include "script/vm/ScriptArray.h"
#include "script/vm/ScriptModule.h"
#include "script/vm/ScriptProgram.h"
#include "tests/Support/OracleProcess.h"

#include <algorithm>
#include <sstream>

class NativePropCallsTest : public WholeSourceTest {
protected:
    void SetUp() override
    {
        WholeSourceTest::SetUp();
        // The prelude supplies the script declarations of the native methods, and the
        // prepareProgram hook registers their implementations in each program. The test programs
        // need both to compile and run.
        String prelude = BuildScriptPrelude(false, false);
        preludeText = prelude.CStr();
        prepareProgram = [](ScriptProgram& program) { RegisterCoreNatives(program); };
    }

    // Reads a string global as text. A missing global is reported with EXPECT and an early return,
    // since gtest's ASSERT macros cannot be used in a function that returns a value.
    std::string Text(ScriptProgram& program, const char* name)
    {
        NamedGlobal* global = program.data.namedGlobals.FindValue(String::StringFromCStr(name));
        EXPECT_NE(global, nullptr) << name;
        if (!global)
            return "";
        const char* text = reinterpret_cast<const String*>(&program.data.globals[global->offset])->CStr();
        // A null CStr is turned into empty text, because building a std::string from a null
        // pointer is undefined.
        return text ? text : "";
    }

    // Writes an array global the way Python prints a list, for example "[1, 2]", and "[]" when it
    // is empty. The elements are read as int32_t without a check, so the name must belong to an
    // array of ints.
    std::string Ints(ScriptProgram& program, const char* name)
    {
        NamedGlobal* global = program.data.namedGlobals.FindValue(String::StringFromCStr(name));
        EXPECT_NE(global, nullptr) << name;
        if (!global)
            return "";
        const ScriptArray* array = reinterpret_cast<const ScriptArray*>(&program.data.globals[global->offset]);
        std::string text = "[";
        for (int32_t i = 0; i < array->count; i++)
            text += (i ? ", " : "") + std::to_string(reinterpret_cast<const int32_t*>(array->data)[i]);
        return text + "]";
    }

    // The values read back, joined by blanks, against what the twin prints.
    void ExpectTwin(const std::string& got, const char* twin)
    {
        // The ASSERT leaves this helper, not the calling test, so callers use it as their last
        // step. The added newline matches the one that Python's print writes.
        std::string expected = OracleProcess::RunPython("native_prop_calls.py", twin);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(got + "\n", expected);
    }
};

// Globals with an initialiser are set in source order; the rest are filled by work(), which runs
// because done is initialised from it. Methods that change a string work on copies of source, so
// each starts from the same 12 characters. slice(7, 100) is cut at the end of the string and
// leaves the 5 characters of "World". erase(5, 2) gives "HelloWorld" and answers the new length
// 10, while insert answers 14.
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

// Erase and insert are written as slices around position 5. The filter in the split drops empty
// pieces, as the script's split does: "a,b,,c" counts as 3 parts, where plain Python would give 4.
// The literal 1 stands for didReplace.
static const char* kStringTwin = R"(
s = "Hello, World"
e = s[:5] + s[7:]
i = s[:5] + "!!" + s[5:]
print(len(s), s.find("o"), s.find("o", 5), s.find("xyz"), int(s.startswith("Hell")), int(s.endswith("xx")),
      s.upper(), s.lower(), "  pad me \t".strip(), s.replace("l", "L"), 1, e, len(e), i, len(i),
      len([p for p in "a,b,,c".split(",") if p]), len(s[7:100]))
)";

TEST_F(NativePropCallsTest, StringMethodsMatchPython)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource(kStringProgram, program)) << FirstError();
    ASSERT_TRUE(RunGlobalConstructor(program));
    std::ostringstream got;
    got << Read<int32_t>(program, "length") << " " << Read<int32_t>(program, "firstO") << " "
        << Read<int32_t>(program, "laterO") << " " << Read<int32_t>(program, "missing") << " "
        << int(Read<bool>(program, "starts")) << " " << int(Read<bool>(program, "ends")) << " "
        << Text(program, "upper") << " " << Text(program, "lower") << " " << Text(program, "trimmed") << " "
        << Text(program, "replaced") << " " << int(Read<bool>(program, "didReplace")) << " "
        << Text(program, "erased") << " " << Read<int32_t>(program, "erasedLength") << " "
        << Text(program, "inserted") << " " << Read<int32_t>(program, "insertedLength") << " "
        << Read<int32_t>(program, "parts") << " " << Read<int32_t>(program, "tailLength");
    ExpectTwin(got.str(), kStringTwin);
}

// work() applies one change after another to nums, so the order of the calls decides each result.
// The loop yields 0 2 4 1 3, and the edits up to pop leave 2 6 4 1 3 9 4, so find(4) answers 2.
// Sorted, that is 1 2 3 4 4 6 9, with bounds 3 and 5 for the value 4 and -1 for the absent 5.
// After insert_sorted(5), the 6 is already at index 6, so insert_sorted_unique answers that index
// and adds nothing. Reversed, slice(1, 4) holds 6, 5, 4.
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

// Python lists have no unordered erase, so it is spelt out: the last element overwrites index 1
// and the end is popped. The cap loop models how capacity grows over ten pushes: 1, 2, 3, 4, 6, 9,
// 13. Since clear drops the elements but keeps the storage, emptied is 0 + 13 * 100 = 1300. The
// literal 1 is the answer of insert_sorted, which is not the index where the value lands.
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

TEST_F(NativePropCallsTest, ArrayMethodsMatchPython)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource(kArrayProgram, program)) << FirstError();
    ASSERT_TRUE(RunGlobalConstructor(program));
    std::ostringstream got;
    got << Read<int32_t>(program, "firstFour") << " " << Read<int32_t>(program, "lower") << " "
        << Read<int32_t>(program, "upper") << " " << Read<int32_t>(program, "sortedFive") << " "
        << Read<int32_t>(program, "sortedInsert") << " " << Read<int32_t>(program, "insertedSix") << " "
        << Read<int32_t>(program, "count") << " " << Read<int32_t>(program, "grown") << " "
        << Read<int32_t>(program, "emptied") << " " << Read<int32_t>(program, "sliceSum") << " "
        << Read<int32_t>(program, "sliceCount") << " ";
    std::string values = Ints(program, "nums");
    // The twin strips the blanks from its list, so they are removed here too before the two are
    // compared.
    values.erase(std::remove(values.begin(), values.end(), ' '), values.end());
    got << values;
    ExpectTwin(got.str(), kArrayTwin);
}

// The sums over nums must be taken before the loop with int& v, which rewrites the elements in
// place from 0 1 4 9 16 25 to 1 11 41 91 161 251. over(nums, 50) breaks at 91; with limit 1000 the
// loop runs to its end and the nobreak branch sets -2. Steps is walked through its size member and
// __index: 10 + 13 + 16 + 19 = 58. sumView takes both the fixed and the dynamic array as a view.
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

// nums is bound anew only after the sums are taken, as in the script. In over, returning from
// inside the loop plays the part of break, and the return after it that of nobreak.
static const char* kRangeForTwin = R"(
nums = [i * i for i in range(6)]
fixed = [3, 1, 4, 1]
letters = sum(ord(c) for c in "range")
view = sum(fixed) * 1000 + sum(nums)
dyn = sum(nums)
nums = [v * 10 + 1 for v in nums]
def over(values, limit):
    for v in values:
        if v > limit: return v
    return -2
print(letters, dyn, sum(fixed), view, over(nums, 50), over(nums, 1000), sum(10 + i * 3 for i in range(4)),
      str(nums).replace(" ", ""))
)";

TEST_F(NativePropCallsTest, RangeForsOverStringsAndArraysMatchPython)
{
    ScriptProgram program(false);
    ASSERT_TRUE(CompileSource(kRangeForProgram, program)) << FirstError();
    ASSERT_TRUE(RunGlobalConstructor(program));
    std::ostringstream got;
    for (const char* name : {"letters", "dynamicSum", "fixedSum", "viewSum", "firstOver", "noneOver", "stepSum"})
        got << Read<int32_t>(program, name) << " ";
    std::string values = Ints(program, "nums");
    values.erase(std::remove(values.begin(), values.end(), ' '), values.end());
    got << values;
    ExpectTwin(got.str(), kRangeForTwin);
}

TEST_F(NativePropCallsTest, TypeNamespacesAnswerPlainCallsOnRetry)
{
    // The prelude is emptied before compiling, so the functions called here come from the two
    // namespaces declared in the source itself.
    preludeText.clear();
    ScriptProgram program(false);
    // twice and weight are called without a qualifier and are found in __int and __string, the
    // namespaces that match their first argument's type. weight(\"x\", 4) answers 4 + 1 = 5. The
    // last call names its namespace in full and reaches the same function.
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

TEST_F(NativePropCallsTest, MessagesWithPositions)
{
    // The positions count from 1. Column 26 in the const case is the object s, while the other
    // four columns point at the opening parenthesis of the call. In the first case both namespaces
    // offer the same signature and the call passes an int and a string, so neither is preferred.
    // The counts for insert leave out the array: one argument is written and two are expected. The
    // missing pred is reported with the __da_ prefix under which it was looked up.
    for (const MessageAt& c : {
             MessageAt{"namespace __int { int pick(int a, string b) { return 1; } }\n"
                       "namespace __string { int pick(int a, string b) { return 2; } }\n"
                       "int x = pick(1, \"s\");\n",
                       "ambiguous call to `pick'", 3, 13},
             MessageAt{"int f(const string& s) { s.toupper(); return 0; }\n", "cannot modify a constant", 1, 26},
             MessageAt{"string s;\nint f() { return s.length(1); }\n", "too many arguments to call `length'", 2, 26},
             MessageAt{"array<int> a;\nint f() { a.pred(); return 0; }\n", "function not found:__da_pred", 2, 17},
             MessageAt{"array<int> a;\nint f() { a.insert(1); return 0; }\n",
                       "not enough arguments to call `insert'; got 1 expected 2", 2, 19},
         })
        ExpectCompileMessage(c);
}
