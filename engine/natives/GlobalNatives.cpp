// The natives that belong to no engine object: profiler scopes, vector and
// quaternion maths in degrees, random numbers from the calling thread's
// generator, formatting and logging, file and PNG reading, music and sound
// handles, precaching, key and button names, reflected properties, the
// clock and configuration variables. Every one is a static native (first
// argument in slot 0, result after the last argument) except the methods of
// the quaternion and matrix structs, which receive the struct's address as
// `this`. None reports an error to the script: failures show as zeros,
// false, an empty string or an untouched result.
#include "engine/classes/EngineNatives.h"
#include "engine/natives/EngineNativesFrame.h"
#include "engine/scripthost/EngineServices.h"
#include "engine/world/GameObject.h"
#include "engine/scripthost/Mods.h"
#include "engine/render/RenderState.h"
#include "engine/world/Runtime.h"
#include "engine/natives/ScriptCVars.h"
#include "engine/resources/ThreadRandom.h"

#include "Core/Base/Half.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Vfs/Vfs.h"
#include "Geom/Quat.h"
#include "Image/PngRead.h"
#include "Platform/KeyNames.h"
#include "script/vm/ScriptFormat.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <sys/time.h>

using namespace NativeSlots;
using Geom::Mat3;
using Geom::Mat4;
using Geom::Quat;
using Geom::Vec3;

