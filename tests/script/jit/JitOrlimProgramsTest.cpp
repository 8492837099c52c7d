// Whole Orlim programs compiled by the script compiler and run three ways:
// as machine code (VM mode 0), in the release interpreter (mode 1) and in
// the debug interpreter (mode 2). The interpreters are the oracle: the
// globals, the text printed through a "__format" native, the run results
// and the runtime error texts must be the same in every mode. Mode 0
// compiles for the JIT (unrolled loops, its own float forms), so the same
// source reaches the machine code through different bytecode.
#include "Core/Memory/Heap.h"
#include "script/jit/VmJitX86.h"
#include "script/vm/CoreNatives.h"
#include "script/vm/DataType.h"
#include "script/vm/ScriptContext.h"
#include "script/vm/ScriptFormat.h"
#include "script/vm/ScriptModule.h"
#include "tests/Support/OracleProcess.h"
#include "tests/script/compiler/WholeSourceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

// What "print" wrote during the run in progress.
std::string g_printed;

// print(format, ...): one line of formatted text.
void VM_CALL NativePrint(NativeFrame* frame)
{
    String text;
    int32_t slot = 0;
    ScriptFormat::ToString(text, *frame, slot);
    g_printed += text.CStr();
    g_printed += "\n";
}

// Turn(const Quad& q): (y, z, w, x) of q, a struct of four floats returned
// in two slots after the pointer to q.
void VM_CALL NativeTurn(NativeFrame* frame)
{
    float in[4], out[4];
    memcpy(in, reinterpret_cast<const void*>(frame->ArgWord(0)), sizeof in);
    for (int32_t i = 0; i < 4; i++)
        out[i] = in[(i + 1) % 4];
    memcpy(frame->Arg(1), out, sizeof out);
}

// Everything a run leaves that a script or its host can see.
struct ProgramRun {
    bool compiled = false;
    std::string diagnostics;
    int32_t constructorResult = -1;
    int32_t mainResult = -1;
    std::string printed;
    std::string error; // the first line of the last runtime error
    int32_t errorCount = 0;
    std::vector<std::string> globals;
    int32_t liveObjects = -1; // after the global destructors ran
    int64_t stackDrift = -1;  // bytes the stack pointer moved over the calls
};

// Every named global whose value a script can read: numbers and arrays of
// them as their bytes, strings as their text. Objects and other pointers
// differ between runs by address and are left out.
std::vector<std::string> GlobalValues(const ScriptProgram& program)
{
    std::vector<std::string> values;
    const ProgramData& data = program.data;
    for (int32_t i = 0; i < data.namedGlobals.Count(); i++) {
        const NamedGlobal& global = data.namedGlobals.ValueAt(i);
        const DataType* type = global.type.type;
        int32_t size = global.type.Size();
        if (!type || global.offset < 0 || global.offset + size > data.globals.count)
            continue;
        const uint8_t* at = data.globals.data + global.offset;
        std::string name = data.namedGlobals.KeyAt(i).CStr();
        int32_t kind = global.type.BaseKind();
        bool numbers = IsArithmeticKind(kind) ||
                       (kind == Kind_StaticArray && IsArithmeticKind(type->element.BaseKind()));
        if (numbers)
            values.push_back(name + " = " + OracleProcess::ToHex(at, size_t(size)));
        else if (kind == Kind_String)
            values.push_back(name + " = \"" + reinterpret_cast<const String*>(at)->CStr() + "\"");
    }
    return values;
}

} // namespace

class JitOrlimProgramsTest : public WholeSourceTest {
protected:
    // Compiles the source for the mode and runs the global constructor, then
    // main when the constructor succeeded, then the global destructor.
    // With the prelude, the module's prelude for the mode comes first and
    // the core natives are registered, as a module does.
    ProgramRun RunInMode(const std::string& source, int32_t mode, bool withPrelude)
    {
        ProgramRun run;
        ScriptProgram program(mode == 0);
        program.release = mode < 2;
        preludeText = withPrelude ? BuildScriptPrelude(mode >= 2, mode == 0).CStr() : "";
        prepareProgram = [withPrelude](ScriptProgram& prepared) {
            if (withPrelude)
                RegisterCoreNatives(prepared);
            prepared.RegisterNative(String::StringFromCStr("print"), &NativePrint);
            prepared.RegisterNative(String::StringFromCStr("Turn"), &NativeTurn);
        };
        run.compiled = CompileSource(source, program);
        run.diagnostics = Errors();
        if (!run.compiled)
            return run;
        VmJitX86 jit;
        if (mode == 0 && !jit.Compile(&program)) {
            run.compiled = false;
            run.diagnostics += "the JIT cannot translate the program\n";
            return run;
        }
        if (mode >= 2)
            program.SaveOpcodes();
        RefPtr<ScriptContext> context(new ScriptContext(4096));
        context->Bind(&program, mode, &jit);
        context->errorDelegate = ScriptContext::ErrorDelegate::FromLambda([&run](const String& text) {
            std::string full = text.CStr();
            run.error = full.substr(0, full.find('\n'));
            run.errorCount++;
        });
        // The debug loop stops at a runtime error; with no debugger the run
        // ends, and the context is released for the calls that follow (the
        // global destructor), as a debugger ending the run does.
        context->debugBreak = ScriptContext::DebugBreakDelegate::FromLambda([](ScriptContext* stopped, int32_t*) {
            __atomic_store_n(&stopped->Stack().pauseFlag, 0, __ATOMIC_RELAXED);
            return true;
        });
        g_printed.clear();
        testing::internal::CaptureStdout();
        const uint8_t* sp = context->Stack().sp;
        {
            ScriptStepBudget budget(context.Get(), stepBudget);
            run.constructorResult = context->RunGlobalConstructors();
            if (run.constructorResult == 0)
                run.mainResult = context->Call(String::StringFromCStr("main"));
        }
        run.stackDrift = sp - context->Stack().sp;
        run.printed = g_printed;
        run.globals = GlobalValues(program);
        context->RunGlobalDestructors();
        testing::internal::GetCapturedStdout();
        run.liveObjects = program.data.liveObjects;
        return run;
    }

    // Steps the constructor and main may take together; 0: no budget.
    int64_t stepBudget = 0;

    // Runs the source in the three modes; every mode must agree with mode 1.
    // Returns mode 1's run for checks of the values themselves.
    ProgramRun ExpectSameInEveryMode(const char* name, const std::string& source, bool withPrelude = false)
    {
        ProgramRun release = RunInMode(source, 1, withPrelude);
        EXPECT_TRUE(release.compiled) << name << "\n" << release.diagnostics;
        for (int32_t mode : {0, 2}) {
            ProgramRun other = RunInMode(source, mode, withPrelude);
            EXPECT_TRUE(other.compiled) << name << " mode " << mode << "\n" << other.diagnostics;
            EXPECT_EQ(other.constructorResult, release.constructorResult) << name << " mode " << mode;
            EXPECT_EQ(other.mainResult, release.mainResult) << name << " mode " << mode;
            EXPECT_EQ(other.error, release.error) << name << " mode " << mode;
            EXPECT_EQ(other.printed, release.printed) << name << " mode " << mode;
            EXPECT_EQ(other.globals, release.globals) << name << " mode " << mode;
            EXPECT_EQ(other.liveObjects, release.liveObjects) << name << " mode " << mode;
            EXPECT_EQ(other.stackDrift, release.stackDrift) << name << " mode " << mode;
        }
        return release;
    }
};

// The programs print through "print", a "__format" native the test
// registers: its output is part of what must agree.
static const char* const kPrint = "native __format void print(string format, ...);\n";

