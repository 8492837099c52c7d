// The global natives called from Orlim programs, run as machine code and in
// the checked interpreter: both modes must leave the same bytes, and the
// computed natives must match Python oracles (math for the degree
// functions, a model of the engine's generator for the random natives,
// numpy for the quaternions, %-formatting for sprintf).
#include "tests/engine/natives/NativesProgram.h"

#include "Core/Config/CVar.h"
#include "Platform/KeyNames.h"
#include "engine/resources/ThreadRandom.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/PythonOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The prelude every program starts with: the global natives it calls.
constexpr const char* kDeclarations =
    "namespace __float {\n"
    "  nodiscard native noinit float pow(float x, float y);\n"
    "  nodiscard native noinit float exp(float x);\n"
    "  nodiscard native noinit float fast_exp(float x);\n"
    "  nodiscard native noinit float stable_lerp_alpha(float x);\n"
    "  nodiscard native noinit float ln(float x);\n"
    "  nodiscard native noinit float sin(float x);\n"
    "  nodiscard native noinit float cos(float x);\n"
    "  nodiscard native noinit float tan(float x);\n"
    "  nodiscard native noinit float atan2(float y, float x);\n"
    "  nodiscard native noinit float acos(float x);\n"
    "  nodiscard native noinit float atan(float x);\n"
    "  nodiscard native noinit float asin(float x);\n"
    "}\n"
    "native float Rand(float a, float b);\n";

// Runs the program in both modes; each run's globals go to `read`, which
// returns them as text. The two texts must agree; the first is returned.
template<class Read>
std::string RunBothModes(const std::string& program, Read read,
                         const std::vector<std::pair<std::string, std::string>>& files = {})
{
    // Holds the text of the first mode, which is the reference for the second.
    std::string first;
    for (int i = 0; i < 2; i++) {
        const char* mode = NativesProgram::kModes[i];
        NativesProgram run(std::string(kDeclarations) + program, mode, files);
        // Reported with ADD_FAILURE because the ASSERT macros return without a value and cannot be
        // used in a function that returns a string. The compiler's log goes into the message, and
        // the caller receives an empty text.
        if (!run.Compiled()) {
            std::string log;
            for (const std::string& line : run.LogLines())
                log += line + "\n";
            ADD_FAILURE() << mode << ": the program does not compile\n" << log;
            return "";
        }
        // Both modes must draw the same random sequence, so the generator is seeded again before
        // each run. The two words are also the starting state s in kRandomModel, and changing one
        // place without the other makes the random test fail.
        SeedThreadRandom(0x0123456789ABCDEFull, 0x0FEDCBA987654321ull);
        EXPECT_EQ(run.Call("Run"), 0) << mode;
        // Called while run is still alive. Its globals go away with it at the end of the loop
        // body, so read has to return copies and must not keep pointers into them.
        std::string text = read(run);
        if (i == 0)
            first = text;
        else
            EXPECT_EQ(text, first) << "the interpreter and the machine code differ";
    }
    return first;
}

// Writes one number per line, the form OracleNumbers takes. Nine significant digits are enough to
// tell any two floats apart, so equal texts from the two modes mean equal values, and a negative
// zero stays visible as -0. A global that was not found gives an empty text, which the callers
// notice as a wrong number of values.
std::string FloatsText(const NativesProgram& run, const char* name, int count)
{
    const float* values = static_cast<const float*>(run.Global(name));
    std::ostringstream out;
    out.precision(9);
    for (int i = 0; values && i < count; i++)
        out << values[i] << "\n";
    return out.str();
}

// The tolerance is relative for values above 1 and absolute below. With 3e-6, a wanted 1024 may be
// off by about 0.003, while a wanted 0 may be off by 0.000003. Without the lower limit of 1, a
// wanted 0 would demand an exact match.
void ExpectClose(const std::vector<double>& got, const std::vector<double>& want, double tolerance,
                 const std::vector<std::string>& labels)
{
    // Ends only this helper, not the test that called it, so callers that index the values
    // afterwards check the size themselves.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want[i], tolerance * std::max(1.0, std::fabs(want[i])))
            << (i < labels.size() ? labels[i] : std::to_string(i));
}

} // namespace

