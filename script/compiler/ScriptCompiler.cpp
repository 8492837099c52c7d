/*
 * Sets up the compiler's shared state and gives the parse routines their error, scope and source
 * handling. AddSource drives the work: ParseSource has BeginSource load a text and stack a macro
 * stream on a token stream, then runs ParseTopLevel, and the paths gathered in pendingImports go
 * through the same steps. While parsing runs, new nodes are stamped with currentScope and names
 * are declared there. The sourceFailed flag ties the error helpers together: once it is set, most
 * of them return false without another message, until BeginSource clears it for the next source.
 */
#include "script/compiler/ScriptCompiler.h"

#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/Text/StringBuilder.h"
#include "Core/Time/Timer.h"
#include "Core/Vfs/Vfs.h"
#include "script/compiler/AstNodes.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/RangeFor.h"
#include "script/vm/Opcodes.h"

static void PrintError(const String& message, const SourcePosition& position)
{
    Log::Printf("Error: %s at line %d near col %d in file %s", message.CStr(), position.line, position.column,
                position.file.CStr());
}

static void PrintWarning(const String& message, const SourcePosition& position, int32_t number)
{
    Log::Printf("Warning (%d): %s at line %d near col %d in file %s", number, message.CStr(), position.line,
                position.column, position.file.CStr());
}

// The constructor binds these, so both progress delegates have a target before a host sets its
// own.
static void IgnoreCompiling(const String&) {}
static void IgnoreResolved(int32_t) {}

ScriptCompiler::ScriptCompiler()
{
    compilingDelegate = Delegate<void(const String&)>::FromFunctionPointer(&IgnoreCompiling);
    resolvedDelegate = Delegate<void(int32_t)>::FromFunctionPointer(&IgnoreResolved);
    // currentScope is a raw pointer; the reference in globalScope is what keeps the outermost
    // scope alive.
    globalScope = new NamedScope(nullptr, Scope_Global);
    currentScope = globalScope.Get();
    MakeBuiltinMembers();
    errorDelegate = Delegate<void(const String&, const SourcePosition&)>::FromFunctionPointer(&PrintError);
    warningDelegate =
        Delegate<void(const String&, const SourcePosition&, int32_t)>::FromFunctionPointer(&PrintWarning);
}

ScriptCompiler::~ScriptCompiler()
{
    // These nodes are freed apart from the tree under root.
    for (AstNode* node : nativePropertyNodes)
        delete node;
    delete root;
    // The macro stream was built on the raw token stream pointer, so it goes first.
    macroStream.Reset(nullptr);
    tokenStream.Reset(nullptr);
}

// ---------------------------------------------------------------------------
// Diagnostics

void ScriptCompiler::Report(const char* message, const SourcePosition& position)
{
    errorDelegate(String::StringFromCStr(message), position);
}

SourcePosition ScriptCompiler::CurrentPosition()
{
    SourcePosition position;
    // Before the first source is set up, or after BeginSource gave up early, there is no token to
    // ask, and the default position is returned.
    if (!macroStream.Get())
        return position;
    const Token* token = Peek();
    position.column = token->column;
    position.line = token->line;
    position.file = token->file;
    return position;
}

bool ScriptCompiler::ReportAtCurrent(const char* message)
{
    sourceFailed = true;
    Report(message, CurrentPosition());
    return false;
}

// A failure while speculating leaves sourceFailed alone, so the caller can step back and try
// another reading; outside speculation the first failure sets it and is the one reported.
bool ScriptCompiler::Expect(bool condition, const char* message)
{
    if (condition)
        return true;
    if (speculationDepth < 1 && !sourceFailed) {
        sourceFailed = true;
        Report(message, CurrentPosition());
    }
    return false;
}

bool ScriptCompiler::ExpectPrevious(bool condition, const char* message)
{
    if (condition)
        return true;
    // This test comes before the step back, so a speculative or repeated failure does not move the
    // stream.
    if (speculationDepth >= 1 || sourceFailed)
        return false;
    // A failed step has already been reported by StepBack, so no second message is added.
    if (!StepBack(1))
        return false;
    sourceFailed = true;
    Report(message, CurrentPosition());
    return false;
}

void ScriptCompiler::Warn(const char* message, const SourcePosition& position, int32_t number)
{
    warningDelegate(String::StringFromCStr(message), position, number);
}

bool ScriptCompiler::CheckDepth(int32_t depth)
{
    // Depth 1023 still passes and 1024 is refused. Unlike Expect, this also fails the source
    // during speculation, since undoing the attempt would not make the nesting shallower.
    if (depth < kMaxParseDepth)
        return true;
    if (!sourceFailed)
        ReportAtCurrent("maximum recursion depth reached");
    sourceFailed = true;
    return false;
}