namespace {

// Pi / 180, and its inverse on the next line. Script angles are in degrees and the C library works
// in radians: 90 * kDegToRad is about 1.5708.
constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;
// Music and sound handles stop after this fade. [s]
constexpr float kStopFade = 0.25f;

// Indexed by button number, so the order is fixed: 0 is "None", 11 is "A", 16 is "RightTrigger".
// GamepadButtonNameNative has the last index written into its range test, so change both together.
const char* const kGamepadButtonNames[17] = {
    "None",          "DPadUp", "DPadDown", "DPadLeft", "DPadRight", "Start", "Back", "LeftThumb", "RightThumb",
    "LeftShoulder", "RightShoulder", "A", "B", "X", "Y", "LeftTrigger", "RightTrigger",
};

// ---- Random vectors -------------------------------------------------------

float Uniform(RandomGenerator& generator)
{
    // The product is exact in double, but rounding to float can reach 1: the largest draw,
    // 0xFFFFFFFF, gives 0.9999999998, which becomes 1.0f.
    float r = float(double(generator.Next32()) * 0x1p-32);
    // Replaces that rounded 1 with the largest float below it, so the result stays in [0, 1).
    return r < 1.0f ? r : 0x1.fffffep-1f;
}


// A uniform point on the sphere from two draws inside the unit disc. The
// draws run on a copy of the thread's state, stored back once.
Vec3 UnitVectorFrom(RandomGenerator& generator)
{
    // This is Marsaglia's method. With a = 0.6 and b = 0, s is 0.36 and root is 0.8, which gives
    // (0.96, 0, 0.28), a vector of length 1.
    float a, b, s;
    // A point of the square falls inside the disc with probability pi / 4, so about 1.27 rounds
    // are needed on average. The number of draws therefore varies, and the generator's position
    // after a call depends on the values drawn.
    do {
        // a must be drawn before b. Exchanging the two lines would give different vectors for the
        // same generator state.
        a = 2.0f * Uniform(generator) - 1.0f;
        b = 2.0f * Uniform(generator) - 1.0f;
        s = a * a + b * b;
    } while (!(s < 1.0f));
    float root = std::sqrt(std::max(0.0f, 1.0f - s));
    return { 2.0f * a * root, 2.0f * b * root, 1.0f - 2.0f * s };
}

// Turns a vector from the wrong half around instead of drawing again, which keeps the distribution
// uniform and costs no further draws. Only the sign of the dot product matters, so normal need not
// have unit length; a zero normal flips nothing and yields the whole sphere.
Vec3 HemisphereAround(RandomGenerator& generator, const Vec3& normal)
{
    Vec3 v = UnitVectorFrom(generator);
    return Geom::Dot(v, normal) < 0.0f ? Vec3{ -v.x, -v.y, -v.z } : v;
}

// A unit vector inside a cone narrower than 90 degrees around the unit
// direction: a disc sample scaled to the cone's cap, then placed in a frame
// built around the direction.
Vec3 NarrowCone(RandomGenerator& generator, const Vec3& d, float angle)
{
    float sine = std::sin(angle * kDegToRad);
    // The inner root turns the sine back into the cosine, so f * f is 1 - cos(angle). That root is
    // never negative, which is why angles above 90 degrees must not come here. For 60 degrees f *
    // f is 0.5.
    float f = std::sqrt(1.0f - std::sqrt(1.0f - sine * sine));
    float m, o, s;
    for (;;) {
        m = 2.0f * f * Uniform(generator) - f;
        o = 2.0f * f * Uniform(generator) - f;
        s = m * m + o * o;
        // The second test is the tighter one: s may be at most f * f / 2, so z = 1 - 2s is at
        // least cos(angle). At 60 degrees s stops at 0.25 and z at 0.5. Roughly 39 percent of the
        // draws pass.
        if (s < f * f && f * f - 2.0f * s >= 0.0f)
            break;
    }
    // The accepted s is at most 0.5, so the root is real. The next line is the same mapping from
    // disc to sphere as in UnitVectorFrom, with the cone's axis along z.
    float root = std::sqrt(1.0f - s);
    float x = 2.0f * m * root, y = 2.0f * o * root, z = 1.0f - 2.0f * s;
    // Picks a coordinate axis other than the one d leans on most, so the helper cannot be parallel
    // to a unit d. For d = (0, 0, 1) it is (1, 0, 0). Ties go to the earlier branch.
    float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    Vec3 next;
    if (ax >= ay && ax >= az)
        next = { 0, 1, 0 };
    else if (ay >= ax && ay >= az)
        next = { 0, 0, 1 };
    else
        next = { 1, 0, 0 };
    // Removes the helper's part along d, which leaves a vector at right angles to it. This holds
    // only when d has unit length; RandomCone normalises it beforehand.
    float along = Geom::Dot(next, d);
    Vec3 p{ next.x - d.x * along, next.y - d.y * along, next.z - d.z * along };
    float length = std::sqrt(Geom::Dot(p, p));
    if (length != 0.0f)
        p = { p.x / length, p.y / length, p.z / length };
    // d and p are perpendicular unit vectors, so q already has length 1. The sample is then
    // expressed in the frame p, q, d, with z along the cone's axis.
    Vec3 q = Geom::Cross(d, p);
    return { x * p.x + y * q.x + z * d.x, x * p.y + y * q.y + z * d.y, x * p.z + y * q.z + z * d.z };
}

// angle is measured from the axis to the edge, so 180 covers the whole sphere and 90 a half. The
// order of the tests matters: each branch relies on the earlier ones having taken their ranges
// out.
Vec3 RandomCone(RandomGenerator& generator, Vec3 d, float angle)
{
    if (angle >= 180.0f)
        return UnitVectorFrom(generator);
    // Tested before the normalisation because HemisphereAround needs only the side d points to.
    if (angle == 90.0f)
        return HemisphereAround(generator, d);
    float length = std::sqrt(Geom::Dot(d, d));
    // A zero direction is left as it is rather than divided by zero.
    if (length != 0.0f)
        d = { d.x / length, d.y / length, d.z / length };
    // A closed cone returns the normalised direction and uses no random numbers.
    if (angle <= 0.0f)
        return d;
    if (angle < 90.0f)
        return NarrowCone(generator, d, angle);
    // For angles between 90 and 180 degrees the cone covers more than half the sphere, so drawing
    // from the whole sphere and rejecting takes fewer than two tries on average. At 120 degrees c
    // is -0.5 and three quarters of the draws pass. A zero direction gives a dot product of 0,
    // which also passes.
    float c = std::cos(angle * kDegToRad);
    Vec3 v;
    do
        v = UnitVectorFrom(generator);
    while (!(Geom::Dot(v, d) >= c));
    return v;
}

// Has no arguments, so the result goes into slot 0.
void VM_CALL RandomVectorNative(NativeFrame* frame)
{
    RandomGenerator state = GetThreadRandom();
    Write(frame, 0, UnitVectorFrom(state));
    // Without storing the state back, the next call would start from the same state and repeat the
    // vector.
    GetThreadRandom() = state;
}

// A Vec3 fills two slots, so the normal is in slots 0 and 1 and the result goes to slot 2.
void VM_CALL RandomVectorHemisphereNative(NativeFrame* frame)
{
    RandomGenerator state = GetThreadRandom();
    Write(frame, 2, HemisphereAround(state, Read<Vec3>(frame, 0)));
    GetThreadRandom() = state;
}

// The direction takes slots 0 and 1 and the angle slot 2, so the result goes to slot 3.
void VM_CALL RandomVectorConeNative(NativeFrame* frame)
{
    RandomGenerator state = GetThreadRandom();
    Write(frame, 3, RandomCone(state, Read<Vec3>(frame, 0), Read<float>(frame, 2)));
    GetThreadRandom() = state;
}

// The bounds may come in either order: 5 and 2 with a draw of 0.5 give 3.5. Equal bounds return
// that value, though a random number is still used up.
void VM_CALL RandNative(NativeFrame* frame)
{
    float a = Read<float>(frame, 0), b = Read<float>(frame, 1);
    float lo = std::min(a, b), hi = std::max(a, b);
    Write(frame, 2, lo + ThreadRandomFloat() * (hi - lo));
}

// ---- Angles and bases -----------------------------------------------------

void VM_CALL AnglesFromVector(NativeFrame* frame) { Write(frame, 2, Read<Vec3>(frame, 0).ToAngles()); }

// Goes through angles, so the basis takes its roll from ToAngles. The components are used as x
// yaw, y pitch, z roll, the order the Euler natives below share.
void VM_CALL BasisFromVector(NativeFrame* frame)
{
    Vec3 angles = Read<Vec3>(frame, 0).ToAngles();
    Write(frame, 2, Mat3::FromYawPitchRoll(angles.x, angles.y, angles.z));
}

// ---- Float functions in degrees -------------------------------------------

template<float (*F)(float)>
void VM_CALL FloatUnary(NativeFrame* frame)
{
    // F is a template argument, so every float function becomes a native of its own without a
    // lookup at run time.
    Write(frame, 1, F(Read<float>(frame, 0)));
}

float Exp(float x) { return std::exp(x); }
// Out-of-range input is not filtered: 0 gives minus infinity and a negative number gives NaN.
float Ln(float x) { return std::log(x); }
// Computes 1 - 4^-x up to the precision of FastExp: 0 at x = 0, about 0.5 at 0.5 and 0.75 at 1.
// Larger x approaches 1, so the result works as a blend factor that grows with elapsed time.
float StableLerpAlpha(float x) { return 1.0f - FastExp(x * -1.3862944f); }
float SinDegrees(float x) { return std::sin(x * kDegToRad); }
float CosDegrees(float x) { return std::cos(x * kDegToRad); }
float TanDegrees(float x) { return std::tan(x * kDegToRad); }
// Rounding can push a dot product of unit vectors slightly past 1, where std::acos returns NaN.
// The clamp turns 1.0000001 into an angle of 0. AsinDegrees clamps for the same reason.
float AcosDegrees(float x) { return std::acos(std::clamp(x, -1.0f, 1.0f)) * kRadToDeg; }
float AsinDegrees(float x) { return std::asin(std::clamp(x, -1.0f, 1.0f)) * kRadToDeg; }
float AtanDegrees(float x) { return std::atan(x) * kRadToDeg; }

// A negative base with a fractional exponent gives NaN, which the script receives unchanged.
void VM_CALL FloatPow(NativeFrame* frame) { Write(frame, 2, std::pow(Read<float>(frame, 0), Read<float>(frame, 1))); }

void VM_CALL FloatAtan2(NativeFrame* frame)
{
    float y = Read<float>(frame, 0), x = Read<float>(frame, 1);
    // The test also catches negative zero, for which std::atan2 can return 180 degrees, so a zero
    // vector gives 0 whatever its signs.
    Write(frame, 2, (y == 0.0f && x == 0.0f) ? 0.0f : std::atan2(y, x) * kRadToDeg);
}

// ---- Quaternions and matrices ---------------------------------------------

void VM_CALL QuatNormalize(NativeFrame* frame)
{
    // A method's `this` is in slot 0. The quaternion is changed in place and its address returned
    // in slot 1, so script calls can be chained; with a null `this` the result slot stays
    // untouched.
    Quat* q = This<Quat>(frame);
    if (!q)
        return;
    q->Normalize();
    frame->SetPointer(1, q);
}

void VM_CALL QuatApplyImpulse(NativeFrame* frame)
{
    Quat* q = This<Quat>(frame);
    const Vec3* impulse = Ref<Vec3>(frame, 1);
    if (!q || !impulse)
        return;
    q->ApplyAngularVelocity(*impulse);
    frame->SetPointer(2, q);
}

void VM_CALL QuatToEuler(NativeFrame* frame) { Write(frame, 1, Ref<Quat>(frame, 0)->ToMat3().ToAngles()); }

void VM_CALL QuatFromEuler(NativeFrame* frame)
{
    // The angles pass through a rotation matrix, as they do in the other direction in QuatToEuler,
    // so both use the same yaw, pitch and roll order.
    const Vec3& a = *Ref<Vec3>(frame, 0);
    Write(frame, 1, Quat::FromMat3(Mat3::FromYawPitchRoll(a.x, a.y, a.z)));
}

void VM_CALL QuatToMat3(NativeFrame* frame) { Write(frame, 1, Ref<Quat>(frame, 0)->ToMat3()); }
void VM_CALL QuatFromMat3(NativeFrame* frame) { Write(frame, 1, Quat::FromMat3(*Ref<Mat3>(frame, 0))); }

void VM_CALL QuatPack(NativeFrame* frame)
{
    Quat q = *Ref<Quat>(frame, 0);
    // Normalises a copy, so the script's quaternion is not changed. QuatUnpack rebuilds w from the
    // unit length, which makes this step necessary.
    q.Normalize();
    // q and -q are the same rotation, so the sign is chosen to make the dropped w non-negative.
    // (0, 0, 0.6, -0.8) packs to (0, 0, -0.6), and unpacking takes the positive root of 1 - 0.36
    // and gets w = 0.8.
    Vec3 packed = q.w < 0.0f ? Vec3{ -q.x, -q.y, -q.z } : Vec3{ q.x, q.y, q.z };
    Write(frame, 1, packed);
}

void VM_CALL QuatUnpack(NativeFrame* frame)
{
    const Vec3& v = *Ref<Vec3>(frame, 0);
    // Rounding can bring the squared length just above 1. w is then 0, where the square root would
    // have given NaN.
    float radicand = 1.0f - v.x * v.x - v.y * v.y - v.z * v.z;
    Write(frame, 1, Quat{ v.x, v.y, v.z, radicand >= 0.0f ? std::sqrt(radicand) : 0.0f });
}

void VM_CALL QuatLerp(NativeFrame* frame)
{
    // A Quat passed by value fills two slots: a is in 0 and 1, b in 2 and 3, the fraction in 4,
    // and the result starts at 5.
    Quat a = Read<Quat>(frame, 0);
    a.Nlerp(Read<Quat>(frame, 2), Read<float>(frame, 4));
    Write(frame, 5, a);
}

void VM_CALL QuatMultiply(NativeFrame* frame)
{
    const Quat& a = *Ref<Quat>(frame, 0);
    const Quat& b = *Ref<Quat>(frame, 1);
    Quat r;
    // In Hamilton's notation this is b times a, so the operand order matters. For a = (1, 0, 0, 0)
    // and b = (0, 1, 0, 0) z comes out as -1, where Hamilton's a times b gives +1. Keep the signs
    // as they are, since swapping the operands reverses the order of the two rotations.
    r.x = a.x * b.w + b.x * a.w + a.z * b.y - a.y * b.z;
    r.y = a.y * b.w + b.y * a.w + b.z * a.x - a.z * b.x;
    r.z = a.z * b.w + b.z * a.w + a.y * b.x - b.y * a.x;
    r.w = b.w * a.w - a.x * b.x - a.y * b.y - b.z * a.z;
    Write(frame, 2, r);
}

void VM_CALL QuatAngleAxis(NativeFrame* frame)
{
    Write(frame, 2, Quat::FromAxisAngle(Read<float>(frame, 0), *Ref<Vec3>(frame, 1)));
}

void VM_CALL QuatAngleAxisFast(NativeFrame* frame)
{
    Write(frame, 2, Quat::FromAngleAxisUnit(Read<float>(frame, 0), *Ref<Vec3>(frame, 1)));
}

void VM_CALL QuatToAngleAxis(NativeFrame* frame)
{
    const Quat* q = This<Quat>(frame);
    float* angle = Ref<float>(frame, 1);
    Vec3* axis = Ref<Vec3>(frame, 2);
    if (!q || !angle || !axis)
        return;
    q->ToAxisAngle(*angle, *axis);
    // A zero axis is replaced by the x axis, so the script receives a usable direction even when
    // there is no rotation to describe. The angle is left as computed.
    if (axis->x == 0.0f && axis->y == 0.0f && axis->z == 0.0f)
        *axis = { 1, 0, 0 };
}

void VM_CALL Mat4Rotate(NativeFrame* frame)
{
    // Overwrites the whole matrix instead of multiplying into it, so an earlier translation or
    // scale is lost. Slots 1 to 3 are yaw, pitch and roll.
    Mat4* m = This<Mat4>(frame);
    if (m)
        *m = Mat4::FromYawPitchRoll(Read<float>(frame, 1), Read<float>(frame, 2), Read<float>(frame, 3));
}

// ---- Formatting and logging -----------------------------------------------

void VM_CALL SprintfNative(NativeFrame* frame)
{
    String text;
    int32_t slot = 0;
    // ToString takes slot by reference and moves it past the arguments it consumed. The count
    // varies from call to call, so the result's slot is known only afterwards.
    ScriptFormat::ToString(text, *frame, slot);
    // A result past the script's allocation budget is dropped and stops it.
    if (!frame->ChargeNativeStringGrowth(text.Length(), text.Length()))
        text = String();
    frame->SetString(slot, text);
}

// Formats into the caller's buffer as far as it reaches; the returned array
// reference counts the bytes copied, so the script's bounds checks stay
// within the buffer.
void VM_CALL FormatBufferNative(NativeFrame* frame)
{
    // An array reference fills two slots, so the format arguments start at slot 2.
    ScriptArrayRef buffer = ArrayRef(frame, 0);
    Array<uint8_t> text;
    int32_t slot = 2;
    ScriptFormat::ToBytes(text, *frame, slot);
    // Ten bytes of text into a buffer of four copy four. A negative count is treated as 0, and no
    // terminating zero is added.
    int32_t copied = std::min(text.count, std::max(buffer.count, 0));
    if (copied > 0 && buffer.data)
        memcpy(buffer.data, text.data, size_t(copied));
    // Refers to the caller's own memory, so it is valid only as long as that buffer is.
    ScriptArrayRef result{ buffer.data, copied, 0 };
    Write(frame, slot, result);
}

template<int Level>
void VM_CALL LogNative(NativeFrame* frame)
{
    String text;
    int32_t slot = 0;
    ScriptFormat::ToString(text, *frame, slot);
    int32_t length = text.Length();
    const char* bytes = text.CStr();
    // Removes one line ending. A carriage return and line feed count as a pair and must be tested
    // first, otherwise the carriage return would stay. Text that ends in two line feeds keeps one
    // of them.
    if (length >= 2 && bytes[length - 2] == '\r' && bytes[length - 1] == '\n')
        length -= 2;
    else if (length >= 1 && (bytes[length - 1] == '\n' || bytes[length - 1] == '\r'))
        length -= 1;
    // The text is passed as an argument and not as the format, so a percent sign in it is printed
    // literally. The precision applies the shortened length without copying the string.
    Log::PrintLevel(Level, "%.*s", int(length), bytes);
}

// ---- Files and images -----------------------------------------------------

void VM_CALL ReadFileNative(NativeFrame* frame)
{
    Array<uint8_t>& out = ResultArray<uint8_t>(frame, 1);
    VfsFile file;
    // When the file cannot be opened, nothing is appended and the result stays as ResultArray
    // supplied it.
    if (!file.Open(Str(frame, 0), 1, 1))
        return;
    uint8_t chunk[65536];
    int32_t got = 0;
    // Ends at a failed read as well as at the end of the file. Bytes read before a failure remain
    // in the result, so the script cannot tell a partial read from a complete one.
    while (file.Read(chunk, int32_t(sizeof chunk), got) && got > 0)
        out.Append(chunk, got);
    file.Close();
}

void VM_CALL DecodePngNative(NativeFrame* frame)
{
    ScriptArrayRef data = ArrayRef(frame, 0);
    raw_png_image* image = Ref<raw_png_image>(frame, 2);
    if (!image)
        return;
    // A null array or a negative count becomes an empty stream, so the decoder sees no data rather
    // than a bad range.
    MemoryStream input(data.data, data.data ? std::max(data.count, 0) : 0);
    raw_png_image decoded;
    bool ok = PngRead::ReadRaw(&input, decoded);
    // The swap also happens after a failed decode, so scripts should check the returned bool
    // before using the image. The image's previous contents move into decoded and are released
    // when the function returns.
    PngRead::SwapRaw(*image, decoded);
    Write(frame, 3, ok);
}

// ---- Music and sound handles ----------------------------------------------
// Through the world's audio operations, which add the folders, keep the
// music's name and list the sound handles; without a world they do nothing
// and give their neutral results.

void VM_CALL PlayMusicNative(NativeFrame* frame)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->PlayMusic(Str(frame, 0), Read<float>(frame, 1));
}