// One table drives both sides: row i becomes the assignment to r[i] in the script and the i-th
// printed line in Python. A new row needs no other change.
TEST(GlobalNatives, DegreeFunctionsMatchPythonMath)
{
    // The placement of f() in the oracle column follows the float steps: the angle is rounded,
    // multiplied by the rounded pi/180 and rounded again before the sine is taken. Plain constants
    // stand where an argument is out of range or the answer is exact: acos(2) is 0, asin(-3) is
    // -90 and atan2(0, 0) is 0. For stable_lerp_alpha the formula 1 - 4^-x gives 0.75 at 1 and 0.5
    // at 0.5.
    struct Case {
        const char* call;   // Orlim
        const char* oracle; // Python, on float32 inputs
    } cases[] = {
        { "__float::sin(30.0)", "math.sin(f(f(30.0) * f(0.017453292)))" },
        { "__float::cos(-120.5)", "math.cos(f(f(-120.5) * f(0.017453292)))" },
        { "__float::tan(45.0)", "math.tan(f(f(45.0) * f(0.017453292)))" },
        { "__float::atan2(0.0, 0.0)", "0.0" },
        { "__float::atan2(-1.0, -1.0)", "f(math.atan2(-1.0, -1.0)) * f(57.29578)" },
        { "__float::atan2(1.0, -1.0)", "f(math.atan2(1.0, -1.0)) * f(57.29578)" },
        { "__float::acos(2.0)", "0.0" },
        { "__float::acos(0.25)", "f(math.acos(0.25)) * f(57.29578)" },
        { "__float::asin(-3.0)", "-90.0" },
        { "__float::asin(0.5)", "f(math.asin(0.5)) * f(57.29578)" },
        { "__float::atan(1.0)", "f(math.atan(1.0)) * f(57.29578)" },
        { "__float::pow(2.0, 10.0)", "1024.0" },
        { "__float::pow(9.0, 0.5)", "3.0" },
        { "__float::exp(1.5)", "math.exp(1.5)" },
        { "__float::ln(10.0)", "math.log(10.0)" },
        { "__float::stable_lerp_alpha(1.0)", "1 - 4 ** -1.0" },
        { "__float::stable_lerp_alpha(0.5)", "1 - 4 ** -0.5" },
        { "__float::fast_exp(0.0)", "1.0" },
    };
    // Also sets the size of the script's array and how many values are read back.
    int n = int(sizeof cases / sizeof cases[0]);
    std::string program = "float r[" + std::to_string(n) + "];\nvoid Run() {\n";
    // Packing a number into four bytes and unpacking it again rounds Python's double to float32.
    std::string oracle = "import math, struct\n"
                         "def f(x): return struct.unpack('<f', struct.pack('<f', x))[0]\n";
    std::vector<std::string> labels;
    for (int i = 0; i < n; i++) {
        program += "  r[" + std::to_string(i) + "] = " + cases[i].call + ";\n";
        oracle += "print(repr(f(" + std::string(cases[i].oracle) + ")))\n";
        labels.push_back(cases[i].call);
    }
    program += "}\n";
    std::string got = RunBothModes(program, [n](const NativesProgram& run) { return FloatsText(run, "r", n); });
    std::string want = OracleProcess::RunPython("degrees.py", oracle);
    // An empty text means the Python side printed nothing, which is clearer to report here than as
    // a difference in counts.
    ASSERT_FALSE(want.empty());
    // The float functions of the C library and Python's doubles rounded to
    // float agree within a few units in the last place.
    ExpectClose(OracleNumbers(got), OracleNumbers(want), 3e-6, labels);
}

namespace {

// The engine's vector records and the Engine::Actor natives that need no
// actor, declared as the engine's scripts declare them.
constexpr const char* kActorStatics =
    "namespace Geom { struct Vec3 { float x; float y; float z; } }\n"
    "namespace Core { native class Object { } }\n"
    "namespace Engine { native class Actor : Core::Object {\n"
    "  native static Geom::Vec3 AnglesFromVector(Geom::Vec3 v);\n"
    "  native static Geom::Vec3 RandomVector();\n"
    "  native static Geom::Vec3 RandomVectorHemisphere(Geom::Vec3 normal);\n"
    "  native static Geom::Vec3 RandomVectorCone(Geom::Vec3 direction, float angle);\n"
    "} }\n";

// The generator and the random natives in Python, float by float: every
// operation rounds to float32 as the engine's float code does.
constexpr const char* kRandomModel = R"PY(
import math, struct
def f(x): return struct.unpack('<f', struct.pack('<f', x))[0]
M = (1 << 64) - 1
def ror(v, n): return ((v >> n) | (v << (64 - n))) & M
s = [0x0123456789ABCDEF, 0x0FEDCBA987654321]
def draw():
    t0 = ror(s[0] ^ 0x9576080C75ECFC58, 9)
    t1 = ror(s[1] ^ 0xCF14F4EBC5462216, 1)
    s[1] = (s[1] + t0) & M
    s[0] = (s[0] + t1) & M
    u = f((s[1] & 0xFFFFFFFF) * 2.0 ** -32)
    return u if u < 1.0 else f(1.0 - 2.0 ** -24)
def rand(a, b):
    lo, hi = min(a, b), max(a, b)
    return f(lo + f(draw() * f(hi - lo)))
def unit():
    while True:
        a = f(f(2 * draw()) - 1); b = f(f(2 * draw()) - 1)
        q = f(f(a * a) + f(b * b))
        if q < 1: break
    r = f(math.sqrt(max(0.0, f(1 - q))))
    return [f(f(2 * a) * r), f(f(2 * b) * r), f(1 - f(2 * q))]
def dot(a, b): return f(f(f(a[0] * b[0]) + f(a[1] * b[1])) + f(a[2] * b[2]))
def hemi(n):
    v = unit()
    return [-c for c in v] if dot(v, n) < 0 else v
def cone(d, angle):
    if angle >= 180: return unit()
    if angle == 90: return hemi(d)
    length = f(math.sqrt(dot(d, d)))
    if length != 0: d = [f(c / length) for c in d]
    if angle <= 0: return d
    if angle < 90:
        sn = f(math.sin(f(f(angle) * f(0.017453292))))
        fc = f(math.sqrt(f(1 - f(math.sqrt(f(1 - f(sn * sn)))))))
        while True:
            m = f(f(f(2 * fc) * draw()) - fc); o = f(f(f(2 * fc) * draw()) - fc)
            q = f(f(m * m) + f(o * o))
            if q < f(fc * fc) and f(f(fc * fc) - f(2 * q)) >= 0: break
        r = f(math.sqrt(f(1 - q)))
        x, y, z = f(f(2 * m) * r), f(f(2 * o) * r), f(1 - f(2 * q))
        ax, ay, az = abs(d[0]), abs(d[1]), abs(d[2])
        nxt = [0, 1, 0] if (ax >= ay and ax >= az) else [0, 0, 1] if (ay >= ax and ay >= az) else [1, 0, 0]
        al = dot(nxt, d)
        p = [f(nxt[i] - f(d[i] * al)) for i in range(3)]
        pl = f(math.sqrt(dot(p, p)))
        if pl != 0: p = [f(c / pl) for c in p]
        q2 = [f(f(d[1] * p[2]) - f(d[2] * p[1])), f(f(d[2] * p[0]) - f(d[0] * p[2])), f(f(d[0] * p[1]) - f(d[1] * p[0]))]
        return [f(f(f(x * p[i]) + f(y * q2[i])) + f(z * d[i])) for i in range(3)]
    c = f(math.cos(f(f(angle) * f(0.017453292))))
    while True:
        v = unit()
        if dot(v, d) >= c: return v
out = []
for a, b in [(5, 1), (5, 1), (5, 1), (-2, 3)]: out.append(rand(a, b))
for _ in range(3): out += unit()
for _ in range(3): out += hemi([0, 0, 1])
out += cone([0, 3, 4], 0)
out += cone([0, 0, 0], 0)
for _ in range(3): out += cone([0, 3, 4], 30)
out += cone([1, 0.5, 0.25], 5)
out += cone([0, 3, 4], 90)
for _ in range(2): out += cone([0, 3, 4], 120)
out += cone([0, 3, 4], 180)
for v in out: print(repr(v))
)PY";

} // namespace

