// Call expressions (AstCall): the resolution of call targets, the checks,
// the types and declarations a call answers, and the code of every call:
// the return area, the arguments from last to first, const-reference
// temporaries through a second argument list, `this` handling, and the call
// word itself (direct, virtual, native, through a function pointer or a
// delegate) or the callee's body expanded in place.
//
// While a call is generated its argument scope holds the return area first
// and then each argument as it is pushed, so frame offsets of the caller's
// locals stay right for the nested expressions of later arguments. The
// return area leaves the scope's bookkeeping when the call is done and
// becomes the call's value on the type stack.
#include "script/compiler/CallNodes.h"

#include "Core/Text/StringBuilder.h"
#include "script/compiler/AstFunc.h"
#include "script/compiler/BuiltinTypeCalls.h"
#include "script/compiler/CodeGenBinding.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/IdentifierNodes.h"
#include "script/compiler/IntrinsicNodes.h"
#include "script/compiler/NamedScope.h"
#include "script/compiler/ScriptCompiler.h"
#include "script/compiler/ScriptTokens.h"
#include "script/compiler/TemporaryObjects.h"
#include "script/compiler/ValueConversion.h"
#include "script/vm/Builtins.h"
#include "script/vm/Opcodes.h"
#include "script/vm/ScriptFormat.h"

// Active inline expansions may nest this deep (depths 0 to 10).
static constexpr int32_t kMaxInlineDepth = 10;
// Words one outermost inline expansion may produce.
static constexpr int32_t kMaxInlineWords = 256;

static bool IsCallableTypeKind(int32_t kind) { return kind == AST_TYPE_FUNC_PTR || kind == AST_TYPE_DELEGATE; }

static AstNode* ThroughTypedefs(AstNode* node)
{
    for (int32_t steps = 0; node && node->kind == AST_TYPEDEF && steps < 256; steps++)
        node = node->GetTarget();
    return node;
}

// The text a callee is known by in messages.
static String CalleeName(const AstNode* callee)
{
    if (!callee)
        return String();
    if ((callee->kind == AST_OP_SCOPE_RES || callee->kind == AST_OP_DOT) && callee->ChildCount() > 0)
        callee = callee->Child(callee->ChildCount() - 1);
    const AstText* text = dynamic_cast<const AstText*>(callee);
    return text ? text->text : String();
}

AstNode* AstCall::CalleeDeclaration() const
{
    if (target)
        return target;
    if (AstNode* method = NativeMethodOf(this))
        return NativeMethodFunction(method, this);
    AstNode* callee = ChildCount() > 0 ? Child(0) : nullptr;
    if (!callee)
        return nullptr;
    AstNode* declaration = callee->GetTarget();
    if (declaration && declaration->kind == AST_OP_DOT)
        declaration = nullptr;
    if (declaration && (declaration->kind == AST_VAR_DECL || declaration->kind == AST_ARG)) {
        AstNode* type = DeclaredTypeNode(declaration);
        return type ? ThroughTypedefs(type->GetTypeNode()) : nullptr;
    }
    if (declaration)
        return declaration;
    AstNode* type = ThroughTypedefs(callee->GetTypeNode());
    return type && IsCallableTypeKind(type->kind) ? type : nullptr;
}

AstNode* AstCall::GetTarget() const
{
    if (AstNode* view = NativeMethodViewTypeNode(this))
        return view;
    AstNode* declaration = CalleeDeclaration();
    if (declaration && declaration->kind == AST_FUNC)
        return static_cast<AstFunc*>(declaration)->GetTypeNode();
    if (declaration && IsCallableTypeKind(declaration->kind) && declaration->ChildCount() > 0)
        return declaration->Child(0)->GetTypeNode();
    return nullptr;
}

AstNode* AstCall::GetTypeNode()
{
    return GetTarget();
}

// The declared result: the return type with its reference mark.
static TypeRef ResultTypeOf(AstNode* declaration, CompileContext& context)
{
    TypeRef type(context.program.BuiltinType(Kind_Void));
    AstNode* returned = declaration && declaration->ChildCount() > 0 ? declaration->Child(0) : nullptr;
    if (!returned)
        return type;
    returned->GetType(type, context);
    if (returned->modifiers & kModReference)
        type.flags |= kTypeReference;
    return type;
}

TypeRef* AstCall::GetType(TypeRef& out, CompileContext& context)
{
    AstNode* declaration = CalleeDeclaration();
    if (declaration && (declaration->kind == AST_FUNC || IsCallableTypeKind(declaration->kind)))
        out = ResultTypeOf(declaration, context);
    else
        out = TypeRef(context.program.BuiltinType(Kind_Void));
    if (AstNode* method = NativeMethodOf(this))
        NativeMethodResult(this, method, out, context);
    return &out;
}

static AstNode* ParameterListOf(AstNode* declaration)
{
    if (declaration && declaration->kind == AST_FUNC)
        return static_cast<AstFunc*>(declaration)->ParameterList();
    if (declaration && IsCallableTypeKind(declaration->kind))
        return static_cast<AstTypeFuncPtr*>(declaration)->ParameterList();
    return nullptr;
}

// The name a parameter is declared with, if any.
static const AstText* ParameterName(const AstNode* parameter)
{
    return parameter && parameter->kind == AST_ARG && parameter->ChildCount() > 1
               ? dynamic_cast<const AstText*>(parameter->Child(1))
               : nullptr;
}

AstNode* AstCall::GetContextType(AstNode* child)
{
    AstNode* parameters = ParameterListOf(CalleeDeclaration());
    if (!child || child->parent != this || child->indexInParent < 1 || !parameters)
        return nullptr;
    int32_t index = child->indexInParent - 1;
    if (AstNode* element = NativeMethodElementTypeNode(this, index))
        return element;
    int32_t count = AstFunc::ParamCount(parameters, true);
    // A named argument expects the parameter of its name.
    if (index < argumentNames.count && argumentNames[index].Length() > 0) {
        for (int32_t i = 0; i < count; i++) {
            const AstText* name = ParameterName(parameters->Child(i));
            if (name && name->text == argumentNames[index]) {
                index = i;
                break;
            }
        }
    }
    if (index >= count)
        return nullptr;
    AstNode* type = DeclaredTypeNode(parameters->Child(index));
    return type ? type->GetTypeNode() : nullptr;
}

// ---------------------------------------------------------------------------
// Resolution and checks

static AstNode* RecordOf(AstNode* declaration)
{
    declaration = ThroughTypedefs(declaration);
    return declaration && (declaration->kind == AST_STRUCT || declaration->kind == AST_CLASS) ? declaration : nullptr;
}