void VM_CALL MusicJumpToOrderNative(NativeFrame* frame)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->MusicJumpToOrder(Read<int32_t>(frame, 0));
}

void VM_CALL StopMusicNative(NativeFrame*)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->StopMusic(kStopFade);
}

void VM_CALL PauseMusicNative(NativeFrame*)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->PauseMusic();
}

void VM_CALL ContinueMusicNative(NativeFrame*)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->ContinueMusic();
}

void VM_CALL PlayMusicHandleNative(NativeFrame* frame)
{
    Engine::Runtime* runtime = Engine::GetRuntime();
    // Without a world the handle is -1, the same neutral value PlaySoundHandleNative gives.
    Write(frame, 2, runtime ? runtime->PlayMusicHandle(Str(frame, 0), Read<float>(frame, 1)) : -1);
}

void VM_CALL PlaySoundHandleNative(NativeFrame* frame)
{
    Engine::Runtime* runtime = Engine::GetRuntime();
    Write(frame, 2, runtime ? runtime->PlaySoundHandle(Str(frame, 0), Read<float>(frame, 1)) : -1);
}

void VM_CALL IsSoundHandlePlayingNative(NativeFrame* frame)
{
    Engine::Runtime* runtime = Engine::GetRuntime();
    Write(frame, 1, runtime ? runtime->IsSoundHandlePlaying(Read<int32_t>(frame, 0)) : false);
}

