// Code generation of a whole function (AstFunc::GenerateCode): the entry in
// the function table and the class's method table, the stack check, the
// frame, the named return value, the body or the stub of a native, and the
// control-flow check that every path returns a value; also the calls of the
// static initialisers from the global constructor.
//
// The frame, from the frame base downwards: the result slot (when the
// function returns a value), the parameters from last to first, the saved
// `this` of a method, the return address (interpreted code outside inline
// expansions), then the body's locals. The caller pushed everything up to
// the return address in that order, so the callee's offsets match.
#include "script/compiler/AstFunc.h"

#include "Core/Text/StringBuilder.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/NamedScope.h"
#include "script/vm/Opcodes.h"

static bool StartsWith(const String& text, const char* prefix)
{
    size_t length = strlen(prefix);
    return size_t(text.Length()) >= length && memcmp(text.CStr(), prefix, length) == 0;
}

static bool IsReturnKind(int32_t kind) { return kind == AST_RETURN || kind == AST_RETURN_VALUE; }

// The value a return statement stores: the right operand of the parser's
// result assignment; null for a plain return or a brace literal.
static AstNode* ReturnedExpression(AstNode* statement)
{
    AstNode* stored = statement->ChildCount() > 0 ? statement->Child(0) : nullptr;
    if (stored && stored->kind == AST_EXPR && stored->ChildCount() > 0)
        stored = stored->Child(0);
    if (stored && stored->kind == AST_OP_ASSIGN && stored->ChildCount() > 1 && IsResultName(stored->Child(0)))
        return stored->Child(1);
    return nullptr;
}

// What the return statements of a body tell: whether one carries a value,
// and the one local variable every one of them returns (the named result).
struct ReturnScan {
    Array<AstNode*> returns;
    bool anyValue = false;
    AstNode* candidate = nullptr;
    bool candidateRuledOut = false;
};

static bool IsLocalVariable(const AstNode* declaration)
{
    return declaration && declaration->kind == AST_VAR_DECL && !(declaration->modifiers & kModStatic) &&
           declaration->scope && declaration->scope->IsLocal();
}

static bool ScanReturns(AstFunc* function, CompileContext& context, ReturnScan& scan)
{
    bool returnsValue = function->ReturnsValue();
    AstIterator walk(function->Body());
    while (AstNode* node = walk.Next(AST_FUNC)) {
        if (!IsReturnKind(node->kind))
            continue;
        bool carries = node->ChildCount() > 0;
        if (carries != returnsValue)
            return context.Error(node, "invalid return type");
        scan.returns.Add(node);
        scan.anyValue = scan.anyValue || carries;
        AstNode* value = ReturnedExpression(node);
        AstNode* named = value && value->kind == AST_IDENT && (!value->target || IsLocalVariable(value->target))
                             ? value->target
                             : nullptr;
        if (!named || (scan.candidate && scan.candidate != named))
            scan.candidateRuledOut = true;
        else
            scan.candidate = named;
    }
    if (scan.candidateRuledOut)
        scan.candidate = nullptr;
    return true;
}

static TypeRef ReturnTypeOf(AstFunc* function, CompileContext& context)
{
    TypeRef type(context.program.BuiltinType(Kind_Void));
    if (function->ReturnType())
        function->ReturnType()->GetType(type, context);
    if (function->ReturnType() && (function->ReturnType()->modifiers & kModReference))
        type.flags |= kTypeReference;
    return type;
}

// Builds the named result in the result slot: the variable takes the slot
// and every return becomes a value return of the variable in place.
static bool ApplyNamedReturn(AstFunc* function, ReturnScan& scan, int32_t resultSlot, CompileContext& context)
{
    AstNode* candidate = scan.candidate;
    if (!candidate)
        return true;
    AstNode* initializer = candidate->ChildCount() > 1 ? candidate->Child(candidate->ChildCount() - 1) : nullptr;
    if (initializer && initializer->kind != AST_INITIALIZER_LIST)
        return true;
    TypeRef returned = ReturnTypeOf(function, context);
    TypeRef variable = DeclaredType(candidate, context);
    if (returned.IsReference())
        return true;
    // The variable is built in the result slot as it is, so an arithmetic
    // result must have the variable's own representation: an int built
    // where a float is read back would come out as a different number.
    bool sameRepresentation = returned.type == variable.type ||
                              (IsArithmeticKind(returned.Kind()) && returned.BaseKind() == variable.BaseKind());
    bool fits = TypeRef::CanAssign(returned, variable, false, false) && sameRepresentation;
    if (returned.Kind() == Kind_Struct && !TypeRef::CanAssign(returned, variable, false, true)) {
        String message = String::Printf("cannot return %s derived struct by value", returned.ToString().CStr());
        return context.Error(candidate, message.CStr());
    }
    if (!fits) {
        context.Warn(candidate, "nrvo prevented due to incompatible types", 8);
        return true;
    }
    function->nodeFlags |= kNodeInPlaceResult;
    candidate->nodeFlags |= kNodeInPlaceResult;
    candidate->slot = resultSlot;
    for (AstNode* statement : scan.returns) {
        for (int32_t i = statement->ChildCount() - 1; i >= 0; i--) {
            AstNode* child = statement->DetachChild(i);
            if (child)
                context.AddDetachedNode(child);
        }
        statement->children.Resize(0);
        statement->kind = AST_RETURN_VALUE;
        statement->nodeFlags |= kNodeInPlaceResult;
    }
    return true;
}

