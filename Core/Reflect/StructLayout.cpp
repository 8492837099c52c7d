// A debugging dump of a reflected structure's layout: one log line per
// property with its type, offset, alignment and size.
#include "Core/Diag/Log.h"
#include "Core/Reflect/TypeInfo.h"

void DumpStructLayout(const StructInfo* structure)
{
    Log::Printf("%s", structure->name.ToString().CStr());
    for (const PropertyInfo* property : structure->properties) {
        const TypeInfo* type = property->type;
        Log::Printf("\t%s : %s {ofs=%d align=%d size=%d}", property->name.ToString().CStr(), type->name.ToString().CStr(),
                    property->offset, int(type->alignment), int(type->size));
    }
}