TEST_F(JitOrlimProgramsTest, ProgramsGiveTheSameResultsInEveryMode)
{
    // python: the same program in Python, whose output is what print must
    // have written (the formatter writes every float conversion as %g).
    struct Case {
        const char* name;
        const char* source;
        const char* python;
    };
    const Case cases[] = {
        {"fib",
         "int result;\n"
         "int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
         "void main() { result = fib(24); print(\"fib %d\", result); }\n",
         "def fib(n):\n  return n if n < 2 else fib(n - 1) + fib(n - 2)\nprint('fib %d' % fib(24))\n"},
        // Constant trip counts are unrolled for the JIT; the others are not.
        {"loops",
         "int total; long wide; int counts[16]; int whiles; double halves;\n"
         "void main() {\n"
         "  for (int i = 0; i < 100; i++)\n"
         "    for (int j = 0; j < 37; j++)\n"
         "      total += (i * j) ^ (i >> 2);\n"
         "  for (int k = 0; k < 16; k++) counts[k] = k * k - 3 * k;\n"
         "  for (int k = 0; k < 4; k++) { wide += counts[k] * 1000000007L; halves += k * 0.5; }\n"
         "  int n = 0;\n"
         "  while (n < 1000) { n += 3; if (n % 7 == 0) continue; if (n > 900) break; whiles += n; }\n"
         "  do { n--; wide -= n; } while (n > 880);\n"
         "  for (int i = 0; i < 5; i++) { int m = i; while (m > 0) { whiles += m; m--; } }\n"
         "  print(\"%d %d %d\", total, whiles, n);\n"
         "}\n",
         "total = 0\nfor i in range(100):\n  for j in range(37):\n    total += (i * j) ^ (i >> 2)\n"
         "whiles = 0\nn = 0\nwhile n < 1000:\n  n += 3\n  if n % 7 == 0: continue\n  if n > 900: break\n"
         "  whiles += n\nn = n - 1\nwhile n > 880: n -= 1\n"
         "for i in range(5): whiles += i * (i + 1) // 2\nprint('%d %d %d' % (total, whiles, n))\n"},
        {"nbody",
         "native __intrinsic double dsqrt(double v);\n"
         "double px[5]; double py[5]; double pz[5]; double vx[5]; double vy[5]; double vz[5]; double mass[5];\n"
         "double energy; double energyAfter;\n"
         "void init() {\n"
         "  double pi = 3.141592653589793d; double solar = 4.0d * pi * pi; double year = 365.24d;\n"
         "  px[1] = 4.84143144246472090e+00d; py[1] = -1.16032004402742839e+00d; pz[1] = -1.03622044471123109e-01d;\n"
         "  vx[1] = 1.66007664274403694e-03d * year; vy[1] = 7.69901118419740425e-03d * year;\n"
         "  vz[1] = -6.90460016972063023e-05d * year; mass[1] = 9.54791938424326609e-04d * solar;\n"
         "  px[2] = 8.34336671824457987e+00d; py[2] = 4.12479856412430479e+00d; pz[2] = -4.03523417114321381e-01d;\n"
         "  vx[2] = -2.76742510726862411e-03d * year; vy[2] = 4.99852801234917238e-03d * year;\n"
         "  vz[2] = 2.30417297573763929e-05d * year; mass[2] = 2.85885980666130812e-04d * solar;\n"
         "  px[3] = 1.28943695621391310e+01d; py[3] = -1.51111514016986312e+01d; pz[3] = -2.23307578892655734e-01d;\n"
         "  vx[3] = 2.96460137564761618e-03d * year; vy[3] = 2.37847173959480950e-03d * year;\n"
         "  vz[3] = -2.96589568540237556e-05d * year; mass[3] = 4.36624404335156298e-05d * solar;\n"
         "  px[4] = 1.53796971148509165e+01d; py[4] = -2.59193146099879641e+01d; pz[4] = 1.79258772950371181e-01d;\n"
         "  vx[4] = 2.68067772490389322e-03d * year; vy[4] = 1.62824170038242295e-03d * year;\n"
         "  vz[4] = -9.51592254519715870e-05d * year; mass[4] = 5.15138902046611451e-05d * solar;\n"
         "  mass[0] = solar;\n"
         "  double sx = 0.0d; double sy = 0.0d; double sz = 0.0d;\n"
         "  for (int i = 0; i < 5; i++) { sx += vx[i] * mass[i]; sy += vy[i] * mass[i]; sz += vz[i] * mass[i]; }\n"
         "  vx[0] = -sx / solar; vy[0] = -sy / solar; vz[0] = -sz / solar;\n"
         "}\n"
         "double Energy() {\n"
         "  double e = 0.0d;\n"
         "  for (int i = 0; i < 5; i++) {\n"
         "    e += 0.5d * mass[i] * (vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);\n"
         "    for (int j = i + 1; j < 5; j++) {\n"
         "      double dx = px[i] - px[j]; double dy = py[i] - py[j]; double dz = pz[i] - pz[j];\n"
         "      e -= mass[i] * mass[j] / dsqrt(dx * dx + dy * dy + dz * dz);\n"
         "    }\n"
         "  }\n"
         "  return e;\n"
         "}\n"
         "void Advance(double dt) {\n"
         "  for (int i = 0; i < 5; i++) {\n"
         "    for (int j = i + 1; j < 5; j++) {\n"
         "      double dx = px[i] - px[j]; double dy = py[i] - py[j]; double dz = pz[i] - pz[j];\n"
         "      double d2 = dx * dx + dy * dy + dz * dz;\n"
         "      double mag = dt / (d2 * dsqrt(d2));\n"
         "      vx[i] -= dx * mass[j] * mag; vy[i] -= dy * mass[j] * mag; vz[i] -= dz * mass[j] * mag;\n"
         "      vx[j] += dx * mass[i] * mag; vy[j] += dy * mass[i] * mag; vz[j] += dz * mass[i] * mag;\n"
         "    }\n"
         "  }\n"
         "  for (int i = 0; i < 5; i++) { px[i] += dt * vx[i]; py[i] += dt * vy[i]; pz[i] += dt * vz[i]; }\n"
         "}\n"
         "void main() {\n"
         "  init();\n"
         "  energy = Energy();\n"
         "  for (int step = 0; step < 1000; step++) Advance(0.01d);\n"
         "  energyAfter = Energy();\n"
         "  print(\"%.9lf %.9lf\", energy, energyAfter);\n"
         "}\n",
         "import math\npi = 3.141592653589793\nsolar = 4.0 * pi * pi\nyear = 365.24\n"
         "b = [[0.0, 0.0, 0.0, 0.0, 0.0, 0.0, solar],\n"
         " [4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,\n"
         "  1.66007664274403694e-03 * year, 7.69901118419740425e-03 * year, -6.90460016972063023e-05 * year,\n"
         "  9.54791938424326609e-04 * solar],\n"
         " [8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,\n"
         "  -2.76742510726862411e-03 * year, 4.99852801234917238e-03 * year, 2.30417297573763929e-05 * year,\n"
         "  2.85885980666130812e-04 * solar],\n"
         " [1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,\n"
         "  2.96460137564761618e-03 * year, 2.37847173959480950e-03 * year, -2.96589568540237556e-05 * year,\n"
         "  4.36624404335156298e-05 * solar],\n"
         " [1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,\n"
         "  2.68067772490389322e-03 * year, 1.62824170038242295e-03 * year, -9.51592254519715870e-05 * year,\n"
         "  5.15138902046611451e-05 * solar]]\n"
         "s = [0.0, 0.0, 0.0]\nfor i in range(5):\n  for k in range(3): s[k] += b[i][3 + k] * b[i][6]\n"
         "for k in range(3): b[0][3 + k] = -s[k] / solar\n"
         "def energy():\n  e = 0.0\n  for i in range(5):\n"
         "    e += 0.5 * b[i][6] * (b[i][3] * b[i][3] + b[i][4] * b[i][4] + b[i][5] * b[i][5])\n"
         "    for j in range(i + 1, 5):\n      d = [b[i][k] - b[j][k] for k in range(3)]\n"
         "      e -= b[i][6] * b[j][6] / math.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2])\n  return e\n"
         "def advance(dt):\n  for i in range(5):\n    for j in range(i + 1, 5):\n"
         "      d = [b[i][k] - b[j][k] for k in range(3)]\n      d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2]\n"
         "      mag = dt / (d2 * math.sqrt(d2))\n"
         "      for k in range(3):\n        b[i][3 + k] -= d[k] * b[j][6] * mag\n"
         "      for k in range(3):\n        b[j][3 + k] += d[k] * b[i][6] * mag\n"
         "  for i in range(5):\n    for k in range(3): b[i][k] += dt * b[i][3 + k]\n"
         "e0 = energy()\nfor step in range(1000): advance(0.01)\nprint('%.9g %.9g' % (e0, energy()))\n"},
        {"sieve",
         "bool composite[10000]; int primes; int largest;\n"
         "void main() {\n"
         "  for (int i = 2; i < 10000; i++) {\n"
         "    if (composite[i]) continue;\n"
         "    primes++; largest = i;\n"
         "    for (int j = i + i; j < 10000; j += i) composite[j] = true;\n"
         "  }\n"
         "  print(\"%d primes, largest %d\", primes, largest);\n"
         "}\n",
         "marks = [False] * 10000\nprimes = []\nfor i in range(2, 10000):\n  if marks[i]: continue\n"
         "  primes.append(i)\n  for j in range(i + i, 10000, i): marks[j] = True\n"
         "print('%d primes, largest %d' % (len(primes), primes[-1]))\n"},
        {"switch tables",
         "int dense; int sparse; int fallen; string named;\n"
         "int Dense(int k) {\n"
         "  switch (k) { case 0: return 10; case 1: return 11; case 2: return 12; case 3: return 13;\n"
         "    case 4: return 14; case 5: return 15; case 6: return 16; default: return -1; }\n"
         "}\n"
         "int Sparse(int k) {\n"
         "  switch (k) { case -100: return 1; case 7: return 2; case 1000: return 3; case 65536: return 4; }\n"
         "  return 0;\n"
         "}\n"
         "int Fall(int k) {\n"
         "  int r = 0;\n"
         "  switch (k) { case 10: r += 1; case 11: r += 2; case 12: r += 4; break; case 13: r += 8; default: r += 16; }\n"
         "  return r;\n"
         "}\n"
         "int Word(string s) {\n"
         "  switch (s) { case \"alpha\": return 1; case \"beta\": return 2; case \"gamma\": return 3; }\n"
         "  return 9;\n"
         "}\n"
         "void main() {\n"
         "  for (int k = -2; k < 9; k++) dense = dense * 3 + Dense(k);\n"
         "  int keys[6] = {-100, 7, 8, 1000, 65536, 0};\n"
         "  for (int k = 0; k < 6; k++) sparse = sparse * 5 + Sparse(keys[k]);\n"
         "  for (int k = 9; k < 15; k++) fallen = fallen * 32 + Fall(k);\n"
         "  int words = Word(\"alpha\") * 1000 + Word(\"gamma\") * 100 + Word(\"beta\") * 10 + Word(\"delta\");\n"
         "  print(\"%d %d %d %d\", dense, sparse, fallen, words);\n"
         "}\n",
         "dense = {0: 10, 1: 11, 2: 12, 3: 13, 4: 14, 5: 15, 6: 16}\nsparse = {-100: 1, 7: 2, 1000: 3, 65536: 4}\n"
         "def fall(k):\n  adds = {10: [1, 2, 4], 11: [2, 4], 12: [4], 13: [8, 16]}\n  return sum(adds.get(k, [16]))\n"
         "d = 0\nfor k in range(-2, 9): d = d * 3 + dense.get(k, -1)\n"
         "s = 0\nfor k in [-100, 7, 8, 1000, 65536, 0]: s = s * 5 + sparse.get(k, 0)\n"
         "f = 0\nfor k in range(9, 15): f = f * 32 + fall(k)\n"
         "print('%d %d %d %d' % (d, s, f, 1 * 1000 + 3 * 100 + 2 * 10 + 9))\n"},
        {"string building",
         "string built; string joined;\n"
         "void main() {\n"
         "  built = \"<\";\n"
         "  for (int i = 0; i < 4; i++) {\n"
         "    string part = \"\";\n"
         "    for (int k = 0; k < i; k++) part += \"ab\";\n"
         "    built = built + part + \"|\";\n"
         "  }\n"
         "  built += \">\";\n"
         "  joined = \"x\" + built + \"y\";\n"
         "  print(\"%s %s\", built, joined);\n"
         "}\n",
         "built = '<' + ''.join('ab' * i + '|' for i in range(4)) + '>'\nprint('%s %s' % (built, 'x' + built + 'y'))\n"},
        // Virtual calls through base references and through this, and a call
        // through super::.
        {"class hierarchy",
         "__intrinsic class object { }\n"
         "class Shape {\n"
         "  int id;\n"
         "  double Area() { return 0.0d; }\n"
         "  int Kind() { return 0; }\n"
         "  double Scaled(double k) { return Area() * k; }\n"
         "}\n"
         "class Rect : Shape {\n"
         "  double w; double h;\n"
         "  override double Area() { return w * h; }\n"
         "  override int Kind() { return 1; }\n"
         "}\n"
         "class Square : Rect {\n"
         "  override int Kind() { return 2; }\n"
         "  override double Scaled(double k) { return super::Scaled(k) + 0.25d; }\n"
         "}\n"
         "class Circle : Shape {\n"
         "  double r;\n"
         "  override double Area() { return 3.0d * r * r; }\n"
         "  override int Kind() { return 3; }\n"
         "}\n"
         "double total; double scaled; string kinds;\n"
         "void main() {\n"
         "  for (int i = 0; i < 7; i++) {\n"
         "    Shape s;\n"
         "    if (i % 3 == 0) { Rect r = new Rect; r.w = cast double i; r.h = 2.0d; s = r; }\n"
         "    else if (i % 3 == 1) { Square q = new Square; q.w = cast double i; q.h = cast double i; s = q; }\n"
         "    else { Circle c = new Circle; c.r = cast double i; s = c; }\n"
         "    s.id = i;\n"
         "    total += s.Area();\n"
         "    scaled += s.Scaled(0.5d);\n"

         "    switch (s.Kind()) { case 1: kinds += \"rect \"; break; case 2: kinds += \"square \"; break;\n"
         "      case 3: kinds += \"circle \"; break; default: kinds += \"shape \"; }\n"
         "    print(\"%d %d %lf\", s.id, s.Kind(), s.Area());\n"
         "  }\n"
         "  print(\"%lf %lf %s\", total, scaled, kinds);\n"
         "}\n",
         "def area(i):\n  return [i * 2.0, float(i * i), 3.0 * i * i][i % 3]\n"
         "kinds = ['rect', 'square', 'circle']\n"
         "total = scaled = 0.0\nnames = ''\n"
         "for i in range(7):\n  a = area(i)\n  extra = 0.25 if i % 3 == 1 else 0.0\n  total += a\n  scaled += a * 0.5 + extra\n"
         "  names += kinds[i % 3] + ' '\n"
         "  print('%d %d %.16g' % (i, i % 3 + 1, a))\n"
         "print('%.16g %.16g %s' % (total, scaled, names))\n"},
        {"delegates of methods",
         "__intrinsic class object { }\n"
         "class Base { int k; int Get() { return k; } double Half() { return k * 0.5d; } }\n"
         "class Derived : Base { override int Get() { return k * 10; } }\n"
         "int got; int direct; double half;\n"
         "void main() {\n"
         "  Base b = new Derived; b.k = 4;\n"
         "  int delegate() d = b.Get;\n"
         "  got = d();\n"
         "  Derived e = new Derived; e.k = 2;\n"
         "  int delegate() f = e.Get;\n"
         "  direct = f();\n"
         "  double delegate() h = b.Half;\n"
         "  half = h();\n"
         "  print(\"%d %d %lf\", got, direct, half);\n"
         "}\n",
         "print('40 20 2')\n"},
        {"casts of objects",
         "__intrinsic class object { }\n"
         "class Base { int k; }\n"
         "class Derived : Base { int m; }\n"
         "Base held; int got;\n"
         "int Make() {\n"
         "  Base b = new Derived; b.k = 3; held = b;\n"
         "  Derived d = cast<Derived>(b);\n"
         "  d.m = 5;\n"
         "  Derived fresh = cast<Derived>(new Derived); fresh.m = 1;\n"
         "  return b.k + d.m + fresh.m - 1;\n"
         "}\n"
         "void main() {\n"
         "  got = Make();\n"
         "  Derived again = cast<Derived>(held);\n"
         "  print(\"%d %d %d\", got, held.k, again.m);\n"
         "}\n",
         "print('8 3 5')\n"},
        // Objects stored by assignment: the target takes its own reference
        // and a fresh value (new, a call's result, a conditional) gives its
        // one back, so nothing is left once the globals are gone. Null
        // clears pointers and delegates alike.
        {"object assignments",
         "__intrinsic class object { }\n"
         "int destroyed;\n"
         "class Lamp { int w; void Bump() { w++; } ~Lamp() { destroyed++; } }\n"
         "class Holder { Lamp lamp; }\n"
         "struct Slot { Lamp lamp; int tag; }\n"
         "Lamp g; Lamp shelf[3]; Holder holder; Slot slot;\n"
         "Lamp Make(int w) { Lamp made = new Lamp; made.w = w; return made; }\n"
         "int Call(void delegate() d) { if (d == null) return 0; d(); return 1; }\n"
         "void main() {\n"
         "  g = new Lamp; g.w = 1;\n"
         "  shelf[0] = Make(2); shelf[1] = shelf[0]; shelf[2] = new Lamp;\n"
         "  holder = new Holder; holder.lamp = Make(3); holder.lamp = Make(4);\n"
         "  slot.lamp = new Lamp; slot.lamp.w = 5;\n"
         "  Lamp a; Lamp b; a = b = Make(6);\n"
         "  int fresh = 0; if ((a = new Lamp) != null) fresh = 1;\n"
         "  void delegate() d = null; int none = Call(d); d = g.Bump; int some = Call(d) + Call(g.Bump);\n"
         "  d = null; none += Call(d) + (d == null ? 10 : 20) + (null != d ? 100 : 200);\n"
         "  print(\"%d %d %d %d %d %d %d %d %d\", g.w, shelf[1].w, holder.lamp.w, slot.lamp.w, b.w, a.w, fresh, some, none);\n"
         "  bool on = true; Lamp c = !on ? new Lamp : g; Lamp e; e = !on ? g : new Lamp; Lamp f = on ? new Lamp : g;\n"
         "  Lamp h = on ? g : g; h = null; e = on ? g : g; e = null; c = null;\n"
         "  print(\"%d %d %d\", f.w, g.w, destroyed);\n"
         "  shelf[1] = null; shelf[0] = null; holder.lamp = null; b = null;\n"
         "  print(\"%d\", shelf[0] == null && holder.lamp == null ? 1 : 0);\n"
         "}\n",
         "print('3 2 4 5 6 0 1 2 210')\nprint('0 3 2')\nprint('1')\n"},
        // new finds each class by the name it is registered under: a class
        // nested in a class or a namespace, and template instances.
        {"new of nested classes and instances",
         "__intrinsic class object { }\n"
         "class Outer { class Inner { int Kind() const { return 3; } } }\n"
         "namespace Zoo { class Cage<T> { T held; int Size() const { return 7; } } }\n"
         "class Box<T> { T v; int Kind() const { return 1; } }\n"
         "class IntBox : Box<int> { override int Kind() const { return 2; } }\n"
         "void main() {\n"
         "  Outer::Inner i = new Outer::Inner; Box<int> b = new Box<int>; Box<int> d = new IntBox;\n"
         "  Zoo::Cage<int> c = new Zoo::Cage<int>; c.held = 5;\n"
         "  print(\"%d %d %d %d\", i.Kind(), b.Kind(), d.Kind(), c.Size() + c.held);\n"
         "}\n",
         "print('3 1 2 12')\n"},
        // Static members are globals of their class: each class has its
        // own, apart from a global of the same name.
        {"static members",
         "__intrinsic class object { }\n"
         "class Counter { static int made; static int Make() { made++; return made; } int Mine() { return made * 10; } }\n"
         "struct Tally { static int made = 100; }\n"
         "int made = 5;\n"
         "void main() {\n"
         "  Counter::Make(); Counter::Make(); Counter c = new Counter; Tally::made++;\n"
         "  print(\"%d %d %d %d\", Counter::made, c.Mine(), Tally::made, made);\n"
         "}\n",
         "print('2 20 101 5')\n"},
        // A struct's own "__copy" makes every copy of it: initialised and
        // assigned values, and the struct as a member of another.
        {"own copy function",
         "struct Tagged { string s; int copies;\n"
         "  static void __copy(Tagged& dst, const Tagged& src) { dst.s = src.s + \"!\"; dst.copies = src.copies + 1; } }\n"
         "struct Holder { Tagged t; }\n"
         "void main() {\n"
         "  Tagged a; a.s = \"x\"; Tagged b = a; Tagged c; c = b; Holder h; h.t = c; Holder k = h;\n"
         "  print(\"%s %d %s %d %s %d\", b.s, b.copies, c.s, c.copies, k.t.s, k.t.copies);\n"
         "}\n",
         "print('x! 1 x!! 2 x!!!! 4')\n"},
        // "default" statements run at the start of every constructor, a
        // single statement as well as a block.
        {"default statements",
         "__intrinsic class object { }\n"
         "class Lamp { int watts; int lumens; default watts = 60; default { lumens = watts * 10; } }\n"
         "class Spot : Lamp { int angle; default angle = 30; Spot() { angle += watts; } }\n"
         "struct Range { int low; int high; default high = 100; }\n"
         "void main() {\n"
         "  Lamp l = new Lamp; Spot s = new Spot; Range r; Range q = {5};\n"
         "  print(\"%d %d %d %d %d %d\", l.watts, l.lumens, s.angle, s.lumens, r.high, q.high);\n"
         "}\n",
         "print('60 600 90 600 100 100')\n"},
        // One program with every kind of user type: a class hierarchy
        // called through base references, a value struct with operators,
        // a scoped enum, bitfields and a property reached through objects,
        // and a template instance.
        {"user types together",
         "__intrinsic class object { }\n"
         "enum class Kind : byte { Light, Heavy = 4, Huge }\n"
         "struct V { int x; int y;\n"
         "  static V operator+(const V& a, const V& b) { V r; r.x = a.x + b.x; r.y = a.y + b.y; return r; }\n"
         "  static bool operator==(const V& a, const V& b) { return a.x == b.x && a.y == b.y; } }\n"
         "struct Stack<T> { T items[8]; int n; void Push(T v) { items[n] = v; n++; } T Top() const { return items[n - 1]; } }\n"
         "class Unit { V at; Kind kind; uint level : 3; int mood : 4; int stored; int sets;\n"
         "  int hp : { int get() { return stored; } void set(int v) { sets++; stored = v < 0 ? 0 : v; } }\n"
         "  int Weight() const { return 1; } int Score() const { return Weight() * 100 + level * 10 + mood; } }\n"
         "class Tank : Unit { override int Weight() const { return 5; } }\n"
         "class Scout : Unit { override int Weight() const { return 2; } }\n"
         "int Total(Unit u) { return u.Score(); }\n"
         "void main() {\n"
         "  Unit units[3]; units[0] = new Unit; units[1] = new Tank; units[2] = new Scout;\n"
         "  Stack<int> scores;\n"
         "  for (int i = 0; i < 3; i++) {\n"
         "    Unit u = units[i]; u.level = i + 6; u.mood = -i - 1; u.hp = 50; u.hp -= 70 * i; u.hp += 5;\n"
         "    V step = {i, 2 * i}; u.at = u.at + step + step;\n"
         "    u.kind = i == 1 ? Kind::Heavy : Kind::Light;\n"
         "    scores.Push(Total(u) + u.hp);\n"
         "  }\n"
         "  V expect = {4, 8};\n"
         "  print(\"%d %d %d %d\", scores.items[0], scores.items[1], scores.Top(), scores.n);\n"
         "  print(\"%d %d %d %d\", units[2].at == expect ? 1 : 0, units[1].kind == Kind::Heavy ? 1 : 0, units[1].level,\n"
         "        units[2].sets);\n"
         "}\n",
         "scores = []\nfor i, weight in enumerate([1, 5, 2]):\n"
         "  level = (i + 6) & 7\n  mood = -i - 1\n  hp = max(0, 50 - 70 * i) + 5\n"
         "  scores.append(weight * 100 + level * 10 + mood + hp)\n"
         "print('%d %d %d %d' % (scores[0], scores[1], scores[2], len(scores)))\n"
         "print('%d %d %d %d' % (1, 1, 7, 3))\n"},
        // Brace literals without a type name take the struct their place
        // expects: the result of the function returning them (built in the
        // result, zero-filled where the list leaves members or padding), the
        // parameter they are passed to (by position, by name, by const
        // reference, as a default value, of a method) and the left side of
        // an assignment or a compound assignment (a variable, a member, an
        // array element).
        {"brace literals typed by their context",
         "struct V { int x; int y; static V operator+=(V& a, const V& b) { a.x += b.x; a.y += b.y; return a; } }\n"
         "struct Pad { byte a; int b; byte c; long d; }\n"
         "struct Named { string s; int k; }\n"
         "struct Box { V at; int base; int Add(V v) { return base + v.x * v.y; } }\n"
         "V g;\n"
         "V MakeV(int x, int y) { return {x, y}; }\n"
         "V Arrow(int k) => {k, k + 1};\n"
         "Pad MakePad(int k) { if (k > 100) return {cast byte k}; return {cast byte k, k * 2, cast byte 3, k * 1000000000L}; }\n"
         "Named MakeNamed(string s, int k) { return {s + \"!\", k}; }\n"
         "int Sum(V a, int k = 1, V b = {10, 20}) { return a.x + a.y * k + b.x + b.y; }\n"
         "int SumRef(const V& a, const Named& n) { return a.x * a.y + n.k * 2 + (n.s == \"xyz\" ? 1 : 0); }\n"
         "void main() {\n"
         "  V v = MakeV(3, 4); V w = Arrow(7); Pad p = MakePad(5); Pad q = MakePad(200);\n"
         "  Named n = MakeNamed(\"ab\", 2); n = {n.s + n.s, n.k + 1};\n"
         "  Box b; b.base = 1; b.at = {8, 9}; g = {11, 12}; v = {v.y, v.x}; w += {10, 20};\n"
         "  V row[3]; row[1] = {5, 6}; row[2] = row[1]; row[2] += {1, 1};\n"
         "  print(\"%d %d %d %d %d %d %d %d %d %d %d\", v.x, v.y, w.x, w.y, b.at.x, b.at.y, g.x, g.y, row[0].x, row[1].y,\n"
         "        row[2].y);\n"
         "  print(\"%d %d %d %ld %d %d %d %ld %s %d\", p.a, p.b, p.c, p.d, q.a, q.b, q.c, q.d, n.s, n.k);\n"
         "  print(\"%d %d %d %d %d\", Sum({1, 2}), Sum(a: {1, 2}, k: 3), Sum({1, 2}, 2, {3, 4}), SumRef({5, 6}, {\"xyz\", 7}),\n"
         "        b.Add({3, 4}));\n"
         "}\n",
         "def make_pad(k):\n  return (k % 256, 0, 0, 0) if k > 100 else (k % 256, k * 2, 3, k * 1000000000)\n"
         "def total(a, k=1, b=(10, 20)):\n  return a[0] + a[1] * k + b[0] + b[1]\n"
         "v = (3, 4)\nw = (7 + 10, 8 + 20)\np = make_pad(5)\nq = make_pad(200)\nn = ('ab' + '!', 2)\nn = (n[0] + n[0], n[1] + 1)\n"
         "at = (8, 9)\ng = (11, 12)\nv = (v[1], v[0])\nrow = [(0, 0), (5, 6), (6, 7)]\n"
         "print('%d %d %d %d %d %d %d %d %d %d %d' % (v + w + at + g + (row[0][0], row[1][1], row[2][1])))\n"
         "print('%d %d %d %d %d %d %d %d %s %d' % (p + q + n))\n"
         "print('%d %d %d %d %d' % (total((1, 2)), total((1, 2), k=3), total((1, 2), 2, (3, 4)),\n"
         "      5 * 6 + 7 * 2 + 1, 1 + 3 * 4))\n"},
        // What a brace literal or a returned struct holds is owned once: an
        // object member is destroyed when the value holding it is
        // overwritten or its temporary argument is gone, never twice.
        {"brace literals own their members once",
         "__intrinsic class object { }\n"
         "int destroyed;\n"
         "class Lamp { int w; ~Lamp() { destroyed++; } }\n"
         "struct Held { Lamp lamp; string tag; }\n"
         "Held Make(int w) { Lamp l = new Lamp; l.w = w; return {l, \"t\" + \"u\"}; }\n"
         "int Take(Held h) { return h.lamp.w + (h.tag == \"x\" ? 1 : 0); }\n"
         "int TakeRef(const Held& h) { return h.lamp.w + 100; }\n"
         "void main() {\n"
         "  Held a = Make(5); int t = Take({new Lamp, \"x\"}); int r = TakeRef({a.lamp, \"y\"});\n"
         "  Held b; b = {new Lamp, \"z\"}; b = {null, \"w\"};\n"
         "  print(\"%d %s %d %d %d %s\", a.lamp.w, a.tag, t, r, destroyed, b.tag);\n"
         "  a = {null, \"\"};\n"
         "  print(\"%d\", destroyed);\n"
         "  b = Make(7); r = TakeRef(Make(8)); b = Make(9);\n"
         "  print(\"%d %d %d %s\", destroyed, r, b.lamp.w, b.tag);\n"
         "}\n",
         "print('5 tu 1 105 2 w')\nprint('3')\nprint('5 108 9 tu')\n"},
        // Lists, designated lists and literals of template instances fill
        // the instance's own members, whatever its argument: numbers of
        // every width, strings, another instance, and a struct nested in
        // an instance. Global constant lists go straight into the data.
        {"template instances from lists",
         "struct Pair<T> { T first; T second; }\n"
         "struct Outer<T> { struct Inner { T a; int b; } Inner in; T c; }\n"
         "Pair<long> g = {5, 7};\n"
         "Pair<double> gd = {1.5, 2.25};\n"
         "Pair<string> gs = {\"a\", \"b\"};\n"
         "Pair<int> MakeI(int a) { return {a, a * 2}; }\n"
         "Pair<string> MakeS(string a) { return {a, a + a}; }\n"
         "int SumP(Pair<int> p) { return p.first + p.second; }\n"
         "int Constant() { const Pair<int> k = {30, 40}; return k.first + k.second; }\n"
         "void main() {\n"
         "  Pair<int> p = {5, 7}; Pair<long> l = {1L << 40, -3}; Pair<double> d = {0.5, 1.25}; Pair<string> s = {\"x\", \"y\"};\n"
         "  Pair<int> q = Pair<int>{1, 2}; Pair<int> z = {.first = 8, .second = 9};\n"
         "  Pair<int> m = MakeI(4); Pair<string> n = MakeS(\"q\"); s = {n.second, s.first};\n"
         "  Pair<Pair<int>> pp = {{1, 2}, {3, 4}}; Outer<long> o = {{5, 6}, 7}; Outer<long>::Inner i = {8, 9};\n"
         "  print(\"%ld %ld %lf %lf %s %s\", g.first, g.second, gd.first, gd.second, gs.first, gs.second);\n"
         "  print(\"%d %d %ld %ld %lf %s %s\", p.first, p.second, l.first, l.second, d.first + d.second, s.first, s.second);\n"
         "  print(\"%d %d %d %d %d %d %d\", q.first + q.second, z.first, z.second, m.second, SumP({3, 4}),\n"
         "        SumP(Pair<int>{1, 1}), Constant());\n"
         "  print(\"%d %d %ld %d %ld %ld %d\", pp.first.second, pp.second.first, o.in.a, o.in.b, o.c, i.a, i.b);\n"
         "}\n",
         "g = (5, 7)\ngd = (1.5, 2.25)\ngs = ('a', 'b')\n"
         "def make_i(a): return (a, a * 2)\n"
         "def make_s(a): return (a, a + a)\n"
         "p = (5, 7)\nl = (1 << 40, -3)\nd = (0.5, 1.25)\ns = ('x', 'y')\nq = (1, 2)\nz = (8, 9)\n"
         "m = make_i(4)\nn = make_s('q')\ns = (n[1], s[0])\n"
         "pp = ((1, 2), (3, 4))\no = ((5, 6), 7)\ni = (8, 9)\n"
         "print('%d %d %.16g %.16g %s %s' % (g + gd + gs))\n"
         "print('%d %d %d %d %.16g %s %s' % (p + l + (d[0] + d[1],) + s))\n"
         "print('%d %d %d %d %d %d %d' % (sum(q), z[0], z[1], m[1], sum((3, 4)), sum((1, 1)), 30 + 40))\n"
         "print('%d %d %d %d %d %d %d' % (pp[0][1], pp[1][0], o[0][0], o[0][1], o[1], i[0], i[1]))\n"},
        // A struct's own "[]" operator is called by a subscript.
        {"struct subscript operator",
         "struct Grid { int cells[6]; int width;\n"
         "  static int operator[](const Grid& g, int i) { return g.cells[i] * 10 + g.width; } }\n"
         "void main() {\n"
         "  Grid g; g.width = 3; for (int i = 0; i < 6; i++) g.cells[i] = i;\n"
         "  int k = 2;\n"
         "  print(\"%d %d\", g[k] + g[5], g[0]);\n"
         "}\n",
         "cells = list(range(6))\n"
         "print('%d %d' % (cells[2] * 10 + 3 + cells[5] * 10 + 3, cells[0] * 10 + 3))\n"},
        // Static locals keep their value from call to call, in the
        // global data, with their initial value set once.
        {"static locals",
         "int Count() { static int n; n++; return n; }\n"
         "int Tally(int k) { static int total = 100; total += k; return total; }\n"
         "string Log(string s) { static string all; all += s; return all; }\n"
         "void main() { Count(); Count(); Tally(1); Tally(2); Log(\"a\"); print(\"%d %d %s\", Count(), Tally(3), Log(\"b\")); }\n",
         "print('%d %d %s' % (3, 100 + 1 + 2 + 3, 'a' + 'b'))\n"},
        {"format natives",
         "long big = 1234567890123L; double third = 1.0 / 3.0; float f = 2.5f; uint u = 4000000000u;\n"
         "void main() {\n"
         "  print(\"%d|%5d|%-5d|%x|%u\", -42, 7, 7, 255, u);\n"
         "  print(\"%ld %.3lf %g %s\", big, third, f, \"text\");\n"
         "  for (int i = 0; i < 3; i++) print(\"row %d: %s\", i, i == 1 ? \"one\" : \"other\");\n"
         "}\n",
         "print('%d|%5d|%-5d|%x|%u' % (-42, 7, 7, 255, 4000000000))\n"
         "print('%d %.3g %.16g %s' % (1234567890123, 1.0 / 3.0, 2.5, 'text'))\n"
         "for i in range(3): print('row %d: %s' % (i, 'one' if i == 1 else 'other'))\n"},
    };
    for (const Case& c : cases) {
        ProgramRun run = ExpectSameInEveryMode(c.name, std::string(kPrint) + c.source);
        EXPECT_EQ(run.mainResult, 0) << c.name << " " << run.error;
        EXPECT_EQ(run.liveObjects, 0) << c.name;
        EXPECT_EQ(run.printed, OracleProcess::RunPython("orlim_program.py", c.python)) << c.name;
    }
}

