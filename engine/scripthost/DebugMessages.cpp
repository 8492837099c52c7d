/*
 * Carries out the text requests that a script debugger sends and builds the answers.
 * HandleDebugRequest splits and classifies a message, then hands it to one handler; an answer goes
 * either to the asking client through Reply or to the connected debuggers through Broadcast.
 * Handlers reach scripts through counted references to the current module and its contexts, and
 * pick a context by its identity text. They steer it through two atomic integers, pauseFlag and
 * stepRequest, which the wait in ScriptDebugServer::OnVmBreak polls. Paths used for reads and
 * script lookups are first matched by FindInMountedFolder.
 */
#include "engine/scripthost/DebugMessages.h"

#include "Core/Config/CVar.h"
#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"
#include "Core/Text/StringSort.h"
#include "Core/Vfs/Vfs.h"
#include "Core/Vfs/ZipArchive.h"
#include "Platform/DebugLinkMessages.h"
#include "Platform/Net.h"
#include "Platform/Socket.h"
#include "engine/scripthost/EngineRoot.h"
#include "script/vm/ScriptModule.h"
#include "engine/scripthost/ScriptDebugServer.h"
#include "script/compiler/AstNode.h"

#include <algorithm>

namespace Dl = DebugLinkMessages;

// Call-stack and global values are cut to this many characters.
static constexpr int32_t kValueTextLimit = 63000;

void SetCVarFromText(CVar* variable, const String& text)
{
    // The null test lets callers hand over the result of a failed Find directly.
    if (variable)
        CVar::SetFromText(variable, text.CStr());
}

// Goes through the text parser rather than writing the value, so the variable's change callbacks
// run. Without a manager, or for an unknown name, nothing happens.
static void SetFlagVariable(const char* name)
{
    CVarManager* manager = CVarManager::Get();
    if (manager)
        SetCVarFromText(manager->Find(String::StringFromCStr(name)), String::StringFromCStr("1"));
}

static String RealPath(const String& path) { return GetVfs() ? GetVfs()->GetRealPath(path) : path; }

static String AbsoluteNormalized(const String& path)
{
    String full = path;
    // With the current folder "/game", "scripts/a.script" becomes "/game/scripts/a.script"; an
    // absolute path is only normalised.
    if (!full.IsAbsolutePath()) {
        full = GetCurrentFolder();
        full.AppendPath(path);
    }
    return full.GetNormalizedPath();
}

// Compares whole path parts, so "x/../y" is caught while a file name such as "a..b" passes.
static bool HasParentStep(const String& path)
{
    for (const String& part : path.SplitCStr("/\\", false))
        if (part == "..")
            return true;
    return false;
}

// The newest mounted plain folder that holds the path: the path inside it
// and the whole path, absolute and normalised. The folders' own paths may be
// relative or absolute, as mounted, so both sides are compared absolute.
static bool FindInMountedFolder(const String& path, String* inside, String* absolute)
{
    Vfs* vfs = GetVfs();
    if (!vfs || path.IsEmpty())
        return false;
    String wanted = AbsoluteNormalized(path);
    // The prefix test below compares text only, so a ".." that survived normalisation could match
    // a folder and still lead out of it.
    if (HasParentStep(wanted))
        return false;
    // Held for the whole walk, because both the mount table and ServesPathLocked are used under
    // it.
    ReadMutexLock lock(&vfs->tableLock);
    for (int32_t i = vfs->mounts.Count() - 1; i >= 0; i--) {
        const String& folder = vfs->mounts[i].archive->GetFolder();
        // An empty folder would be resolved against the current folder and could match paths that
        // this mount does not hold.
        if (folder.IsEmpty())
            continue;
        // The closing slash keeps "/game/data" from matching "/game/data2/a.script". For
        // "/game/data/a.script" the prefix has 11 of the 19 characters, and the remaining 8 are
        // the inside path "a.script".
        String prefix = String::ConcatStringCStr(AbsoluteNormalized(folder), "/");
        // The first matching folder decides: a refusal inside this block ends the search instead
        // of trying older mounts. The length test rejects a path that names nothing below the
        // folder.
        if (wanted.StartsWith(prefix) && wanted.Length() > prefix.Length()) {
            // A link in a confined mount (a mod) that leads out of it, or a
            // link in the game folder that leads out of the game and every
            // active mod (a mod folder that is not active, or one that is
            // itself a link).
            if (!vfs->mounts[i].archive->AllowsFolderPath(wanted) || !vfs->ServesPathLocked(wanted))
                return false;
            *inside = wanted.Mid(prefix.Length(), wanted.Length() - prefix.Length());
            *absolute = wanted;
            return true;
        }
    }
    return false;
}

