// The script value formatter against Python's % operator and the C library,
// its type checks, and formats that a script could use to break it.
#include "script/vm/ScriptFormat.h"

#include "Core/Text/Name.h"
#include "script/vm/DataType.h"
#include "script/vm/ScriptObject.h"
#include "script/vm/VmStack.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Basic types by kind, shared by every frame of a test.
struct KindTypes {
    // The index equals the kind, so a type can be looked up by the constant a test names. Only the
    // kind is set here; tests that need an element type, size or name build their own DataType.
    DataType types[Kind_Count];
    KindTypes()
    {
        for (int32_t kind = 0; kind < Kind_Count; kind++)
            types[kind].kind = kind;
    }
    const DataType* operator[](int32_t kind) const { return &types[kind]; }
};
// Built on first use and kept until the process ends, so type pointers stored in a frame stay
// valid.
const KindTypes& Types()
{
    static KindTypes types;
    return types;
}

// A native call's frame: the format, the argument count, then a type slot and
// value slots per argument.
class FormatFrame {
public:
    // The zeros make 512 slots addressable before any are written, and leave unwritten ones at
    // zero. Slot 0 holds the format and slot 1 is left for the count that Run writes, so arguments
    // start at slot 2.
    explicit FormatFrame(const char* format, int32_t formatLength = -1) : stack(1024)
    {
        stack.PushZeros(512);
        stack.SetString(0, String::StringFromChars(format, formatLength));
        next = 2;
    }
    // The frame releases the strings it placed on the stack, which are the format and the Text
    // arguments. The other slots hold plain values or borrowed pointers and need nothing.
    ~FormatFrame()
    {
        for (int32_t slot : stringSlots)
            stack.ReleaseString(slot);
        stack.ReleaseString(0);
    }
    // Type runs first because it fills the type slot and moves next on to the value slot. A first
    // argument puts its type in slot 2 and its value in slot 3, leaving next at 4.
    FormatFrame& Int(int32_t kind, int32_t value)
    {
        Type(Types()[kind]);
        stack.SetInt(next++, value);
        return *this;
    }
    // Writes the full 64-bit word whatever the kind, so tests also use it for names and to pass a
    // zero under an arbitrary kind.
    FormatFrame& Long(int32_t kind, int64_t value)
    {
        Type(Types()[kind]);
        stack.SetWord(next++, uint64_t(value));
        return *this;
    }
    FormatFrame& Float(float value)
    {
        Type(Types()[Kind_Float]);
        // Copies the bit pattern, since assigning through an integer setter would convert the
        // value. The upper half of the slot keeps its zeros.
        memcpy(stack.Arg(next++), &value, 4);
        return *this;
    }
    FormatFrame& Double(double value)
    {
        Type(Types()[Kind_Double]);
        memcpy(stack.Arg(next++), &value, 8);
        return *this;
    }
    FormatFrame& Text(const char* text)
    {
        Type(Types()[Kind_String]);
        stack.SetString(next, String::StringFromCStr(text));
        // The slot is remembered for the destructor, and next moves on only after both uses of it.
        stringSlots.push_back(next++);
        return *this;
    }
    // Stores just the address, so the object and its type must outlive the call to Run.
    FormatFrame& Pointer(const DataType* type, const void* value)
    {
        Type(type);
        stack.SetPointer(next++, value);
        return *this;
    }
    // An argument of any type, its value taking the given slots.
    FormatFrame& Value(const DataType* type, const void* value, int32_t slots)
    {
        Type(type);
        // Copies type->size bytes, so the caller must pass enough slots to hold them: 20 bytes
        // need three 8-byte slots.
        memcpy(stack.Arg(next), value, size_t(type->size));
        next += slots;
        return *this;
    }
    // Overrides the argument count the caller passes.
    FormatFrame& Count(int32_t count)
    {
        forcedCount = count;
        return *this;
    }