// String and array methods are natives the prelude declares and the core
// library registers; the JIT calls them as the interpreter does.
TEST_F(JitOrlimProgramsTest, StringMethodsGiveTheSameResultsInEveryMode)
{
    const char* source =
        "string text = \"Hello, World\";\n"
        "string upper; string replaced; string inserted; string joined; int length; int firstO; int laterO;\n"
        "int parts; int inserts;\n"
        "void main() {\n"
        "  length = text.length();\n"
        "  firstO = text.find(\"o\");\n"
        "  laterO = text.find(\"o\", firstO + 1);\n"
        "  upper = text; upper.toupper();\n"
        "  replaced = text; replaced.replace(\"l\", \"L\");\n"
        "  inserted = text; inserts = inserted.insert(5, \"!!\");\n"
        "  string list = \"a,bc,,def\";\n"
        "  array<string> pieces = list.split(\",\");\n"
        "  parts = pieces.size;\n"
        "  for (int i = 0; i < parts; i++) joined += pieces[i] + \";\";\n"
        "  print(\"%d %d %d %s %s %s %d %d %s\", length, firstO, laterO, upper, replaced, inserted, inserts, parts,\n"
        "        joined);\n"
        "}\n";
    const char* python = "s = 'Hello, World'\nfirst = s.find('o')\nins = s[:5] + '!!' + s[5:]\n"
                         "pieces = [p for p in 'a,bc,,def'.split(',') if p]\n"
                         "print('%d %d %d %s %s %s %d %d %s' % (len(s), first, s.find('o', first + 1), s.upper(),\n"
                         "      s.replace('l', 'L'), ins, len(ins), len(pieces), ''.join(p + ';' for p in pieces)))\n";
    ProgramRun run = ExpectSameInEveryMode("string methods", std::string(kPrint) + source, true);
    EXPECT_EQ(run.mainResult, 0) << run.error;
    EXPECT_EQ(run.printed, OracleProcess::RunPython("orlim_string_methods.py", python));
}

