// Code of variable declarations: locals on the VM stack, globals and static
// locals in the program's global data, references, nocopy and constexpr
// variables, initialisation from an expression or a brace list, the call
// of a struct's "__init" member, the unreferenced-variable warnings, the
// types of parameters and a declaration used as a condition. The node
// classes (AstVarDecl, AstVarDeclList, AstArg) are declared in AstNodes.h.
// Limits: a local takes at most kMaxLocalBytes, the global data grows to at
// most kMaxGlobalBytes. Compiling thread only.
#pragma once

#include "script/compiler/AstNode.h"

#include <cstdint>

class CompileContext;

constexpr int32_t kMaxLocalBytes = 0x80000;
constexpr int64_t kMaxGlobalBytes = 0x10000000;

// A local that the JIT must keep in memory: a reference or a writable
// array view designates it.
constexpr uint64_t kModAliased = 0x100000000ull;
// A local whose value the peephole combiner must not fuse into the
// instruction that follows its load: outside the JIT, float and double
// opcodes turn into their integer twins, so a fused float load would be
// read as an integer. Identifier loads honour it.
constexpr uint64_t kModNoCombine = 0x800000000000000ull;

// Calls the "__init" member of the struct declared by structNode on a
// variable: a local at stackSlot words from the top (globalOffset < 0) or
// the global at globalOffset. A struct without "__init" needs nothing.
bool CallInitMethod(CompileContext& context, AstNode* structNode, int32_t globalOffset, int32_t stackSlot);

// The scope of a struct's body, entered under its name where the struct is
// declared; null when there is none.
class NamedScope;
NamedScope* StructBodyScope(const AstNode* structNode);
