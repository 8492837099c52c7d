/*
 * Starts a test engine on a game folder of its own and lets a test call the script functions and
 * look at the script globals. The constructor lays out files, settings and scripts and only then
 * starts the engine; after that, calls and reads go through the engine root, while the log and
 * folder come from the State. Global is the base of the typed reads: Get, Object and GetString
 * each begin with the address it returns.
 */
#include "tests/engine/natives/NativesProgram.h"

#include "tests/engine/scripthost/EngineTestGame.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

struct NativesProgram::State {
    EngineTestGame game;
};

NativesProgram::NativesProgram(const std::string& scripts, const char* vm,
                               const std::vector<std::pair<std::string, std::string>>& files)
    : state(std::make_unique<State>())
{
    // For "a/b/c.txt" this makes a, then a/b, then writes the file. The result of mkdir is
    // ignored, so two files may share a folder.
    for (const auto& file : files) {
        // Folders on the way are made first ("sounds/test.sdef").
        for (size_t slash = file.first.find('/'); slash != std::string::npos; slash = file.first.find('/', slash + 1))
            mkdir(state->game.folder.Path(file.first.substr(0, slash)).c_str(), 0755);
        TempFolder::WriteText(state->game.folder.Path(file.first), file.second);
    }
    state->game.Set("script_vm", vm);
    state->game.AddScript("globals.script", kGlobalsScript);
    state->game.AddScript("program.script", scripts);
    state->game.Start();
}

// Defaulted here, where State is complete: unique_ptr cannot delete an incomplete type, which is
// all the header shows.
NativesProgram::~NativesProgram() = default;

bool NativesProgram::Compiled() const { return GetScriptsCompiled(); }

int32_t NativesProgram::Call(const char* function)
{
    EngineRoot* root = GetEngineRoot();
    // With no engine root or main context nothing runs, and -1 keeps that apart from the 0 of a
    // normal return.
    if (!root || !root->mainContext)
        return -1;
    return root->mainContext->Call(String::StringFromCStr(function));
}

void* NativesProgram::Global(const char* name) const
{
    EngineRoot* root = GetEngineRoot();
    return root && root->module ? root->module->FindGlobalAddress(String::StringFromCStr(name)) : nullptr;
}

std::string NativesProgram::GetString(const char* name, int32_t index) const
{
    // The elements lie one after another, so index steps over whole Strings; the caller keeps it
    // within the array.
    const String* text = static_cast<const String*>(Global(name));
    return text ? text[index].CStr() : "";
}

const std::vector<std::string>& NativesProgram::LogLines() const { return state->game.log->lines; }

std::string NativesProgram::GameFolder() const { return state->game.folder.path; }

std::string NativesProgram::ShippedScript()
{
    static constexpr const char* kGlobalDeclarations = R"ORLIM(
namespace Engine {
native array<ModInfo> ScanMods();
}
native void __global_prof_event_start(string name);
native void __global_prof_event_start_msg(string name, byte[] msg);
native void __global_prof_event_end();
native Core::Object CreateGameObject();
native void PlayMusic(string name, float fade);
native void MusicJumpToOrder(int order);
native void StopMusic();
native void PauseMusic();
native void ContinueMusic();
native int PlayMusicHandle(string name, float volume);
native int PlaySoundHandle(string name, float volume);
native bool IsSoundHandlePlaying(int handle);
native float GetSoundHandlePlaybackPosition(int handle);
native void PauseAllSoundHandles();
native void ContinueAllSoundHandles();
native void StopMusicHandle(int handle);
native void PauseMusicHandle(int handle);
native void ContinueMusicHandle(int handle);
native string CurrentMusic();
native void UnbakeStaticModelInstance(int index);
native void PrecacheMaterial(string name);
native void PrecacheModel(string name);
native void PrecacheParticle(string name);
native void PrecacheSound(string name);
native void PrecacheMusic(string name);
native void PrecacheFont(string name);
native int GetFrameCounter();
native void VibrateGamepad(int pad, string strongEnvelope, string weakEnvelope, float duration, float strength);
native array<Geom::Vec3> SampleManifoldPoints(Core::Object actor, int count);
)ORLIM";
    // GAME_DATA_DIR must be a string literal, as it is joined to the path at compile time. If the
    // file cannot be opened, the text stays empty and only the declarations are returned.
    std::ifstream file(GAME_DATA_DIR "/scripts/engine.script");
    std::stringstream text;
    text << file.rdbuf();
    return text.str() + kGlobalDeclarations;
}