// Every draw advances the generator, and the rejection loops use a varying number of draws. The
// script therefore has to make its calls in exactly the order of the loops at the end of
// kRandomModel: one extra or missing draw shifts all values that follow.
TEST(GlobalNatives, RandomNativesFollowTheGeneratorModel)
{
    // The cone angles pick the branches of the model: 0 returns the normalised direction, so (0,
    // 3, 4) becomes (0, 0.6, 0.8) and a zero vector stays zero; 30 and 5 sample around the axis;
    // 90 is the hemisphere; 120 rejects from the whole sphere; 180 accepts all of it. Together
    // they store 4 numbers and 16 vectors, 52 floats, which fit into r[64]. A longer list may need
    // a larger array.
    const std::string program = std::string(kActorStatics) +
        "float r[64];\n"
        "int n;\n"
        "void Put(Geom::Vec3 v) { r[n] = v.x; r[n + 1] = v.y; r[n + 2] = v.z; n += 3; }\n"
        "void Run() {\n"
        "  Geom::Vec3 d; d.x = 0.0; d.y = 3.0; d.z = 4.0;\n"
        "  Geom::Vec3 up; up.x = 0.0; up.y = 0.0; up.z = 1.0;\n"
        "  Geom::Vec3 zero; zero.x = 0.0; zero.y = 0.0; zero.z = 0.0;\n"
        "  Geom::Vec3 slanted; slanted.x = 1.0; slanted.y = 0.5; slanted.z = 0.25;\n"
        "  r[0] = Rand(5.0, 1.0); r[1] = Rand(5.0, 1.0); r[2] = Rand(5.0, 1.0); r[3] = Rand(-2.0, 3.0); n = 4;\n"
        "  for (int i = 0; i < 3; i++) Put(Engine::Actor::RandomVector());\n"
        "  for (int i = 0; i < 3; i++) Put(Engine::Actor::RandomVectorHemisphere(up));\n"
        "  Put(Engine::Actor::RandomVectorCone(d, 0.0));\n"
        "  Put(Engine::Actor::RandomVectorCone(zero, 0.0));\n"
        "  for (int i = 0; i < 3; i++) Put(Engine::Actor::RandomVectorCone(d, 30.0));\n"
        "  Put(Engine::Actor::RandomVectorCone(slanted, 5.0));\n"
        "  Put(Engine::Actor::RandomVectorCone(d, 90.0));\n"
        "  for (int i = 0; i < 2; i++) Put(Engine::Actor::RandomVectorCone(d, 120.0));\n"
        "  Put(Engine::Actor::RandomVectorCone(d, 180.0));\n"
        "}\n";
    // The script counts its own values in n, so the reader does not repeat the total.
    std::string got = RunBothModes(program, [](const NativesProgram& run) {
        return FloatsText(run, "r", run.Get<int32_t>("n"));
    });
    std::string want = OracleProcess::RunPython("random_model.py", kRandomModel);
    ASSERT_FALSE(want.empty());
    std::vector<double> values = OracleNumbers(got);
    ExpectClose(values, OracleNumbers(want), 1e-5, {});
    // The size check inside ExpectClose does not stop this test, so the indexing below needs its
    // own guard.
    ASSERT_GE(values.size(), 4u);
    // Checks the range without relying on the model. The bounds are passed in reverse as (5, 1),
    // and the result must still lie from 1 up to but not including 5.
    for (int i = 0; i < 3; i++) {
        EXPECT_GE(values[size_t(i)], 1.0);
        EXPECT_LT(values[size_t(i)], 5.0);
    }
}