void VM_CALL GetSoundHandlePlaybackPositionNative(NativeFrame* frame)
{
    Engine::Runtime* runtime = Engine::GetRuntime();
    // Returns -1 without a world, because 0 would be a valid position at the start of the sound.
    Write(frame, 1, runtime ? runtime->GetSoundHandlePlaybackPosition(Read<int32_t>(frame, 0)) : -1.0f);
}

void VM_CALL StopMusicHandleNative(NativeFrame* frame)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->StopMusicHandle(Read<int32_t>(frame, 0), kStopFade);
}

void VM_CALL PauseMusicHandleNative(NativeFrame* frame)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->PauseMusicHandle(Read<int32_t>(frame, 0));
}

void VM_CALL ContinueMusicHandleNative(NativeFrame* frame)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->ContinueMusicHandle(Read<int32_t>(frame, 0));
}

void VM_CALL PauseAllSoundHandlesNative(NativeFrame*)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->PauseAllSoundHandles();
}

void VM_CALL ContinueAllSoundHandlesNative(NativeFrame*)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->ContinueAllSoundHandles();
}

// An empty string without a world.
void VM_CALL CurrentMusicNative(NativeFrame* frame)
{
    Engine::Runtime* runtime = Engine::GetRuntime();
    frame->SetString(0, runtime ? runtime->musicName : String());
}