// Step 4: the entry in the function table, the method table and the calls
// that waited for the entry.
static bool PlaceEntry(AstFunc* function, CompileContext& context, bool checkCompare);

static bool AllocateFrame(AstFunc* function, CompileContext& context, ReturnScan& scan, bool inlined)
{
    NamedScope* scope = function->scope;
    ScriptProgram& program = context.program;
    if (function->ReturnsValue()) {
        TypeRef returned = ReturnTypeOf(function, context);
        int32_t resultSlot = scope->AllocLocal(returned, true);
        function->ReturnType()->slot = resultSlot;
        if (!(function->modifiers & kModNative) && function->Body() && !scan.anyValue)
            return context.Error(function->NameNode() ? function->NameNode() : function, "function must return a value");
        if (!ApplyNamedReturn(function, scan, resultSlot, context))
            return false;
    }
    AstNode* parameters = function->ParameterList();
    int32_t count = AstFunc::ParamCount(parameters, true);
    for (int32_t i = count - 1; i >= 0; i--) {
        AstNode* parameter = parameters->Child(i);
        if (parameter->kind != AST_ARG)
            continue;
        parameter->slot = scope->AllocLocal(DeclaredType(parameter, context), true);
    }
    TypeRef pointer(program.BuiltinType(Kind_RawPointer));
    if (function->IsMethod())
        scope->AllocLocal(pointer, true);
    bool native = (function->modifiers & kModNative) != 0;
    if (!program.jitTarget && !inlined && !native)
        scope->AllocLocal(pointer, true);
    if (!inlined) {
        context.SetLocalsBaseToScope();
        if (!native)
            context.EmitProfileEnter(function->QualifiedName());
        if (function->modifiers & kModState)
            context.ResetDepthCounter();
    }
    return true;
}

static const AstText* ParameterName(const AstNode* parameter)
{
    return parameter->ChildCount() > 1 ? dynamic_cast<const AstText*>(parameter->Child(1)) : nullptr;
}

static void AddDebugRecords(AstFunc* function, CompileContext& context, const ReturnScan& scan)
{
    AstNode* parameters = function->ParameterList();
    int32_t count = AstFunc::ParamCount(parameters, true);
    for (int32_t i = count - 1; i >= 0 && !(function->modifiers & kModNative); i--) {
        AstNode* parameter = parameters->Child(i);
        const AstText* name = ParameterName(parameter);
        if (parameter->kind == AST_ARG && name)
            context.AddLocalDebugInfo(DeclaredType(parameter, context), parameter->slot, name->text);
    }
    AstNode* named = scan.candidate;
    if (named && (named->nodeFlags & kNodeInPlaceResult) && named->ChildCount() > 0)
        if (const AstText* name = dynamic_cast<const AstText*>(named->Child(0)))
            context.AddLocalDebugInfo(DeclaredType(named, context), named->slot, name->text, true);
}

// A native declared in script: a stub that calls the registered native, or
// one that fails with the division error when none is registered.
static void GenerateNativeStub(AstFunc* function, CompileContext& context)
{
    ScriptProgram& program = context.program;
    int32_t index = program.FindNative(function->QualifiedName());
    if (index < 0) {
        program.EmitPushInt(0);
        program.EmitPushInt(0);
        program.Emit(MakeWord(Op_idiv, 0));
    } else {
        context.EmitProfileEnter(function->QualifiedName());
        if (!program.jitTarget)
            program.EmitOp(Op_pop, 1);
        program.EmitOp(Op_nmcall, index);
        if (!program.jitTarget)
            program.EmitOp(Op_push_raw, 1);
        context.EmitProfileExit();
    }
    program.EmitOp(Op_ret, 0);
}

// Step 13: the stack check gets the frame's slot count plus the room the
// call sequence itself needs.
static bool PatchStackCheck(AstFunc* function, CompileContext& context)
{
    NamedScope* scope = function->scope;
    int32_t position = scope->stackCheckPosition;
    if (position < 0)
        return true;
    scope->stackCheckPosition = -1;
    int64_t slots = (int64_t(scope->largestFrameSize) + 7) / 8;
    if (slots > AstFunc::kMaxFrameSlots)
        return context.Error(function->NameNode() ? function->NameNode() : function, "stack frame too large");
    if (position < context.program.CodeLength())
        context.program.code[position] = MakeWord(Op_chkstk, int32_t(slots) + 5);
    return true;
}

