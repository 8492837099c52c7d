// The prelude: the Orlim source every module parses before any user source.
// It declares the language's intrinsics and the core native library. The
// debugger shows it to the user, so its comments are part of the text.
#include "script/vm/ScriptModule.h"

// Eight switches: DEBUG, OS_WINDOWS, BIG_ENDIAN, JIT, then the same four as
// macros.
static const char kPreludeHeader[] =
    "constexpr bool DEBUG = %s;\nconstexpr bool OS_WINDOWS = %s;constexpr bool BIG_ENDIAN = %s;constexpr bool JIT = "
    "%s;\nmacro __DEBUG=%s; macro __OS_WINDOWS = %s; macro __BIG_ENDIAN = %s; macro __JIT = %s; macro "
    "__LITTLE_ENDIAN=(!__BIG_ENDIAN);\n";

// The raw literal keeps quotes and backslashes as written, so the \n inside the assertion message
// reaches the Orlim parser as two characters, not as a line break. The text depends on the header
// standing before it: the macro branch tests __DEBUG, and LITTLE_ENDIAN is computed from
// BIG_ENDIAN. The clamp helpers test the lower bound first, so clamp(5, 10, 3) yields 10 although
// the bounds are crossed. The sign helpers subtract two comparisons: for -7 that is 0 - 1, giving
// -1, and for 0 it is 0 - 0.
static const char kPreludeBody[] = R"ORLIM(
__assert void __abort() {0/0;}

macro if (__DEBUG)
macro __ASSERT(expr, ...)
	do
	{
		if (DEBUG && !(expr))
		{
			format "assertion failed: `%s'" __VA_ARGS " at line %d in file %s\n", __stringize expr, __LINE, __FILE;
			__abort();
		}
	} while(false)
endmacro
macro else
macro __ASSERT(expr, ...)=;
macro endif

constexpr bool LITTLE_ENDIAN = !BIG_ENDIAN;

typedef const bool const_bool;
typedef const byte const_byte;
typedef const sbyte const_sbyte;
typedef const short const_short;
typedef const ushort const_ushort;
typedef const char const_char;
typedef const int const_int;
typedef const uint const_uint;
typedef const long const_long;
typedef const ulong const_ulong;
typedef const float const_float;
typedef const double const_double;
typedef const name const_name;
typedef const string const_string;

// string_view elements always immutable
typedef const_byte[] string_view;

// returns -1 on error
native char decode_utf8(string_view &sw);

// serialization helpers
nodiscard native static float float_from_binary(uint binary_value);
nodiscard native static uint float_to_binary(float value);
nodiscard native static double double_from_binary(ulong binary_value);
nodiscard native static ulong double_to_binary(double value);

// base Object
__intrinsic class object
{
	// is derived from n?
	nodiscard native __intrinsic final bool is(name n) const;
	// is derived from any of n?
	nodiscard native final bool is_anyof(const name[] n) const;
	// get class name
	nodiscard native final name class_name() const;
	// get non-state class name
	nodiscard native final name nonstate_class_name() const;
	// this handles class inheritance, so base state class gets mapped to actual state class in derived class
	nodiscard native final name fix_state_name(name state_class_name) const;
	// set vtable
	native bool vtable(name className);
	// state helpers
	native final void set_state_delegate_ref(void delegate() &ref);
	native final void reset_state_delegate_ref();
	// nonstatic member helpers
	// returns empty name if invalid
	nodiscard native final name member_name_from_offset(int offset) const;
	// returns -1 if not found
	nodiscard native final int find_member_offset(name member_name) const;
}

// state helpers
nodiscard native name class_name_from_delegate(void delegate() dg);
// note: doesn't work for struct delegates, also: the name is not fully qualified!
nodiscard native string func_name_from_delegate(void delegate() dg);

// class name helpers
// returns true if class name test is derived from n
nodiscard native static bool class_name_is(name test, name n);
nodiscard native static bool class_name_is_anyof(name test, const name[] n);

// mark args/vars as unused to avoid compiler warnings
native __intrinsic void unused(...);