// ---- Runtime requests ------------------------------------------------------

void VM_CALL LoadCheckpointNative(NativeFrame*)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->SetLoadCheckpoint(true);
}

void VM_CALL UnbakeStaticModelInstanceNative(NativeFrame* frame)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->UnbakeStaticModelInstance(Read<int32_t>(frame, 0));
}

// The method is a template argument, so this one body serves the six Precache entries in the
// table. Another resource kind needs only a Runtime method of the same signature and a new table
// line.
template<void (Engine::Runtime::*Precache)(const String&)>
void VM_CALL PrecacheNative(NativeFrame* frame)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        (runtime->*Precache)(Str(frame, 0));
}

void VM_CALL VibrateGamepadNative(NativeFrame* frame)
{
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->VibrateGamepad(Read<int32_t>(frame, 0), Str(frame, 1), Str(frame, 2), Read<float>(frame, 3),
                                Read<float>(frame, 4));
}

void VM_CALL GetFrameCounterNative(NativeFrame* frame)
{
    Engine::Runtime* runtime = Engine::GetRuntime();
    // The counter is narrowed to 32 bits for the script; without a world it is 0.
    Write(frame, 0, int32_t(runtime ? runtime->frameCounter : 0));
}

// From, to (two slots each) and the colour.
void VM_CALL DebugRenderLineNative(NativeFrame* frame)
{
    Engine::Runtime* runtime = Engine::GetRuntime();
    // A world can exist without a render state, so both are tested before drawing.
    if (runtime && runtime->renderState)
        runtime->renderState->DrawDebugLine(Read<Geom::Vec3>(frame, 0), Read<Geom::Vec3>(frame, 2),
                                            Read<int32_t>(frame, 4));
}