// What a call returns is used where it lies: methods, properties and
// subscripts of a returned string or array, members and elements of
// returned structs, arrays and objects, and chains of them. Pointers read
// from such a value keep their object after the value is gone.
TEST_F(JitOrlimProgramsTest, ReturnedValuesAreUsedWhereTheyLie)
{
    const char* source =
        "class Lamp { int w; Lamp next; }\n"
        "struct In { int x; string s; }\n"
        "struct Out { In in; Lamp lamp; }\n"
        "string Word() { return \"hel\" + \"lo\"; }\n"
        "array<int> Squares(int n) { array<int> r; for (int i = 0; i < n; i++) r.push(i * i); return r; }\n"
        "array<string> Words() { array<string> r; r.push(Word()); r.push(\"x\"); return r; }\n"
        "Lamp Chain() { Lamp a = new Lamp; a.w = 1; a.next = new Lamp; a.next.w = 9; return a; }\n"
        "array<Lamp> Lamps() { array<Lamp> r; r.push(Chain()); return r; }\n"
        "Out MakeOut() { Out o; o.in.x = 4; o.in.s = \"ab\"; o.lamp = Chain(); return o; }\n"
        "void main() {\n"
        "  int i = 2;\n"
        "  print(\"%d %d %d %d\", Word().length(), Word()[1], Squares(5).size, Squares(5)[i] + Squares(4).find(9));\n"
        "  print(\"%d %d %d\", Words()[0].length(), Words().size, Chain().next.w);\n"
        "  Lamp kept = Chain().next; Lamp first = Lamps()[0]; Lamp fromOut = MakeOut().lamp.next;\n"
        "  print(\"%d %d %d %d\", kept.w, first.next.w + Lamps()[0].w, fromOut.w, MakeOut().in.s.length() + MakeOut().in.x);\n"
        "}\n";
    const char* python = "print('%d %d %d %d' % (5, ord('e'), 5, 4 + 3))\n"
                         "print('%d %d %d' % (5, 2, 9))\n"
                         "print('%d %d %d %d' % (9, 9 + 1, 9, 2 + 4))\n";
    ProgramRun run = ExpectSameInEveryMode("returned values", std::string(kPrint) + source, true);
    EXPECT_EQ(run.mainResult, 0) << run.error;
    EXPECT_EQ(run.liveObjects, 0);
    EXPECT_EQ(run.printed, OracleProcess::RunPython("orlim_returned_values.py", python));
}

