// The game's top-level script object: its creation from the class that
// `game_class` names and the scan of the fourteen save slots, whose names
// and paths every save game of the game uses.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Text/Name.h"
#include "Core/Text/String.h"

#include <cstdint>

namespace Core {
class Object;
}

namespace Engine {

class Game;

// Save slots in scan order: two quick saves, two automatic saves, ten
// numbered ones.
constexpr int32_t kSaveSlotCount = 14;
extern const char* const kSaveSlotNames[kSaveSlotCount];

// Creates an object of the `game_class` class and makes it the game object
// the engine root holds, releasing the previous one. A class that is not an
// Engine::Game leaves the game object null (the object made is destroyed).
Game* CreateGameObject();
Game* GetGameObject();

// Fills the four arrays with one entry per slot: the title and info line
// from the save's header text, the save path, and the thumbnail path (empty
// when the thumbnail cannot be opened).
void ScanSaves(Array<String>& titles, Array<String>& infos, Array<String>& savePaths, Array<String>& thumbnailPaths);

// The header text at the start of a save: a 32-bit length and that many
// bytes. False when the file cannot be opened, is short, or states a length
// beyond its size.
bool ReadSaveHeader(const String& path, String& text);

} // namespace Engine

// The game object's calls into its script class (engine/world/GameObjectScript.cpp,
// apart because the script VM's headers and the engine classes' do not mix).
namespace GameScript {

// Calls the method by name on the object through the calling thread's
// context with the name as the first argument and the object as the
// second; -1 without a script world.
int32_t CallWithNameAndObject(const char* method, void* object, uint64_t name, void* argument);
// Calls an event method by index with one pointer argument; -1 without a
// script world.
int32_t CallEventWithPointer(int32_t methodIndex, void* object, const void* argument);

} // namespace GameScript