    // The count is written here because it is known only once the arguments have been added.
    // ToString has to set slot itself: the tests that compare it expect an even number, so the
    // starting 7 cannot pass by accident.
    std::string Run(bool* complete = nullptr)
    {
        stack.SetInt(1, forcedCount >= 0 ? forcedCount : count);
        String out;
        slot = 7;
        bool done = ScriptFormat::ToString(out, stack, slot);
        if (complete)
            *complete = done;
        // Taking the length from the string keeps zero bytes in the output.
        return std::string(out.CStr(), size_t(out.Length()));
    }
    // The first slot after the last argument, which is where a formatter that used up every
    // argument should stop.
    int32_t EndSlot() const { return next; }

    int32_t slot = 0;

private:
    void Type(const DataType* type)
    {
        stack.SetPointer(next++, type);
        count++;
    }

    VmStack stack;
    int32_t next = 0;
    int32_t count = 0;
    // Negative means no override, because 0 is a count that a test really passes.
    int32_t forcedCount = -1;
    std::vector<int32_t> stringSlots;
};

// Declared apart from its definition because GCC does not accept the attribute on a definition. It
// makes the compiler check the arguments against the format.
std::string CFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string CFormat(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    // Output beyond 255 characters is cut off, which leaves ample room for the hex floats and
    // pointers formatted here.
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// One random case: the script format with its argument, and the Python
// expression that gives the expected text.
struct OracleCase {
    // The kind decides which of integer, real and text is the argument; the others are filler.
    std::string format;
    int32_t kind;
    int64_t integer;
    double real;
    std::string text;
    std::string python;
};

std::string PythonDouble(double value)
{
    // %a writes the exact binary value in hex, so Python computes with the same double and no
    // decimal rounding gets in between.
    return CFormat("float.fromhex('%a')", value);
}

std::vector<OracleCase> RandomCases()
{
    // A fixed seed gives the same sequence each time, so a failing case can be reproduced.
    std::mt19937_64 random(20261214);
    std::vector<OracleCase> cases;
    // One value in four is an edge case. The others are shifted right by 0 to 31 bits, which gives
    // small numbers as good a chance as large ones.
    auto intValue = [&]() -> int32_t {
        static const int32_t edges[] = {0, 1, -1, 255, INT32_MIN, INT32_MAX};
        return random() % 4 == 0 ? edges[random() % 6] : int32_t(uint32_t(random()) >> (random() % 32));
    };
    const char* intFlags[] = {"", "5", "-6", "05", ".3", "12.4", "-1"};
    // These are used with %d alone, because Python also prints a plus for values that C would
    // treat as unsigned.
    const char* signedFlags[] = {"+", "+8", "+.2"};
    for (int32_t round = 0; round < 20; round++) {
        for (const char* flags : intFlags) {
            for (char letter : {'d', 'i', 'u', 'x', 'X'}) {
                int32_t value = intValue();
                bool isUnsigned = letter == 'u' || letter == 'x' || letter == 'X';
                // Both x and X expect lowercase digits, and u is written as d because Python
                // integers have no fixed width.
                const char* pyLetter = letter == 'x' || letter == 'X' ? "x" : "d";
                // Python would print a negative number with a minus sign, so unsigned letters get
                // the wrapped value: -1 becomes 4294967295.
                std::string pyValue = isUnsigned ? std::to_string(uint32_t(value)) : std::to_string(value);
                cases.push_back({std::string("%") + flags + letter, Kind_Int, value, 0, "",
                                 "'%" + std::string(flags) + pyLetter + "' % " + pyValue});
                // The value is signed when shifted, so negative numbers of every size turn up as
                // well.
                int64_t wide = int64_t(random()) >> (random() % 64);
                std::string pyWide = isUnsigned ? std::to_string(uint64_t(wide)) : std::to_string(wide);
                cases.push_back({std::string("%") + flags + "l" + letter, Kind_Long, wide, 0, "",
                                 "'%" + std::string(flags) + pyLetter + "' % " + pyWide});
            }
        }
        for (const char* flags : signedFlags) {
            int32_t value = intValue();
            cases.push_back({std::string("%") + flags + "d", Kind_Int, value, 0, "",
                             "'%" + std::string(flags) + "d' % " + std::to_string(value)});
        }
        // The exponent runs from -12 to 17. The cast to int32_t comes before the subtraction
        // because the unsigned remainder would wrap below zero.
        double magnitude = std::pow(10.0, double(int32_t(random() % 30) - 12));
        // The first factor runs from -1 to 1 in steps of one millionth.
        double real = (double(random() % 2000001) / 1000000.0 - 1.0) * magnitude;
        float single = float(real);
        // Two or more characters before the letter: C's %g with them.
        for (const char* flags : {"5.2", ".3", "10.4", "-12.6", "+.8", ".0", "5"}) {
            // The l counts as one of the characters, so %5lf still gets %g formatting although its
            // flags are a single digit.
            cases.push_back({std::string("%") + flags + "lf", Kind_Double, 0, real, "",
                             "'%" + std::string(flags) + "g' % " + PythonDouble(real)});
            // Without an l, the 5 alone is one character, so %5g belongs with the full-precision
            // cases below.
            if (strlen(flags) >= 2)
                cases.push_back({std::string("%") + flags + "g", Kind_Float, 0, double(single), "",
                                 "'%" + std::string(flags) + "g' % " + PythonDouble(double(single))});
        }
        // Fewer: full precision, floats rounded to 6 decimals first.
        cases.push_back({"%lf", Kind_Double, 0, real, "", "'%.16g' % " + PythonDouble(real)});
        // For 0.1f, which is about 0.100000001490, the rounding gives floor(100000.50149) /
        // 1000000 = 0.1. Sixteen digits of the unrounded value would show the float's error.
        cases.push_back({"%f", Kind_Float, 0, double(single), "",
                         "'%.16g' % (math.floor(" + PythonDouble(double(single)) + " * 1000000.0 + 0.5) / 1000000.0)"});
        // The expected text has no padding: a lone width is ignored here.
        cases.push_back({"%7g", Kind_Float, 0, double(single), "",
                         "'%.16g' % (math.floor(" + PythonDouble(double(single)) + " * 1000000.0 + 0.5) / 1000000.0)"});
        // Zero to eleven lowercase letters, which need no escaping inside the Python quotes.
        std::string word;
        for (uint64_t n = random() % 12; n > 0; n--)
            word += char('a' + random() % 26);
        for (const char* flags : {"", "8", "-8", ".2", "10.3"})
            cases.push_back({std::string("%") + flags + "s", Kind_String, 0, 0, word,
                             "'%" + std::string(flags) + "s' % '" + word + "'"});
    }
    return cases;
}

// Names and strings need Core running.
class ScriptFormatTest : public ::testing::Test {
protected:
    // As a fixture member it starts before the test body and outlives the frames and names that
    // are local to it.
    CoreStartup core;
};

} // namespace