// A temporary passed to a constant reference parameter lives in the call's
// own area, and a result of more than one slot comes back from there: to a
// native and to a script function, with a result of one slot and of two.
TEST_F(JitOrlimProgramsTest, TemporariesPassedByConstantReference)
{
    const char* source = "struct Quad { float x; float y; float z; float w; }\n"
                         "native Quad Turn(const Quad& q);\n"
                         "Quad Q(float x, float y, float z, float w) { Quad q; q.x = x; q.y = y; q.z = z; q.w = w; return q; }\n"
                         "Quad Back(const Quad& q) { return Q(q.w, q.x, q.y, q.z); }\n"
                         "float Sum(const Quad& q) { return q.x + 2.0 * q.y + 3.0 * q.z + 4.0 * q.w; }\n"
                         "void Show(Quad q) { print(\"%g %g %g %g\", q.x, q.y, q.z, q.w); }\n"
                         "void main() {\n"
                         "  Quad kept = Q(1.0, 2.0, 3.0, 4.0);\n"
                         "  Show(Turn(kept)); Show(Turn(Q(1.0, 2.0, 3.0, 4.0)));\n"
                         "  Show(Back(kept)); Show(Back(Q(5.0, 6.0, 7.0, 8.0)));\n"
                         "  Quad turned = Turn(Turn(Q(1.0, 2.0, 3.0, 4.0))); Show(turned);\n"
                         "  print(\"%g %g\", Sum(kept), Sum(Q(1.0, 0.0, 0.0, 1.0)));\n"
                         "}\n";
    const char* python = "def turn(q): return q[1:] + q[:1]\n"
                         "def back(q): return q[3:] + q[:3]\n"
                         "def show(q): print('%g %g %g %g' % tuple(q))\n"
                         "def total(q): return q[0] + 2 * q[1] + 3 * q[2] + 4 * q[3]\n"
                         "k = [1.0, 2.0, 3.0, 4.0]\n"
                         "show(turn(k)); show(turn(k)); show(back(k)); show(back([5.0, 6.0, 7.0, 8.0]))\n"
                         "show(turn(turn(k)))\n"
                         "print('%g %g' % (total(k), total([1.0, 0.0, 0.0, 1.0])))\n";
    ProgramRun run = ExpectSameInEveryMode("temporaries by reference", std::string(kPrint) + source);
    EXPECT_EQ(run.mainResult, 0) << run.error;
    EXPECT_EQ(run.printed, OracleProcess::RunPython("orlim_temporaries_by_reference.py", python));
}

