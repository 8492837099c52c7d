// Code page identifiers and the constant tables of the four single-byte code
// pages. The UTF-8 conversions (Core/Utf8.h) are the only users of the tables.
// Code page 0 stands for the process-wide default, 1 is UTF-8 (bytes copied
// unchanged); the programs themselves only ever select 0 and 1.
#pragma once

#include <cstdint>

enum CodePage : int32_t {
    CodePageDefault = 0,
    CodePageUtf8 = 1,
    CodePageIso8859_1 = 2,
    CodePageIso8859_2 = 3,
    CodePageWindows1252 = 4,
    CodePageWindows1250 = 5,
};

struct CodePageTables {
    // 256 code points indexed by byte; -1 where the byte is undefined.
    const int16_t* decode;
    // 256 segment starts indexed by the high byte of a UTF-16 unit (-1 when
    // nothing with that high byte maps), followed by the 256-entry segments
    // of bytes indexed by the low byte (-1 for an unmappable unit).
    const int16_t* encode;
    int32_t encodeCount;
};

// Tables of a single-byte code page (2 to 5); null for any other identifier.
const CodePageTables* GetCodePageTables(int32_t codePage);