namespace {

// PutQ and PutV append to r and move n on by 4 or 3, so the order of the calls in Run alone
// decides where a result lands. Run never sets n itself and relies on it starting at 0.
constexpr const char* kQuatDeclarations =
    "namespace Geom {\n"
    "struct Vec3 { float x; float y; float z; }\n"
    "struct Quat { float x; float y; float z; float w;\n"
    "  native Quat& normalize();\n"
    "  native Quat& apply_impulse(const Vec3& impulse);\n"
    "  native static Vec3 to_euler(const Quat& q);\n"
    "  native static Quat from_euler(const Vec3& angles);\n"
    "  native static Vec3 pack(const Quat& q);\n"
    "  native static Quat unpack(const Vec3& v);\n"
    "  native static Quat lerp(Quat a, Quat b, float t);\n"
    "  native static Quat angle_axis(float angle, const Vec3& axis);\n"
    "  native void to_angle_axis(float& angle, Vec3& axis);\n"
    "  native static Quat operator*(const Quat& a, const Quat& b);\n"
    "}\n"
    "}\n"
    "Geom::Quat Q(float x, float y, float z, float w) { Geom::Quat q; q.x = x; q.y = y; q.z = z; q.w = w; return q; }\n"
    "Geom::Vec3 V(float x, float y, float z) { Geom::Vec3 v; v.x = x; v.y = y; v.z = z; return v; }\n"
    "float r[96];\n"
    "int n;\n"
    "void PutQ(Geom::Quat q) { r[n] = q.x; r[n + 1] = q.y; r[n + 2] = q.z; r[n + 3] = q.w; n += 4; }\n"
    "void PutV(Geom::Vec3 v) { r[n] = v.x; r[n + 1] = v.y; r[n + 2] = v.z; n += 3; }\n";

// Prints 31 numbers in the order in which Run stores them. The products are swapped: the script's
// a * b is the Hamilton product of b and a. Packing (0.2, -0.4, 0.1, -0.8) divides by its length
// 0.922 and, as w is negative, negates x, y and z. Unpacking (0.6, 0, 0) gives w = sqrt(1 - 0.36)
// = 0.8, while (1, 1, 0) is already longer than 1, so it is kept and w is 0.
constexpr const char* kQuatOracle = R"PY(
import numpy as np
def q(*c): return np.array(c, dtype=np.float64)
def normalize(a): return a / np.linalg.norm(a)
def hamilton(p, r):
    # p (x) r with (x, y, z, w) order.
    px, py, pz, pw = p; rx, ry, rz, rw = r
    return q(pw*rx + px*rw + py*rz - pz*ry, pw*ry - px*rz + py*rw + pz*rx,
             pw*rz + px*ry - py*rx + pz*rw, pw*rw - px*rx - py*ry - pz*rz)
a = q(0.1, 0.2, 0.3, 0.9); b = q(-0.5, 0.4, 0.2, 0.7)
out = []
out += list(hamilton(b, a))                       # a * b is b (x) a
out += list(hamilton(a, b))                       # b * a
out += list(normalize(q(1, 2, 3, 4)))
n = normalize(q(0.2, -0.4, 0.1, -0.8)); out += list(-n[:3])
out += [0.6, 0.0, 0.0, 0.8]
out += [1.0, 1.0, 0.0, 0.0]
axis = normalize(q(1, 1, 0)); h = np.radians(60) / 2
out += list(axis * np.sin(h)) + [np.cos(h)]
# nlerp toward the nearer of b and -b
t = 0.25; bb = b if np.dot(a, b) >= 0 else -b
out += list(normalize(a + (bb - a) * t))
for v in out: print(repr(float(v)))
)PY";

} // namespace