// Dynamic arrays are values: a by-value parameter, an assignment, a copied
// struct member and a returned array each own their elements, whatever the
// element type.
TEST_F(JitOrlimProgramsTest, ArraysOfPlainElementsAreCopiedAsValues)
{
    const char* source =
        "struct Bag { array<int> items; int tag; }\n"
        "array<int> g;\n"
        "int Sum(array<int> a) { int s = 0; for (int i = 0; i < a.size; i++) s += a[i]; return s; }\n"
        "void Grow(array<int> a) { a.push(100); a[0] = -1; }\n"
        "void GrowRef(array<int>& a) { a.push(7); }\n"
        "array<int> Make(int n) { array<int> r; for (int i = 0; i < n; i++) r.push(i * i); return r; }\n"
        "void main() {\n"
        "  array<int> a = Make(5);\n"
        "  Grow(a);\n"
        "  array<int> b = a; b[1] = 50; b.push(9);\n"
        "  GrowRef(a);\n"
        "  Bag x; x.items = a; x.tag = 1;\n"
        "  Bag y = x; y.items[0] = 42; y.items.push(3);\n"
        "  g = b;\n"
        "  for (int round = 0; round < 100; round++) { array<int> t = Make(50); b[0] += t.size; }\n"
        "  print(\"%d %d %d %d %d %d %d %d %d\", a.size, Sum(a), b.size, Sum(b), x.items[0], y.items[0],\n"
        "        x.items.size, y.items.size, g[0] + g.size);\n"
        "}\n";
    const char* python = "def make(n): return [i * i for i in range(n)]\n"
                         "a = make(5)\nb = list(a); b[1] = 50; b.append(9)\na.append(7)\n"
                         "x = list(a); y = list(x); y[0] = 42; y.append(3)\ng = list(b)\n"
                         "for _ in range(100): b[0] += len(make(50))\n"
                         "print('%d %d %d %d %d %d %d %d %d' % (len(a), sum(a), len(b), sum(b), x[0], y[0],\n"
                         "      len(x), len(y), g[0] + len(g)))\n";
    ProgramRun run = ExpectSameInEveryMode("array values", std::string(kPrint) + source, true);
    EXPECT_EQ(run.mainResult, 0) << run.error;
    EXPECT_EQ(run.printed, OracleProcess::RunPython("orlim_array_values.py", python));
}