namespace __int
{
	nodiscard inline noinit int abs(int x) {return x < 0 ? -x : x;}
	nodiscard inline noinit int min(int x, int y) {return x <= y ? x : y;}
	nodiscard inline noinit int max(int x, int y) {return x >= y ? x : y;}
	nodiscard inline noinit int clamp(int value, int minv, int maxv) {return value < minv ? minv : value > maxv ? maxv : value;}
	nodiscard inline noinit int sign(int value) {return (value > 0)-(value < 0);}
}

namespace __uint
{
	nodiscard native __intrinsic noinit int bsf(uint v);
	nodiscard native __intrinsic noinit int bsr(uint v);
	nodiscard native __intrinsic noinit int popcnt(uint v);
	nodiscard native __intrinsic noinit uint bswap(uint v);
	nodiscard inline noinit uint min(uint x, uint y) {return x <= y ? x : y;}
	nodiscard inline noinit uint max(uint x, uint y) {return x >= y ? x : y;}
	nodiscard inline noinit uint clamp(uint value, uint minv, uint maxv) {return value < minv ? minv : value > maxv ? maxv : value;}
}

namespace __long
{
	nodiscard inline noinit long abs(long x) {return x < 0 ? -x : x;}
	nodiscard inline noinit long min(long x, long y) {return x <= y ? x : y;}
	nodiscard inline noinit long max(long x, long y) {return x >= y ? x : y;}
	nodiscard inline noinit long clamp(long value, long minv, long maxv) {return value < minv ? minv : value > maxv ? maxv : value;}
	nodiscard inline noinit int sign(long value) {return (value > 0)-(value < 0);}
}

namespace __ulong
{
	nodiscard native __intrinsic noinit int bsf(ulong v);
	nodiscard native __intrinsic noinit int bsr(ulong v);
	nodiscard native __intrinsic noinit int popcnt(ulong v);
	nodiscard native __intrinsic noinit ulong bswap(ulong v);
	nodiscard inline noinit ulong min(ulong x, ulong y) {return x <= y ? x : y;}
	nodiscard inline noinit ulong max(ulong x, ulong y) {return x >= y ? x : y;}
	nodiscard inline noinit ulong clamp(ulong value, ulong minv, ulong maxv) {return value < minv ? minv : value > maxv ? maxv : value;}
}

namespace __float
{
	nodiscard native __intrinsic noinit float sqrt(float v);
	nodiscard inline noinit float abs(float x) {return x < 0 ? -x : x;}
	nodiscard inline noinit float min(float x, float y) {return x <= y ? x : y;}
	nodiscard inline noinit float max(float x, float y) {return x >= y ? x : y;}
	nodiscard inline noinit float clamp(float value, float minv, float maxv) {return value < minv ? minv : value > maxv ? maxv : value;}
	nodiscard inline noinit float saturate(float value) {return value < cast float 0.0 ? cast float 0.0 : value > cast float 1.0 ? cast float 1.0 : value;}
	nodiscard inline noinit float lerp(float a, float b, float t) {return a*(1.0-t) + b*t;}
	nodiscard inline noinit int sign(float value) {return (value > cast float 0.0)-(value < cast float 0.0);}
	nodiscard native noinit float floor(float value);
	nodiscard native noinit float ceil(float value);
	nodiscard native static uint hash(float value);
}

namespace __double
{
	nodiscard native __intrinsic noinit double sqrt(double v);
	nodiscard inline noinit double abs(double x) {return x < 0 ? -x : x;}
	nodiscard inline noinit double min(double x, double y) {return x <= y ? x : y;}
	nodiscard inline noinit double max(double x, double y) {return x >= y ? x : y;}
	nodiscard inline noinit double clamp(double value, double minv, double maxv) {return value < minv ? minv : value > maxv ? maxv : value;}
	nodiscard inline noinit double saturate(double value) {return value < cast double 0.0 ? cast double 0.0 : value > cast double 1.0 ? cast double 1.0 : value;}
	nodiscard inline noinit double lerp(double a, double b, double t) {return a*(cast double 1.0-t) + b*t;}
	nodiscard inline noinit int sign(double value) {return (value > cast double 0.0)-(value < cast double 0.0);}
	nodiscard native noinit double floor(double value);
	nodiscard native noinit double ceil(double value);
	nodiscard native static uint hash(double value);
}

namespace __name
{
	nodiscard native static uint hash(name value);
}

namespace __string
{
	nodiscard native static uint hash(string value);
}