int32_t AstCall::Resolve(CompileContext& context)
{
    int32_t result = AstNode::Resolve(context);
    if (result == Resolve_Error)
        return result;
    AstNode* callee = ChildCount() > 0 ? Child(0) : nullptr;
    if (int32_t retried = ResolveInTypeNamespaces(this, context))
        return retried;
    if (!callee || !(callee->nodeFlags & kNodeResolved))
        return result;
    if (RewriteNativePropertyCall(this, context))
        return Resolve_Progress;
    AstNode* named = callee->kind == AST_IDENT || callee->kind == AST_OP_SCOPE_RES ? callee->GetTarget() : nullptr;
    if (AstNode* record = RecordOf(named)) {
        if (record->kind == AST_STRUCT) {
            context.Error(this, "invalid call target (struct)");
            return Resolve_Error;
        }
        if (!parent || parent->kind != AST_NEW || parent->ChildCount() != 1) {
            context.Error(this, "invalid call target (class)");
            return Resolve_Error;
        }
    }
    if (named && named->kind == AST_FUNC)
        named->nodeFlags |= kNodeReferenced;
    if (AstNode* method = NativeMethodOf(this))
        if (AstFunc* function = NativeMethodFunction(method, this))
            function->nodeFlags |= kNodeReferenced;
    return result;
}

// By-reference variadic arguments are passed by their addresses.
static void WrapReferenceEllipsis(AstCall* call, AstFunc* function)
{
    AstNode* parameters = function->ParameterList();
    int32_t count = parameters ? parameters->ChildCount() : 0;
    AstNode* ellipsis = count > 0 ? parameters->Child(count - 1) : nullptr;
    if (!ellipsis || ellipsis->kind != AST_ARG_ELLIPSIS || !(ellipsis->modifiers & kModReference))
        return;
    int32_t fixed = AstFunc::ParamCount(parameters, true);
    for (int32_t i = fixed + 1; i < call->ChildCount(); i++) {
        AstNode* argument = call->Child(i);
        if (!argument || argument->kind == AST_UOP_REF)
            continue;
        AstNode* reference = NewExpressionNode(AST_UOP_REF, argument->position);
        reference->scope = argument->scope;
        reference->nodeFlags |= kNodeResolved;
        call->ReplaceChild(argument, reference);
        argument->position = reference->position;
        reference->AddChild(argument);
    }
}

bool AstCall::Check(CompileContext& context)
{
    if (!AstNode::Check(context))
        return false;
    AstNode* declaration = CalleeDeclaration();
    if (!declaration || declaration->kind != AST_FUNC)
        return true;
    AstFunc* function = static_cast<AstFunc*>(declaration);
    WrapReferenceEllipsis(this, function);
    if (function->modifiers & kModThreadUnsafe)
        if (AstFunc* enclosing = EnclosingFunction(this))
            enclosing->modifiers |= kModThreadUnsafe;
    return true;
}

// ---------------------------------------------------------------------------
// Code generation

namespace {

// Everything one call's code generation carries from step to step.
struct CallSite {
    AstCall* call;
    CompileContext& context;
    AstNode* target = nullptr;   // function or function-pointer/delegate type
    AstFunc* function = nullptr; // when target is a function
    AstNode* nativeMethod = nullptr; // AST_NPROP_METHOD of a string or array method call
    AstNode* parameters = nullptr;
    String name;
    bool discarded = false;
    TypeRef result;
    int32_t resultBytes = 0;
    RefPtr<NamedScope> arguments;
    int32_t given = 0;      // arguments written in the call
    int32_t fixed = 0;      // declared parameters without `...`
    bool method = false;    // the target has `this`
    bool savesThis = false; // a `this` slot was pushed before the call word
    // Const-reference temporaries: argument positions holding a value that
    // the callee must receive by address.
    Array<int32_t> temporaries;
    // Per pushed argument entry, in push order: its bytes.
    Array<int32_t> entryBytes;
    Array<bool> entryIsTemporary;
    int32_t secondAreaBytes = 0; // bytes of the second return area and list
    int32_t afterResult = 0;     // argument scope depth once the return area is in
    int32_t argumentBase = 0;    // argument scope depth before the return area
    // A method called on a struct value without storage: the value lies
    // below the return area, at type stack depth objectDepth.
    bool temporaryObject = false;
    TypeRef objectType;
    int32_t objectDepth = 0;

    CallSite(AstCall* node, CompileContext& owner) : call(node), context(owner) {}
};

} // namespace

static ScriptProgram& ProgramOf(CallSite& site) { return site.context.program; }

static bool NativeMethodMissing(CallSite& site)
{
    String routine = static_cast<AstText*>(site.nativeMethod)->text;
    String message = String::Printf("function not found:%s", routine.CStr());
    return site.context.Error(site.call, message.CStr());
}

static bool FindTarget(CallSite& site)
{
    AstCall* call = site.call;
    AstNode* callee = call->ChildCount() > 0 ? call->Child(0) : nullptr;
    site.name = CalleeName(callee);
    site.nativeMethod = NativeMethodOf(call);
    AstNode* declaration = call->CalleeDeclaration();
    if (site.nativeMethod && !declaration)
        return NativeMethodMissing(site);
    if (!declaration)
        return site.context.Error(call, "function to call not found!");
    if (declaration->kind == AST_FUNC) {
        site.function = static_cast<AstFunc*>(declaration);
        if (site.name.Length() == 0)
            site.name = site.function->QualifiedName();
    } else if (!IsCallableTypeKind(declaration->kind)) {
        TypeRef type;
        if (callee)
            callee->GetType(type, site.context);
        if (!IsCallableKind(type.Kind()))
            return site.context.Error(call, "can only call a function");
        return site.context.Error(call, "function type not found");
    }
    site.target = declaration;
    site.parameters = ParameterListOf(declaration);
    site.fixed = AstFunc::ParamCount(site.parameters, true);
    site.given = call->ChildCount() - 1;
    site.method = site.function && (site.function->IsMethod() || site.nativeMethod);
    site.discarded = call->discardedResult || call->ResultIsDiscarded();
    return true;
}