// The results fall into two parts: a first stretch compared number by number with numpy, then 13
// values from round trips and special cases whose answers are known in advance.
TEST(GlobalNatives, QuaternionNativesMatchNumpy)
{
    // The vector u2 = (1, 1, 0) is not of unit length, so angle_axis has to normalise it: 60
    // degrees give (0.3536, 0.3536, 0, 0.8660). For the lerp, the dot product of a and b is 0.72,
    // so b is used with its sign unchanged, and a quarter of the way is (-0.05, 0.25, 0.275, 0.85)
    // before normalising.
    const std::string program = std::string(kQuatDeclarations) +
        "void Run() {\n"
        "  Geom::Quat a = Q(0.1, 0.2, 0.3, 0.9); Geom::Quat b = Q(-0.5, 0.4, 0.2, 0.7);\n"
        "  PutQ(a * b); PutQ(b * a);\n"
        "  Geom::Quat c = Q(1.0, 2.0, 3.0, 4.0); c.normalize(); PutQ(c);\n"
        "  Geom::Quat d = Q(0.2, -0.4, 0.1, -0.8); PutV(Geom::Quat::pack(d));\n"
        "  Geom::Vec3 u1 = V(0.6, 0.0, 0.0); PutQ(Geom::Quat::unpack(u1));\n"
        "  Geom::Vec3 u2 = V(1.0, 1.0, 0.0); PutQ(Geom::Quat::unpack(u2));\n"
        "  PutQ(Geom::Quat::angle_axis(60.0, u2));\n"
        "  PutQ(Geom::Quat::lerp(a, b, 0.25));\n"
        // Round trips the oracle need not model: the angles back from a
        // quaternion made of them, and the angle and axis of angle_axis.
        "  Geom::Vec3 angles = V(30.0, 20.0, 10.0); Geom::Quat turned = Geom::Quat::from_euler(angles);\n"
        "  PutV(Geom::Quat::to_euler(turned));\n"
        "  float angle = 0.0; Geom::Vec3 axis = V(0.0, 0.0, 0.0);\n"
        "  Geom::Vec3 up = V(0.0, 0.0, 2.0); Geom::Quat e = Geom::Quat::angle_axis(40.0, up); e.to_angle_axis(angle, axis);\n"
        "  r[n] = angle; n += 1; PutV(axis);\n"
        "  Geom::Quat identity = Q(0.0, 0.0, 0.0, 1.0); identity.to_angle_axis(angle, axis); PutV(axis);\n"
        "  Geom::Quat flipped = Q(0.0, 0.0, 0.0, -1.0); PutV(Geom::Quat::pack(flipped));\n"
        "}\n";
    std::string got = RunBothModes(program, [](const NativesProgram& run) {
        return FloatsText(run, "r", run.Get<int32_t>("n"));
    });
    std::vector<double> values = OracleNumbers(got);
    std::vector<double> want = OracleNumbers(OracleProcess::RunPython("quat_oracle.py", kQuatOracle));
    ASSERT_FALSE(want.empty());
    // The 13 values after the oracle's part are 3 Euler angles, 1 angle with its 3 axis
    // components, 3 for the axis of the identity and 3 for the packed (0, 0, 0, -1). Checking the
    // total here keeps the running index below within the vector.
    ASSERT_GE(values.size(), want.size() + 13);
    ExpectClose(std::vector<double>(values.begin(), values.begin() + long(want.size())), want, 2e-6, {});
    // Moves through the remaining values in the order Run stored them. Each check below takes its
    // value and steps on, so adding or removing one shifts all later ones.
    size_t at = want.size();
    for (double angle : { 30.0, 20.0, 10.0 })
        EXPECT_NEAR(values[at++], angle, 1e-3);
    // The axis passed in was (0, 0, 2), so getting 40 degrees and (0, 0, 1) back also shows that
    // its length was divided out.
    EXPECT_NEAR(values[at++], 40.0, 1e-3);
    for (double c : { 0.0, 0.0, 1.0 })
        EXPECT_NEAR(values[at++], c, 1e-6);
    for (double c : { 1.0, 0.0, 0.0 })
        EXPECT_EQ(values[at++], c) << "a zero axis becomes (1, 0, 0)";
    // A comparison with 0.0 accepts both zeros, so the sign is tested separately. It survives the
    // way through text because a negative zero is printed as -0. The index moves on only in the
    // second check, so both look at the same value.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(values[at], 0.0);
        EXPECT_TRUE(std::signbit(values[at++])) << "pack of (0, 0, 0, -1) negates each component";
    }
}

