// The builtin routines: the operations that have no opcode of their own
// (strings, names, 64-bit integers, reference counts, delegates compared as
// values, array references, bit scans, profiling, state labels). Each takes
// its operands from the frame and leaves its results there itself; the
// interpreter calls them through the native table (entries 0 to 131) and
// generated code calls them directly, hence the calling convention.
// Reference counts change atomically: objects are shared between contexts on
// different threads. Strings on the stack own one reference per slot.
#pragma once

#include "script/vm/Builtins.h"
#include "script/vm/VmStack.h"

#include <cstdint>

class ScriptProgram;
struct DataType;

struct BuiltinRow {
    int32_t index;
    const char* name;
    NativeFunction routine;
};

// Rows in index order, ended by {-1, null, null}.
extern const BuiltinRow kBuiltinTable[Builtin_Count + 1];

// Registers the rows in order; false as soon as a row gets an index other
// than its own.
bool RegisterBuiltins(ScriptProgram& registry);

// What the routines need from the script context and module, which own the
// stack and the program. A null hook, or a null owner, does nothing.
struct VmHostHooks {
    void (*profileEnter)(void* context, const String& function) = nullptr;
    void (*profileExit)(void* context, const String& function) = nullptr;
    // The context's state-delegate target (16 bytes), null when none is set.
    void* (*stateDelegateTarget)(void* context) = nullptr;
    void (*objectCreated)(void* module, void* object, const DataType* type) = nullptr;
};
// Set once by the module host at start-up, before any script runs.
extern VmHostHooks g_vmHostHooks;