// "deprecated" followed by "(" and a string in the attribute tokens.
static void WarnDeprecated(CallSite& site)
{
    AstFunc* function = site.function;
    if (!function || !(function->modifiers & kModDeprecated))
        return;
    String message = String::Printf("attempt to call deprecated function `%s'", site.name.CStr());
    site.context.Warn(site.call, message.CStr(), 15);
    const Array<Token>& tokens = function->attributes;
    for (int32_t i = 0; i + 2 < tokens.count; i++)
        if (tokens[i].kind == Tok_Ident && tokens[i].TextEquals("deprecated") && tokens[i + 1].kind == Tok_OpenParen &&
            tokens[i + 2].kind == Tok_String) {
            String text = String::StringFromChars(tokens[i + 2].text, tokens[i + 2].textLength);
            site.context.Warn(site.call, text.CStr(), 15);
            return;
        }
}

static AstFunc* CallingFunction(CallSite& site) { return EnclosingFunction(site.call); }

// ---------------------------------------------------------------------------
// State switches, latent resume labels and state breaks
//
// A state function runs as a resumable routine of its object: the object's
// state delegate names where it goes on. A state switch points the delegate
// at the new state function, runs it and leaves. A latent call first points
// the delegate at a resume label right before the call; when the call yields
// zero the state code returns, and the next call of the delegate repeats the
// latent call. The label is set only where the stack holds nothing but the
// state function's own frame, so that calling the label rebuilds that frame.

// The class that declares a method, or null.
static AstTypeClass* DeclaringClass(const AstFunc* function)
{
    NamedScope* declaring = function && function->scope ? function->scope->parent : nullptr;
    AstNode* owner = declaring && declaring->IsClassLevel() ? declaring->owner : nullptr;
    return owner && owner->kind == AST_CLASS ? static_cast<AstTypeClass*>(owner) : nullptr;
}

static bool IsStateFunction(const AstFunc* function) { return function && (function->modifiers & kModState); }

// Points the this object's state delegate at the function table entry named
// label: the class name as a 64-bit constant, the label as a string, then
// "*SETSTATELABEL" on `this`.
static void EmitSetStateLabel(ScriptProgram& program, Name className, const String& label)
{
    program.EmitPushLong(int64_t(className.value));
    program.EmitPushInt(program.AddStringConstant(label));
    program.Emit(MakeWord(Op_bcall, Builtin_LPUSHSTR_CONST));
    program.Emit(MakeWord(Op_bmcall, Builtin_SETSTATELABEL));
}

// The statement after the one holding the call can never run.
static void WarnFollowingStatement(CallSite& site)
{
    AstNode* node = site.call;
    for (int32_t steps = 0; node && node->parent && steps < 4096; steps++) {
        AstNode* parent = node->parent;
        if (parent->kind == AST_BLOCK || parent->kind == AST_FUNC_BODY) {
            int32_t next = node->indexInParent + 1;
            if (next < parent->ChildCount() && parent->Child(next))
                site.context.Warn(parent->Child(next), "unreachable code", 0);
            return;
        }
        node = parent;
    }
}

// Step 5: a call of a state function switches the object to it.
static bool EmitStateSwitch(CallSite& site)
{
    CompileContext& context = site.context;
    if (!IsStateFunction(CallingFunction(site)))
        return context.Error(site.call, "state functions cannot be called directly");
    AstTypeClass* owner = DeclaringClass(site.function);
    if (!owner)
        return context.Error(site.call, "this not found");
    if (site.target->kind != AST_FUNC)
        return context.Error(site.call, "invalid state function call");
    EmitSetStateLabel(ProgramOf(site), owner->className, site.function->TableName(context));
    WarnFollowingStatement(site);
    return true;
}

// Step 6: the resume label a suspended latent call comes back to.
static bool EmitResumeLabel(CallSite& site)
{
    CompileContext& context = site.context;
    ScriptProgram& program = ProgramOf(site);
    AstFunc* caller = CallingFunction(site);
    if (!caller)
        return context.Error(site.call, "enclosing function not found");
    if (!IsStateFunction(caller))
        return context.Error(site.call, "latent function can only be called from state functions");
    // Values of the enclosing expression count like locals: a resumed call
    // would find them missing.
    int32_t index = context.TempDepth() == 0 ? context.NextDepthSlot() : -1;
    if (index < 0)
        return context.Error(site.call, "cannot call latent function here with locals on stack");
    String label = String::Printf("%s#%d", caller->QualifiedName().CStr(), index);
    AstTypeClass* owner = DeclaringClass(caller);
    if (!owner)
        return context.Error(site.call, "this not found");
    if (!owner->laidOut && !owner->Check(context))
        return false;
    if (!owner->declared)
        return context.Error(site.call, "class not found");
    EmitSetStateLabel(program, owner->className, label);
    program.DefineFunction(label, caller, String());
    TypeMethod resume;
    resume.name = label;
    resume.index = program.CodeLength();
    owner->declared->methods.Add(resume);
    context.latentResumes++;
    return true;
}

// Steps 5 and 6, before the return area and the arguments.
static bool EmitStateEntry(CallSite& site)
{
    AstFunc* function = site.function;
    if (function && (function->modifiers & kModState))
        return EmitStateSwitch(site);
    if (function && (function->modifiers & kModLatent))
        return EmitResumeLabel(site);
    return true;
}

// Leaves the function as a return statement does: straight out when the
// unwinding allows it, else through the function's epilogue.
static void EmitLeaveFunction(CompileContext& context)
{
    ScriptProgram& program = context.program;
    bool direct = program.inlineDepth == 0 && !program.profiling;
    if (context.EmitReturnUnwind(direct))
        program.Emit(MakeWord(Op_ret, 0));
    else
        context.AddPendingLabel(program.EmitForwardJump(Op_br));
}

// Step 20: what follows a latent, state-break or state-function call.
static bool EmitStateExit(CallSite& site)
{
    CompileContext& context = site.context;
    ScriptProgram& program = ProgramOf(site);
    AstFunc* function = site.function;
    if (!function)
        return true;
    if (function->modifiers & kModState) {
        EmitLeaveFunction(context);
        return true;
    }
    if (function->modifiers & kModLatent) {
        // A result of zero suspends: the state code returns and resumes later
        // at the label, repeating the call. ibnz keeps the value it jumps on.
        program.EmitOp(Op_ibnz, 1);
        program.EmitOp(Op_ret, 0);
        program.MarkLabel(false);
        return true;
    }
    if ((function->modifiers & kModStateBreak) && IsStateFunction(CallingFunction(site)) && !context.EmitStateBreak())
        return context.Error(site.call, "state break call failed (recursion via defer?)");
    return true;
}