bool ScriptCompiler::CheckChainLength(int32_t links, const SourcePosition& at)
{
    // The bound itself is allowed: 4096 links pass, 4097 do not.
    if (links <= kMaxTreeDepth)
        return true;
    if (!sourceFailed)
        Report("maximum recursion depth reached", at);
    sourceFailed = true;
    return false;
}

// The ring keeps kTokenRingSize tokens; an attempt longer than that cannot
// be undone, and parsing on from the wrong place would misread the source.
bool ScriptCompiler::StepBack(int32_t count)
{
    // A count of zero or less succeeds without touching the stream.
    if (count <= 0 || macroStream->Rewind(count))
        return true;
    if (!sourceFailed)
        ReportAtCurrent("statement too long");
    sourceFailed = true;
    return false;
}

// ---------------------------------------------------------------------------
// Nodes, names and declarations

AstNode* ScriptCompiler::NewNode(int16_t kind, const SourcePosition& position)
{
    if (AstNode* statement = NewStatementClassNode(kind, position)) {
        statement->scope = currentScope;
        return statement;
    }
    AstNode* node = kind == AST_EXPR ? new AstExprStmt(kind, position) : new AstNode(kind, position);
    node->scope = currentScope;
    return node;
}

AstNode* ScriptCompiler::NewIdentifier(const String& name, const SourcePosition& position)
{
    AstText* node = new AstIdentifier(Intern(name), position);
    node->scope = currentScope;
    return node;
}

String ScriptCompiler::Intern(const String& text)
{
    // Text seen before yields the string stored in the set; new text is inserted and returned as
    // it came.
    int32_t index = internedNames.Find(text);
    if (index >= 0)
        return internedNames.KeyAt(index);
    internedNames.Insert(text);
    return text;
}

String ScriptCompiler::Intern(const char* text, int32_t length)
{
    return Intern(String::StringFromChars(text, length));
}

NamedScope* ScriptCompiler::DeclareNamedScope(const String& name)
{
    // Both tables of the current scope are checked, but no outer scope, so an inner scope may
    // reuse an outer name. A clash goes through ReportAtCurrent and so ends the source even during
    // speculation, unlike one in DeclareSymbol.
    if (currentScope->symbols.FindValue(name) || currentScope->subScopes.FindValue(name)) {
        StringBuilder message;
        message.AppendFormat("illegal redefinition of `%s'", name.CStr());
        ReportAtCurrent(message.CStr());
        return nullptr;
    }
    RefPtr<NamedScope> scope(new NamedScope(currentScope, Scope_Unset));
    scope->name = Intern(name);
    currentScope->subScopes.ValueAt(currentScope->subScopes.FindOrAdd(scope->name)) = scope;
    // The local reference ends here; the entry in the parent's subScopes keeps the returned scope
    // alive. currentScope is unchanged, so entering the new scope is up to the caller.
    return scope.Get();
}

// A clashing declaration is reported at the declaring node, not while
// speculating; returns false.
bool ScriptCompiler::ReportRedefinition(const String& name, const AstNode* node)
{
    if (speculationDepth < 1 && !sourceFailed) {
        StringBuilder message;
        message.AppendFormat("illegal redefinition of `%s'", name.CStr());
        sourceFailed = true;
        Report(message.CStr(), node ? node->position : CurrentPosition());
    }
    return false;
}

bool ScriptCompiler::DeclareSymbol(const String& name, AstNode* node, bool constructorFlag)
{
    // A constructor is recorded as a flag on the scope instead of a symbol. The first one sets
    // hasConstructor and leaves its name free in symbols; a second one in the same scope is
    // refused through the flag, whatever its name.
    bool taken = currentScope->symbols.FindValue(name) || currentScope->subScopes.FindValue(name) ||
                 (constructorFlag && currentScope->hasConstructor);
    if (taken)
        return ReportRedefinition(name, node);
    if (constructorFlag)
        currentScope->hasConstructor = true;
    else
        currentScope->symbols.ValueAt(currentScope->symbols.FindOrAdd(name)) = node;
    return true;
}

bool ScriptCompiler::DeclareLabel(const String& name, AstNode* label)
{
    // Labels have their own table, so a label and a variable of the same name can share a scope.
    if (currentScope->labels.FindValue(name))
        return ReportRedefinition(name, label);
    currentScope->labels.ValueAt(currentScope->labels.FindOrAdd(name)) = label;
    return true;
}

// ---------------------------------------------------------------------------
// Sources

