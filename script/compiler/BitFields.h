// Bitfield members of structs and classes: their packing into shared
// integer units during layout, and the code that reads a field out of its
// loaded unit and writes a value into it. A bitfield declaration keeps its
// width in the low 16 bits of its value slot (the parser puts it there) and,
// after layout, its bit offset in the next 16; its slot holds the unit's
// byte offset. Compiling thread only.
#pragma once

#include "script/vm/DataType.h"

#include <cstdint>

class AstNode;
class CompileContext;

// The storage unit being filled: its value kind, byte offset and the bits
// left in it. A default unit is none.
struct BitFieldUnit {
    int32_t kind = -1;
    int32_t offset = 0;
    int32_t used = 0;
    int32_t remaining = 0;
};

int32_t BitFieldWidth(const AstNode* declaration);
int32_t BitFieldOffset(const AstNode* declaration);
// The type rules of a bitfield's declared type; false with the message.
bool CheckBitFieldType(CompileContext& context, const AstNode* node, const TypeRef& type);
// Places the bitfield in the current unit or a new one at the end of the
// struct (*size grows by a new unit).
bool PackBitField(CompileContext& context, AstNode* declaration, const TypeRef& type, BitFieldUnit* unit, int32_t* size);
// The value-generating step of a bitfield store: the right-hand side, or
// a compound assignment's operation.
using BitFieldValue = bool (*)(AstNode* node, CompileContext& context);