void VM_CALL BuiltinFmod(NativeFrame* frame);
void VM_CALL BuiltinDmod(NativeFrame* frame);
void VM_CALL BuiltinLdelstr(NativeFrame* frame);
void VM_CALL BuiltinLdelstr0(NativeFrame* frame);
void VM_CALL BuiltinLdelstr1(NativeFrame* frame);
void VM_CALL BuiltinGdelstr(NativeFrame* frame);
void VM_CALL BuiltinPdelstrNp(NativeFrame* frame);
void VM_CALL BuiltinVdelstr(NativeFrame* frame);
void VM_CALL BuiltinPcopystr(NativeFrame* frame);
void VM_CALL BuiltinVcopystr(NativeFrame* frame);
void VM_CALL BuiltinLpushstrConst(NativeFrame* frame);
void VM_CALL BuiltinApushstrConst(NativeFrame* frame);
void VM_CALL BuiltinLpushstr(NativeFrame* frame);
void VM_CALL BuiltinGstrload(NativeFrame* frame);
void VM_CALL BuiltinGstrstoreNp(NativeFrame* frame);
void VM_CALL BuiltinGstrstore(NativeFrame* frame);
void VM_CALL BuiltinLstrstoreNp(NativeFrame* frame);
void VM_CALL BuiltinLstrstore(NativeFrame* frame);
const char* VM_CALL BuiltinLstradd(NativeFrame* frame);
void VM_CALL BuiltinScmpeq(NativeFrame* frame);
void VM_CALL BuiltinScmpne(NativeFrame* frame);
void VM_CALL BuiltinScmplt(NativeFrame* frame);
void VM_CALL BuiltinScmple(NativeFrame* frame);
void VM_CALL BuiltinScmpgt(NativeFrame* frame);
void VM_CALL BuiltinScmpge(NativeFrame* frame);
void VM_CALL BuiltinConvCtos(NativeFrame* frame);
void VM_CALL BuiltinConvItos(NativeFrame* frame);
void VM_CALL BuiltinConvUitos(NativeFrame* frame);
void VM_CALL BuiltinConvLtos(NativeFrame* frame);
void VM_CALL BuiltinConvUltos(NativeFrame* frame);
void VM_CALL BuiltinConvFtos(NativeFrame* frame);
void VM_CALL BuiltinConvDtos(NativeFrame* frame);
void VM_CALL BuiltinConvNtos(NativeFrame* frame);
void VM_CALL BuiltinConvSton(NativeFrame* frame);
void VM_CALL BuiltinConvStobool(NativeFrame* frame);
void VM_CALL BuiltinPloadstr(NativeFrame* frame);
void VM_CALL BuiltinPstrstoreImmNp(NativeFrame* frame);
void VM_CALL BuiltinPstrstoreImm(NativeFrame* frame);
void VM_CALL BuiltinLpushnameConst(NativeFrame* frame);
void VM_CALL BuiltinGetstrchar(NativeFrame* frame);
const char* VM_CALL BuiltinNew(NativeFrame* frame);
const char* VM_CALL BuiltinNewDynamic(NativeFrame* frame);
void VM_CALL BuiltinDecWeak(NativeFrame* frame);
void VM_CALL BuiltinTestWeakNull(NativeFrame* frame);
void VM_CALL BuiltinDecStrong(NativeFrame* frame);
void VM_CALL BuiltinStrongZero(NativeFrame* frame);
void VM_CALL BuiltinAddWeak(NativeFrame* frame);
void VM_CALL BuiltinAddWeakNull(NativeFrame* frame);
void VM_CALL BuiltinAddStrong(NativeFrame* frame);
void VM_CALL BuiltinAddStrongAfterNew(NativeFrame* frame);
void VM_CALL BuiltinConvIsa(NativeFrame* frame);
void VM_CALL BuiltinIsaNopop(NativeFrame* frame);
void VM_CALL BuiltinFixWeak(NativeFrame* frame);
void VM_CALL BuiltinFixWeakRef(NativeFrame* frame);
void VM_CALL BuiltinFixStrong(NativeFrame* frame);
void VM_CALL BuiltinFixAddWeak(NativeFrame* frame);
void VM_CALL BuiltinFixAddStrong(NativeFrame* frame);
const char* VM_CALL BuiltinPstraddAssign(NativeFrame* frame);
const char* VM_CALL BuiltinPstraddAssignLoad(NativeFrame* frame);
void VM_CALL BuiltinCmpdgEq(NativeFrame* frame);
void VM_CALL BuiltinCmpdgNe(NativeFrame* frame);
void VM_CALL BuiltinNativeCtor(NativeFrame* frame);
void VM_CALL BuiltinNativeDtor(NativeFrame* frame);
void VM_CALL BuiltinProfEnter(NativeFrame* frame);
void VM_CALL BuiltinProfExit(NativeFrame* frame);
void VM_CALL BuiltinPushLconst(NativeFrame* frame);
void VM_CALL BuiltinPushcLconst(NativeFrame* frame);
void VM_CALL BuiltinPload64(NativeFrame* frame);
void VM_CALL BuiltinGload64(NativeFrame* frame);
void VM_CALL BuiltinLpush64(NativeFrame* frame);
void VM_CALL BuiltinLstore64(NativeFrame* frame);
void VM_CALL BuiltinLstore64Np(NativeFrame* frame);
void VM_CALL BuiltinGstore64(NativeFrame* frame);
void VM_CALL BuiltinGstore64Np(NativeFrame* frame);
void VM_CALL BuiltinPstore64Imm0(NativeFrame* frame);
void VM_CALL BuiltinPstore64Imm0Np(NativeFrame* frame);
void VM_CALL BuiltinPinc64(NativeFrame* frame);
void VM_CALL BuiltinPinc64Post(NativeFrame* frame);
void VM_CALL BuiltinLadd(NativeFrame* frame);
void VM_CALL BuiltinLsub(NativeFrame* frame);
void VM_CALL BuiltinLmul(NativeFrame* frame);
const char* VM_CALL BuiltinLmod(NativeFrame* frame);
const char* VM_CALL BuiltinUlmod(NativeFrame* frame);
const char* VM_CALL BuiltinLdiv(NativeFrame* frame);
const char* VM_CALL BuiltinUldiv(NativeFrame* frame);
void VM_CALL BuiltinLsar(NativeFrame* frame);
void VM_CALL BuiltinLshr(NativeFrame* frame);
void VM_CALL BuiltinLand(NativeFrame* frame);
void VM_CALL BuiltinLor(NativeFrame* frame);
void VM_CALL BuiltinLxor(NativeFrame* frame);
void VM_CALL BuiltinLshl(NativeFrame* frame);
void VM_CALL BuiltinLcmpeq(NativeFrame* frame);
void VM_CALL BuiltinLcmpne(NativeFrame* frame);
void VM_CALL BuiltinLcmplt(NativeFrame* frame);
void VM_CALL BuiltinUlcmplt(NativeFrame* frame);
void VM_CALL BuiltinLcmple(NativeFrame* frame);
void VM_CALL BuiltinUlcmple(NativeFrame* frame);
void VM_CALL BuiltinLcmpgt(NativeFrame* frame);
void VM_CALL BuiltinUlcmpgt(NativeFrame* frame);
void VM_CALL BuiltinLcmpge(NativeFrame* frame);
void VM_CALL BuiltinUlcmpge(NativeFrame* frame);
void VM_CALL BuiltinLneg(NativeFrame* frame);
void VM_CALL BuiltinLnot(NativeFrame* frame);
void VM_CALL BuiltinLcmpz(NativeFrame* frame);
void VM_CALL BuiltinLcmpnz(NativeFrame* frame);
void VM_CALL BuiltinConvLtoi(NativeFrame* frame);
void VM_CALL BuiltinConvItol(NativeFrame* frame);
void VM_CALL BuiltinConvUitol(NativeFrame* frame);
void VM_CALL BuiltinConvLtof(NativeFrame* frame);
void VM_CALL BuiltinConvLtod(NativeFrame* frame);
void VM_CALL BuiltinConvUltof(NativeFrame* frame);
void VM_CALL BuiltinConvUltod(NativeFrame* frame);
void VM_CALL BuiltinConvFtol(NativeFrame* frame);
void VM_CALL BuiltinConvFtoul(NativeFrame* frame);
void VM_CALL BuiltinConvDtol(NativeFrame* frame);
void VM_CALL BuiltinConvDtoul(NativeFrame* frame);
void VM_CALL BuiltinConvStrToAref(NativeFrame* frame);
void VM_CALL BuiltinConvArefToStr(NativeFrame* frame);
void VM_CALL BuiltinBsf(NativeFrame* frame);
void VM_CALL BuiltinBsr(NativeFrame* frame);
void VM_CALL BuiltinPopcnt(NativeFrame* frame);
void VM_CALL BuiltinBswap(NativeFrame* frame);
void VM_CALL BuiltinBsfl(NativeFrame* frame);
void VM_CALL BuiltinBsrl(NativeFrame* frame);
void VM_CALL BuiltinPopcntl(NativeFrame* frame);
void VM_CALL BuiltinBswapl(NativeFrame* frame);
void VM_CALL BuiltinSetstatelabel(NativeFrame* frame);
void VM_CALL BuiltinIncobjcounter(NativeFrame* frame);
void VM_CALL BuiltinDecobjcounter(NativeFrame* frame);
void VM_CALL BuiltinSlicefwdInplace(NativeFrame* frame);
void VM_CALL BuiltinSlicefwd(NativeFrame* frame);
void VM_CALL BuiltinMarkStrDg(NativeFrame* frame);