static bool CheckThreadRules(CallSite& site)
{
    if (!site.function || !(site.function->modifiers & kModThreadUnsafe))
        return true;
    AstFunc* caller = CallingFunction(site);
    if (!caller || !(caller->modifiers & kModThreadCall))
        return true;
    String message = String::Printf("attempting to call thread-unsafe function `%s'", site.name.CStr());
    return site.context.Error(site.call, message.CStr());
}

static bool NeedsZeroedResult(CallSite& site)
{
    const TypeRef& type = site.result;
    if (type.IsReference())
        return false;
    bool inPlace = site.function && (site.function->nodeFlags & kNodeInPlaceResult);
    AstNode* returned = site.target->ChildCount() > 0 ? site.target->Child(0) : nullptr;
    bool noInit = returned && (returned->modifiers & kModNoInit);
    // The callee copies a result that owns something (a strong pointer, a
    // string, a struct holding one) over what the area holds, releasing it:
    // the area must not start as stack garbage, release build or not.
    return (inPlace && !noInit) || type.Kind() < Kind_Int || DataType::NeedsConstructor(type) ||
           DataType::NeedsDestructor(type);
}

// Step 12: the return area, then the argument scope that holds it.
static bool ReserveResult(CallSite& site)
{
    CompileContext& context = site.context;
    ScriptProgram& program = ProgramOf(site);
    site.result = ResultTypeOf(site.target, context);
    if (site.nativeMethod)
        NativeMethodResult(site.call, site.nativeMethod, site.result, context);
    bool returns = site.result.Kind() != Kind_Void || site.result.IsReference();
    bool native = site.function && (site.function->modifiers & kModNative);
    if (returns && !native && AstFunc::HasEllipsis(site.parameters))
        return context.Error(site.call, "non-native functions with ellipsis must not return values (internal limitation)");
    AstNode* returned = site.target->ChildCount() > 0 ? site.target->Child(0) : nullptr;
    if (returns && returned && (returned->modifiers & kModNoDiscard) && site.call->parent &&
        site.call->parent->kind == AST_EXPR)
        context.Warn(site.call, "discarding result of a function call", 10);
    site.arguments = new NamedScope(context.CurrentScope(), Scope_Block);
    context.PushScope(site.arguments.Get());
    site.argumentBase = site.arguments->frameSize;
    site.afterResult = site.arguments->frameSize;
    if (!returns)
        return true;
    int32_t slots = site.result.IsReference() ? 1 : (site.result.Size() + 7) / 8;
    site.resultBytes = slots * 8;
    if (NeedsZeroedResult(site))
        program.EmitOp(Op_pushz_raw, slots);
    else
        program.EmitOpZeroInit(Op_push_raw, slots);
    // The area is never destroyed by the scope: it becomes the call's value.
    site.arguments->AllocLocal(TypeRef(program.BuiltinType(Kind_RawPointer), kTypeReference), true);
    if (slots > 1)
        site.arguments->frameSize += (slots - 1) * 8, site.arguments->runningSize += (slots - 1) * 8;
    if (site.arguments->frameSize > site.arguments->largestFrameSize)
        site.arguments->largestFrameSize = site.arguments->frameSize;
    site.afterResult = site.arguments->frameSize;
    return true;
}

// Step 13.
static bool CheckArgumentCount(CallSite& site)
{
    int32_t required = AstFunc::ParamCount(site.parameters, false);
    if (site.given > site.fixed && !AstFunc::HasEllipsis(site.parameters)) {
        String message = String::Printf("too many arguments to call `%s'", site.name.CStr());
        return site.context.Error(site.call, message.CStr());
    }
    if (site.given < required) {
        String message = String::Printf("not enough arguments to call `%s'; got %d expected %d", site.name.CStr(),
                                        site.given, required);
        return site.context.Error(site.call, message.CStr());
    }
    return true;
}

static bool IsTextLiteral(const AstNode* node) { return node && (node->kind == AST_STRING_LIT || node->kind == AST_NAME_LIT); }

// Step 14: a literal format string against the arguments after it.
static bool CheckFormat(CallSite& site)
{
    if (!site.function || !(site.function->modifiers & kModFormat))
        return true;
    AstNode* parameters = site.parameters;
    int32_t at = site.fixed - 1;
    AstNode* format = AstFunc::HasEllipsis(parameters) && at >= 0 ? DeclaredTypeNode(parameters->Child(at)) : nullptr;
    if (!format || (format->kind != AST_TYPE_NAME && format->kind != AST_TYPE_STRING))
        return site.context.Error(site.call, "couldn't find format string");
    AstNode* argument = at + 1 < site.call->ChildCount() ? site.call->Child(at + 1) : nullptr;
    if (!IsTextLiteral(argument))
        return true;
    Array<int32_t> kinds;
    ScriptFormat::ParseConversions(static_cast<AstText*>(argument)->text, kinds);
    int32_t after = site.given - site.fixed;
    if (after != kinds.count) {
        String message =
            String::Printf("format error: argument count mismatch (got %d expected %d)", after, kinds.count);
        return site.context.Error(site.call, message.CStr());
    }
    for (int32_t i = 0; i < after; i++) {
        AstNode* value = site.call->Child(site.fixed + 1 + i);
        TypeRef type;
        value->GetType(type, site.context);
        if (!ScriptFormat::KindMatches(type.Kind(), kinds[i]))
            return site.context.Error(value, "format type mismatch");
    }
    return true;
}

// Moves the value just generated from the type stack into the argument
// scope, which keeps the frame depth in step.
// A method pointer's value is two words, the function and its object, as
// the type stack counts it; the argument scope must pop both.
static void AddMethodPointerWord(NamedScope* scope, const TypeRef& type)
{
    if (type.IsReference() || !IsMethodPointer(type))
        return;
    scope->frameSize += 8;
    scope->runningSize += 8;
    if (scope->frameSize > scope->largestFrameSize)
        scope->largestFrameSize = scope->frameSize;
}

static void DeclareArgument(CallSite& site, bool temporary)
{
    TypeRef type = site.context.TopTemp();
    int32_t before = site.arguments->frameSize;
    site.context.PopTemp(true);
    site.arguments->AllocLocal(type, true);
    AddMethodPointerWord(site.arguments.Get(), type);
    site.entryBytes.Add(site.arguments->frameSize - before);
    site.entryIsTemporary.Add(temporary);
}

// The argument's value on the stack and the type stack.
static bool GenerateArgumentValue(CompileContext& context, AstNode* argument)
{
    int32_t before = context.TempCount();
    if (!argument->GenerateCode(context.program))
        return false;
    if (context.TempCount() <= before)
        return context.Error(argument, "argument expression must return a value");
    return true;
}