// All expressions go into one script that prints one line per case, so Python starts once. The
// lines are then matched to the cases by order alone, which works because no expected text
// contains a newline.
TEST_F(ScriptFormatTest, MatchesPythonOverRandomValues)
{
    std::vector<OracleCase> cases = RandomCases();
    std::string script = "import math, sys\n";
    for (const OracleCase& c : cases)
        script += "sys.stdout.write((" + c.python + ") + '\\n')\n";
    std::string expected = OracleProcess::RunPython("script_format_oracle.py", script);
    // Empty output means Python delivered nothing, and going on would only produce misleading
    // mismatches.
    ASSERT_FALSE(expected.empty());
    size_t at = 0;
    for (const OracleCase& c : cases) {
        size_t end = expected.find('\n', at);
        // Stops when there are fewer lines than cases, since npos + 1 would restart the search at
        // the beginning.
        ASSERT_NE(end, std::string::npos);
        std::string line = expected.substr(at, end - at);
        at = end + 1;
        FormatFrame frame(c.format.c_str());
        if (c.kind == Kind_Int)
            frame.Int(Kind_Int, int32_t(c.integer));
        else if (c.kind == Kind_Long)
            frame.Long(Kind_Long, c.integer);
        else if (c.kind == Kind_Float)
            frame.Float(float(c.real));
        else if (c.kind == Kind_Double)
            frame.Double(c.real);
        else
            frame.Text(c.text.c_str());
        EXPECT_EQ(frame.Run(), line) << c.format << " with " << c.python;
    }
}

