// The reading steps the engine's definition files (".sdef", ".mdef", ".pdef")
// share: one token stream over one file, numbers with an optional sign, names,
// the opening brace. The first error logs "<message> at line %d in file %s" and
// ends the parse; each file format's parser derives from this one.
#pragma once

#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Diag/Log.h"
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
    // Stores the definition under its name at once (so a later error in its
    // body keeps it); a name already there is replaced with
    // "warning: redefinition of <what> `<name>'".
    template<class T>
    static void Register(HashMap<String, RefPtr<T>>& map, const String& name, T* def, const char* what)
    {
        int32_t index = map.Find(name);
        if (index >= 0)
            Log::PrintLevel(Log::LevelWarning, "warning: redefinition of %s `%s'", what, name.CStr());
        else
            index = map.Add(name);
        map.ValueAt(index) = RefPtr<T>(def);
    }

    TokenStream tokens;
    Token token;
    String path;
    bool characterNumbers = false;
};