bool ScriptCompiler::BeginSource(Stream& stream, const String& name, double* ioSeconds)
{
    StringBuilder message;
    if (!(stream.GetFlags() & kStreamOpen)) {
        message.AppendFormat("Stream not open: %s", name.CStr());
        // No token of this source exists yet, so setup errors are placed where the previous source
        // ended.
        Report(message.CStr(), lastSourceEnd);
        return false;
    }
    // Dropped before the token stream it reads from is replaced. It stays null if a later step
    // fails, which CurrentPosition allows for.
    macroStream.Reset(nullptr);
    tokenStream.Reset(new TokenStream(lexerOption ? 2 : 1));
    uint64_t startTicks = GetTicks();
    if (!stream.ReadAll(sourceBuffer, 1, INT32_MAX)) {
        message.AppendFormat("Couldn't read %s", name.CStr());
        Report(message.CStr(), lastSourceEnd);
        return false;
    }
    // The terminating zero is kept out of the stream length below: 10 bytes of text make a count
    // of 11 and a stream of 10.
    sourceBuffer.Add(0);
    // Adds to the caller's total, so the read times of a source and its imports sum up; null skips
    // the timing.
    if (ioSeconds)
        *ioSeconds += double(TicksToMicroseconds(startTicks, GetTicks())) / 1e6;
    sourceStream = new MemoryStream(sourceBuffer.Data(), sourceBuffer.count - 1);
    if (!tokenStream->SetSource(sourceStream.Get(), name)) {
        message.AppendFormat("Lex open failed: %s", name.CStr());
        Report(message.CStr(), lastSourceEnd);
        return false;
    }
    macroStream.Reset(new MacroTokenStream(tokenStream.Get(), kTokenRingSize));
    PrepareMacroStream();
    sourceFailed = false;
    // Entries are keyed by start token, so those of an earlier source could wrongly rule out an
    // attempt in this one.
    failedTemplateAttempts.Clear();
    conditionalStack.Clear();
    skippedConditionalDepth = 0;
    return true;
}

AstNode* ScriptCompiler::ParseSource(Stream& stream, const String& name, double* ioSeconds)
{
    if (!BeginSource(stream, name, ioSeconds))
        return nullptr;
    // Recorded before parsing, so the source already counts as parsed when its own imports are
    // handled.
    parsedFiles.Insert(Intern(name.GetNormalizedPath()));
    AstNode* program = ParseTopLevel(0, name);
    lastSourceEnd = CurrentPosition();
    // An unclosed conditional of this source must not pair with the next
    // source's directives.
    conditionalStack.Clear();
    skippedConditionalDepth = 0;
    sourceStream = nullptr;
    return program;
}

AstNode* ScriptCompiler::AddSource(Stream& stream, const String& name, double* ioSeconds)
{
    AstNode* program = ParseSource(stream, name, ioSeconds);
    if (!program) {
        pendingImports.Clear();
        return nullptr;
    }
    // The list is used as a stack that imported files may add to while it drains. With A and B
    // pending, B is parsed first, and whatever B imports is parsed before A.
    while (pendingImports.count > 0) {
        String path = pendingImports.Last();
        pendingImports.RemoveAt(pendingImports.count - 1);
        RefPtr<VfsFile> file(new VfsFile());
        // The result is not tested here; BeginSource checks the stream's open flag and reports the
        // path.
        file->Open(path, kFileRead, 0);
        AstNode* imported = ParseSource(*file, path, ioSeconds);
        if (!imported) {
            pendingImports.Clear();
            // The main program is not in the tree yet, so it has to be freed here. Imports
            // appended earlier stay under root.
            delete program;
            return nullptr;
        }
        // Imports enter the tree at once while the main program is only returned, so a caller that
        // appends it afterwards places it behind them.
        AppendToRoot(imported);
    }
    return program;
}

bool ScriptCompiler::AppendToRoot(AstNode* node)
{
    if (!node)
        return false;
    // The list node is made on the first append, so root stays null until a program has been
    // added.
    if (!root) {
        root = new AstNode(AST_PROGRAM_LIST, SourcePosition());
        root->scope = globalScope.Get();
    }
    root->AddChild(node);
    return true;
}

int32_t TreeDepth(const AstNode* node)
{
    struct Entry {
        const AstNode* node;
        int32_t depth;
    };
    // An explicit stack is used because the tree being measured may be too deep to recurse over.
    // Each entry carries its own depth, so visiting order does not matter: a node with one child
    // and one grandchild gives 3. Null children are skipped, but the starting node must not be
    // null.
    Array<Entry> pending;
    pending.Add(Entry{node, 1});
    int32_t deepest = 0;
    while (pending.count > 0) {
        Entry entry = pending.Last();
        pending.RemoveAt(pending.count - 1);
        if (entry.depth > deepest)
            deepest = entry.depth;
        for (const AstNode* child : entry.node->children)
            if (child)
                pending.Add(Entry{child, entry.depth + 1});
    }
    return deepest;
}