TEST_F(ScriptFormatTest, FormatsTheDocumentedCases)
{
    struct Case {
        const char* format;
        std::string expected;
    };
    Name name = Name::FromCStr("Torch12");
    auto run = [](FormatFrame& frame) { return frame.Run(); };
    // Carriage returns come out as newlines, with \r\n giving just one. An unknown letter or a
    // conversion cut off by the end of the format is copied as it stands.
    for (const Case& c : {Case{"%d apples", "5 apples"}, {"%X", "ff"}, {"100%%", "100%"}, {"a\rb", "a\nb"},
                          {"a\r\nb", "a\nb"}, {"a\r", "a\n"}, {"%q", "%q"}, {"%5q|", "%5q|"}, {"tail %", "tail %"},
                          {"%-3", "%-3"}}) {
        FormatFrame frame(c.format);
        if (strstr(c.format, "%d") || strstr(c.format, "%X"))
            frame.Int(Kind_Int, strstr(c.format, "%X") ? 255 : 5);
        else if (strstr(c.format, "q"))
            frame.Int(Kind_Int, 9);
        EXPECT_EQ(run(frame), c.expected) << c.format;
    }
    {
        FormatFrame frame("%ld|%lx");
        frame.Long(Kind_Long, 5000000000LL).Long(Kind_ULong, 5000000000LL);
        EXPECT_EQ(frame.Run(), "5000000000|12a05f200");
    }
    {
        FormatFrame frame("%f|%lf|%.3lf|%5f");
        // The third value has two characters before the l, so .3 means three significant digits
        // and gives 3.14. The last has only a width, which is dropped.
        frame.Float(0.1f).Double(0.1).Double(3.14159).Float(2.5f);
        EXPECT_EQ(frame.Run(), "0.1|0.1|3.14|2.5");
    }
    {
        FormatFrame frame("%5.2lf|%x|%s");
        // Two significant digits give 3.1, padded on the left to five characters.
        frame.Double(3.14159).Int(Kind_Int, 255).Text("a");
        EXPECT_EQ(frame.Run(), "  3.1|ff|a");
    }
    {
        FormatFrame frame("[%n|%10n]");
        frame.Long(Kind_Name, int64_t(name.value)).Long(Kind_Name, int64_t(name.value));
        EXPECT_EQ(frame.Run(), "[Torch12|   Torch12]");
    }
    {
        // A UTF-16 unit becomes UTF-8; flags and width are ignored.
        FormatFrame frame("%c%5c%lc");
        // Only the low 16 bits count: 0x100E9 becomes 0xE9, which is C3 A9 in UTF-8.
        frame.Int(Kind_Char, 'A').Int(Kind_UShort, 0x20AC).Int(Kind_Int, 0x100E9);
        EXPECT_EQ(frame.Run(), "A\xE2\x82\xAC\xC3\xA9");
    }
    {
        // Every small integer kind and an enum over int pass %d.
        DataType enumType;
        enumType.kind = Kind_Enum;
        // An enum is judged by its element type, so the shared kind-only enum would not do here.
        // The null pointer passed with it serves as the value 0.
        enumType.element.type = const_cast<DataType*>(Types()[Kind_Int]);
        FormatFrame frame("%d %d %d %u");
        frame.Int(Kind_Bool, 1).Int(Kind_Byte, 200).Pointer(&enumType, nullptr).Int(Kind_UInt, -1);
        EXPECT_EQ(frame.Run(), "1 200 0 4294967295");
    }
}

TEST_F(ScriptFormatTest, PointersShowClassAndCounts)
{
    DataType classType;
    classType.kind = Kind_Class;
    classType.name = String::StringFromCStr("Lamp");
    // The object points at table + 1, so its class is found in the word just before the address it
    // stores.
    uint64_t table[2] = {uint64_t(&classType), 0};
    ScriptObjectHeader object = {nullptr, table + 1, 2, 3};
    FormatFrame frame("%p|%p|%p");
    frame.Pointer(Types()[Kind_StrongPointer], &object)
        .Pointer(Types()[Kind_RawPointer], &object)
        .Pointer(Types()[Kind_Null], nullptr);
    // The form of a printed address differs between C libraries, so the expected text comes from
    // the same %p.
    std::string pointer = CFormat("%p", static_cast<void*>(&object));
    EXPECT_EQ(frame.Run(), "Lamp " + pointer + "#2/3|Lamp " + pointer + "#2/3|" + CFormat("%p", nullptr));
}