void VM_CALL CreateGameObjectNative(NativeFrame* frame) { AssignStrong(frame, 0, Engine::CreateGameObject()); }

void VM_CALL ScanModsNative(NativeFrame* frame)
{
    Array<Engine::ModInfo>& out = ResultArray<Engine::ModInfo>(frame, 0);
    // The scan finishes before the output is cleared, and the records are then copied one by one
    // into the script's array.
    Array<Engine::ModInfo> mods = Engine::ScanMods();
    out.Clear();
    for (const Engine::ModInfo& mod : mods)
        out.Add(mod);
}

// ---- Names, properties and the clock ---------------------------------------

void VM_CALL KeyCodeNameNative(NativeFrame* frame)
{
    int32_t code = Read<int32_t>(frame, 0);
    String name;
    // The key table is read only for codes 0 to 191; any other code gives an empty string.
    if (code >= 0 && code <= 191) {
        const char* entry = GetKeyNameEntry(code);
        // An entry may hold several parts separated by bars, and only the part before the first is
        // the name: "A|B" would give "A". An entry without a bar is used whole.
        const char* bar = strchr(entry, '|');
        name = bar ? String::StringFromChars(entry, int32_t(bar - entry)) : String::StringFromCStr(entry);
    }
    frame->SetString(1, name);
}

void VM_CALL GamepadButtonNameNative(NativeFrame* frame)
{
    int32_t button = Read<int32_t>(frame, 0);
    frame->SetString(1, button >= 0 && button <= 16 ? String::StringFromCStr(kGamepadButtonNames[button]) : String());
}

void VM_CALL GetPropVec4Native(NativeFrame* frame)
{
    Write(frame, 2, GetPropVec4(static_cast<Core::Object*>(frame->ArgPointer(0)), Read<Name>(frame, 1)));
}

void VM_CALL SetPropVec4Native(NativeFrame* frame)
{
    const Geom::Vec4* value = Ref<Geom::Vec4>(frame, 2);
    // A null value stops the expression before the setter runs, and the script receives false.
    bool ok = value && SetPropVec4(static_cast<Core::Object*>(frame->ArgPointer(0)), Read<Name>(frame, 1), *value);
    Write(frame, 3, ok);
}

// The script's Time record: year, milliseconds, then one byte each for
// hour, minute, second, day of week, day and month.
struct ScriptTime {
    uint16_t year;
    uint16_t millisecond;
    uint8_t hour, minute, second, dayOfWeek, day, month;
};
// Two 16-bit fields and six bytes make 10 with no padding. The record is written to the script as
// raw memory, so the order and widths must match the script's declaration.
static_assert(sizeof(ScriptTime) == 10);

void VM_CALL GetTimeNative(NativeFrame* frame)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    // Copied into a time_t because localtime_r takes a pointer to that exact type. It fills the
    // caller's own tm, so threads do not share a static result as they would with localtime.
    time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    // tm counts years from 1900 and months from 0, so tm_year 100 with tm_mon 0 becomes year 2000,
    // month 1. The division turns microseconds into whole milliseconds, at most 999. The day of
    // the week stays as tm has it, with 0 for Sunday.
    ScriptTime t{ uint16_t(local.tm_year + 1900), uint16_t(now.tv_usec / 1000), uint8_t(local.tm_hour),
                  uint8_t(local.tm_min), uint8_t(local.tm_sec), uint8_t(local.tm_wday), uint8_t(local.tm_mday),
                  uint8_t(local.tm_mon + 1) };
    Write(frame, 0, t);
}

