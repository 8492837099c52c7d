// ScriptCodeAssist: go-to-definition and completion lists for the editor's
// script tabs. It keeps a resolved syntax tree of all the game's scripts in
// a module of its own (VM mode 1, resolve only, compiler kept), built from
// the texts the editor hands in (an open tab's text wins over the saved
// file) and from files opened through the source loader.
//
// Threads: a rebuild may run on a job thread while the main thread queries.
// One reader/writer lock guards the module, the texts, the path list and the
// built-in member scopes: SetFileText and Rebuild take it for writing, the
// queries for reading, each exactly once (the lock is not re-entrant and
// prefers writers, so a query that took it twice could wait forever behind
// a waiting rebuild). Queries never change the tree, so they run in parallel.
// Ownership: the editor holds one counted reference; FindScopeAt hands out a
// counted module reference so its scope outlives a later rebuild.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/Delegate.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/ReadWriteMutex.h"
#include "Core/Text/String.h"
#include "script/vm/ScriptModule.h"

#include <cstdint>

class AstNode;
class NamedScope;
class Stream;

// What a completion item names; the editor shows a grey label for kinds
// 2 to 6 (CompletionKindLabel).
enum CompletionKind : int32_t {
    Completion_Other = 0,
    Completion_Function = 1,
    Completion_Argument = 2,
    Completion_Constant = 3,
    Completion_Variable = 4,
    Completion_Type = 5,
    Completion_Namespace = 6,
};

// One entry of a completion list. text is the function signature with the
// editor's colour switches ("#rrggbb") when the name is a function, else the
// name; argumentIndex is the argument being typed in a call, else -1.
struct CompletionItem {
    int32_t kind = Completion_Other;
    String name;
    String text;
    int32_t argumentIndex = -1;
};

// "arg", "const", "var", "type", "namesp"; "" for functions and others.
const char* CompletionKindLabel(int32_t kind);

// The innermost scope at a source line, with the node that carries it and
// the module that owns both (all null without a tree).
struct CodeAssistScope {
    RefPtr<ScriptModule> module;
    NamedScope* scope = nullptr;
    AstNode* node = nullptr;
};

class ScriptCodeAssist : public RefCounted {
public:
    // (path) -> an open stream, or null when the file cannot be read.
    using SourceLoader = Delegate<RefPtr<Stream>(const String& path)>;

    // Editor colour switches of signature texts.
    static constexpr const char* kCurrentArgumentColour = "#ff0000";
    static constexpr const char* kArgumentColour = "#808040";
    static constexpr const char* kPlainColour = "#000000";
    // Collection stops before the next scope once this many items exist.
    static constexpr int32_t kItemLimit = 50;

    ScriptCodeAssist();
    ~ScriptCodeAssist() override;

    // Replaces the default loader (a VfsFile opened for reading).
    void SetLoader(const SourceLoader& sourceLoader);
    // A file read through the loader at every rebuild, before the texts.
    void AddSourcePath(const String& path);
    // Stores or replaces the text of a script; it wins over the loader.
    void SetFileText(const String& path, const String& text);

    // Compiles the path list, then the texts in byte order of their paths,
    // into a fresh module. On failure the previous module and tree stay.
    bool Rebuild();

    // The declaration of the name at the position, or {-1, -1, ""}.
    SourcePosition FindDefinition(int32_t column, int32_t line, const String& file);
    // The scope of the last node of the file that starts on or before line.
    CodeAssistScope FindScopeAt(int32_t line, const String& file);
    // The completion list for the text before the cursor (the column is not
    // used: the text already ends at the cursor).
    Array<CompletionItem> Complete(int32_t column, int32_t line, const String& file, const String& text);

private:
    struct SourceText {
        String path;
        String text;
        bool hasText = false;
    };
    // Members of strings and of the three array kinds, from the kept compiler.
    struct BuiltinMembers {
        RefPtr<NamedScope> strings;
        RefPtr<NamedScope> staticArrays;
        RefPtr<NamedScope> arrayViews;
        RefPtr<NamedScope> dynamicArrays;
    };

    // Both run with the lock already held by the caller.
    CodeAssistScope FindScopeAtLocked(int32_t line, const String& file) const;
    bool AddSourceTo(ScriptModule& target, const String& path);
    NamedScope* MemberScopeOfType(AstNode* type) const;

    friend struct CompletionWalk;

    ReadWriteMutex lock;
    SourceLoader loader;                  // guarded by lock
    Array<String> sourcePaths;            // guarded by lock
    HashMap<String, SourceText> texts;    // guarded by lock
    RefPtr<ScriptModule> module;          // guarded by lock
    BuiltinMembers members;               // guarded by lock
};
