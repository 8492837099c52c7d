/*
 * Creates the game object, lists the saves on disk and passes input and overlay drawing on to the
 * actor that routeInput names. The engine root holds the counted reference to the game object, so
 * lookups go through the root and find null when there is none. A routed call tries the actor's
 * script method first and its native method when the script did not take it. Loading and saving
 * only invoke delegates of the running world, whereas ScanSaves reads the slot files itself once
 * the save-game job has finished.
 */
#include "engine/world/GameObject.h"

#include "Core/Config/CVar.h"
#include "Core/IO/File.h"
#include "Core/IO/FileSystem.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/Object.h"
#include "engine/classes/EngineClasses.h"
#include "engine/scripthost/EngineRoot.h"
#include "engine/world/Runtime.h"

#include <algorithm>

#include "Core/Diag/Log.h"
#include "engine/render/Render2D.h"

extern StringCVar cv_game_class;
extern StringCVar cv_save_folder_mod;

namespace Engine {

const char* const kSaveSlotNames[kSaveSlotCount] = {
    "quick", "quick_previous", "auto", "auto_previous", "save0", "save1", "save2",
    "save3", "save4", "save5", "save6", "save7", "save8", "save9",
};

Game* GetGameObject()
{
    EngineRoot* root = GetEngineRoot();
    return root ? static_cast<Game*>(root->game) : nullptr;
}

Game* CreateGameObject()
{
    EngineRoot* root = GetEngineRoot();
    if (!root)
        return nullptr;
    Core::Object* created = ClassRegistry::CreateObject(Name::FromCStr(cv_game_class.value.CStr()));
    // An object the root already holds is returned as it is; going on would release it and count
    // it again.
    if (created && created == root->game)
        return static_cast<Game*>(created);
    // The old object goes before the new one's class is checked, so a wrong class name leaves the
    // root with no game object rather than the previous one.
    ReleaseGameObject(*root);
    if (created && !created->IsA(Game::StaticClass())) {
        // Not a game class: the object nobody will hold is destroyed here
        // rather than left alive until shutdown.
        created->AddRef();
        // Dropping the reference just taken is what destroys the object.
        created->Release();
        created = nullptr;
    }
    if (created)
        created->AddRef();
    root->game = created;
    return static_cast<Game*>(created);
}

bool ReadSaveHeader(const String& path, String& text)
{
    // Cleared first, so that every failure below leaves the caller an empty text.
    text = String();
    File file;
    if (!file.Open(path, kFileRead, kShareAll))
        return false;
    uint32_t length = 0;
    if (!file.ReadU32(length))
        return false;
    // The stated length comes from the file: one beyond what the file holds
    // marks a damaged save and must not size an allocation.
    int64_t size = file.GetSize();
    // The length word itself takes 4 bytes: in a file of 100 bytes a length of 96 passes and 97
    // fails. The comparison is done in 64 bits so that a huge length cannot turn negative and slip
    // through.
    if (size < 4 || int64_t(length) > size - 4)
        return false;
    Array<char> bytes;
    bytes.Resize(int32_t(length));
    if (length > 0 && !file.ReadExact(bytes.Data(), int32_t(length)))
        return false;
    text = String::StringFromChars(bytes.Data(), int32_t(length));
    return true;
}

static bool CanOpen(const String& path)
{
    File file;
    return file.Open(path, kFileRead, kShareAll);
}

void ScanSaves(Array<String>& titles, Array<String>& infos, Array<String>& savePaths, Array<String>& thumbnailPaths)
{
    // A save still being written by the job could otherwise be read half finished.
    if (Runtime* runtime = GetRuntime())
        runtime->WaitForSaveGameJob();
    titles.Clear();
    infos.Clear();
    savePaths.Clear();
    thumbnailPaths.Clear();
    String base = GetConfigFolder();
    // The folder text goes straight in front of the slot name, without a separator: "mod/" gives
    // saves/mod/quick.save, while "mod" gives saves/modquick.save.
    const char* sub = cv_save_folder_mod.value.CStr();
    for (int32_t slot = 0; slot < kSaveSlotCount; slot++) {
        String savePath = base;
        savePath.AppendPath(String::Printf("saves/%s%s.save", sub, kSaveSlotNames[slot]));
        String thumbnailPath = base;
        thumbnailPath.AppendPath(String::Printf("saves/%s%s.thumbnail", sub, kSaveSlotNames[slot]));

        String title = String::StringFromCStr("--- Empty ---");
        String info;
        String header;
        if (ReadSaveHeader(savePath, header)) {
            Array<String> parts;
            const char* at = header.CStr();
            const char* end = at + header.Length();
            // Splits the header at line feeds and skips empty lines, so "A\n\nB" gives the two
            // parts A and B. The last part needs no line feed after it.
            while (at < end) {
                const char* stop = at;
                while (stop < end && *stop != '\n')
                    stop++;
                if (stop > at)
                    parts.Add(String::StringFromRange(at, stop));
                at = stop + 1;
            }
            // A header with fewer than two parts keeps the empty title and info, just like a save
            // that cannot be read.
            if (parts.Count() >= 2) {
                title = parts[0];
                info = parts[1];
            }
        }
        if (!CanOpen(thumbnailPath))
            thumbnailPath = String();
        // Follows the order of kSaveSlotNames: slots 0 and 1 are quick, 2 and 3 automatic. Unused
        // slots get the suffix too, as in "--- Empty --- (quick)".
        if (slot < 2)
            title.Append(String::StringFromCStr(" (quick)"));
        else if (slot < 4)
            title.Append(String::StringFromCStr(" (auto)"));
        titles.Add(title);
        infos.Add(info);
        savePaths.Add(savePath);
        thumbnailPaths.Add(thumbnailPath);
    }
}

// The actor that routeInput names while it is still a live actor.
static Actor* RoutedActor(Core::Object* routeInput)
{
    // The kind bit must be tested before the cast below, which checks nothing at run time.
    if (routeInput == nullptr || !routeInput->IsAlive() || !(routeInput->reserved16 & Actor::kKindActor))
        return nullptr;
    return static_cast<Actor*>(routeInput);
}

// The actor's script method for the event when it is script-bound and the
// scripts declare one, else its native operation.
static bool CallScriptEvent(Actor* actor, int32_t event, const void* argument)
{
    int32_t method = Actor::GetEventMethod(event);
    if (!actor->IsScriptBound() || method == 0)
        return false;
    // A negative result, such as the -1 given without a script world, counts as not handled, and
    // the caller then runs the native method.
    return GameScript::CallEventWithPointer(method, actor, argument) >= 0;
}

void Game::OnInputEvent(const InputEvent& event)
{
    // The game object handles the event as an actor first, whether or not there is an actor to
    // route it to.
    Actor::OnInputEvent(event);
    Actor* target = RoutedActor(routeInput);
    if (target == nullptr)
        return;
    if (!CallScriptEvent(target, kEventOnInputEvent, &event))
        target->OnInputEvent(event);
}

void Game::SaveConfig()
{
    if (!CVarManager::Get()->SaveConfig(String::StringFromCStr("user.cfg"), 1))
        Log::Printf("Failed to save user configuration");
}

void Game::RenderOverlay()
{
    Actor* target = RoutedActor(routeInput);
    if (target == nullptr)
        return;
    if (Render2D* surface = canvas.Get()) {
        // The index is clamped to the state array before use. Alignment and scale are reset so
        // that the actor's drawing does not start from values left by earlier drawing.
        Render2DState& state = surface->states[std::clamp(surface->stateIndex, 0, Render2D::kStateCount - 1)];
        state.align = Geom::Vec2{ 0, 0 };
        state.scale = Geom::Vec2{ 1, 1 };
    }
    // The canvas pointer may be null here, and both the script and the native method are then
    // called with null.
    if (!CallScriptEvent(target, kEventRenderHUD, canvas.Get()))
        target->RenderHUD(canvas.Get());
}

void Game::OpenMenu() {}

bool Game::ConsoleCommand(const String&)
{
    return false;
}

Array<String> Game::GetConsoleCommands()
{
    return Array<String>();
}

void Game::RaiseTriggerEvent(Name event, Core::Object* instigator)
{
    if (!HasScriptClass())
        return;
    GameScript::CallWithNameAndObject("OnTriggerEvent", this, event.value, instigator);
}

// Only hands the path to the world's delegate; without a running world the request is dropped.
void Game::LoadGameFile(const String& path)
{
    if (Runtime* runtime = GetRuntime())
        runtime->loadGame.Invoke(path);
}

void Game::SaveGameFile(const String& path)
{
    if (Runtime* runtime = GetRuntime())
        runtime->saveGame.Invoke(path);
}

} // namespace Engine