TEST_F(ScriptFormatTest, AnyTypeConsumesTheValueSlots)
{
    DataType structType;
    structType.kind = Kind_Struct;
    structType.size = 20;
    structType.alignment = 4;
    uint8_t value[24] = {};
    // The struct's own text is not pinned down. What matters is that 7 and 42 are read correctly,
    // which requires %t to skip all three value slots.
    FormatFrame frame("<%t> %d %t");
    frame.Value(&structType, value, 3).Int(Kind_Int, 7).Int(Kind_Int, 42);
    std::string text = frame.Run();
    EXPECT_NE(text.find("> 7 42"), std::string::npos) << text;
    EXPECT_EQ(frame.slot, frame.EndSlot());
}

// Text before the bad conversion is kept, the marker follows, and the rest is dropped: x%s y gives
// x#err_type#. Neither int and long nor float and double stand in for each other.
TEST_F(ScriptFormatTest, MismatchEndsTheText)
{
    DataType weakType;
    weakType.kind = Kind_WeakPointer;
    struct Case {
        const char* format;
        int32_t kind;
        const char* expected;
    };
    for (const Case& c : {Case{"%d apples", Kind_Long, "#err_type#"}, {"x%s y", Kind_Name, "x#err_type#"},
                          {"a %ld b", Kind_Int, "a #err_type#"}, {"%f", Kind_Double, "#err_type#"},
                          {"%lg", Kind_Float, "#err_type#"}, {"%c", Kind_Long, "#err_type#"},
                          {"%p", Kind_WeakPointer, "#err_type#"}, {"%n", Kind_String, "#err_type#"}}) {
        FormatFrame frame(c.format);
        if (c.kind == Kind_WeakPointer)
            frame.Pointer(&weakType, nullptr);
        else if (c.kind == Kind_String)
            frame.Text("s");
        else
            frame.Long(c.kind, 0);
        // Starts as true so that the expected false has to come from the formatter.
        bool complete = true;
        EXPECT_EQ(frame.Run(&complete), c.expected) << c.format;
        EXPECT_FALSE(complete) << c.format;
    }
}

TEST_F(ScriptFormatTest, MissingArgumentsEndTheText)
{
    // More conversions than arguments: the slots past the frame are never
    // taken for types.
    FormatFrame frame("%d and %d and %s");
    frame.Int(Kind_Int, 1);
    bool complete = true;
    EXPECT_EQ(frame.Run(&complete), "1 and #err_type#");
    EXPECT_FALSE(complete);

    FormatFrame none("%s");
    // A valid string is in place, but the count says there are no arguments, and the count wins.
    none.Text("unused").Count(0);
    EXPECT_EQ(none.Run(), "#err_type#");
}

TEST_F(ScriptFormatTest, HostileFormatsStayBounded)
{
    // Widths and flag runs far beyond any sensible size must still give short output. 2147483648
    // is one more than an int32_t can hold.
    std::string longFlags = "%" + std::string(5000, '9') + "d|";
    std::string manyDots = "%1.2.3.4+-d|";
    struct Case {
        std::string format;
        size_t maxLength;
    };
    for (const Case& c : {Case{"%999999999999999d|", 4200}, {"%.999999999lf|", 4200}, {"%2147483648s|", 4200},
                          {longFlags, 4200}, {manyDots, 64}, {"%-0+0-9999999999999x|", 4200}}) {
        FormatFrame frame(c.format.c_str());
        // None of the other formats contains an s, so these letter tests pick the matching
        // argument type.
        if (c.format.find('s') != std::string::npos)
            frame.Text("z");
        else if (c.format.find("lf") != std::string::npos)
            frame.Double(1.5);
        else
            frame.Int(Kind_Int, 3);
        bool complete = false;
        std::string text = frame.Run(&complete);
        EXPECT_TRUE(complete) << c.format;
        EXPECT_LE(text.size(), c.maxLength) << c.format;
        // Calling back() on an empty string is undefined, so the test stops here if nothing was
        // written.
        ASSERT_FALSE(text.empty()) << c.format;
        // The closing bar shows that the formatter resumed right after the oversized conversion.
        EXPECT_EQ(text.back(), '|') << c.format;
    }
    // A format with a zero byte inside is read to its full length.
    FormatFrame zero("a\0%d", 4);
    zero.Int(Kind_Int, 8);
    // The explicit length is needed because a C string would end at the zero byte.
    EXPECT_EQ(zero.Run(), std::string("a\0" "8", 3));
}

