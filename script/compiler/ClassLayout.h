// Layout of struct and class declarations into their type descriptors and
// the virtual-table slots of classes (ClassLayout.cpp, ClassTables.cpp).
// The node operations of AstTypeStruct and AstTypeClass call these; a
// declaration is laid out once, on first need, and a declaration met again
// while it is being laid out is a recursive type. Compiling thread only.
#pragma once

#include <cstdint>

class AstTypeClass;
class AstTypeStruct;
class CompileContext;
struct DataType;

bool LayOutDeclaration(AstTypeStruct* node, CompileContext& context);
// Gives every virtual method its slot, inheriting the base's slots; base
// is the laid-out base declaration or null.
bool AssignTableSlots(AstTypeClass* node, AstTypeStruct* base, CompileContext& context);
// Makes and registers the raw, strong and weak pointer types of a class
// type ("r^", "^" and "w^" before its name), each knowing the other two.
void DeclareClassPointerTypes(DataType* type, DataType* pointers[3], CompileContext& context);
