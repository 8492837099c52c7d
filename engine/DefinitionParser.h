// The reading steps the engine's definition files (".sdef", ".mdef", ".pdef")
// share: one token stream over one file, numbers with an optional sign, names,
// the opening brace. The first error logs "<message> at line %d in file %s" and
// ends the parse; each file format's parser derives from this one.
#pragma once

#include "Core/Lex/TokenStream.h"
#include "Core/Text/String.h"

class Stream;

class DefinitionParser {
protected:
    DefinitionParser(Stream* stream, const String& path);

    bool Fail(const char* message);
    // "Unexpected keyword `%s'" naming the current token.
    bool Unexpected();
    static bool IsWord(const Token& t) { return t.kind == kTokenIdentifier || t.kind > kTokenLastOperator; }
    // An integer or float with an optional sign; with characterNumbers set a
    // character literal counts as its code. "Expected number" otherwise.
    bool ReadNumber(double& value);
    bool ReadNumber(float& value);
    bool ReadNumbers(float* values, int32_t count);
    // A word or a quoted string.
    bool ReadName(const char* message, String& name);
    bool ExpectOpen();

    TokenStream tokens;
    Token token;
    String path;
    bool characterNumbers = false;
};