// realPath is written only when the result is true.
bool ResolveMountedFile(const String& path, String* realPath)
{
    String inside;
    return FindInMountedFolder(path, &inside, realPath);
}

// A file-system path from the debugger as the virtual path the scripts were
// added under; a path in no mounted folder stays as it is.
static String VirtualPath(const String& path)
{
    String inside;
    String absolute;
    return FindInMountedFolder(path, &inside, &absolute) ? inside : path;
}

// ---------------------------------------------------------------------------
// Contexts

static RefPtr<ScriptModule> CurrentModule(EngineRoot& root)
{
    // The lock covers just the copy. The returned counted reference keeps the module alive while a
    // handler works with it.
    MutexLock lock(&root.mutex);
    return root.module;
}

// A list of counted references that stays valid while a handler walks it. Without a module it is
// empty, so loops over it do nothing.
static Array<RefPtr<ScriptContext>> Contexts(EngineRoot& root)
{
    RefPtr<ScriptModule> module = CurrentModule(root);
    return module ? module->GetContexts() : Array<RefPtr<ScriptContext>>();
}

static bool IsPaused(ScriptContext* context) { return __atomic_load_n(&context->Stack().pauseFlag, __ATOMIC_SEQ_CST) != 0; }

// Storing 0 ends the wait in ScriptDebugServer::OnVmBreak. The store is atomic because debugger
// threads write the flag while the context's own thread polls it.
static void SetPause(ScriptContext* context, int32_t value)
{
    __atomic_store_n(&context->Stack().pauseFlag, value, __ATOMIC_SEQ_CST);
}

static void SetAllPauses(EngineRoot& root, int32_t value)
{
    for (const RefPtr<ScriptContext>& context : Contexts(root))
        SetPause(context.Get(), value);
}

// Returns the first context whose identity matches, or null, which callers must test for.
static RefPtr<ScriptContext> FindContext(EngineRoot& root, const String& identity)
{
    for (const RefPtr<ScriptContext>& context : Contexts(root))
        if (ScriptDebugServer::ContextIdentity(*context) == identity)
            return context;
    return RefPtr<ScriptContext>();
}

// ---------------------------------------------------------------------------
// Handlers

static void SavedFile(const String& message)
{
    // Works on the raw message rather than the split fields: the text behind the prefix is the
    // path.
    String path = message.Mid(int32_t(strlen(Dl::kSavedFilePrefix)), message.Length()).GetNormalizedPath();
    String extension = path.GetExtension();
    extension.ToLower();
    // Each of these kinds raises its own reload flag; any other extension changes nothing.
    if (extension == "sdef")
        SetFlagVariable("s_reload_sdefs");
    else if (extension == "pdef")
        SetFlagVariable("r_reload_pdefs");
    else if (extension == "mat")
        SetFlagVariable("r_reload_materials");
}

static bool ReadWholeFile(const String& path, String* text)
{
    File file;
    if (!file.Open(path, kFileRead | kFileRegularOnly, kShareAll))
        return false;
    int64_t size = file.GetSize();
    // The answer carries the path and the content in one message of the link.
    if (size < 0 || size > Net::kMaxMessageBytes - 4096)
        return false;
    Array<char> bytes;
    bytes.Resize(int32_t(size));
    int32_t got = 0;
    // An empty file skips the read and succeeds with an empty text. A short read fails, so a file
    // that shrinks after GetSize is not passed on in part.
    if (size > 0 && (!file.Read(bytes.Data(), int32_t(size), got) || got != int32_t(size)))
        return false;
    *text = String::StringFromChars(bytes.Data(), int32_t(size));
    return true;
}

static void QueryFile(const Dl::Message& request)
{
    if (request.FieldCount() < 1)
        return;
    String real;
    String content;
    // The file is opened by its resolved path, but the answer repeats the path as it was asked
    // for, so the debugger can match the two.
    if (ResolveMountedFile(request.Field(0), &real) && ReadWholeFile(real, &content))
        ScriptDebugServer::Broadcast(Dl::FileAnswer(request.Field(0), content));
}

