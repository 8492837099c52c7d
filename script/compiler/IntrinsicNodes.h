// Intrinsic functions: calls of functions declared `__intrinsic` become a
// short fixed instruction sequence chosen by the function's qualified name
// (square roots, bit scans, population counts, byte swaps, the class test
// of objects, "unused") instead of a call. The call generator hands such
// calls here before it reserves a return slot. Compiling thread only.
#pragma once

class AstCall;
class AstFunc;
class CompileContext;

// True when the sequence was emitted (or nothing was needed); false after
// an error reported at the call or at the argument.
bool GenerateIntrinsicCall(CompileContext& context, AstCall* call, AstFunc* function);