// ---- Profiler scopes --------------------------------------------------------

void VM_CALL ProfEventStart(NativeFrame* frame)
{
    // Works on the current profile buffer, as ProfEventEnd does. The end call passes no name, so
    // scripts must pair every start with one end.
    ProfileBuffer::RegisterName(ProfileBuffer::Current(), Str(frame, 0).CStr(), String());
}

void VM_CALL ProfEventStartMsg(NativeFrame* frame)
{
    ScriptArrayRef msg = ArrayRef(frame, 1);
    // The message is a byte array with a count and need not end in a zero, so it is copied by
    // length. A null or empty array gives an empty string.
    String text = msg.data && msg.count > 0 ? String::StringFromChars(reinterpret_cast<const char*>(msg.data), msg.count)
                                            : String();
    ProfileBuffer::RegisterName(ProfileBuffer::Current(), Str(frame, 0).CStr(), text);
}

void VM_CALL ProfEventEnd(NativeFrame*) { ProfileBuffer::End(ProfileBuffer::Current()); }

// ---- Lightmap queries --------------------------------------------------------

void VM_CALL RaycastLightmapNative(NativeFrame* frame)
{
    // Written to the result slot even without a world, so the script then gets a
    // default-constructed record. The two Vec3 arguments take slots 0 to 3, which puts the result
    // at 4.
    Engine::LightmapRaycastData out;
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->trace.RaycastLightmap(out, Engine::TraceRay{ Read<Vec3>(frame, 0), Read<Vec3>(frame, 2) }, 4096.0f, 7);
    Write(frame, 4, out);
}

void VM_CALL SampleManifoldPointsNative(NativeFrame* frame)
{
    Array<Vec3>& out = ResultArray<Vec3>(frame, 2);
    Engine::Runtime* runtime = Engine::GetRuntime();
    auto* actor = static_cast<Engine::Actor*>(frame->ArgPointer(0));
    // Without a world or an actor the function returns before sampling, and no points are added to
    // the result.
    if (!runtime || !actor)
        return;
    runtime->trace.SampleManifold(out, actor, Read<int32_t>(frame, 1));
}

