// The conversion of the value on top of the VM stack from one type to
// another: whether it is allowed, its error and precision messages, the code
// that converts it and the update of the compile-time type stack. Arithmetic
// conversions come from one table of code words; pointers, arrays, enums,
// strings and callables follow fixed rules. Used by every code generator
// that needs a value as another type (assignments, arguments, returns,
// operators, casts, conditions). Compiling thread only.
#pragma once

#include "script/vm/DataType.h"

#include <cstdint>

class AstNode;
class CompileContext;

// Conversion classes of a value kind (enums read as their underlying kind).
enum ConversionClass : int32_t {
    Conv_Bool, Conv_Char, Conv_Int, Conv_UInt, Conv_Long, Conv_ULong, Conv_Float, Conv_Double,
    Conv_Name, Conv_String, Conv_Null, Conv_Other,
};

int32_t ConversionClassOf(int32_t kind);
// The stored table entry for (target class, source class), classes 0-10,
// with the precision mark in bit 28.
uint32_t ConversionEntry(int32_t targetClass, int32_t sourceClass);
constexpr uint32_t kConversionPrecisionMark = 0x10000000;

bool EmitConvert(CompileContext& context, const AstNode* node, const TypeRef& source, const TypeRef& target, bool implicit);
// Turns the array ref on top of the stack into a new dynamic array of
// target's element type; false when the native is not registered.
bool EmitArrayRefToDynamicArray(CompileContext& context, const TypeRef& target);
