// The built-in members of strings and arrays that the compiler enters in its
// members scopes at construction, and the code generation driver.
#include "script/compiler/AstNodes.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/vm/Opcodes.h"

#include <cstring>

// One row maps a member name, as a script writes it, to the name of the routine behind it.
// MakeBuiltinMembers turns each row into one node, and isConst decides whether that node carries
// kModConst.
struct StringMemberEntry {
    const char* name;
    const char* routine;
    bool isConst;
};

static const StringMemberEntry kStringMembers[] = {
    {"length", "__strlen", true}, {"trim", "__str_trim", false}, {"insert", "__str_insert", false},
    {"find", "__str_find", true}, {"starts_with", "__str_starts_with", true},
    {"ends_with", "__str_ends_with", true}, {"replace", "__str_replace", false},
    {"erase", "__str_erase", false}, {"slice", "__str_slice", true}, {"split", "__str_split", true},
    {"toupper", "__str_toupper", false}, {"tolower", "__str_tolower", false},
    {"scan_int", "__strscan_int", false}, {"scan_float", "__strscan_float", false},
    {"scan_double", "__strscan_double", false}, {"scan_string", "__strscan_string", false},
};

// One row of array members: the names sharing a node, the routine, and in
// which of the array scopes (view, dynamic) it appears.
struct ArrayMemberEntry {
    // Aggregate initialisation leaves the unused places null, so {"sort"} holds one name and two
    // nulls; the loop in MakeBuiltinMembers skips those.
    const char* names[3];
    const char* routine;
    bool isConst;
    // Copied unchanged into the node's nodeFlags.
    uint16_t flags;
    // Each row enters the dynamic array scope; this one only decides whether the view scope gets
    // it as well.
    bool inView;
};

// The rows from "resize" on are left out of the view scope. Fixed-size arrays get none of these
// rows in their own scope, only the two size names.
static const ArrayMemberEntry kArrayMethods[] = {
    {{"reverse"}, "__da_reverse", false, 0x80, true},
    {{"find", "indexof", "index_of"}, "__da_find", true, 0x280, true},
    {{"sort"}, "__da_sort", false, 0x80, true},
    {{"lower_bound", "lowerbound"}, "__da_lower_bound", true, 0x280, true},
    {{"upper_bound", "upperbound"}, "__da_upper_bound", true, 0x280, true},
    {{"find_sorted"}, "__da_find_sorted", false, 0x280, true},
    {{"slice"}, "__da_slice", true, 0x1100, true},
    {{"resize"}, "__da_resize", false, 0x80, false},
    {{"reserve"}, "__da_reserve", false, 0x80, false},
    {{"clear"}, "__da_clear", false, 0x80, false},
    {{"reset"}, "__da_reset", false, 0x80, false},
    {{"pop"}, "__da_pop", false, 0x80, false},
    {{"shrink"}, "__da_shrink", false, 0x80, false},
    {{"erase"}, "__da_erase", false, 0x80, false},
    {{"erase_unordered"}, "__da_erase_unordered", false, 0x80, false},
    {{"pred"}, "__da_pred", true, 0x80, false},
    {{"succ"}, "__da_succ", true, 0x80, false},
    {{"begin"}, "__da_begin", true, 0x80, false},
    {{"push", "add", "push_back"}, "__da_push", false, 0x280, false},
    {{"push_unique", "add_unique", "push_back_unique"}, "__da_push_unique", false, 0x280, false},
    {{"insert"}, "__da_insert", false, 0x480, false},
    {{"insert_sorted"}, "__da_insert_sorted", false, 0x280, false},
    {{"insert_sorted_unique"}, "__da_insert_sorted_unique", false, 0x280, false},
};

// A name that is already in the scope has its node overwritten, so of two rows with the same name
// the later one would win silently.
static void Enter(NamedScope* scope, const String& name, AstNode* node)
{
    scope->symbols.ValueAt(scope->symbols.FindOrAdd(name)) = node;
}

// Adding the scope to the global scope's children has to come before the return: the local
// reference ends here, and the caller keeps only a raw pointer.
static NamedScope* MembersScope(NamedScope* global)
{
    RefPtr<NamedScope> scope(new NamedScope(global, Scope_Struct));
    global->children.Add(scope);
    return scope.Get();
}