// Pairs each script declaration with its native. The slot numbers are written into the functions,
// so changing a script signature means changing the function too. Several names may share one
// function: sprintf and format do, and the quaternion product is listed under two spellings of its
// operator.
const EngineNative kGlobalNatives[] = {
    { "__global_prof_event_start", &ProfEventStart },
    { "__global_prof_event_start_msg", &ProfEventStartMsg },
    { "__global_prof_event_end", &ProfEventEnd },
    { "Engine::Actor::AnglesFromVector", &AnglesFromVector },
    { "Engine::Actor::BasisFromVector", &BasisFromVector },
    { "Engine::Actor::RandomVector", &RandomVectorNative },
    { "Engine::Actor::RandomVectorHemisphere", &RandomVectorHemisphereNative },
    { "Engine::Actor::RandomVectorCone", &RandomVectorConeNative },
    { "Engine::Actor::DebugRenderLine", &DebugRenderLineNative },
    { "Engine::Actor::LoadCheckpoint", &LoadCheckpointNative },
    { "GetCVarString", &ScriptCVars::GetCVarString },
    { "GetCVarInt", &ScriptCVars::GetCVarInt },
    { "ResetCVar", &ScriptCVars::ResetCVar },
    { "SetCVarInt", &ScriptCVars::SetCVarInt },
    { "SetCVarString", &ScriptCVars::SetCVarString },
    { "GetCVarFloat", &ScriptCVars::GetCVarFloat },
    { "SetCVarFloat", &ScriptCVars::SetCVarFloat },
    { "Engine::ScanMods", &ScanModsNative },
    { "Engine::Actor::RaycastLightmap", &RaycastLightmapNative },
    { "KeyCodeName", &KeyCodeNameNative },
    { "GamepadButtonName", &GamepadButtonNameNative },
    { "CreateGameObject", &CreateGameObjectNative },
    { "__float::pow", &FloatPow },
    { "__float::exp", &FloatUnary<Exp> },
    { "__float::fast_exp", &FloatUnary<FastExp> },
    { "__float::stable_lerp_alpha", &FloatUnary<StableLerpAlpha> },
    { "__float::ln", &FloatUnary<Ln> },
    { "__float::sin", &FloatUnary<SinDegrees> },
    { "__float::cos", &FloatUnary<CosDegrees> },
    { "__float::tan", &FloatUnary<TanDegrees> },
    { "printf", &LogNative<Log::LevelInfo> },
    { "log_error", &LogNative<Log::LevelError> },
    { "log_warning", &LogNative<Log::LevelWarning> },
    { "read_file", &ReadFileNative },
    { "decode_png", &DecodePngNative },
    { "sprintf", &SprintfNative },
    { "format", &SprintfNative },
    { "format_buffer", &FormatBufferNative },
    { "PlayMusic", &PlayMusicNative },
    { "MusicJumpToOrder", &MusicJumpToOrderNative },
    { "StopMusic", &StopMusicNative },
    { "PauseMusic", &PauseMusicNative },
    { "ContinueMusic", &ContinueMusicNative },
    { "PlayMusicHandle", &PlayMusicHandleNative },
    { "PlaySoundHandle", &PlaySoundHandleNative },
    { "IsSoundHandlePlaying", &IsSoundHandlePlayingNative },
    { "GetSoundHandlePlaybackPosition", &GetSoundHandlePlaybackPositionNative },
    { "PauseAllSoundHandles", &PauseAllSoundHandlesNative },
    { "ContinueAllSoundHandles", &ContinueAllSoundHandlesNative },
    { "StopMusicHandle", &StopMusicHandleNative },
    { "PauseMusicHandle", &PauseMusicHandleNative },
    { "ContinueMusicHandle", &ContinueMusicHandleNative },
    { "CurrentMusic", &CurrentMusicNative },
    { "Rand", &RandNative },
    { "__float::atan2", &FloatAtan2 },
    { "__float::acos", &FloatUnary<AcosDegrees> },
    { "__float::atan", &FloatUnary<AtanDegrees> },
    { "__float::asin", &FloatUnary<AsinDegrees> },
    { "Geom::Quat::normalize", &QuatNormalize },
    { "Geom::Quat::apply_impulse", &QuatApplyImpulse },
    { "Geom::Quat::to_euler", &QuatToEuler },
    { "Geom::Quat::from_euler", &QuatFromEuler },
    { "Geom::Quat::to_mat3", &QuatToMat3 },
    { "Geom::Quat::from_mat3", &QuatFromMat3 },
    { "Geom::Quat::pack", &QuatPack },
    { "Geom::Quat::unpack", &QuatUnpack },
    { "Geom::Quat::lerp", &QuatLerp },
    { "Geom::Quat::operator* Geom::Quat(const Geom::Quat&, const Geom::Quat&)", &QuatMultiply },
    // The name this compiler gives a struct's operator function.
    { "Geom::Quat::*", &QuatMultiply },
    { "Geom::Quat::angle_axis", &QuatAngleAxis },
    { "Geom::Quat::angle_axis_fast", &QuatAngleAxisFast },
    { "Geom::Quat::to_angle_axis", &QuatToAngleAxis },
    { "Geom::Mat4::rotate", &Mat4Rotate },
    { "UnbakeStaticModelInstance", &UnbakeStaticModelInstanceNative },
    { "PrecacheMaterial", &PrecacheNative<&Engine::Runtime::PrecacheMaterial> },
    { "PrecacheModel", &PrecacheNative<&Engine::Runtime::PrecacheModel> },
    { "PrecacheParticle", &PrecacheNative<&Engine::Runtime::PrecacheParticle> },
    { "PrecacheSound", &PrecacheNative<&Engine::Runtime::PrecacheSound> },
    { "PrecacheMusic", &PrecacheNative<&Engine::Runtime::PrecacheMusic> },
    { "PrecacheFont", &PrecacheNative<&Engine::Runtime::PrecacheFont> },
    { "GetFrameCounter", &GetFrameCounterNative },
    { "GetPropVec4", &GetPropVec4Native },
    { "SetPropVec4", &SetPropVec4Native },
    { "VibrateGamepad", &VibrateGamepadNative },
    { "gettime", &GetTimeNative },
    { "SampleManifoldPoints", &SampleManifoldPointsNative },
    { "RegisterCVarDouble", &ScriptCVars::RegisterCVarDouble },
    { "RegisterCVarString", &ScriptCVars::RegisterCVarString },
};

} // namespace

// This and RandomUniform advance the generator the caller passes in and leave the thread's own
// alone, so a caller with a private generator gets a repeatable sequence.
Vec3 RandomUnitVectorFrom(RandomGenerator& generator) { return UnitVectorFrom(generator); }
float RandomUniform(RandomGenerator& generator) { return Uniform(generator); }

// The native side's counterpart of RandomVectorNative. It advances the same thread generator, so
// calls from here and from scripts on one thread draw from a single sequence.
Vec3 RandomUnitVector()
{
    RandomGenerator state = GetThreadRandom();
    Vec3 v = UnitVectorFrom(state);
    GetThreadRandom() = state;
    return v;
}

int32_t GetGlobalNatives(const EngineNative** natives)
{
    *natives = kGlobalNatives;
    // Derived from the array, so a new table line needs no count to be updated. The table is
    // static, so the pointer handed out stays valid and must not be freed.
    return int32_t(sizeof kGlobalNatives / sizeof kGlobalNatives[0]);
}