static bool PushEllipsisArgument(CallSite& site, AstNode* argument)
{
    CompileContext& context = site.context;
    if (!GenerateArgumentValue(context, argument))
        return false;
    TypeRef type = context.TopTemp();
    DeclareArgument(site, false);
    context.program.EmitPushULong(uint64_t(uintptr_t(type.type)), true);
    context.PushTemp(TypeRef(context.program.BuiltinType(Kind_ULong)));
    DeclareArgument(site, false);
    return true;
}

static bool CheckNamedArgument(CallSite& site, int32_t index, AstNode* parameter)
{
    const Array<String>& names = site.call->argumentNames;
    if (index >= names.count || names[index].Length() == 0)
        return true;
    const AstText* declared = ParameterName(parameter);
    if (!declared || !(declared->text == names[index]))
        return site.context.Error(site.call->Child(index + 1), "named argument mismatch");
    return true;
}

static bool PushReferenceArgument(CallSite& site, AstNode* argument, const TypeRef& expected, AstNode* parameter)
{
    CompileContext& context = site.context;
    int32_t before = context.TempCount();
    // A call is an lvalue only when it returns a reference; a value it
    // returns is passed as a temporary.
    TypeRef given;
    argument->GetType(given, context);
    bool valueCall = argument->kind == AST_CALL && !given.IsReference();
    bool lvalue = argument->IsAddressable() && !AstNode::IsLiteralKind(argument->kind) && !valueCall;
    if (lvalue) {
        if (!argument->GenerateAddress(context, expected.IsConst(), false))
            return false;
    } else {
        if (!expected.IsConst())
            return context.Error(argument, "cannot pass by non-const reference here");
        if (parameter->modifiers & kModNoTemp)
            return context.Error(argument, "cannot pass a temporary here");
        if (!argument->GenerateCode(context.program))
            return false;
    }
    if (context.TempCount() <= before)
        return context.Error(argument, "argument expression must return a value");
    TypeRef offered = context.TopTemp();
    if (!lvalue && offered.type != expected.type &&
        !EmitConvert(context, argument, offered, expected.RemoveReference(), true))
        return false;
    offered = context.TopTemp();
    if (offered.type != expected.type)
        return context.Error(argument, "reference types don't match");
    if (lvalue && IsPointerKind(expected.Kind()) && !expected.IsConst() && (parameter->modifiers & kModNoCopy))
        return context.Error(argument, "cannot pass pointer arg as lvalue reference");
    DeclareArgument(site, !lvalue);
    return true;
}

static bool PushValueArgument(CallSite& site, AstNode* argument, const TypeRef& expected)
{
    CompileContext& context = site.context;
    if (!GenerateArgumentValue(context, argument))
        return false;
    TypeRef offered = context.TopTemp();
    if (offered.type && (offered.type->declarationFlags & kModNoCopy))
        return context.Error(argument, "cannot pass nocopy variable by value");
    if (IsMethodPointer(offered) && expected.Kind() == Kind_FunctionPointer)
        return context.Error(argument, "cannot pass method");
    if (argument->kind == AST_CALL && offered.Kind() == Kind_DynamicArray && expected.Kind() == Kind_ArrayRef)
        return context.Error(argument, "cannot convert dynamic array to array ref via a call");
    if (!EmitConvert(context, argument, offered, expected, true))
        return false;
    DeclareArgument(site, false);
    return true;
}

// One fixed argument against parameter index.
static bool PushFixedArgument(CallSite& site, int32_t index)
{
    CompileContext& context = site.context;
    AstNode* parameter = site.parameters->Child(index);
    if (!CheckNamedArgument(site, index, parameter))
        return false;
    AstNode* argument = index < site.given ? site.call->Child(index + 1) : nullptr;
    TypeRef expected = DeclaredType(parameter, context);
    if (site.nativeMethod)
        NativeMethodParameter(site.call, site.nativeMethod, index, expected, context);
    if (!argument) {
        argument = parameter->ChildCount() > 2 ? parameter->Child(2) : nullptr;
        if (!argument)
            return context.Error(site.call, "function to call not found!");
        if (expected.Kind() == Kind_Delegate && argument->kind != AST_CONST_NULL)
            return context.Error(argument, "delegates can be default-initialized with null only (script limitation)");
    }
    if (AstNode::IsLiteralKind(argument->kind) && IsArithmeticKind(expected.BaseKind()) &&
        !argument->ConvertConstant(expected.BaseKind(), context))
        return false;
    if (index < site.given)
        argument = site.call->Child(index + 1);
    else
        argument = parameter->Child(2);
    if (expected.IsReference())
        return PushReferenceArgument(site, argument, expected, parameter);
    return PushValueArgument(site, argument, expected);
}

// Step 15: arguments from the last to the first; the variadic ones carry
// their type descriptors and are followed by their count.
static bool PushArguments(CallSite& site)
{
    int32_t total = site.given > site.fixed ? site.given : site.fixed;
    bool ellipsis = AstFunc::HasEllipsis(site.parameters);
    const Array<String>& names = site.call->argumentNames;
    bool inOrder = site.nativeMethod && NativeMethodPushesInOrder(site.nativeMethod);
    for (int32_t k = total - 1; k >= 0; k--) {
        int32_t i = inOrder ? total - 1 - k : k;
        if (i >= site.fixed) {
            if (i < names.count && names[i].Length() > 0)
                return site.context.Error(site.call->Child(i + 1), "named argument mismatch");
            if (!PushEllipsisArgument(site, site.call->Child(i + 1)))
                return false;
            continue;
        }
        if (i == site.fixed - 1 && ellipsis) {
            site.context.program.EmitPushInt(site.given > site.fixed ? site.given - site.fixed : 0);
            site.context.PushTemp(TypeRef(site.context.program.BuiltinType(Kind_Int)));
            DeclareArgument(site, false);
        }
        if (!PushFixedArgument(site, i))
            return false;
    }
    if (site.fixed == 0 && ellipsis) {
        site.context.program.EmitPushInt(site.given);
        site.context.PushTemp(TypeRef(site.context.program.BuiltinType(Kind_Int)));
        DeclareArgument(site, false);
    }
    return true;
}

