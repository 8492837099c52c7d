// Sources a user can get wrong in any way: the compiler refuses them with a
// message, and never crashes or runs on for ever. Programs that once looped
// or overflowed the stack stand in a table; thousands of random edits of a
// program using every kind of declaration cover what nobody thought of.
#include "script/vm/CoreNatives.h"
#include "script/vm/ScriptModule.h"
#include "tests/script/compiler/WholeSourceFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Sources compile behind the module's prelude, with its natives.
class CompilerRobustnessTest : public WholeSourceTest {
protected:
    void SetUp() override
    {
        WholeSourceTest::SetUp();
        preludeText = BuildScriptPrelude(false, false).CStr();
        prepareProgram = [](ScriptProgram& program) { RegisterCoreNatives(program); };
    }
};

// Names that lead back to their own declaration, and a constant stored
// into an enum, once sent the compiler into endless recursion or folding.
TEST_F(CompilerRobustnessTest, CyclesEndInAMessage)
{
    struct Case {
        const char* source;
        const char* message; // null: any error
    };
    const Case cases[] = {
        {"enum class Kind : byte { Light, Heavy = 4 }\nclass U { Kind kind; }\nvoid main() { U u = new U; u.kind = 50; }\n",
         "cannot convert from const int to Kind"},
        {"void main() { u u = 1; }\n", nullptr},
        {"void main() { u u; int k = u; }\n", nullptr},
        {"a b; b a;\nvoid main() { }\n", nullptr},
        {"struct V { int x; static bool operator==(const V& a, const V& b) { return true; } }\n"
         "void main() { V step; u u + step; }\n",
         nullptr},
    };
    for (const Case& c : cases) {
        ScriptProgram program(false);
        EXPECT_FALSE(CompileSource(c.source, program)) << c.source;
        EXPECT_FALSE(FirstError().empty()) << c.source;
        if (c.message) {
            EXPECT_NE(Find(c.message), nullptr) << c.source << " gave: " << Errors();
        }
    }
}

const char* const kProgram = R"(
enum class Kind : byte { Light, Heavy = 4, Huge }
enum Plain { First, Second = 5 }
struct V { int x; int y;
  static V operator+(const V& a, const V& b) { V r; r.x = a.x + b.x; r.y = a.y + b.y; return r; }
  static bool operator==(const V& a, const V& b) { return a.x == b.x && a.y == b.y; } }
struct Stack<T> { T items[8]; int n; void Push(T v) { items[n] = v; n++; } T Top() const { return items[n - 1]; } }
struct alignas(8) Packed { byte a; int b; Kind k; }
class Unit { V at; Kind kind; uint level : 3; int mood : 4; int stored; int sets; array<int> log; string name;
  int hp : { int get() { return stored; } void set(int v) { sets++; stored = v < 0 ? 0 : v; } }
  int Weight() const { return 1; } int Score() const { return Weight() * 100 + level * 10 + mood; } }
class Tank : Unit { override int Weight() const { return 5; } default { name = "tank"; } Tank() { stored = 1; } }
class Ghost : Unit { ignores Score; }
namespace Zoo { class Cage<T> { T held; static int made; int Size() const { return 7; } } }
int Total(Unit u) { return u.Score(); }
struct Pair<T> { T first; T second; }
V MakeV(int x) { return {x, x + 1}; }
V Arrow(int k) => {k, 2 * k};
int SumV(V a, V b = {1, 2}) { return a.x + b.y; }
Pair<long> MakePair(long k) { return {k, -k}; }
Pair<string> names = {"a", "b"};
string Word() { return "hel" + "lo"; }
array<int> Squares(int n) { array<int> r; for (int i = 0; i < n; i++) r.push(i * i); return r; }
void main() {
  Unit units[3]; units[0] = new Unit; units[1] = new Tank; units[2] = null;
  Stack<int> scores; Zoo::Cage<int> c = new Zoo::Cage<int>; Zoo::Cage<int>::made++;
  for (int i = 0; i < 2; i++) {
    Unit u = units[i]; u.level = i + 6; u.mood = -i - 1; u.hp = 50; u.hp -= 70 * i; u.hp += 5;
    V step = {i, 2 * i}; u.at = u.at + step + step; u.log.push(i);
    u.kind = i == 1 ? Kind::Heavy : Kind::Light;
    scores.Push(Total(u) + u.hp + Word().length() + c.Size() + Squares(3)[i]);
  }
  switch (units[1].kind) { case Kind::Heavy: scores.Push(1); break; default: break; }
  Pair<int> pi = Pair<int>{1, 2}; Pair<Pair<int>> pp = {{3, 4}, {.first = 5, .second = 6}}; V far = {0, 0};
  far = {pi.first, pp.second.first}; far = MakeV(SumV({1, 2}, b: {3, 4}) + Arrow(2).y + MakePair(3L).second);
  Tank t = cast<Tank>(units[1]); void delegate() d = null; if (d == null && t != null) scores.Push(Second);
}
)";

// Each edit deletes, inserts a token or repeats a stretch of the program; the
// result compiles or is refused, within the test's time.
TEST_F(CompilerRobustnessTest, EditedProgramsAreRefusedOrCompiledNeverCrashOrHang)
{
    const char* const tokens[] = {
        "{", "}", "(", ")", ";", ",", "<", ">", "::", ".", "=", "+", "-", "!", "~", "&", "*", "[", "]", "0", "\"", "'",
        "/*", "//", "#", "\n", "class", "struct", "enum", "namespace", "new", "null", "this", "super", "override",
        "static", "const", "weak", "int", "T", "V", "Unit", "array<", "Stack<", "default", "ignores", "endclass",
        "state", "latent", "operator", "alignas(3)", ": 3", "cast<", "switch", "case", "return", "u u"};
    std::mt19937 random(20261214);
    std::string base = kProgram;
    ScriptProgram reference(false);
    ASSERT_TRUE(CompileSource(base, reference)) << Errors();
    for (int32_t round = 0; round < 3000; round++) {
        std::string source = base;
        for (uint32_t edits = 1 + random() % 4; edits > 0; edits--) {
            size_t at = random() % (source.size() + 1);
            switch (random() % 3) {
            case 0:
                source.erase(std::min(at, source.size() - 1), 1 + random() % 6);
                break;
            case 1:
                source.insert(at, tokens[random() % (sizeof(tokens) / sizeof(tokens[0]))]);
                break;
            default: {
                size_t from = random() % source.size();
                source.insert(at, source.substr(from, 1 + random() % 20));
                break;
            }
            }
        }
        ScriptProgram program(false);
        CompileSource(source, program);
    }
}

} // namespace
