// Method calls compiled from whole sources and run through a ScriptContext in
// the release and the debug VM modes: calls on every form of object (local,
// global, reference parameter, array element and view, `this`, a call's
// result, a struct value without storage), virtual calls through base
// references, calls named through a class, and delegates made from methods,
// each beside a Python twin of the same classes. Then the messages of the
// method-call rules with their positions.
#include "tests/script/compiler/WholeSourceFixture.h"

#include "script/vm/ScriptContext.h"
#include "tests/Support/OracleProcess.h"

#include <sstream>

namespace {

class MethodCallProgramsTest : public WholeSourceTest {
protected:
    // Compiles source for VM mode (1 release, 2 debug), calls main through
    // a context and answers the int globals named r0, r1, ... as one line.
    std::string RunMain(const std::string& source, int32_t mode, int32_t results)
    {
        ScriptProgram program(false);
        program.release = mode == 1;
        if (!CompileSource(source, program)) {
            ADD_FAILURE() << Errors();
            return "";
        }
        EXPECT_TRUE(RunGlobalConstructor(program));
        RefPtr<ScriptContext> context(new ScriptContext(4096));
        context->Bind(&program, mode, nullptr);
        EXPECT_EQ(context->Call(String::StringFromCStr("main")), 0) << "mode " << mode;
        std::ostringstream line;
        for (int32_t i = 0; i < results; i++) {
            std::string name = "r" + std::to_string(i);
            line << (i ? " " : "") << Read<int32_t>(program, name.c_str());
        }
        line << "\n";
        // Objects held by the globals go with them; main's locals and the
        // temporaries released theirs already.
        if (program.globalDtorEntry >= 0) {
            EXPECT_TRUE(RunFunction(program, program.globalDtorEntry));
        }
        EXPECT_EQ(program.data.liveObjects, 0) << "mode " << mode;
        return line.str();
    }
};

// Three levels of classes, each level overriding Area; callers hold base
// references, so every call must reach the object's own override, except
// the calls named through a class, which reach that class's version.
const char* const kClasses = R"(
class Shape {
    int id;
    int Area() const { return 0; }
    int Twice() const { return Area() * 2; }
    int Tagged() const { return id * 1000 + this.Area(); }
    int delegate() Own() { return this.Area; }
}
class Rect : Shape {
    int w; int h;
    override int Area() const { return w * h; }
    void Set(int a, int b) { w = a; h = b; }
    int ShapeArea() const { return super::Area(); }
    int delegate() BaseVersion() { return super::Area; }
}
class Square : Rect {
    override int Area() const { return w * w + 1; }
    int RectArea() const { return super::Area(); }
    int NamedBase() const { return Shape::Area() + Rect::Area() * 10; }
}
struct P {
    int x; int y;
    int Sum() const { return x + y; }
    void Add(int k) { x += k; y += k; }
    P Swapped() const { P r = {y, x}; return r; }
    int Both() { Add(1); return this.Sum() * 10 + Sum(); }
}
)";

const char* const kCalls = R"(
Square gq = new Square;
P gp = {1, 2};
P gv[3];
Shape kinds[3];
int r0; int r1; int r2; int r3; int r4; int r5; int r6; int r7; int r8; int r9;
int r10; int r11; int r12; int r13; int r14; int r15; int r16; int r17; int r18; int r19;
int r20; int r21; int r22; int r23;
int ViaRef(P& p) { p.Add(2); return p.Sum(); }
int ViaConstRef(const P& p) { return p.Sum() * 2; }
int ViaBase(Shape s) { return s.Area(); }
Shape MakeRect(int a, int b) { Rect r = new Rect; r.Set(a, b); return r; }
P MakeP(int a) { P r = {a, a * 3}; return r; }
int delegate() later;
void main() {
    Shape s = new Shape; s.id = 4;
    Rect r = new Rect; r.Set(3, 5); r.id = 6;
    gq.Set(4, 9); gq.id = 8;
    kinds[0] = s; kinds[1] = r; kinds[2] = gq;
    int total = 0;
    for (int i = 0; i < 3; i++) total = total * 100 + kinds[i].Area();
    r0 = total;
    r1 = s.Twice() + r.Twice() * 100 + gq.Twice() * 10000;
    r2 = ViaBase(r) + ViaBase(gq) * 100;
    r3 = r.Tagged() + gq.Tagged() * 100000;
    r4 = gq.RectArea() + gq.ShapeArea() * 100 + r.ShapeArea() * 1000;
    r5 = gq.NamedBase();
    r6 = MakeRect(7, 2).Area() + MakeRect(3, 3).Twice() * 100;
    P loc = {5, 6};
    loc.Add(1);
    r7 = loc.Sum() + gp.Sum() * 100;
    r8 = ViaRef(loc) + loc.x * 100;
    r9 = ViaConstRef(gp) + loc.Both() * 100;
    gv[1].x = 4; gv[1].Add(1);
    r10 = gv[1].Sum() + gv[0].Sum() * 100;
    P* view = gv;
    view->Add(3);
    r11 = view->Sum() + gv[0].x * 100;
    r12 = P{1, 2}.y;
    r13 = P{3, 4}.Sum();
    r14 = MakeP(5).y + MakeP(6).Sum() * 100;
    r15 = P{7, 8}.Swapped().x + MakeP(2).Swapped().Swapped().y * 100;
    int delegate() d = gq.Area;
    r16 = d();
    later = r.Area;
    r17 = later();
    d = gq.Own();
    r18 = d();
    d = gq.BaseVersion();
    r19 = d();
    later = s.Own();
    r20 = later();
    int delegate() sum = loc.Sum;
    r21 = sum();
    gq.Set(2, 0);
    r22 = kinds[2].Area() + s.Area() * 100;
    r23 = gq.Tagged();
}
)";