static void GotoDefinition(EngineRoot& root, const Dl::Message& request)
{
    if (request.FieldCount() < 3)
        return;
    // The tree is a raw pointer obtained from the module, so the counted reference stays in a
    // local for as long as the tree is used.
    RefPtr<ScriptModule> module = CurrentModule(root);
    AstNode* tree = module ? module->GetAst() : nullptr;
    if (!tree)
        return;
    // Positions in the tree carry virtual paths. The requested path is converted before the
    // search, and the found one is converted back for the answer.
    AstNode* found = tree->FindNodeAt(request.Number(1), request.Number(2), VirtualPath(request.Field(0)));
    if (!found)
        return;
    ScriptDebugServer::Broadcast(
        Dl::GotoDefinitionAnswer(RealPath(found->position.file), found->position.line, found->position.column));
}

static void ReloadScriptsRequest(EngineRoot& root)
{
    CVarManager* manager = CVarManager::Get();
    // Looked up before anything is touched: if the variable is missing, breakpoints and pauses
    // stay as they are.
    CVar* variable = manager ? manager->Find(String::StringFromCStr("reload_scripts")) : nullptr;
    if (!variable)
        return;
    // Breakpoints go before the pauses are cleared, so a released context does not run straight
    // into one of them.
    if (RefPtr<ScriptModule> module = CurrentModule(root))
        module->ClearBreakpoints();
    SetAllPauses(root, 0);
    SetCVarFromText(variable, String::StringFromCStr("1"));
}

static void GetContextsRequest(EngineRoot& root, Socket& client)
{
    Array<String> lines;
    // These identities are what later requests send back to name a context.
    for (const RefPtr<ScriptContext>& context : Contexts(root))
        lines.Add(ScriptDebugServer::ContextIdentity(*context));
    ScriptDebugServer::Reply(client, Dl::ListAnswer(Dl::kGetContextsAnswer, lines));
}

static void DisassembleRequest(EngineRoot& root, Socket& client)
{
    Array<String> lines;
    // Without a module the list stays empty, but the client still gets its answer.
    if (RefPtr<ScriptModule> module = CurrentModule(root))
        for (int32_t position = 0; position < module->GetCodeSize(); position++)
            lines.Add(module->Disassemble(position));
    ScriptDebugServer::Reply(client, Dl::ListAnswer(Dl::kDisassemblyAnswer, lines));
}

static void ToggleBreakpointRequest(EngineRoot& root, Socket& client, const Dl::Message& request)
{
    if (request.FieldCount() < 2)
        return;
    RefPtr<ScriptModule> module = CurrentModule(root);
    String file = VirtualPath(request.Field(0));
    Array<int32_t> positions = module ? module->FindLinePositions(file, request.Number(1)) : Array<int32_t>();
    // One source line can own several code positions, and each is toggled: positions 40 and 72
    // mean two calls. The module is not null here, since without one the list is empty.
    for (int32_t position : positions)
        module->ToggleBreakpoint(file, position, 1);
    // Only a line without code positions is answered, with the path and line text exactly as
    // received.
    if (positions.Count() == 0)
        ScriptDebugServer::Reply(client, Dl::InvalidBreakpointAnswer(request.Field(0), request.Field(1)));
}

static void ContinueContextRequest(EngineRoot& root, const Dl::Message& request)
{
    if (request.FieldCount() < 1)
        return;
    if (RefPtr<ScriptContext> context = FindContext(root, request.Field(0)))
        SetPause(context.Get(), 0);
    // Runs even when no context had that identity, so a bound callback cannot assume that one was
    // released. It runs on the debugger's thread.
    root.onResume();
}

static void GetCallStackRequest(EngineRoot& root, Socket& client, const Dl::Message& request)
{
    if (request.FieldCount() < 1)
        return;
    Array<String> lines;
    for (const RefPtr<ScriptContext>& context : Contexts(root)) {
        if (!(ScriptDebugServer::ContextIdentity(*context) == request.Field(0)))
            continue;
        // A context that is not paused contributes no lines. The reply after the loop is sent
        // regardless, so an unknown or running context gives an empty list.
        if (!IsPaused(context.Get()))
            break;
        context->GetCallStack(lines, kValueTextLimit);
        break;
    }
    ScriptDebugServer::Reply(client, Dl::ListAnswer(Dl::kGetCallStackAnswer, lines));
}

