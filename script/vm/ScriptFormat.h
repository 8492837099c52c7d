// ScriptFormat: the printf-style formatter behind the script natives that
// format text (sprintf, format, print and log), and the conversion table that
// the compiler's check of literal format strings reads. One table serves both,
// so a format that compiles cleanly is one the formatter accepts.
// The formatter reads a native call's frame: the format string, the count of
// variadic arguments, then per argument a DataType pointer slot followed by its
// value slots. A wrong type or a missing argument ends the text with
// "#err_type#"; numbers inside a conversion are capped at kMaxFieldWidth so a
// script cannot ask for gigabytes of padding. Stateless; any thread.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/String.h"

#include <cstdint>

struct DataType;
struct NativeFrame;

namespace ScriptFormat {

// The conversion kind that accepts an argument of any type (%t).
constexpr int32_t kAnyKind = 27;
// Widths and precisions above this are clamped to it.
constexpr int32_t kMaxFieldWidth = 4096;
// Flag, width and precision characters kept of one conversion.
constexpr int32_t kMaxFlagChars = 1024;
// Text that replaces the rest of the output after a type mismatch.
constexpr const char* kTypeErrorText = "#err_type#";

// The DataType kind a conversion letter expects, with or without the l
// prefix; -1 when the letter is no conversion.
int32_t ConversionKind(char letter, bool longForm);

// One expected kind per conversion of the format, in order; kinds is cleared.
void ParseConversions(const char* format, int32_t length, Array<int32_t>& kinds);
void ParseConversions(const String& format, Array<int32_t>& kinds);

// Whether an argument of the kind (an enum given as its underlying kind) fits
// a conversion of the conversion kind.
bool KindMatches(int32_t argumentKind, int32_t conversionKind);
// The same test for an argument's run-time type; an enum counts as its
// underlying kind and a missing type matches nothing.
bool ArgMatches(const DataType* type, int32_t conversionKind);

// Formats from the frame slot at slot (the format string) and leaves slot past
// the last argument read. False when the text ended with "#err_type#".
bool ToBytes(Array<uint8_t>& out, NativeFrame& frame, int32_t& slot);
// As ToBytes with slot set to 0 first, the text as a String.
bool ToString(String& out, NativeFrame& frame, int32_t& slot);

} // namespace ScriptFormat