// Step 16: with const-reference temporaries, a second return area and a
// second argument list in which each temporary is passed by its address.
static void BuildSecondArea(CallSite& site)
{
    bool any = false;
    for (bool temporary : site.entryIsTemporary)
        any = any || temporary;
    if (!any)
        return;
    ScriptProgram& program = ProgramOf(site);
    int32_t resultSlots = site.resultBytes / 8;
    if (resultSlots > 0)
        program.EmitOpZeroInit(Op_push_raw, resultSlots);
    int32_t pushed = resultSlots;
    // Distance in slots from the top to the start of each first-list entry.
    int32_t firstListSlots = 0;
    for (int32_t bytes : site.entryBytes)
        firstListSlots += bytes / 8;
    int32_t below = firstListSlots;
    for (int32_t i = 0; i < site.entryBytes.count; i++) {
        int32_t slots = site.entryBytes[i] / 8;
        below -= slots;
        // The entry's lowest slot lies below + pushed slots under the top.
        int32_t lowest = below + pushed;
        if (site.entryIsTemporary[i]) {
            program.EmitOp(Op_lpushadr, lowest);
            pushed += 1;
        } else if (slots == 1) {
            program.EmitOp(Op_lpushptr, lowest);
            pushed += 1;
        } else {
            program.EmitOp(Op_push_raw, slots);
            program.EmitOp(Op_lpushadr, lowest + slots);
            program.EmitOp(Op_lpushadr, 1);
            program.EmitOp(Op_pcopy, slots * 8);
            pushed += slots;
        }
    }
    site.secondAreaBytes = pushed * 8;
    site.arguments->frameSize += site.secondAreaBytes;
    site.arguments->runningSize += site.secondAreaBytes;
    if (site.arguments->frameSize > site.arguments->largestFrameSize)
        site.arguments->largestFrameSize = site.arguments->frameSize;
}

// Step 18: the result leaves the second area for the first; then the
// second area goes.
static void MoveResultDown(CallSite& site)
{
    if (site.secondAreaBytes == 0)
        return;
    ScriptProgram& program = ProgramOf(site);
    int32_t resultSlots = site.resultBytes / 8;
    int32_t listSlots = site.secondAreaBytes / 8 - resultSlots;
    if (listSlots > 0)
        program.EmitOp(Op_pop, listSlots);
    int32_t firstListSlots = 0;
    for (int32_t bytes : site.entryBytes)
        firstListSlots += bytes / 8;
    // The first area's lowest slot, seen from the top of the second area.
    int32_t distance = resultSlots + firstListSlots;
    if (resultSlots == 1) {
        program.EmitOp(Op_lpushptr, 0);
        program.EmitOp(Op_lstoreptr, distance + 1);
        program.EmitOp(Op_pop, 1);
    } else if (resultSlots > 1) {
        // pcopy copies from the second slot's address to the top one's.
        program.EmitOp(Op_lpushadr, 0);
        program.EmitOp(Op_lpushadr, distance + 1);
        program.EmitOp(Op_pcopy, resultSlots * 8);
        program.EmitOp(Op_pop, resultSlots);
    }
    site.arguments->frameSize -= site.secondAreaBytes;
    site.arguments->runningSize -= site.secondAreaBytes;
}

// `this` for a method called by its plain name inside a class.
static bool SaveThisForMethod(CallSite& site)
{
    CompileContext& context = site.context;
    AstFunc* caller = CallingFunction(site);
    if (!caller || !caller->IsMethod())
        return context.Error(site.call, "illegal call of non-static method");
    if ((caller->modifiers & kModConst) && !(site.function->modifiers & kModConst))
        return context.Error(site.call, "cannot call non-const method");
    NamedScope* callerClass = NamedScope::FindClassScope(site.call->scope, false);
    NamedScope* targetClass = site.function->scope ? site.function->scope->parent : nullptr;
    NamedScope* callerOwn = caller->scope ? caller->scope->parent : nullptr;
    if (!callerClass || !NamedScope::IsSameOrDerived(callerOwn, callerClass))
        return context.Error(site.call, "illegal call of non-base method");
    if (!targetClass || !NamedScope::IsSameOrDerived(targetClass, callerClass))
        return context.Error(site.call, "foreign method not accessible from here");
    ProgramOf(site).Emit(MakeWord(Op_pushthis, 0));
    return true;
}

// How many slots down the temporary object lies, below the arguments.
static int32_t TemporarySlotsAbove(CallSite& site)
{
    return (site.arguments->frameSize - site.argumentBase + site.context.TempDepth() - site.objectDepth) / 8;
}

// `object.method()`: the object's address becomes `this`; the slot keeps
// the previous `this` until popthis restores it after the call.
static bool LoadObjectAsThis(CallSite& site, AstNode* object)
{
    CompileContext& context = site.context;
    if (site.temporaryObject) {
        EmitTemporaryAddress(context, site.objectType, TemporarySlotsAbove(site));
        context.program.Emit(MakeWord(Op_loadthis, 0));
        return true;
    }
    int32_t before = context.TempCount();
    if (!object->GenerateAddress(context, (site.function->modifiers & kModConst) != 0, true))
        return false;
    if (context.TempCount() <= before)
        return context.Error(object, "argument expression must return a value");
    context.program.Emit(MakeWord(Op_loadthis, 0));
    context.PopTemp(true);
    return true;
}

static bool EmitNativeCall(CallSite& site)
{
    ScriptProgram& program = ProgramOf(site);
    String name = site.function->QualifiedName();
    int32_t index = program.FindNative(name);
    if (index < 0) {
        String message = String::Printf("native function not found: `%s'", name.CStr());
        return site.context.Error(site.call, message.CStr());
    }
    // The call-profiling switch brackets native calls outside inlined code.
    site.context.EmitProfileEnter(name);
    program.EmitOp(site.method ? Op_nmcall : Op_ncall, index);
    site.context.EmitProfileExit();
    return true;
}

// The callee's body generated in place of the call.
static bool ExpandInline(CallSite& site)
{
    CompileContext& context = site.context;
    ScriptProgram& program = ProgramOf(site);
    if (program.inlineDepth > kMaxInlineDepth)
        return context.Error(site.call, "inline nesting too deep");
    bool outermost = program.inlineDepth == 0;
    if (outermost)
        context.inlineStart = program.CodeLength();
    else if (program.CodeLength() - context.inlineStart > kMaxInlineWords)
        return context.Error(site.call, "inlined code too big (>256 opcodes)");
    CompileContext::TempState saved;
    context.SaveTemps(saved);
    program.inlineDepth++;
    bool ok = site.function->GenerateCode(program);
    program.inlineDepth--;
    context.RestoreTemps(saved);
    int32_t deepest = site.arguments->frameSize + site.function->scope->largestFrameSize;
    if (deepest > site.arguments->largestFrameSize)
        site.arguments->largestFrameSize = deepest;
    if (ok && outermost && program.CodeLength() - context.inlineStart > kMaxInlineWords)
        return context.Error(site.call, "inlined code too big (>256 opcodes)");
    return ok;
}