const char* const kTwin = R"(
class Shape:
    def __init__(self): self.id = 0
    def area(self): return 0
    def twice(self): return self.area() * 2
    def tagged(self): return self.id * 1000 + self.area()
    def own(self): return self.area
class Rect(Shape):
    def __init__(self): super().__init__(); self.w = 0; self.h = 0
    def area(self): return self.w * self.h
    def set(self, a, b): self.w, self.h = a, b
    def shape_area(self): return Shape.area(self)
    def base_version(self): return lambda: Shape.area(self)
class Square(Rect):
    def area(self): return self.w * self.w + 1
    def rect_area(self): return Rect.area(self)
    def named_base(self): return Shape.area(self) + Rect.area(self) * 10
class P:
    def __init__(self, x=0, y=0): self.x, self.y = x, y
    def sum(self): return self.x + self.y
    def add(self, k): self.x += k; self.y += k
    def swapped(self): return P(self.y, self.x)
    def both(self): self.add(1); return self.sum() * 10 + self.sum()
def make_rect(a, b):
    r = Rect(); r.set(a, b); return r
def make_p(a): return P(a, a * 3)
def via_ref(p): p.add(2); return p.sum()
r = [0] * 24
gq = Square(); gp = P(1, 2); gv = [P(), P(), P()]
s = Shape(); s.id = 4
rr = Rect(); rr.set(3, 5); rr.id = 6
gq.set(4, 9); gq.id = 8
kinds = [s, rr, gq]
total = 0
for k in kinds: total = total * 100 + k.area()
r[0] = total
r[1] = s.twice() + rr.twice() * 100 + gq.twice() * 10000
r[2] = rr.area() + gq.area() * 100
r[3] = rr.tagged() + gq.tagged() * 100000
r[4] = gq.rect_area() + gq.shape_area() * 100 + rr.shape_area() * 1000
r[5] = gq.named_base()
r[6] = make_rect(7, 2).area() + make_rect(3, 3).twice() * 100
loc = P(5, 6); loc.add(1)
r[7] = loc.sum() + gp.sum() * 100
r[8] = via_ref(loc); r[8] += loc.x * 100
r[9] = gp.sum() * 2 + loc.both() * 100
gv[1].x = 4; gv[1].add(1)
r[10] = gv[1].sum() + gv[0].sum() * 100
gv[0].add(3)
r[11] = gv[0].sum() + gv[0].x * 100
r[12] = P(1, 2).y
r[13] = P(3, 4).sum()
r[14] = make_p(5).y + make_p(6).sum() * 100
r[15] = P(7, 8).swapped().x + make_p(2).swapped().swapped().y * 100
r[16] = gq.area()
r[17] = rr.area()
r[18] = gq.own()()
r[19] = gq.base_version()()
r[20] = s.own()()
loc_sum = loc.sum
r[21] = loc_sum()
gq.set(2, 0)
r[22] = kinds[2].area() + s.area() * 100
r[23] = gq.tagged()
print(' '.join(str(v) for v in r))
)";