// Payload bytes in use in both allocators a run can reach (array storage
// comes from the process heap, most other blocks from the C runtime); 0
// in the sanitizer build, whose allocator keeps no such count.
static size_t BytesInUse()
{
    return size_t(Heap::Process().GetStats().allocSize) + mallinfo2().uordblks;
}

// Arrays of plain elements made and dropped in a loop (locals, by-value
// parameters, struct members, results) give their storage back: 2,000
// rounds of 500 ints would keep 4 MB.
TEST_F(JitOrlimProgramsTest, ArraysOfPlainElementsFreeTheirStorage)
{
    const char* source =
        "struct Bag { array<int> items; }\n"
        "int total;\n"
        "int Count(array<int> a) { return a.size; }\n"
        "array<int> Make(int n) { array<int> r; r.resize(n); r[n - 1] = n; return r; }\n"
        "void main() {\n"
        "  for (int round = 0; round < 2000; round++) {\n"
        "    array<int> t = Make(500);\n"
        "    Bag bag; bag.items = t;\n"
        "    total += Count(bag.items) + t[499] - 1000;\n"
        "  }\n"
        "}\n";
    for (int32_t mode : {0, 1, 2}) {
        RunInMode(source, mode, true);
        size_t before = BytesInUse();
        ProgramRun run = RunInMode(source, mode, true);
        size_t after = BytesInUse();
        EXPECT_EQ(run.mainResult, 0) << "mode " << mode << " " << run.error << run.diagnostics;
        if (before == 0)
            continue; // the sanitizer's leak check covers this build
        EXPECT_LT(after, before + (1u << 20)) << "mode " << mode;
    }
}

// Each program prints, then fails: every mode stops with the same message
// and result, and keeps what was printed and stored before the fault.
TEST_F(JitOrlimProgramsTest, RuntimeErrorsAreTheSameInEveryMode)
{
    struct Case {
        const char* name;
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"division by zero",
         "int zero; int before; int after;\n"
         "int Divide(int a, int b) { return a / b; }\n"
         "void main() { before = Divide(84, 2); print(\"%d\", before); after = Divide(7, zero); print(\"no\"); }\n",
         "divide by zero"},
        {"index out of range",
         "int table[10]; int filled;\n"
         "void main() {\n"
         "  for (int i = 0; i <= 10; i++) { table[i] = i * i; filled = i; }\n"
         "  print(\"no\");\n"
         "}\n",
         "array index out of bounds"},
        {"null object",
         "__intrinsic class object { }\n"
         "class Node { int value; Node next; }\n"
         "Node head; int sum;\n"
         "void main() {\n"
         "  head = new Node; head.value = 5; head.next = new Node; head.next.value = 6;\n"
         "  sum = head.value + head.next.value; print(\"%d\", sum);\n"
         "  sum += head.next.next.value;\n"
         "}\n",
         "null pointer dereference"},
        {"runaway recursion",
         "int Down(int n) { return Down(n + 1) + 1; }\n"
         "void main() { print(\"start\"); Down(0); }\n",
         "stack overflow"},
        // Without arguments or locals a JIT frame uses no VM slot: the
        // machine stack's limit ends it.
        {"runaway recursion without locals",
         "int calls;\n"
         "void Again() { Again(); }\n"
         "void main() { calls = 1; Again(); }\n",
         "stack overflow"},
        // Long division is a builtin that traps.
        {"trapping builtin",
         "long numerator = 1000000000000L; long zero; long quotient;\n"
         "void main() { quotient = numerator / 7L; print(\"%ld\", quotient); quotient = numerator % zero; }\n",
         "divide by zero"},
    };
    // Under a step budget far larger than the programs need, every fault
    // is the same: the JIT's calls then test the machine stack's true
    // limit in their count.
    for (int64_t budget : {int64_t(0), int64_t(100000000)})
        for (const Case& c : cases) {
            stepBudget = budget;
            std::string name = std::string(c.name) + (budget ? " under a budget" : "");
            ProgramRun run = ExpectSameInEveryMode(name.c_str(), std::string(kPrint) + c.source);
            EXPECT_EQ(run.error, c.error) << name;
            EXPECT_EQ(run.mainResult, VmResult_Error) << name;
            EXPECT_EQ(run.printed.find("no"), std::string::npos) << name;
            // The globals still release what they hold after the fault, and
            // the failed call gives the stack back where it began.
            EXPECT_EQ(run.liveObjects, 0) << name;
            EXPECT_EQ(run.stackDrift, 0) << name;
        }
}