// Needs globalScope to exist. The five scopes are made first because the nodes created afterwards
// point into them; CopyBuiltinScopes later hands the string and array scopes to each compile
// context.
void ScriptCompiler::MakeBuiltinMembers()
{
    NamedScope* global = globalScope.Get();
    scalarMembers = MembersScope(global);
    stringMembers = MembersScope(global);
    staticArrayMembers = MembersScope(global);
    arrayViewMembers = MembersScope(global);
    dynamicArrayMembers = MembersScope(global);
    auto make = [&](int16_t kind, const char* text, int32_t slotValue) {
        AstText* node = new AstText(kind, Intern(text, -1));
        node->slot = slotValue;
        // Every built-in node gets this scope, whichever members scope its name is entered in, so
        // scalarMembers must be set before the first call of the lambda.
        node->scope = scalarMembers;
        // Properties are always const. Methods start without modifiers, and the two table loops
        // set theirs from the row afterwards.
        node->modifiers = kind == AST_NPROP ? kModConst : 0;
        nativePropertyNodes.Add(node);
        return node;
    };
    for (const StringMemberEntry& entry : kStringMembers) {
        AstNode* node = make(AST_NPROP_METHOD, entry.routine, -1);
        node->modifiers = entry.isConst ? kModConst : 0;
        Enter(stringMembers, Intern(entry.name, -1), node);
    }
    // Three separate nodes are needed because the slot belongs to the node: -1 for fixed arrays, 8
    // for views and for dynamic arrays.
    AstNode* fixedSize = make(AST_NPROP, "size", -1);
    AstNode* viewSize = make(AST_NPROP, "size", 8);
    AstNode* dynamicSize = make(AST_NPROP, "size", 8);
    // Both names lead to the same node within a scope, so "length" is a pure alias of "size".
    for (const char* name : {"size", "length"}) {
        Enter(staticArrayMembers, Intern(name, -1), fixedSize);
        Enter(arrayViewMembers, Intern(name, -1), viewSize);
        Enter(dynamicArrayMembers, Intern(name, -1), dynamicSize);
    }
    Enter(dynamicArrayMembers, Intern("capacity", -1), make(AST_NPROP, "capacity", 12));
    for (const ArrayMemberEntry& entry : kArrayMethods) {
        AstNode* node = make(AST_NPROP_METHOD, entry.routine, -1);
        node->modifiers = entry.isConst ? kModConst : 0;
        node->nodeFlags = entry.flags;
        for (const char* name : entry.names) {
            if (!name)
                continue;
            // The names and scopes of a row share one node. The "find" row thus makes one node and
            // six entries, three names in two scopes, while "pop" makes one node and one entry.
            // Changing such a node affects all its aliases.
            if (entry.inView)
                Enter(arrayViewMembers, Intern(name, -1), node);
            Enter(dynamicArrayMembers, Intern(name, -1), node);
        }
    }
}

// ---------------------------------------------------------------------------
// Code generation

bool ScriptCompiler::WalkStaticInit(AstNode* node, ScriptProgram& program)
{
    NamedScope* global = globalScope.Get();
    for (AstNode* child : node->children) {
        if (!child)
            continue;
        // A child without a scope does not count as global level and goes to GenerateStaticInit,
        // just like one inside a function or class scope.
        bool atGlobalLevel = child->scope == global || (child->scope && child->scope->kind == Scope_Namespace);
        bool ok;
        if (!atGlobalLevel) {
            ok = child->GenerateStaticInit(program);
        } else if (child->kind == AST_VAR_DECL_LIST) {
            ok = child->GenerateCode(program);
            // The global constructor is generated before root->GenerateCode walks the same tree,
            // so the list already bears its generated mark when that walk begins.
            child->nodeFlags |= kNodeGenerated;
        } else {
            // Anything else at global level, such as the content of a namespace, is searched for
            // further declaration lists in source order.
            ok = WalkStaticInit(child, program);
        }
        if (!ok)
            return false;
    }
    return true;
}