// A callee named through a class (`super::F`, `Base::F`, `obj.Base::F`)
// calls that class's version: the call does not go through the table.
static bool IsQualifiedCallee(const AstNode* callee)
{
    if (callee && callee->kind == AST_OP_DOT)
        callee = callee->ChildCount() > 1 ? callee->Child(1) : nullptr;
    return callee && (callee->modifiers & kModQualifiedName);
}

static bool CallsVirtually(CallSite& site)
{
    return site.function->virtualSlot >= 0 && !IsQualifiedCallee(site.call->ChildCount() > 0 ? site.call->Child(0) : nullptr);
}

static bool EmitDirectCall(CallSite& site)
{
    ScriptProgram& program = ProgramOf(site);
    AstFunc* function = site.function;
    if (CallsVirtually(site)) {
        program.EmitOp(Op_vcall, function->virtualSlot);
        return true;
    }
    if (function->codePosition >= 0) {
        if (!program.EmitBranch(Op_call, function->codePosition))
            return site.context.Error(site.call, "function too far from its calls");
        return true;
    }
    function->AddCallFixup(program.EmitForwardJump(Op_call));
    return true;
}

// A function-pointer or delegate callee: its value, then the call word.
static bool EmitIndirectCall(CallSite& site)
{
    CompileContext& context = site.context;
    ScriptProgram& program = ProgramOf(site);
    AstNode* callee = site.call->Child(0);
    bool delegate = site.target->kind == AST_TYPE_DELEGATE;
    if (delegate) {
        // The saved `this` is a slot the callee expression must count: a
        // delegate held in a local lies one slot further down.
        program.Emit(MakeWord(Op_pushthis, 0));
        context.PushTemp(TypeRef(program.BuiltinType(Kind_RawPointer)));
    }
    int32_t before = context.TempCount();
    if (!callee || !callee->GenerateCode(program))
        return false;
    if (context.TempCount() <= before)
        return context.Error(site.call, "can only call a function");
    context.PopTemp(true);
    if (delegate) {
        context.PopTemp(true);
        program.EmitOp(Op_loadthis_imm, 0);
        program.EmitOp(Op_pop, 1);
        program.Emit(MakeWord(Op_fcall_dg, 0));
        program.Emit(MakeWord(Op_popthis, 0));
    } else {
        program.Emit(MakeWord(Op_fcall, 0));
    }
    return true;
}

// A string or array method: the receiver in `this`, the element info the
// array routines read, `nmcall`, then both leave again.
static bool EmitNativeMethodCall(CallSite& site)
{
    int32_t extraSlots = 0;
    int32_t temporarySlots = site.temporaryObject ? TemporarySlotsAbove(site) : -1;
    if (!LoadNativeMethodReceiver(site.call, site.nativeMethod, site.context, temporarySlots, &extraSlots) ||
        !EmitNativeCall(site))
        return false;
    if (extraSlots > 0)
        ProgramOf(site).EmitOp(Op_pop, extraSlots);
    ProgramOf(site).Emit(MakeWord(Op_popthis, 0));
    return true;
}

// Step 17.
static bool EmitCall(CallSite& site)
{
    ScriptProgram& program = ProgramOf(site);
    if (!site.function)
        return EmitIndirectCall(site);
    if (site.nativeMethod)
        return EmitNativeMethodCall(site);
    AstFunc* function = site.function;
    AstNode* callee = site.call->ChildCount() > 0 ? site.call->Child(0) : nullptr;
    if (site.method) {
        bool onObject = callee && callee->kind == AST_OP_DOT && callee->ChildCount() > 0;
        if (!onObject && (!callee || callee->kind != AST_IDENT))
            return site.context.Error(site.call, "illegal call of non-static method");
        if (onObject ? !LoadObjectAsThis(site, callee->Child(0)) : !SaveThisForMethod(site))
            return false;
        site.savesThis = true;
    }
    bool ok;
    if ((function->modifiers & kModNative) && !CallsVirtually(site))
        ok = EmitNativeCall(site);
    else if ((function->modifiers & kModInline) && program.inlining && function->Body())
        ok = ExpandInline(site);
    else
        ok = EmitDirectCall(site);
    if (ok && site.savesThis)
        program.Emit(MakeWord(Op_popthis, 0));
    return ok;
}

// Steps 18 and 19: the arguments go, the result stays as the call's value.
static bool FinishResult(CallSite& site, bool keepAddress, bool dereference)
{
    CompileContext& context = site.context;
    ScriptProgram& program = ProgramOf(site);
    MoveResultDown(site);
    NamedScope* scope = site.arguments.Get();
    if (scope->frameSize > site.afterResult) {
        scope->DestroyLocals(context, site.resultBytes > 0 ? 1 : 0);
        program.EmitOp(Op_pop, (scope->frameSize - site.afterResult) / 8);
    }
    context.PopScope(true);
    if (site.resultBytes == 0)
        return true;
    TypeRef result = site.result;
    if (!result.IsReference()) {
        if (result.Kind() == Kind_DynamicArray && site.discarded)
            return context.Error(site.call, "illegal expression construct");
        AstNode::MarkOwnedPointer(context, result, site.call);
        context.PushTemp(result);
        return true;
    }
    if (keepAddress) {
        if (dereference && IsPointerKind(result.Kind())) {
            program.EmitOp(Op_ploadptr_imm, 0);
            TypeRef pointed = result.type->element;
            pointed.flags |= kTypeReference;
            context.PushTemp(pointed.type ? pointed : result);
            return true;
        }
        context.PushTemp(result);
        return true;
    }
    return AstNode::LoadValue(site.call, result.RemoveReference(), context);
}

// `P{1, 2}.F()`, `G().F()`: the object's value (a struct, or a strong
// pointer holding a reference) is generated before the call's return area,
// so that the arguments keep their frame; the call addresses the object
// through it as `this`.
static bool GenerateTemporaryObject(CallSite& site)
{
    AstNode* callee = site.call->ChildCount() > 0 ? site.call->Child(0) : nullptr;
    if (!site.method || !callee || callee->kind != AST_OP_DOT || callee->ChildCount() < 2)
        return true;
    AstNode* object = callee->Child(0);
    CompileContext& context = site.context;
    if (!IsTemporaryObject(object, context))
        return true;
    if (!GenerateTemporary(object, context))
        return false;
    site.temporaryObject = true;
    site.objectType = context.TopTemp();
    site.objectDepth = context.TempDepth();
    return true;
}