// A list from ParseConversions should be enough to build a frame that the formatter accepts and
// uses up exactly.
TEST_F(ScriptFormatTest, ParseConversionsAgreesWithTheFormatter)
{
    struct Case {
        const char* format;
        std::vector<int32_t> kinds;
    };
    const int32_t any = ScriptFormat::kAnyKind;
    for (const Case& c : {Case{"%d %s", {Kind_Int, Kind_String}}, {"%5.2lf", {Kind_Double}}, {"%%d", {}},
                          {"%y", {}}, {"%lc", {Kind_Int}}, {"%ld%lu%lx%i%X", {Kind_Long, Kind_Long, Kind_Long, Kind_Int, Kind_Int}},
                          {"%f%g%lg%n%p%t", {Kind_Float, Kind_Float, Kind_Double, Kind_Name, Kind_StrongPointer, any}},
                          {"%-+.5q%", {}}}) {
        Array<int32_t> kinds;
        // A leftover entry, so the comparison fails unless ParseConversions clears the array
        // first.
        kinds.Add(99);
        ScriptFormat::ParseConversions(String::StringFromCStr(c.format), kinds);
        std::vector<int32_t> got(kinds.Data(), kinds.Data() + kinds.Count());
        EXPECT_EQ(got, c.kinds) << c.format;

        // An argument of each listed kind formats the whole text.
        FormatFrame frame(c.format);
        for (int32_t kind : c.kinds) {
            if (kind == Kind_String)
                frame.Text("s");
            else if (kind == Kind_StrongPointer)
                frame.Pointer(Types()[Kind_Null], nullptr);
            else if (kind == any)
                frame.Int(Kind_Int, 1);
            else
                frame.Long(kind, 0);
        }
        bool complete = false;
        frame.Run(&complete);
        EXPECT_TRUE(complete) << c.format;
        EXPECT_EQ(frame.slot, frame.EndSlot()) << c.format;
    }
}

// Signedness is ignored but width is not: a uint passes for int and not for long. A weak pointer
// passes only where any kind is accepted.
TEST_F(ScriptFormatTest, KindMatchesFollowsTheTypeRule)
{
    struct Case {
        int32_t argument;
        int32_t conversion;
        bool matches;
    };
    for (const Case& c : {Case{Kind_Bool, Kind_Int, true}, {Kind_Enum, Kind_Int, true}, {Kind_UInt, Kind_Int, true},
                          {Kind_UInt, Kind_Long, false}, {Kind_ULong, Kind_Long, true}, {Kind_Long, Kind_Int, false},
                          {Kind_Float, Kind_Float, true}, {Kind_Float, Kind_Double, false},
                          {Kind_Double, Kind_Float, false}, {Kind_Null, Kind_StrongPointer, true},
                          {Kind_RawPointer, Kind_StrongPointer, true}, {Kind_WeakPointer, Kind_StrongPointer, false},
                          {Kind_Name, Kind_String, false}, {Kind_Struct, ScriptFormat::kAnyKind, true},
                          {Kind_WeakPointer, ScriptFormat::kAnyKind, true}})
        EXPECT_EQ(ScriptFormat::KindMatches(c.argument, c.conversion), c.matches) << c.argument << " " << c.conversion;

    DataType longEnum;
    longEnum.kind = Kind_Enum;
    longEnum.element.type = const_cast<DataType*>(Types()[Kind_Long]);
    // ArgMatches looks through the enum to its element type, whereas KindMatches sees only the
    // kind and lets any enum pass as int.
    EXPECT_TRUE(ScriptFormat::ArgMatches(&longEnum, Kind_Long));
    EXPECT_FALSE(ScriptFormat::ArgMatches(&longEnum, Kind_Int));
    // A missing type is refused even where any kind would do.
    EXPECT_FALSE(ScriptFormat::ArgMatches(nullptr, ScriptFormat::kAnyKind));
}
