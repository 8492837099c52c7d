// A set of named script texts compiled together into one module: the
// editor's check compile of the game scripts, with the text of open tabs in
// place of their files. The set logs the compile errors as they come (unless
// told not to) and keeps them, so the editor can mark the lines they name.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"

class ScriptModule;

class ScriptSourceSet : public RefCounted {
public:
    struct Error {
        String file;        // as added
        int32_t line;       // 1-based
        int32_t column;     // 1-based byte column
        String message;
    };

    ScriptSourceSet();
    ~ScriptSourceSet() override;

    void AddSource(const String& path, const String& text);
    // Builds a module from the sources in the order added, resolves it and
    // generates its code; false on the first compile error.
    bool Compile();
    ScriptModule* GetModule() const { return module.Get(); }
    int32_t GetSourceCount() const { return paths.Count(); }
    // The errors of the last Compile, in the order reported.
    const Array<Error>& GetErrors() const { return errors; }
    // Writes one error to the log as Compile does.
    static void LogError(const Error& error);

    // False: Compile keeps its errors without logging them.
    bool logErrors = true;

private:
    Array<String> paths;
    Array<String> texts;
    RefPtr<ScriptModule> module;
    Array<Error> errors;
};
