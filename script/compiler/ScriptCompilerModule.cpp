/*
 * Repeats the root's Resolve for as long as a pass reports progress, while two static forwarders,
 * given the compiler as their user pointer, carry messages to its delegates.
 */
#include "script/compiler/ScriptCompilerModule.h"

#include "script/compiler/AstNode.h"
#include "script/compiler/CompileContext.h"
#include "script/compiler/ScriptCompiler.h"

static void ReportError(void* user, const String& message, const SourcePosition* position, int32_t)
{
    // The delegate takes a position by value or reference, so a null one becomes a default
    // SourcePosition.
    static_cast<ScriptCompiler*>(user)->errorDelegate(message, position ? *position : SourcePosition());
}

static void ReportWarning(void* user, const String& message, const SourcePosition* position, int32_t number)
{
    static_cast<ScriptCompiler*>(user)->warningDelegate(message, position ? *position : SourcePosition(), number);
}

bool ResolveScriptTree(ScriptCompiler& compiler, bool silent)
{
    AstNode* root = compiler.root;
    if (!root)
        return false;
    // Resolution fills no program: the context gets one of its own.
    ScriptProgram scratch(false);
    CompileContext context(scratch);
    if (!silent)
        context.SetReporters(&ReportError, &ReportWarning, &compiler);
    int32_t passes = 1;
    int32_t result = root->Resolve(context);
    while (result == Resolve_Progress) {
        passes++;
        result = root->Resolve(context);
    }
    context.FreeDetachedNodes();
    compiler.resolvedDelegate(passes);
    // A last pass without progress is not proof of success: nodes may be left unbound without an
    // error, so the tree is asked as well.
    return result != Resolve_Error && root->IsSubtreeResolved();
}