// intrinsic support for string and dynamic arrays
nodiscard native int __strlen();
native void __str_trim();
// returns new length
native int __str_insert(int pos, string what);
nodiscard native int __str_find(string what, int pos=0);
nodiscard native bool __str_starts_with(string what);
nodiscard native bool __str_ends_with(string what);
// return true if replaced
native bool __str_replace(string what, string rwith);
// erase (returns new length)
native int __str_erase(int pos, int count=-1);
nodiscard native string_view __str_slice(int from, int to=-1);
// split based on charset; keepEmpty: true to keep empty parts
nodiscard native array<string> __str_split(string chset, bool keepEmpty=false);
// inplace-conversion to uppercase/lowercase
native void __str_toupper();
native void __str_tolower();

// dynamic arrays (some are shared with array refs):
native void __da_resize(int nsize);
native void __da_reserve(int nsize);
native void __da_clear();
native void __da_reset();
native void __da_shrink();
native void __da_pop();
native void __da_erase(int index);
native void __da_erase_unordered(int index);
native void __da_reverse();
native void __da_sort();
// special (assignment)
native void __da_assign(int aref);
// push/insert/...
native void __da_push(int elem);
native void __da_push_unique(int elem);
native void __da_insert(int elem, int before);
nodiscard native int __da_find(int elem);
nodiscard native int __da_lower_bound(int elem);
nodiscard native int __da_upper_bound(int elem);
nodiscard native int __da_find_sorted(int elem);
native int __da_insert_sorted(int elem);
native int __da_insert_sorted_unique(int elem);
nodiscard native int __da_slice(int from, int to = -1);

nodiscard native const_byte[] to_bytes(...);
native void memset(byte[] dst, int filler = 0, int limit = 0x7fffffff);
nodiscard native int memcmp(const byte[] src0, const byte[] src1, int limit = 0x7fffffff);
native void memcpy(byte[] dst, const byte[] src, int limit = 0x7fffffff);
// unsafe!
nodiscard native byte[] to_bytes_mutable(...);
// is null (empty) struct? - no base, no members
nodiscard native bool is_null_struct_type(name type);

typedef ulong pointer;
typedef const pointer const_pointer;
typedef long intptr;
typedef const intptr const_intptr;
typedef ulong uintptr;
typedef const uintptr const_uintptr;
)ORLIM";

// The module runs the Windows layout only in the Windows build.
#ifdef _WIN32
static const char* const kOsWindows = "true";
#else
// The value is text, not a bool, because it is pasted into the header as Orlim source. The host
// build fixes it, so neither argument of BuildScriptPrelude can change it. It fills two
// placeholders, the OS_WINDOWS constant and the __OS_WINDOWS macro, which therefore agree in every
// prelude this build produces.
static const char* const kOsWindows = "false";
#endif

String BuildScriptPrelude(bool debug, bool jit)
{
    // This word goes to both DEBUG and __DEBUG, and the body uses both. With "false", the macro
    // branch chooses the __ASSERT that expands to a bare semicolon, so the asserted expression is
    // not even evaluated. With "true", it chooses the long form, whose own test of DEBUG then
    // passes and lets a false expression print the message and call __abort.
    const char* debugText = debug ? "true" : "false";
    // As with debug, one word feeds a constant and a macro, JIT and __JIT. The body tests neither,
    // so this argument changes just the header, and sources parsed after the prelude can branch on
    // it.
    const char* jitText = jit ? "true" : "false";
    String text;
    // The arguments must follow the eight placeholders in order: debug, system, byte order and JIT
    // for the constants, then the same four for the macros. Swapping two would still compile,
    // since all are strings, but would set the wrong switches. Byte order is the fixed word
    // "false", so scripts see a little-endian machine. __LITTLE_ENDIAN takes no argument because
    // the header derives it from __BIG_ENDIAN, and a ninth switch would need both a placeholder
    // and an argument here.
    text.Format(kPreludeHeader, debugText, kOsWindows, "false", jitText, debugText, kOsWindows, "false", jitText);
    // The body is appended rather than formatted because its assertion message contains %d and %s
    // of its own, which belong to the Orlim format statement. Passed through Format, they would be
    // taken for placeholders without arguments. It has to come second, as it uses names that the
    // header declares.
    text.AppendCStr(kPreludeBody);
    return text;
}
