/*
 * Turns the tokens of one definition file into numbers, names and opening braces for a derived
 * parser. Each step overwrites the shared current token, whose line the error messages report. A
 * step that fails has already logged its message, so a caller only needs to pass the false on.
 */
#include "engine/resources/DefinitionParser.h"

#include "Core/Diag/Log.h"

DefinitionParser::DefinitionParser(Stream* stream, const String& path) : tokens(4), path(path)
{
    tokens.SetSource(stream, path);
}

bool DefinitionParser::Fail(const char* message)
{
    Log::PrintLevel(Log::LevelError, "%s at line %d in file %s", message, token.line, path.CStr());
    return false;
}

bool DefinitionParser::Unexpected()
{
    Log::PrintLevel(Log::LevelError, "Unexpected keyword `%s' at line %d in file %s", token.text, token.line,
                    path.CStr());
    return false;
}

bool DefinitionParser::ReadNumber(double& value)
{
    tokens.GetToken(token);
    bool negative = false;
    // The sign is a token of its own and just one is taken: "-5" reads as minus, then 5, while a
    // second sign fails as no number.
    if (token.kind == kTokenPlus || token.kind == kTokenMinus) {
        negative = token.kind == kTokenMinus;
        tokens.GetToken(token);
    }
    if (token.kind == kTokenInteger || (characterNumbers && token.kind == kTokenCharacter))
        value = double(token.value);
    else if (token.kind == kTokenFloat)
        value = token.FloatValue();
    else
        return Fail("Expected number");
    if (negative)
        value = -value;
    return true;
}

bool DefinitionParser::ReadNumber(float& value)
{
    double v;
    if (!ReadNumber(v))
        return false;
    value = float(v);
    return true;
}

// Values read before a failure stay written, so the array may be partly filled when this returns
// false.
bool DefinitionParser::ReadNumbers(float* values, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        if (!ReadNumber(values[i]))
            return false;
    return true;
}

bool DefinitionParser::ReadName(const char* message, String& name)
{
    tokens.GetToken(token);
    if (!IsWord(token) && token.kind != kTokenString)
        return Fail(message);
    name = String::StringFromChars(token.text, token.textLength);
    return true;
}

bool DefinitionParser::ExpectOpen()
{
    tokens.GetToken(token);
    return token.kind == kTokenOpenBrace || Fail("Expected `{'");
}