TEST(GlobalNatives, FormattingMatchesPythonAndLogsWithoutOneLineEnd)
{
    // The script formatter writes a float conversion with flags through C's
    // %g and hex in lower case; the Python format says so.
    struct Case {
        // Pasted between double quotes in the script and between single quotes in Python, so the
        // formats must hold no quotes or backslashes.
        const char* format;
        // Differs from the script's format where the conversions differ. For 3.25, %5.2f in the
        // script is expected to print like %5.2g, two significant digits padded to "  3.2", and %X
        // prints like %x, so 48879 becomes beef.
        const char* pythonFormat;
        const char* arguments; // Orlim and Python alike
    } cases[] = {
        { "%d|%5.2f|%s|%x|%-4d|", "%d|%5.2g|%s|%x|%-4d|", "42, 3.25, \"abc\", 255, 7" },
        { "%05d %g", "%05d %.16g", "-12, 12345.5" },
        { "[%8.3s][%-6s]", "[%8.3s][%-6s]", "\"abcdef\", \"ab\"" },
        { "%u %X %i", "%u %x %i", "300, 48879, -8" },
    };
    // The byte after is declared directly behind buf and set to 77 before the call, so a write
    // past the eight bytes of the buffer can show up as a changed value.
    std::string program =
        "native __format string sprintf(string format, ...);\n"
        "native __format string format(string format, ...);\n"
        "native __format void printf(string format, ...);\n"
        "native __format void log_warning(string format, ...);\n"
        "native __format void log_error(string format, ...);\n"
        "native __format byte[] format_buffer(byte[] buffer, string format, ...);\n"
        "string s[4]; string viaFormat; int copied; int viewCount; byte buf[8]; byte after;\n"
        "void Run() {\n";
    std::string oracle;
    for (int i = 0; i < 4; i++) {
        program += "  s[" + std::to_string(i) + "] = sprintf(\"" + cases[i].format + "\", " + cases[i].arguments + ");\n";
        oracle += "print('" + std::string(cases[i].pythonFormat) + "' % (" + cases[i].arguments + "))\n";
    }
    // "hello-12345" has 11 characters and buf holds 8, so "hello-12" is kept, filling the buffer
    // with no room for a terminating zero. The log texts end in different line ends: \r\n, two
    // line feeds, a lone \r and none.
    program +=
        "  viaFormat = format(\"%d-%s\", 5, \"x\");\n"
        "  after = 77;\n"
        "  byte[] view = format_buffer(buf, \"%s-%d\", \"hello\", 12345);\n"
        "  viewCount = view.size;\n"
        "  printf(\"crlf\\r\\n\"); printf(\"two\\n\\n\"); log_warning(\"warn %d\\r\", 3); log_error(\"err\");\n"
        "}\n";
    std::vector<std::string> logs;
    // Each run overwrites logs, so the checks after the comparison look at the lines of the second
    // mode. The lines are not part of the returned text and are therefore not compared between the
    // modes.
    std::string got = RunBothModes(program, [&logs](const NativesProgram& run) {
        std::string text;
        for (int i = 0; i < 4; i++)
            text += run.GetString("s", i) + "\n";
        text += run.GetString("viaFormat") + "\n";
        const char* buffer = static_cast<const char*>(run.Global("buf"));
        // Built with an explicit length of 8, because the full buffer has no terminating zero to
        // stop at.
        text += std::string(buffer, 8) + "|" + std::to_string(run.Get<int32_t>("viewCount")) + "|" +
                std::to_string(run.Get<uint8_t>("after")) + "\n";
        logs = run.LogLines();
        return text;
    });
    std::string want = OracleProcess::RunPython("format_oracle.py", oracle);
    ASSERT_FALSE(want.empty());
    // Results that the Python side does not print: the text from format, then the buffer, the size
    // of the view and the untouched byte behind it.
    want += "5-x\nhello-12|8|77\n";
    EXPECT_EQ(got, want) << "the returned view counts the bytes copied, not the whole text";

    // Compares only the end of each line, so whatever the log puts before the message does not
    // matter, while a leftover line end does: "two\n\n" does not end in "two\n", and "crlf\r" does
    // not end in "crlf".
    auto logged = [&logs](const std::string& text) {
        for (const std::string& line : logs)
            if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(logged("crlf")) << "one \\r\\n dropped";
    EXPECT_TRUE(logged("two\n")) << "only one of two line feeds dropped";
    EXPECT_TRUE(logged("warn 3"));
    EXPECT_TRUE(logged("err"));
}

TEST(GlobalNatives, ConfigurationVariablesThroughTheirTextForms)
{
    // Reads as a trace of the expected text below. The setters return the value from before the
    // call: SetCVarInt gives 2, the value after the reset, and the next read gives 5. Registering
    // script_test_x a second time keeps the current -4 and changes only what ResetCVar returns to,
    // 3.5. SetCVarString returns the old string quoted and escaped, while GetCVarString gives it
    // plain. GetCVarInt takes the leading 12 of "12 apples". The resets after registering make the
    // results independent of values the variables already hold.
    const std::string program =
        "native string GetCVarString(string name);\n"
        "native int GetCVarInt(string name);\n"
        "native float GetCVarFloat(string name);\n"
        "native int SetCVarInt(string name, int value);\n"
        "native float SetCVarFloat(string name, float value);\n"
        "native string SetCVarString(string name, string value);\n"
        "native void ResetCVar(string name);\n"
        "native void RegisterCVarDouble(string name, double value, int flags);\n"
        "native void RegisterCVarString(string name, string value, int flags);\n"
        "int ri[8]; float rf[8]; string rs[8];\n"
        "void Run() {\n"
        "  rs[0] = \"untouched\"; rs[0] = GetCVarString(\"no_such_var\");\n"
        "  ri[0] = 9; ri[0] = GetCVarInt(\"no_such_var\");\n"
        "  ResetCVar(\"difficulty\");\n"
        "  ri[1] = SetCVarInt(\"difficulty\", 5);\n"
        "  ri[2] = GetCVarInt(\"difficulty\");\n"
        "  rf[0] = GetCVarFloat(\"difficulty\");\n"
        "  rs[1] = GetCVarString(\"difficulty\");\n"
        "  ResetCVar(\"difficulty\"); ri[3] = GetCVarInt(\"difficulty\");\n"
        "  RegisterCVarDouble(\"script_test_x\", 2.5d, 1); ResetCVar(\"script_test_x\");\n"
        "  rf[1] = GetCVarFloat(\"script_test_x\");\n"
        "  rf[2] = SetCVarFloat(\"script_test_x\", -4.0);\n"
        "  RegisterCVarDouble(\"script_test_x\", 3.5d, 1);\n"
        "  rf[3] = GetCVarFloat(\"script_test_x\");\n"
        "  ResetCVar(\"script_test_x\"); rf[4] = GetCVarFloat(\"script_test_x\");\n"
        "  RegisterCVarString(\"script_test_s\", \"he said \\\"hi\\\"\", 0); ResetCVar(\"script_test_s\");\n"
        "  rs[2] = GetCVarString(\"script_test_s\");\n"
        "  rs[3] = SetCVarString(\"script_test_s\", \"12 apples\\\\\");\n"
        "  rs[4] = GetCVarString(\"script_test_s\");\n"
        "  ri[4] = GetCVarInt(\"script_test_s\");\n"
        "  RegisterCVarString(\"difficulty\", \"7\", 0);\n"
        "  ri[5] = GetCVarInt(\"difficulty\");\n"
        "}\n";
    // Set outside the text because log lines are not compared between the modes; after both runs
    // it holds the count of the second one.
    int warnings = 0;
    std::string got = RunBothModes(program, [&warnings](const NativesProgram& run) {
        std::ostringstream out;
        const int32_t* ri = static_cast<const int32_t*>(run.Global("ri"));
        const float* rf = static_cast<const float*>(run.Global("rf"));
        // Only the filled elements are read: six integers, then five floats and five strings. The
        // brackets keep empty strings visible.
        for (int i = 0; i < 6; i++)
            out << ri[i] << " ";
        for (int i = 0; i < 5; i++)
            out << rf[i] << " ";
        for (int i = 0; i < 5; i++)
            out << "[" << run.GetString("rs", i) << "]";
        warnings = 0;
        // find returns npos when the message is absent, so each line adds 1 or 0. The message
        // comes from registering difficulty, an integer variable, as a string; ri[5] still reads 2
        // afterwards.
        for (const std::string& line : run.LogLines())
            warnings += line.find("config var difficulty already registered as a different type") != std::string::npos;
        return out.str();
    });
    // An unknown name leaves the result slot as the caller reserved it: the
    // compiler's result temporary starts as the empty string.
    EXPECT_EQ(got, "0 2 5 2 12 2 5 2.5 2.5 -4 3.5 [][5][he said \"hi\"][\"he said \\\"hi\\\"\"][12 apples\\]");
    EXPECT_EQ(warnings, 1);
    CVar* created = CVarManager::Get() ? CVarManager::Get()->Find(String::StringFromCStr("script_test_x")) : nullptr;
    // The kind and flags are checked only if the variable can still be found after the program is
    // gone. Both registrations passed 1 as the flags.
    if (created) {
        EXPECT_EQ(created->GetKind(), int32_t(CVAR_DOUBLE));
        EXPECT_EQ(created->GetFlags(), 1);
    }
}

namespace {

// Pillow writes the images the program decodes and prints each one's
// width, height, channels, bit depth and pixel bytes in hex.
constexpr const char* kPngWriter = R"PY(
import io, sys
from PIL import Image
out = sys.argv[1]
rgba = Image.new('RGBA', (3, 2))
rgba.putdata([(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0), (10, 20, 30, 40), (50, 60, 70, 80), (90, 100, 110, 120)])
grey = Image.new('L', (4, 1)); grey.putdata([0, 85, 170, 255])
for name, image in (('rgba.png', rgba), ('grey.png', grey)):
    image.save(out + '/' + name)
    channels = {'RGBA': 4, 'L': 1}[image.mode]
    print(image.width, image.height, channels, 8, image.tobytes().hex())
)PY";

} // namespace