static bool CheckStaticSignature(AstFunc* function, CompileContext& context)
{
    if (AstFunc::ParamCount(function->ParameterList(), true) != 0 || AstFunc::HasEllipsis(function->ParameterList()))
        return context.Error(function, "argument count must be zero static initializer function");
    if (function->ReturnsValue())
        return context.Error(function, "return value must be void for static initializer function");
    return true;
}

static bool CheckStateFunction(AstFunc* function, CompileContext& context)
{
    if (!(function->modifiers & kModState))
        return true;
    if (AstFunc::ParamCount(function->ParameterList(), true) > 0 || AstFunc::HasEllipsis(function->ParameterList()))
        return context.Error(function, "state functions cannot have arguments passed to them");
    if (function->ReturnsValue())
        return context.Error(function, "state functions cannot return values");
    return true;
}

bool AstFunc::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context)
        return false;
    bool inlined = program.inlineDepth > 0;
    constexpr uint64_t kAlwaysGenerated = kModConstructor | kModDestructor | kModUsed;
    if ((modifiers & kModTemplate) || (!inlined && codePosition >= 0))
        return true;
    if ((nodeFlags & kNodeGenerated) && !(modifiers & kAlwaysGenerated))
        return true;
    if (!(modifiers & kModNative) && !Body())
        return context->Error(NameNode() ? NameNode() : this, "function body not defined");
    if (!CheckStateFunction(this, *context))
        return false;
    if (!inlined && !PlaceEntry(this, *context, true))
        return false;
    int32_t entry = codePosition;
    context->PushScope(scope);
    if (!inlined && !program.release && Body()) {
        scope->stackCheckPosition = program.CodeLength();
        program.EmitOp(Op_chkstk, 0);
    }
    ReturnScan scan;
    bool ok = (!Body() || ScanReturns(this, *context, scan)) && AllocateFrame(this, *context, scan, inlined);
    if (ok) {
        AddDebugRecords(this, *context, scan);
        if (!Body())
            GenerateNativeStub(this, *context);
        else
            ok = Body()->GenerateCode(program) && (inlined || CheckReturnPaths(*context, entry));
    }
    ok = ok && PatchStackCheck(this, *context);
    scope->stackCheckPosition = -1;
    context->PopScope(true);
    if (inlined)
        return ok;
    context->ResetLocalsBase();
    if (ok && StartsWith(PlainName(), "__exit$")) {
        ok = CheckStaticSignature(this, *context);
        if (ok)
            program.PushDestructorCall(entry);
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Entry, method table and "__cmp"

static NamedScope* DeclaringScope(const AstFunc* function) { return function->scope ? function->scope->parent : nullptr; }

static DataType* ClassTypeOf(AstFunc* function, CompileContext& context)
{
    NamedScope* declaring = DeclaringScope(function);
    if (!declaring || !declaring->IsClassLevel() || !declaring->owner)
        return nullptr;
    TypeRef type;
    declaring->owner->GetType(type, context);
    return type.type && (type.Kind() == Kind_Struct || type.Kind() == Kind_Class) ? type.type : nullptr;
}

static void EnterMethod(AstFunc* function, DataType* classType)
{
    String name = function->PlainName();
    int32_t index = function->virtualSlot >= 0 ? -function->virtualSlot : function->codePosition;
    for (TypeMethod& method : classType->methods)
        if (method.name == name) {
            method.index = index;
            return;
        }
    TypeMethod method;
    method.name = name;
    method.index = index;
    classType->methods.Add(method);
}

static bool CheckCompareFunction(AstFunc* function, CompileContext& context)
{
    NamedScope* declaring = DeclaringScope(function);
    DataType* structType = ClassTypeOf(function, context);
    if (!declaring || declaring->kind != Scope_Struct || !structType)
        return context.Error(function, "__cmp can only be defined inside a struct");
    if (!(function->modifiers & kModStatic) || (function->modifiers & kModNative))
        return context.Error(function, "invalid __cmp qualifiers (must be non-native static)");
    AstNode* parameters = function->ParameterList();
    if (AstFunc::ParamCount(parameters, true) != 2 || AstFunc::HasEllipsis(parameters))
        return context.Error(function, "__cmp takes two arguments");
    AstNode* returned = function->ReturnType();
    if (!returned || returned->kind != AST_TYPE_INT || (returned->modifiers & (kModReference | kModConst)))
        return context.Error(returned ? returned : function, "__cmp must return an int");
    for (int32_t i = 0; i < 2; i++) {
        AstNode* parameter = parameters->Child(i);
        TypeRef type = DeclaredType(parameter, context);
        if (!type.IsConst() || !type.IsReference())
            return context.Error(parameter, "__cmp args must be const reference");
        if (type.type != structType)
            return context.Error(parameter, "invalid __cmp arg type");
    }
    structType->compareEntry = function->codePosition;
    return true;
}

static bool PlaceEntry(AstFunc* function, CompileContext& context, bool checkCompare)
{
    ScriptProgram& program = context.program;
    TypeRef type;
    function->GetType(type, context);
    program.DefineFunction(function->TableName(context), function, type.type ? type.type->name : String());
    function->codePosition = program.CodeLength();
    function->nodeFlags |= kNodeGenerated;
    bool method = function->IsMethod() && !(function->modifiers & (kModConstructor | kModDestructor));
    if (method)
        if (DataType* classType = ClassTypeOf(function, context))
            EnterMethod(function, classType);
    if (checkCompare && function->PlainName() == "__cmp" && !CheckCompareFunction(function, context))
        return false;
    if (!program.ResolveLabels(function->callFixups))
        return context.Error(function, "function too far from its calls");
    return true;
}

// ---------------------------------------------------------------------------
// Static initialisers

bool AstFunc::GenerateStaticInit(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context)
        return false;
    if (StartsWith(PlainName(), "__init$")) {
        if (!CheckStaticSignature(this, *context))
            return false;
        if (codePosition >= 0) {
            if (!program.EmitBranch(Op_call, codePosition))
                return context->Error(this, "function too far from its calls");
        } else {
            AddCallFixup(program.EmitForwardJump(Op_call));
        }
    }
    return AstNode::GenerateStaticInit(program);
}