// The object goes once the call's value (or nothing) is left above it. A
// reference into it would outlive it.
static bool DropTemporaryObject(CallSite& site, bool keepAddress)
{
    CompileContext& context = site.context;
    if (site.resultBytes == 0) {
        DropTemporary(context);
        return true;
    }
    if (keepAddress && site.result.IsReference())
        return context.Error(site.call, "not an lvalue (reference expected)");
    DropTemporaryBelow(context);
    return true;
}

bool AstCall::GenerateCall(CompileContext& context, bool keepAddress, bool dereference)
{
    CodeGenBinding binding(context);
    CallSite site(this, context);
    if (!FindTarget(site))
        return false;
    WarnDeprecated(site);
    AstFunc* function = site.function;
    if (function && (function->nodeFlags & kNodeExcluded) && !(function->nodeFlags & kNodeReferenced))
        return context.Error(this, "attempting to call a removed function!");
    if (!EmitStateEntry(site))
        return false;
    if (function && (function->modifiers & kModAssert) && context.program.release)
        return true;
    if (function && (function->modifiers & kModIntrinsic))
        return GenerateIntrinsicCall(context, this, function);
    if (function && (function->modifiers & kModInline) && (function->modifiers & kModVirtual)) {
        context.Warn(this, "inline ignored for virtual methods", 0);
        function->modifiers &= ~kModInline;
    }
    if (!CheckThreadRules(site) || !GenerateTemporaryObject(site) || !ReserveResult(site))
        return false;
    bool ok = CheckArgumentCount(site) && CheckFormat(site) && PushArguments(site);
    if (ok) {
        BuildSecondArea(site);
        ok = EmitCall(site);
    }
    if (!ok) {
        context.PopScope(true);
        return false;
    }
    if (!FinishResult(site, keepAddress, dereference))
        return false;
    if (site.temporaryObject && !DropTemporaryObject(site, keepAddress))
        return false;
    return EmitStateExit(site);
}

bool AstCall::GenerateCode(ScriptProgram& program)
{
    CompileContext* context = BoundContext(program);
    if (!context)
        return false;
    if (nodeFlags & kNodeGenerated)
        return true;
    return GenerateCall(*context, false, false);
}

bool AstCall::GenerateAddress(CompileContext& context, bool constAccess, bool dereference)
{
    AstNode* declaration = CalleeDeclaration();
    if (!declaration) {
        String message = String::Printf("function not found:%s", CalleeName(ChildCount() > 0 ? Child(0) : nullptr).CStr());
        return context.Error(this, message.CStr());
    }
    if (declaration->kind != AST_FUNC && !IsCallableTypeKind(declaration->kind))
        return context.Error(this, "invalid type for reference to call");
    TypeRef result = ResultTypeOf(declaration, context);
    bool pointer = IsPointerKind(result.Kind()) && !result.IsReference() && dereference;
    if (!result.IsReference() && !pointer)
        return context.Error(this, "not an lvalue (reference expected)");
    if (result.IsReference() && result.IsConst() && !constAccess)
        return context.Error(this, "cannot convert from non-const ref");
    if (!GenerateCall(context, true, dereference))
        return false;
    if (pointer && context.TempCount() > 0) {
        TypeRef value = context.TopTemp();
        context.PopTemp(true);
        TypeRef pointed = value.type && value.type->element.type ? value.type->element : value;
        pointed.flags |= kTypeReference;
        context.PushTemp(pointed);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Calls the compiler makes itself

bool ScriptCompiler::GenerateOperatorCall(int32_t operandCount, CompileContext& context, AstNode* source,
                                          AstNode* function, bool byReference)
{
    AstCall call(source->position);
    call.scope = source->scope;
    call.target = function;
    call.nodeFlags |= kNodeResolved;
    call.parent = source->parent;
    call.discardedResult = source->ResultIsDiscarded();
    call.children.Add(nullptr);
    for (int32_t i = 0; i < operandCount && i < source->ChildCount(); i++)
        call.children.Add(source->Child(i));
    bool ok = byReference ? call.GenerateAddress(context, true, false) : call.GenerateCall(context, false, false);
    // The operands belong to the source node.
    call.children.Resize(0);
    return ok;
}

// ---------------------------------------------------------------------------
// Operators of structs

// The scope of the struct an operand's value is, or null.
static NamedScope* StructScopeOf(AstNode* operand, CompileContext& context)
{
    TypeRef type;
    operand->GetType(type, context);
    if (type.Kind() != Kind_Struct)
        return nullptr;
    // An array element's type node is the element's type name.
    AstNode* declaration = StructDeclaration(operand->GetTypeNode());
    if (declaration && declaration->kind == AST_STRUCT)
        return static_cast<AstTypeStruct*>(declaration)->ownScope;
    return nullptr;
}

bool GenerateStructOperatorCall(CompileContext& context, AstNode* node, const char* symbol, int32_t operandCount,
                                bool byAddress)
{
    if (!symbol)
        return context.Error(node, "invalid operator type");
    AstNode* left = node->ChildCount() > 0 ? node->Child(0) : nullptr;
    AstNode* right = operandCount > 1 && node->ChildCount() > 1 ? node->Child(1) : nullptr;
    if (!left || (operandCount > 1 && !right))
        return context.Error(node, "matching operator not found!");
    TypeRef leftType;
    TypeRef rightType;
    left->GetType(leftType, context);
    if (right)
        right->GetType(rightType, context);
    String name = String::StringFromCStr(symbol);
    AstNode* found = nullptr;
    if (leftType.Kind() == Kind_Struct) {
        NamedScope* scope = StructScopeOf(left, context);
        if (!scope)
            return context.Error(node, right ? "no struct scope for lhs" : "matching operator not found!");
        found = right ? scope->FindBinaryOperator(context, name, leftType, rightType)
                      : scope->FindUnaryOperator(context, name, leftType);
    }
    if (right && rightType.Kind() == Kind_Struct && rightType.type != leftType.type) {
        NamedScope* scope = StructScopeOf(right, context);
        if (!scope)
            return context.Error(node, "no struct scope for rhs");
        AstNode* other = scope->FindBinaryOperator(context, name, leftType, rightType);
        if (found && other && other != found)
            return context.Error(node, "ambiguous operator");
        if (!found)
            found = other;
    }
    if (!found)
        return context.Error(node, "matching operator not found!");
    return ScriptCompiler::GenerateOperatorCall(operandCount, context, node, found, byAddress);
}