TEST_F(MethodCallProgramsTest, MethodCallsOnEveryObjectFormMatchTheirPythonTwin)
{
    std::string expected = OracleProcess::RunPython("method_calls.py", kTwin);
    ASSERT_FALSE(expected.empty());
    std::string source = std::string(kObjectClass) + kClasses + kCalls;
    for (int32_t mode : {1, 2})
        EXPECT_EQ(RunMain(source, mode, 24), expected) << "mode " << mode;
}

// A struct value without storage is dropped once its member or its
// method's result is taken: a string inside it is released, and a result
// larger than the struct itself is moved down intact.
TEST_F(MethodCallProgramsTest, TemporaryStructsLeaveOnlyTheirResult)
{
    const char* source = R"(
struct Named { string label; int n; string Label() const { return label; } }
struct Wide { int a; int b; int c; int d; }
struct Small { int k; Wide Spread() const { Wide w = {k, k + 1, k + 2, k + 3}; return w; } }
Named MakeNamed(int n) { Named r; r.label = "item"; r.n = n; return r; }
int r0; int r1; int r2; int r3;
void main() {
    string a = MakeNamed(3).label;
    string b = Named{"tag", 2}.Label();
    r0 = a == "item" ? 1 : 0;
    r1 = b == "tag" ? 1 : 0;
    r2 = MakeNamed(7).n + Named{"x", 9}.n * 10;
    Wide w = Small{5}.Spread();
    r3 = w.a * 1000 + w.b * 100 + w.c * 10 + w.d - Small{1}.Spread().d;
}
)";
    for (int32_t mode : {1, 2})
        EXPECT_EQ(RunMain(source, mode, 4), "1 1 97 5674\n") << "mode " << mode;
}

TEST_F(MethodCallProgramsTest, MethodRulesReportTheirPositions)
{
    const std::string base = kObjectClass;
    const MessageAt cases[] = {
        {"class A { int F() { return 1; } static int G() { return F(); } }\n", "illegal call of non-static method", 2, 58},
        {"class A { int F() { return 1; } }\nint G() { return A::F(); }\n", "illegal call of non-static method", 3, 22},
        {"class A { int F() { return 1; } int G() const { return F(); } }\n", "cannot call non-const method", 2, 57},
        {"class A { int F() { return 1; } int G() { static int s = F(); return s; } }\n",
         "illegal call of non-base method", 2, 59},
        {"class Outer { int F() { return 1; } class Inner { int G() { return F(); } } }\n",
         "foreign method not accessible from here", 2, 69},
        {"class A { int F() { return 1; } }\nclass B { int G() { return A::F(); } }\n",
         "foreign method not accessible from here", 3, 32},
        {"struct P { int x; void Add(int k) { x += k; } }\nvoid Run() { const P p = {1}; p.Add(1); }\n",
         "cannot modify a constant", 3, 31},
        {"struct P { int x; void Add(int k) { x += k; } }\nvoid Run(const P& p) { p.Add(1); }\n",
         "cannot modify a constant", 3, 24},
    };
    for (const MessageAt& c : cases) {
        std::string source = base + c.source;
        ExpectCompileMessage(MessageAt{source.c_str(), c.message, c.line, c.column});
    }
}

} // namespace

namespace {

// A template named through its enclosing class is found along the path.
TEST_F(MethodCallProgramsTest, QualifiedTemplateUseFollowsItsPath)
{
    const char* source = R"(
class Outer { struct Box<T> { T v; int Tag() const { return 2; } } }
Outer::Box<int> inner;
int r0;
void main() { inner.v = 3; r0 = inner.v * 10 + inner.Tag(); }
)";
    for (int32_t mode : {1, 2})
        EXPECT_EQ(RunMain(std::string(kObjectClass) + source, mode, 1), "32\n") << "mode " << mode;
}

// A global template and one nested in a class, used with the same
// arguments, make two instances: each use reaches its own template's code.
TEST_F(MethodCallProgramsTest, SameNamedTemplatesInTwoScopesMakeTwoInstances)
{
    const char* source = R"(
struct Box<T> { T v; int Tag() const { return 1; } }
class Outer { struct Box<T> { T v; T w; int Tag() const { return 2; } } }
Box<int> plain;
Outer::Box<int> inner;
int r0;
void main() { plain.v = 3; inner.w = 4; r0 = plain.Tag() * 100 + inner.Tag() * 10 + plain.v + inner.w; }
)";
    for (int32_t mode : {1, 2})
        EXPECT_EQ(RunMain(std::string(kObjectClass) + source, mode, 1), "127\n") << "mode " << mode;
}

} // namespace
