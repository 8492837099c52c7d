// Code assistance: construction, the texts, rebuilding the module and the
// position queries. The completion walk lives in ScriptCodeAssistComplete.cpp.
#include "script/vm/ScriptCodeAssist.h"

#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Text/StringSort.h"
#include "Core/Vfs/Vfs.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/ScriptCompiler.h"

// Keeps the scripts' sources and the last successfully compiled module, and answers position
// queries from that module's syntax tree. Setters only record loaders, paths and texts under the
// write lock; nothing reaches the tree until Rebuild compiles them into a fresh module and swaps
// it in together with its built-in member scopes. Queries walk the current tree under the read
// lock, and MemberScopeOfType turns a type node into the scope that completion lists after a dot
// or scope operator.
const char* CompletionKindLabel(int32_t kind)
{
    switch (kind) {
    case Completion_Argument:
        return "arg";
    case Completion_Constant:
        return "const";
    case Completion_Variable:
        return "var";
    case Completion_Type:
        return "type";
    case Completion_Namespace:
        return "namesp";
    default:
        return "";
    }
}

// The default loader: the file through the virtual file system, or null
// when it cannot be opened for reading.
static RefPtr<Stream> OpenVfsSource(ScriptCodeAssist*, const String& path)
{
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(path, kFileRead, 0) || !file->IsOpen())
        return RefPtr<Stream>();
    return RefPtr<Stream>(file.Get());
}

ScriptCodeAssist::ScriptCodeAssist()
{
    lock.Init();
    loader.Bind(this, &OpenVfsSource);
    // An empty module stands in until the first successful Rebuild.
    module = RefPtr<ScriptModule>(new ScriptModule(1));
}

ScriptCodeAssist::~ScriptCodeAssist()
{
    // These scopes come from the compiler the module keeps, so they are released before it.
    members = BuiltinMembers();
    module = nullptr;
}

void ScriptCodeAssist::SetLoader(const SourceLoader& sourceLoader)
{
    WriteMutexLock held(&lock);
    loader = sourceLoader;
}

void ScriptCodeAssist::AddSourcePath(const String& path)
{
    WriteMutexLock held(&lock);
    sourcePaths.Add(path);
}

void ScriptCodeAssist::SetFileText(const String& path, const String& text)
{
    WriteMutexLock held(&lock);
    SourceText& entry = texts.ValueAt(texts.FindOrAdd(path));
    entry.path = path;
    entry.text = text;
    // Marks even an empty text as present, so a cleared tab compiles as empty instead of being
    // read through the loader.
    entry.hasText = true;
}

// A text of the map is read through a read-only stream over a copy of it;
// any other path through the loader. False when the source cannot be opened
// or does not parse.
bool ScriptCodeAssist::AddSourceTo(ScriptModule& target, const String& path)
{
    const SourceText* entry = texts.FindValue(path);
    if (entry && entry->hasText) {
        // Declared before the stream, so the bytes it reads outlive it.
        String copy = String::StringFromChars(entry->text.CStr(), entry->text.Length());
        MemoryStream stream(copy.CStr(), copy.Length());
        return target.AddSource(stream, path);
    }
    // The loader runs while Rebuild holds the write lock, so it must not call back into a method
    // that takes the lock.
    RefPtr<Stream> source = loader(path);
    return source && target.AddSource(*source, path);
}

bool ScriptCodeAssist::Rebuild()
{
    WriteMutexLock held(&lock);
    // Everything is built in this local module; an early return drops it and leaves the current
    // one in use.
    RefPtr<ScriptModule> fresh(new ScriptModule(1));
    for (const String& path : sourcePaths)
        if (!AddSourceTo(*fresh, path))
            return false;
    Array<String> paths;
    for (int32_t i = 0; i < texts.Count(); i++)
        paths.Add(texts.KeyAt(i));
    // Sorting makes the compile order independent of the map's own order.
    SortStrings(paths);
    for (const String& path : paths)
        if (!AddSourceTo(*fresh, path))
            return false;
    if (!fresh->Compile(ScriptModule::kResolveOnly | ScriptModule::kKeepCompiler))
        return false;
    ScriptCompiler* compiler = fresh->Compiler();
    // The last check that can fail comes before the first member is replaced.
    if (!compiler)
        return false;
    // Module and member scopes change under one write lock, so no query pairs a new tree with old
    // built-in scopes.
    module = fresh;
    members.strings = RefPtr<NamedScope>(compiler->stringMembers);
    members.staticArrays = RefPtr<NamedScope>(compiler->staticArrayMembers);
    members.arrayViews = RefPtr<NamedScope>(compiler->arrayViewMembers);
    members.dynamicArrays = RefPtr<NamedScope>(compiler->dynamicArrayMembers);
    return true;
}

SourcePosition ScriptCodeAssist::FindDefinition(int32_t column, int32_t line, const String& file)
{
    ReadMutexLock held(&lock);
    SourcePosition none;
    none.column = -1;
    none.line = -1;
    AstNode* root = module ? module->GetAst() : nullptr;
    AstNode* found = root ? root->FindNodeAt(column, line, file) : nullptr;
    return found ? found->position : none;
}

CodeAssistScope ScriptCodeAssist::FindScopeAt(int32_t line, const String& file)
{
    ReadMutexLock held(&lock);
    // Complete already holds the read lock and calls the locked form directly.
    return FindScopeAtLocked(line, file);
}

CodeAssistScope ScriptCodeAssist::FindScopeAtLocked(int32_t line, const String& file) const
{
    CodeAssistScope result;
    AstNode* root = module ? module->GetAst() : nullptr;
    if (!root)
        return result;
    AstNode* best = nullptr;
    AstIterator walk(root);
    while (AstNode* node = walk.Next()) {
        if (!node->scope || node->position.line > line || !(node->position.file == file))
            continue;
        // The strict comparison keeps the first node visited when several start on the same line.
        if (!best || node->position.line > best->position.line)
            best = node;
    }
    if (!best)
        return result;
    // The counted reference keeps the raw scope and node pointers below valid after the lock is
    // released.
    result.module = module;
    result.scope = best->scope;
    result.node = best;
    return result;
}

// Strings and the array kinds have built-in member scopes; a struct, class
// or enum its members' scope; any other node (a namespace) its own scope.
NamedScope* ScriptCodeAssist::MemberScopeOfType(AstNode* type) const
{
    // A name that could not be resolved arrives as null; the null scope returned then makes the
    // completion list empty.
    if (!type)
        return nullptr;
    switch (type->kind) {
    case AST_TYPE_STRING:
        return members.strings.Get();
    case AST_TYPE_ARRAY:
        return members.staticArrays.Get();
    case AST_TYPE_ARRAY_REF:
        return members.arrayViews.Get();
    case AST_TYPE_DYNAMIC_ARRAY:
        return members.dynamicArrays.Get();
    case AST_CLASS:
    case AST_STRUCT:
        return static_cast<AstTypeStruct*>(type)->ownScope;
    case AST_ENUM:
        return type->ChildCount() > 1 && type->Child(1) ? type->Child(1)->scope : nullptr;
    default:
        return type->scope;
    }
}
