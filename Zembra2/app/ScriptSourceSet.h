// A set of named script texts compiled together into one module: the
// editor's check compile of the game scripts, with the text of open tabs in
// place of their files. The module reports the compile errors itself.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"

class ScriptModule;

class ScriptSourceSet : public RefCounted {
public:
    ScriptSourceSet();
    ~ScriptSourceSet() override;

    void AddSource(const String& path, const String& text);
    // Builds a module from the sources in the order added and resolves it;
    // false on the first compile error.
    bool Compile();
    ScriptModule* GetModule() const { return module.Get(); }
    int32_t GetSourceCount() const { return paths.Count(); }

private:
    Array<String> paths;
    Array<String> texts;
    RefPtr<ScriptModule> module;
};
