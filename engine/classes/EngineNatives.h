// What the engine's script natives share with the rest of the engine: the
// reflected-property access through a vec4 that scripts, actor fades and
// GetVarVec4 use, and the registration of the natives that belong to no
// engine object. The per-class natives are registered with their classes
// (RegisterEngineClasses in EngineServices.h).
//
// Every native follows one convention: a method native finds the caller's
// saved `this` in slot 0 and its arguments from slot 1, a static native
// from slot 0; the result lies in the slots after the last argument and a
// narrow result writes only its low bytes.
#pragma once

#include "Core/Text/Name.h"
#include "Core/Text/String.h"
#include "Geom/Vector.h"
#include "script/vm/VmStack.h"

namespace Core {
class Object;
}
namespace Engine {
class MapInfo;
class Render2D;
}
struct Render2DResources;

// The object's reflected property read as a vec4: a number becomes
// (value, 0, 0, 0), vectors fill their components, a colour gives its bytes
// as numbers 0..255. A null object, a missing property or a type without a
// conversion gives zeros.
Geom::Vec4 GetPropVec4(const Core::Object* object, Name property);
// Writes the property from a vec4 with the conversions GetPropVec4 reads
// back (integers and colour bytes rounded half away from zero, bytes and
// colours clamped to 0..255). False for a null object, a missing property or
// a type without a conversion; nothing is written then.
bool SetPropVec4(Core::Object* object, Name property, const Geom::Vec4& value);

// A uniform unit vector from the calling thread's generator (two draws in
// the unit disc, repeated until inside), its state written back once.
Geom::Vec3 RandomUnitVector();
// The same from a given generator state, and one uniform draw in [0, 1).
struct RandomGenerator;
Geom::Vec3 RandomUnitVectorFrom(RandomGenerator& generator);
float RandomUniform(RandomGenerator& generator);

// One native: the name scripts bind it by and its adapter.
struct EngineNative {
    const char* name;
    NativeFunction function;
};

// The natives of no engine object, in registration order; the count.
int32_t GetGlobalNatives(const EngineNative** natives);

// The natives of one engine class (named "Class::Method" with that exact
// class), registered with the class; the count.
int32_t GetClassNatives(const char* className, const EngineNative** natives);

// The script method a script delegate value (16 bytes: object, function
// word) names, without its class; empty when none.
String ScriptDelegateMethodName(const void* delegate);

namespace Engine {
// The map information of the running world's map, which the camera shake,
// time scale and GetMapInfo natives work on; null without a world or while
// its map has none (the editor's world holds no map).
MapInfo* GetCurrentMapInfo();
} // namespace Engine

// The drawing resources beside a canvas, set by the frame code that owns the
// canvas (null removes them). The canvas natives that draw, select fonts,
// custom textures or render targets do nothing for a canvas without them.
// Main thread.
void SetCanvasResources(Engine::Render2D* canvas, Render2DResources* resources);
// The resources set for the canvas, or null.
Render2DResources* GetCanvasResources(Engine::Render2D* canvas);
