// Helpers the map exports share: writing a whole buffer to a stream, the
// material name of a polygon's index and names made safe for line-based
// text formats.
#pragma once

#include "Core/IO/Stream.h"
#include "Core/Text/String.h"
#include "Core/Text/StringBuilder.h"

#include <cstdint>

class EdMap;

// True only when every byte was written; partial writes are continued.
bool WriteExportBytes(Stream& out, const void* bytes, int64_t size);
inline bool WriteExportText(Stream& out, StringBuilder& text)
{
    return WriteExportBytes(out, text.text.data, text.Length());
}
// The name of the map's material entry; an index that is negative or past
// the table names no material and gives the empty name.
const String& ExportMaterialName(const EdMap& map, int32_t index);
// Appends the name with every control byte (below 32, and 127) written as
// '_', so a name can never break a line or a record of a text format.
void AppendExportName(StringBuilder& text, const char* name, int32_t length);
inline void AppendExportName(StringBuilder& text, const String& name)
{
    AppendExportName(text, name.CStr(), name.Length());
}