// With more than one source file, each file's global initialisers become a
// function of their own ("$$global_ctor <file>") and the global constructor
// calls them in order: a host can then run them one by one, each under its
// own budget, so that one file whose initialiser fails or never ends leaves
// the other files' globals set.
bool ScriptCompiler::GenerateGlobalConstructor(ScriptProgram& program, CompileContext&)
{
    // Entries from an earlier generation would be addresses into old code.
    program.globalCtorFiles.Resize(0);
    int32_t files = 0;
    // Null children are not counted, so one real file beside empty places still takes the
    // single-file path.
    for (AstNode* file : root->children)
        files += file ? 1 : 0;
    if (files > 1) {
        for (AstNode* file : root->children) {
            if (!file)
                continue;
            // The address is recorded before any word of the function is emitted, so it is the
            // function's entry. Adding it first also makes the numbering in the name start at 1:
            // files a and b give "a#1" and "b#2", and the number keeps names distinct even for
            // equal file names.
            program.globalCtorFiles.Add(program.CodeLength());
            String name = String::Printf("$$global_ctor %s#%d", file->position.file.CStr(), program.globalCtorFiles.count);
            program.DefineFunction(name, nullptr, String());
            if (!WalkStaticInit(file, program))
                return false;
            program.Emit(MakeWord(Op_ret, 0));
            program.MarkLabel(false);
        }
    }
    // Taken after the per-file functions are emitted, so the entry is that of the calling function
    // and not of the first file's code.
    program.globalCtorEntry = program.CodeLength();
    program.DefineFunction(String::StringFromCStr("$$global_ctor"), nullptr, String());
    // The list is empty with at most one file; no calls are emitted then, and the initialisers go
    // straight into this function below.
    for (int32_t entry : program.globalCtorFiles)
        program.EmitBranch(Op_call, entry);
    if (files <= 1)
        for (AstNode* file : root->children)
            if (file && !WalkStaticInit(file, program))
                return false;
    program.Emit(MakeWord(Op_ret, 0));
    program.MarkLabel(false);
    return true;
}

// Each pass must fill at least one more virtual-table slot; a pass that
// fills none would repeat forever, so it ends the generation with an error.
static int32_t FilledTableSlots(const ScriptProgram& program)
{
    int32_t filled = 0;
    for (const VirtualTableRange& range : program.virtualTables)
        for (int32_t slot = 0; slot < range.slots; slot++) {
            // Computed in 64 bits so that a large offset or slot cannot wrap before the range
            // check. With offset 16, slot 3 covers bytes 40 to 47.
            int64_t at = int64_t(range.offset) + int64_t(slot) * 8;
            // A slot that does not lie wholly inside the globals counts as not filled.
            if (at < 0 || at + 8 > program.data.globals.count)
                continue;
            int64_t position;
            memcpy(&position, &program.data.globals[int32_t(at)], 8);
            // A negative value marks a slot that still has no code position; zero is a valid one.
            if (position >= 0)
                filled++;
        }
    return filled;
}

// Resolution and code generation report through the compiler's own delegates.
void ScriptCompiler::ForwardCodeError(void* user, const String& message, const SourcePosition* position, int32_t)
{
    static_cast<ScriptCompiler*>(user)->errorDelegate(message, position ? *position : SourcePosition());
}

void ScriptCompiler::ForwardCodeWarning(void* user, const String& message, const SourcePosition* position, int32_t number)
{
    static_cast<ScriptCompiler*>(user)->warningDelegate(message, position ? *position : SourcePosition(), number);
}

bool ScriptCompiler::GenerateCode(ScriptProgram& program)
{
    CompileContext context(program);
    context.SetReporters(&ForwardCodeError, &ForwardCodeWarning, this);
    CodeGenBinding binding(context);
    CopyBuiltinScopes(context);
    if (!root || !root->Declare(context))
        return false;
    // Node count plus 16, so a tree of 100 nodes gets at most 116 passes. Each of the two folding
    // loops may use the full limit, and reaching it is no error: generation goes on with what was
    // folded.
    int32_t limit = PassLimit(root);
    context.lateFolding = false;
    for (int32_t pass = 0; pass < limit && root->Fold(context); pass++) {
    }
    context.lateFolding = true;
    for (int32_t pass = 0; pass < limit && root->Fold(context); pass++) {
    }
    // The steps run strictly in this order, and the first that fails ends the generation.
    if (!root->CheckDeclarations(context) || !root->Check(context) || !root->GenerateSpecialFunctions(context))
        return false;
    if (!GenerateGlobalConstructor(program, context) || !root->GenerateCode(program))
        return false;
    // Starting below zero lets a first pass that fills nothing go on to a second. Counts of 0, 3
    // and 3 therefore fail after the third pass, not the first.
    int32_t filled = -1;
    for (;;) {
        if (!root->GenerateTables(context))
            return false;
        if (program.CheckVirtualTables()) {
            // Both steps wait until the tables are complete, since each further GenerateTables
            // pass may still add to the program.
            program.ThreadJumps();
            program.ResolveCodeAddresses();
            return true;
        }
        int32_t now = FilledTableSlots(program);
        if (now <= filled)
            return context.Error(nullptr, "virtual tables cannot be completed");
        filled = now;
    }
}