// The files pass through three hands: Pillow writes them to a folder and prints what they contain,
// the test loads them and hands them to the program under short names, and the script reads and
// decodes them. What the script decoded must then match Pillow's lines exactly.
TEST(GlobalNatives, NamesFilesImagesAndTheClock)
{
    std::string folder = OracleProcess::TempPath("pngs");
    // Pillow does not create missing folders when saving. With -p the command also succeeds when
    // the folder is left from an earlier run.
    ASSERT_EQ(system(("mkdir -p " + folder).c_str()), 0);
    std::string want = OracleProcess::RunPython("png_writer.py", kPngWriter, folder);
    ASSERT_FALSE(want.empty());
    std::vector<std::pair<std::string, std::string>> files;
    // The order matters twice: broken.png is cut from the first entry, and the decoded images are
    // later compared with Pillow's output, which also lists rgba before grey.
    for (const char* name : { "rgba.png", "grey.png" }) {
        std::vector<unsigned char> bytes = OracleProcess::ReadFile(folder + "/" + name);
        files.emplace_back(name, std::string(bytes.begin(), bytes.end()));
    }
    // The PNG signature takes 8 bytes and the header chunk 25, so 40 bytes keep the whole header
    // and break off 7 bytes into the next chunk. The decoder can learn the size of the image but
    // finds no pixels.
    files.emplace_back("broken.png", files[0].second.substr(0, 40));

    // One image record serves all three decodes, and its fields are copied out after each. When
    // the broken file is decoded, the record still holds the grey image, so zeros afterwards show
    // that a failure clears it and does not merely leave it alone. prop[4] starts at 1 and drops
    // to 0 only if SetPropVec4 returns false.
    const std::string program =
        "namespace Geom { struct Vec4 { float x; float y; float z; float w; } }\n"
        "namespace Core { native class Object { } }\n"
        "native struct Time { ushort year; ushort millisecond; byte hour; byte minute; byte second;\n"
        "  byte dayOfWeek; byte day; byte month; }\n"
        "native struct raw_png_image { int width; int height; int channels; int bit_depth; byte has_key;\n"
        "  ushort key_r; ushort key_g; ushort key_b; array<uint> palette; array<byte> data; }\n"
        "native string KeyCodeName(int code);\n"
        "native string GamepadButtonName(int button);\n"
        "native array<byte> read_file(string path);\n"
        "native bool decode_png(byte[] data, raw_png_image& image);\n"
        "native Time gettime();\n"
        "native Geom::Vec4 GetPropVec4(Core::Object object, name property);\n"
        "native bool SetPropVec4(Core::Object object, name property, Geom::Vec4& value);\n"
        "string names[8]; int sizes[2]; bool decoded[3]; int shape[12]; array<byte> pixels[2];\n"
        "Time now; float prop[5];\n"
        "void Run() {\n"
        "  names[0] = KeyCodeName(65); names[1] = KeyCodeName(192); names[2] = KeyCodeName(-1);\n"
        "  names[3] = GamepadButtonName(11); names[4] = GamepadButtonName(16); names[5] = GamepadButtonName(17);\n"
        "  names[6] = KeyCodeName(0);\n"
        "  array<byte> script = read_file(\"scripts/program.script\"); sizes[0] = script.size;\n"
        "  array<byte> none = read_file(\"no/such/file\"); sizes[1] = none.size;\n"
        "  raw_png_image image;\n"
        "  array<byte> rgba = read_file(\"rgba.png\");\n"
        "  decoded[0] = decode_png(rgba, image); shape[0] = image.width; shape[1] = image.height;\n"
        "  shape[2] = image.channels; shape[3] = image.bit_depth; pixels[0] = image.data;\n"
        "  array<byte> grey = read_file(\"grey.png\");\n"
        "  decoded[1] = decode_png(grey, image); shape[4] = image.width; shape[5] = image.height;\n"
        "  shape[6] = image.channels; shape[7] = image.bit_depth; pixels[1] = image.data;\n"
        "  array<byte> broken = read_file(\"broken.png\");\n"
        "  decoded[2] = decode_png(broken, image); shape[8] = image.width; shape[9] = image.height;\n"
        "  shape[10] = image.data.size; shape[11] = image.channels;\n"
        "  now = gettime();\n"
        "  Geom::Vec4 v; v.x = 1.0; v.y = 2.0; v.z = 3.0; v.w = 4.0;\n"
        "  prop[4] = 1.0; if (!SetPropVec4(null, 'origin', v)) prop[4] = 0.0;\n"
        "  Geom::Vec4 read = GetPropVec4(null, 'origin'); prop[0] = read.x; prop[1] = read.y; prop[2] = read.z; prop[3] = read.w;\n"
        "}\n";
    std::string got = RunBothModes(program, [](const NativesProgram& run) {
        // The clock against the local time just after the run (a run that
        // crosses midnight is the only way for the day to differ).
        struct ScriptTime {
            // The fields must keep the order and sizes of the script's Time, two 16-bit and then
            // six 8-bit numbers, because the global is read as raw memory.
            uint16_t year, millisecond;
            uint8_t hour, minute, second, dayOfWeek, day, month;
        };
        ScriptTime now = run.Get<ScriptTime>("now");
        time_t seconds = time(nullptr);
        tm local{};
        localtime_r(&seconds, &local);
        // The C library counts years from 1900 and months from 0. The hour, minute and second are
        // left out, since they may move on between the run and this check, and the clock stays out
        // of the returned text, which has to be equal in both modes.
        EXPECT_EQ(now.year, local.tm_year + 1900);
        EXPECT_EQ(now.month, local.tm_mon + 1);
        EXPECT_EQ(now.day, local.tm_mday);
        EXPECT_EQ(now.dayOfWeek, local.tm_wday);
        EXPECT_LT(now.millisecond, 1000);
        std::ostringstream out;
        for (int i = 0; i < 7; i++)
            out << "[" << run.GetString("names", i) << "]";
        const int32_t* sizes = static_cast<const int32_t*>(run.Global("sizes"));
        out << "\n" << sizes[0] << " " << sizes[1] << "\n";
        const bool* decoded = static_cast<const bool*>(run.Global("decoded"));
        const int32_t* shape = static_cast<const int32_t*>(run.Global("shape"));
        // A script array<byte> is read in place as the engine's Array<uint8_t>, so its data and
        // count can be used directly while the program is alive.
        const Array<uint8_t>* pixels = static_cast<const Array<uint8_t>*>(run.Global("pixels"));
        // Image i uses four elements of shape from 4 * i on: width, height, channels and bit
        // depth. After the decode flag the line has the same layout as the one Pillow's script
        // prints, down to the hex digits of the pixels.
        for (int i = 0; i < 2; i++)
            out << decoded[i] << " " << shape[4 * i] << " " << shape[4 * i + 1] << " " << shape[4 * i + 2] << " "
                << shape[4 * i + 3] << " " << OracleProcess::ToHex(pixels[i].data, size_t(pixels[i].count)) << "\n";
        out << decoded[2] << " " << shape[8] << " " << shape[9] << " " << shape[10] << " " << shape[11] << "\n";
        const float* prop = static_cast<const float*>(run.Global("prop"));
        out << prop[0] << prop[1] << prop[2] << prop[3] << prop[4] << "\n";
        return out.str();
    }, files);
    // The text is taken apart in the order it was written: the names, the two file sizes, one line
    // per good image, the broken image and the properties.
    std::istringstream lines(got);
    std::string line;
    std::getline(lines, line);
    // The name of key 65 is taken from the engine's own table, up to the first bar; without a bar
    // the whole entry counts. Codes 192 and -1 and button 17 have no name and give empty strings,
    // while code 0 is named None.
    EXPECT_EQ(line, "[" + std::string(GetKeyNameEntry(65)).substr(0, std::string(GetKeyNameEntry(65)).find('|')) +
                        "][][][A][RightTrigger][][None]");
    std::getline(lines, line);
    // The exact size is not fixed here because it changes with every edit of the program text; it
    // only has to differ from 0.
    EXPECT_NE(line.substr(0, line.find(' ')), "0") << "the script file is read whole";
    EXPECT_EQ(line.substr(line.find(' ')), " 0") << "a missing file leaves the array empty";
    std::string decodedText;
    // The count is tested before getline, so the loop stops without consuming the line of the
    // broken image. Dropping two characters removes the decode flag and its space, which Pillow's
    // lines do not have.
    for (int i = 0; i < 2 && std::getline(lines, line); i++)
        decodedText += line.substr(2) + "\n";
    EXPECT_EQ(decodedText, want);
    std::getline(lines, line);
    // The zeros are the decode flag, width, height, number of data bytes and channels.
    EXPECT_EQ(line, "0 0 0 0 0") << "a failed decode clears the image";
    std::getline(lines, line);
    EXPECT_EQ(line, "00000") << "a null object has no properties";
}