static void GetGlobalsRequest(EngineRoot& root, Socket& client)
{
    for (const RefPtr<ScriptContext>& context : Contexts(root)) {
        // The first paused context supplies the globals and ends the search; when none is paused,
        // no reply is sent.
        if (!IsPaused(context.Get()))
            continue;
        Array<String> lines;
        context->GetGlobals(lines, kValueTextLimit);
        ScriptDebugServer::Reply(client, Dl::ListAnswer(Dl::kGetGlobalsAnswer, lines));
        return;
    }
}

static void GetFilesRequest(Socket& client)
{
    Array<String> files;
    if (Vfs* vfs = GetVfs())
        for (const String& name : vfs->ListFiles(String::StringFromCStr("scripts/*.script"), false))
            files.Add(vfs->GetRealPath(name));
    // Sorted after the conversion, so the order is that of the file-system paths, not of the
    // virtual names.
    std::sort(files.begin(), files.end(), [](const String& a, const String& b) { return String::Compare(a, b) < 0; });
    ScriptDebugServer::Reply(client, Dl::ListAnswer(Dl::kGetFilesAnswer, files));
}

static void StepRequest(EngineRoot& root, const Dl::Message& request, int32_t kind)
{
    if (request.FieldCount() < 1)
        return;
    // Only leaves a note: the wait in OnVmBreak picks up the value, records where the step starts
    // and resets it to 0. The kind must therefore not be 0, which means no request.
    if (RefPtr<ScriptContext> context = FindContext(root, request.Field(0)))
        __atomic_store_n(&context->stepRequest, kind, __ATOMIC_SEQ_CST);
}

void HandleDebugRequest(EngineRoot& root, Socket& client, const String& message)
{
    Dl::Message request;
    // Split does not check how many fields a request needs; handlers that use fields test
    // FieldCount themselves.
    Dl::Split(message, false, request);
    switch (Dl::ClassifyRequest(message)) {
    case Dl::Request::SavedFile: SavedFile(message); break;
    case Dl::Request::ReloadShaders: SetFlagVariable("r_reload_shaders"); break;
    case Dl::Request::QueryFile: QueryFile(request); break;
    case Dl::Request::GetProjectFolder: ScriptDebugServer::Broadcast(Dl::ProjectFolderAnswer(GetCurrentFolder())); break;
    case Dl::Request::GotoDefinition: GotoDefinition(root, request); break;
    case Dl::Request::ReloadScripts: ReloadScriptsRequest(root); break;
    case Dl::Request::GetContexts: GetContextsRequest(root, client); break;
    case Dl::Request::GetInternalScript: {
        RefPtr<ScriptModule> module = CurrentModule(root);
        ScriptDebugServer::Reply(client, Dl::TextAnswer(Dl::kInternalScriptAnswer, module ? module->GetPrelude() : String()));
        break;
    }
    case Dl::Request::Disassemble: DisassembleRequest(root, client); break;
    case Dl::Request::ToggleBreakpoint: ToggleBreakpointRequest(root, client, request); break;
    case Dl::Request::ContinueContext: ContinueContextRequest(root, request); break;
    case Dl::Request::GetCallStack: GetCallStackRequest(root, client, request); break;
    case Dl::Request::GetGlobals: GetGlobalsRequest(root, client); break;
    case Dl::Request::BreakAll: SetAllPauses(root, 1); break;
    // Paused contexts stay paused; only the breakpoints go.
    case Dl::Request::DeleteAllBreakpoints:
        if (RefPtr<ScriptModule> module = CurrentModule(root))
            module->ClearBreakpoints();
        break;
    case Dl::Request::ResumeAll:
        // The flags are cleared before the callback runs, so it is not called ahead of the
        // release.
        SetAllPauses(root, 0);
        root.onResume();
        break;
    case Dl::Request::GetFiles: GetFilesRequest(client); break;
    case Dl::Request::StepOver: StepRequest(root, request, ScriptDebugServer::kStepOver); break;
    case Dl::Request::StepInto: StepRequest(root, request, ScriptDebugServer::kStepInto); break;
    case Dl::Request::StepOut: StepRequest(root, request, ScriptDebugServer::kStepOut); break;
    case Dl::Request::None: break;
    }
}
