/*
 * Writes whole buffers through a stream that may take fewer bytes per call, looks up material
 * names and masks control bytes in names.
 */
#include "engineexport/export/ExportText.h"

#include "editor/map/EdMap.h"

bool WriteExportBytes(Stream& out, const void* bytes, int64_t size)
{
    const uint8_t* at = static_cast<const uint8_t*>(bytes);
    while (size > 0) {
        int32_t piece = size > (1 << 30) ? (1 << 30) : int32_t(size);
        int32_t written = 0;
        // A successful write of zero bytes also counts as failure, or the loop would never end.
        if (!out.Write(at, piece, written) || written <= 0)
            return false;
        at += written;
        size -= written;
    }
    return true;
}

const String& ExportMaterialName(const EdMap& map, int32_t index)
{
    static const String kNone;
    if (index < 0 || index >= map.materials.Count())
        return kNone;
    return map.materials.ValueAt(index).name;
}

void AppendExportName(StringBuilder& text, const char* name, int32_t length)
{
    for (int32_t i = 0; i < length; i++) {
        // Unsigned, so that bytes from 128 up aren't negative and masked.
        uint8_t c = uint8_t(name[i]);
        text.AppendChar(c < 32 || c == 127 ? '_' : char(c));
    }
}