// A step budget stops code that would run far past it in every mode, the
// JIT's included: loops on an unconditional, a conditional and a
// floating-point backward branch (whose parity test comes first), and a
// recursion that never runs out of stack but makes 2^25 calls. Each would
// take about a hundred times the budget's steps and then end, so a missing
// count shows as a run that finishes instead of a test that hangs; the
// globals tell how far each got. Code that ends within the budget runs as
// without one.
TEST_F(JitOrlimProgramsTest, StepBudgetStopsEndlessCodeInEveryMode)
{
    stepBudget = 1000000;
    struct Case {
        const char* name;
        const char* source;
        const char* error;
    };
    const Case cases[] = {
        {"endless loop", "int i;\nvoid main() { while (true) { i = i + 1; if (i == 100000000) { return; } } }\n",
         "script step budget exceeded in main"},
        {"endless conditional loop", "int i;\nvoid main() { while (i < 100000000) { i = i + 1; } }\n",
         "script step budget exceeded in main"},
        {"endless floating-point loop", "double d;\nvoid main() { while (d != 100000000.0) { d = d + 1.0; } }\n",
         "script step budget exceeded in main"},
        {"endless recursion",
         "int r;\nint Fan(int n) { if (n == 0) { return 1; } return Fan(n - 1) + Fan(n - 1); }\n"
         "void main() { r = Fan(24); }\n",
         "script step budget exceeded in Fan"},
        {"endless call through a function pointer",
         "int r;\n"
         "int Fan(int n) { if (n == 0) { return 1; } int function(int v) next = Fan; return next(n - 1) + next(n - 1); }\n"
         "void main() { r = Fan(24); }\n",
         "script step budget exceeded in Fan"},
        {"endless method call",
         "__intrinsic class object { }\n"
         "class Node { int Fan(int n) { if (n == 0) { return 1; } return Fan(n - 1) + Fan(n - 1); } }\n"
         "Node node; int r;\nvoid main() { node = new Node; r = node.Fan(24); }\n",
         "script step budget exceeded in Node::Fan"},
        {"endless constructor",
         "int Spin() { int i = 0; while (i < 100000000) { i = i + 1; } return i; }\nint spun = Spin();\n",
         "script step budget exceeded in Spin"},
    };
    for (const Case& c : cases)
        for (int32_t mode : {0, 1, 2}) {
            ProgramRun run = RunInMode(std::string(kPrint) + c.source, mode, false);
            ASSERT_TRUE(run.compiled) << c.name << "\n" << run.diagnostics;
            EXPECT_EQ(run.error, c.error) << c.name << " mode " << mode;
            EXPECT_TRUE(run.constructorResult == VmResult_Error || run.mainResult == VmResult_Error)
                << c.name << " mode " << mode;
        }
    ProgramRun finite = ExpectSameInEveryMode(
        "loops within the budget",
        std::string(kPrint) +
            "int s; int k; double d;\n"
            "int Twice(int n) { return n + n; }\n"
            "void main() {\n"
            "  for (int i = 0; i < 1000; i++) { s += Twice(i); }\n"
            "  while (d != 50.0) { d = d + 0.5; k++; }\n"
            "  while (k > 3 && k != 7) { k--; }\n"
            "  print(\"%d %d\", s, k);\n"
            "}\n");
    EXPECT_EQ(finite.printed, "999000 7\n") << finite.error;
}

// A call that stops early gives back the objects its frames' locals hold,
// as their returns would have: the object's destructor runs once, before
// the host's next call, and nothing else fails on the way. The error may
// come from the function that holds the object, from a callee, or from a
// spent step budget, whose destructors still get to run (the destructor
// here makes a call, which a budget counts). A null object stops machine
// code with a processor fault rather than a check, and a state function
// resumed at the label of its latent call is entered past its first word.
TEST_F(JitOrlimProgramsTest, StoppedCallsReleaseObjectsHeldInLocals)
{
    const std::string common = std::string(kPrint) +
                               "__intrinsic class object { }\n"
                               "int released; int zero; int reached;\n"
                               "void Count() { released++; }\n"
                               "class Probe { int w; ~Probe() { Count(); } }\n"
                               "int Fail(int v) { Probe inner = new Probe; inner.w = v; return v / zero; }\n"
                               "int Peek(Probe seen) { Probe own = new Probe; own.w = seen.w; return own.w; }\n";
    // Idle waits one tick at its latent call; the second tick resumes it
    // at the call's label. main holds the actor in a local.
    const std::string actor = "class Actor {\n"
                              "  void delegate() current_state_delegate; int ticks;\n"
                              "  void end_state(...) { }\n"
                              "  latent bool Wait(int n) { ticks++; return ticks >= n; }\n"
                              "  void Tick() { current_state_delegate(); }\n";
    const std::string twoTicks = "void main() { Actor a = new Actor; a.current_state_delegate = a.Idle; a.Tick(); "
                                 "a.Tick(); }\n";
    struct Case {
        const char* name;
        std::string main;
        int64_t budget;
        const char* error;
        int32_t released;
    };
    const Case cases[] = {
        {"error in the function", "void main() { Probe p = new Probe; p.w = 7 / zero; reached = 1; }\n", 0,
         "divide by zero", 1},
        // The copy is stored right before the fault: in machine code its
        // value may still be only in a register there.
        {"error after a copy", "void main() { Probe p = new Probe; Probe q = p; q.w = 7 / zero; reached = 1; }\n",
         0, "divide by zero", 1},
        // Long division is a builtin call that fails: machine code traps
        // inside the native call sequence, with its stack realigned.
        {"failing builtin", "long lzero;\nvoid main() { Probe p = new Probe; long q = 5L / lzero; reached = 1; }\n", 0,
         "divide by zero", 1},
        {"error in a callee", "void main() { Probe p = new Probe; p.w = Fail(3); reached = 1; }\n", 0,
         "divide by zero", 2},
        {"index error in a loop",
         "int table[4];\n"
         "void main() { Probe p = new Probe; for (int i = 0; i <= 4; i++) { table[i] = p.w; } reached = 1; }\n", 0,
         "array index out of bounds", 1},
        {"spent budget", "void main() { Probe p = new Probe; while (true) { p.w++; } }\n", 1000,
         "script step budget exceeded in main", 1},
        {"spent budget in a callee",
         "int Spin(int n) { Probe q = new Probe; while (n > 0) { n++; } return n; }\n"
         "void main() { Probe p = new Probe; p.w = Spin(1); reached = 1; }\n",
         1000, "script step budget exceeded in Spin", 2},
        {"null object", "void main() { Probe p = new Probe; Probe none; none.w = 3; reached = 1; }\n", 0,
         "null pointer dereference", 1},
        // The copy's count goes up right before the fault; in machine code
        // the copy may still be only in a register, in a slot the stack
        // pointer has not yet moved past and where r's construction left
        // r's address.
        {"null object after a copy",
         "void main() { Probe none; Probe p = new Probe; Probe r = new Probe; Probe q = p; none.w = 3; "
         "reached = 1; }\n",
         0, "null pointer dereference", 2},
        {"null object in a callee", "void main() { Probe p = new Probe; p.w = Peek(null); reached = 1; }\n", 0,
         "null pointer dereference", 2},
        {"error in a state before its label",
         actor + "  state void Idle() { if (ticks == 0) { Probe p = new Probe; p.w = 7 / zero; } Wait(2); }\n}\n" +
             twoTicks,
         0, "divide by zero", 1},
        {"error in a resumed state",
         actor + "  state void Idle() { Wait(2); Probe p = new Probe; p.w = 7 / zero; reached = 1; }\n}\n" + twoTicks,
         0, "divide by zero", 1},
        // The loop's jump back crosses the label into the code before it.
        {"error in a resumed state's loop",
         actor + "  state void Idle() { while (ticks < 5) { Wait(2); Probe p = new Probe; p.w = 7 / zero; } }\n}\n" +
             twoTicks,
         0, "divide by zero", 1},
        {"null object in a resumed state",
         actor + "  state void Idle() { Wait(2); Probe p = new Probe; Probe none; none.w = p.w; reached = 1; }\n}\n" +
             twoTicks,
         0, "null pointer dereference", 1},
    };
    for (const Case& c : cases)
        for (int32_t mode : {0, 1, 2}) {
            stepBudget = c.budget;
            ProgramRun run = RunInMode(common + c.main, mode, false);
            ASSERT_TRUE(run.compiled) << c.name << "\n" << run.diagnostics;
            EXPECT_EQ(run.mainResult, VmResult_Error) << c.name << " mode " << mode;
            EXPECT_EQ(run.error, c.error) << c.name << " mode " << mode;
            EXPECT_EQ(run.errorCount, 1) << c.name << " mode " << mode;
            std::string released = "released = " + OracleProcess::ToHex(reinterpret_cast<const unsigned char*>(&c.released), 4);
            EXPECT_NE(std::find(run.globals.begin(), run.globals.end(), released), run.globals.end())
                << c.name << " mode " << mode << ": " << run.globals[1];
            EXPECT_EQ(run.liveObjects, 0) << c.name << " mode " << mode;
            EXPECT_EQ(run.stackDrift, 0) << c.name << " mode " << mode;
        }
    stepBudget = 0;
}