// ---------------------------------------------------------------------------
// Paths that return no value

static bool EndsPath(uint32_t word) { return WordOpcode(word) == Op_ret || WordOpcode(word) == Op_br; }

// The words that leave the function after a return with a value: a
// recorded position names the ret or br word itself, or the word just
// after it. A return's branch to the very next word (the function's
// epilogue, destroying its locals) is rewritten to a nop when its label is
// resolved; that nop still ends the return's path. Sorted.
static void CollectExitWords(const ScriptProgram& program, int32_t entry, int32_t end, Array<int32_t>& out)
{
    for (int32_t recorded : program.functionPositions) {
        int32_t word = -1;
        if (recorded - 1 >= entry && recorded - 1 < end &&
            (EndsPath(program.code[recorded - 1]) || program.code[recorded - 1] == kNopWord))
            word = recorded - 1;
        else if (recorded >= entry && recorded < end && EndsPath(program.code[recorded]))
            word = recorded;
        if (word < 0)
            continue;
        int32_t at = out.Add(word);
        for (; at > 0 && out[at - 1] > out[at]; at--) {
            int32_t swap = out[at];
            out[at] = out[at - 1];
            out[at - 1] = swap;
        }
    }
}

bool AstFunc::CheckReturnPaths(CompileContext& context, int32_t entry)
{
    ScriptProgram& program = context.program;
    int32_t end = program.CodeLength();
    Array<int32_t> exits;
    CollectExitWords(program, entry, end, exits);
    context.AddFunctionPosition(0);
    context.InitPositionBits(entry, end);
    if (!program.IsLabelPosition(entry))
        return context.Error(this, "broken start PC");
    // Labels ahead that a branch on a live path lands on.
    Array<uint8_t> reachedByJump;
    reachedByJump.ResizeFill(end - entry, 0);
    int32_t exitCursor = 0;
    bool reachable = true;
    for (int32_t position = entry; position < end;) {
        // A label starts a path again unless only unreachable jumps lead
        // to it; a path that falls into it, or a live branch to it, goes on
        // through it. The word of a return with a value ends the path.
        if (program.IsLabelPosition(position))
            reachable = reachable || reachedByJump[position - entry] || !context.TestPositionBit(position);
        while (exitCursor < exits.count && exits[exitCursor] < position)
            exitCursor++;
        if (exitCursor < exits.count && exits[exitCursor] == position)
            reachable = false;
        uint32_t word = program.code[position];
        uint32_t opcode = WordOpcode(word);
        position++;
        const OpcodeInfo* info = FindOpcode(opcode);
        int64_t target = position + int64_t(WordSigned(word));
        if (reachable && info && info->operandKind == Operand_Branch && target >= position && target < end)
            reachedByJump[int32_t(target) - entry] = 1;
        if (opcode == Op_switch) {
            position += int32_t(WordUnsigned(word)) + 1;
        } else if (opcode == Op_br) {
            if (!reachable)
                context.SetPositionBit(int32_t(target));
            reachable = false;
        }
    }
    if (reachable && ReturnsValue())
        return context.Error(this, "not all paths return a value");
    return true;
}
