// The undo actions of the editor map. Every change to an EdMap is one of
// these, handed to the map's undo history (Add runs Do at once inside the
// open group; undo replays a group's Undo in reverse order, redo its Do in
// order).
//
// Actions name brushes and polygons by index and actors by reference (each
// action holds one reference on its actor). They check no index: an
// operation records an action only for indices valid at that moment, and the
// history guarantees the same state whenever the action is undone or redone.
// Polygon changes mark the brush bounds stale; the map brings them up to date
// when the outermost undo group closes.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/OwnPtr.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/Object.h"
#include "Core/Text/Name.h"
#include "Core/Undo/UndoHistory.h"
#include "Geom/Box.h"
#include "editor/edpoly/EdPoly.h"
#include "editor/map/EdBrush.h"

#include <cstdint>

class EdMap;

class EdUndoAction : public UndoCommand {
public:
    void Do(UndoHistory* owner) final;
    void Undo(UndoHistory* owner) final;
    virtual void DoOnMap(EdMap& map) = 0;
    virtual void UndoOnMap(EdMap& map) = 0;
};

// The texture mapping of a polygon with the uv of every vertex and
// tessellation vertex, as texture actions save and restore it.
struct EdSavedMapping {
    Geom::Vec3 origin, u, v;
    Array<Geom::Vec2> uvs;
    Array<Geom::Vec2> tessUvs;

    void Save(const EdPoly& poly);
    void Restore(EdPoly& poly) const;
};

// The polygon lives in one place: in the brush while the action is done, in
// the action (on the heap) while it is undone, so a history of many added
// polygons (a pasted or imported map) holds each of them once.
class AddPolyAction : public EdUndoAction {
public:
    AddPolyAction(int32_t brush, const EdPoly& poly) : brush(brush), poly(new EdPoly(poly)) {}
    AddPolyAction(int32_t brush, EdPoly&& poly) : brush(brush), poly(new EdPoly(static_cast<EdPoly&&>(poly))) {}
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    int32_t brush;
    Geom::Box3 savedBounds;
    OwnPtr<EdPoly> poly; // null while done
};

class ModifyPolyAction : public EdUndoAction {
public:
    ModifyPolyAction(int32_t brush, int32_t poly, const EdPoly& before, const EdPoly& after);
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    int32_t brush, poly;
    EdPoly before, after;
};

class RemovePolyAction : public EdUndoAction {
public:
    RemovePolyAction(int32_t brush, int32_t poly) : brush(brush), poly(poly) {}
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    int32_t brush, poly;
    EdPoly saved;
};

class RemovePolysAction : public EdUndoAction {
public:
    // Takes over the ascending index list; the caller's array is left empty.
    RemovePolysAction(int32_t brush, Array<int32_t>& indices);
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    int32_t brush;
    int32_t savedCount = 0;
    Array<int32_t> indices;
};

class FlipPolyAction : public EdUndoAction {
public:
    FlipPolyAction(int32_t brush, int32_t poly) : brush(brush), poly(poly) {}
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override { DoOnMap(map); }
    int32_t brush, poly;
};

class MirrorPolyAction : public EdUndoAction {
public:
    MirrorPolyAction(int32_t brush, int32_t poly, int32_t axis, float position, bool textureLock)
        : brush(brush), poly(poly), axis(axis), position(position), textureLock(textureLock)
    {
    }
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    int32_t brush, poly, axis;
    float position;
    EdPoly saved;   // the polygon before: mirroring back is not exact in floats
    bool textureLock;
};

class SwapAxesAction : public EdUndoAction {
public:
    SwapAxesAction(int32_t brush, int32_t poly, int32_t first, int32_t second, const Geom::Vec3& pivot, bool textureLock)
        : brush(brush), poly(poly), first(first), second(second), pivot(pivot), textureLock(textureLock)
    {
    }
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    int32_t brush, poly, first, second;
    Geom::Vec3 pivot;
    EdPoly saved;   // the polygon before: swapping back is not exact in floats
    bool textureLock;
};

class SetPolyGroupAction : public EdUndoAction {
public:
    SetPolyGroupAction(int32_t brush, int32_t poly, int32_t group) : brush(brush), poly(poly), newGroup(group) {}
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    int32_t brush, poly;
    int32_t oldGroup = -1;
    int32_t newGroup;
};

class SetPolyMaterialAction : public EdUndoAction {
public:
    SetPolyMaterialAction(int32_t brush, int32_t poly, int32_t material)
        : brush(brush), poly(poly), newMaterial(material)
    {
    }
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    int32_t brush, poly;
    int32_t oldMaterial = -1;
    int32_t newMaterial;
};

class SetPolyItemAction : public EdUndoAction {
public:
    SetPolyItemAction(int32_t brush, int32_t poly, Name item) : brush(brush), poly(poly), newItem(item) {}
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    int32_t brush, poly;
    Name oldItem, newItem;
};

class SetPolyFlagsAction : public EdUndoAction {
public:
    // The bits whose change rebuilds a patch's tessellation.
    static constexpr uint64_t kTessellationBits = 0x2C000;

    SetPolyFlagsAction(int32_t brush, int32_t poly, uint64_t bits, uint64_t mask)
        : brush(brush), poly(poly), newBits(bits), mask(mask)
    {
    }
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    int32_t brush, poly;
    uint64_t newBits, mask;
    uint64_t savedBits = 0;   // the old bits under mask | newBits
    EdPoly saved;
};

class TexMappingAction : public EdUndoAction {
public:
    TexMappingAction(int32_t brush, int32_t poly, const Geom::Vec3& origin, const Geom::Vec3& u, const Geom::Vec3& v)
        : brush(brush), poly(poly), origin(origin), u(u), v(v)
    {
    }
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    int32_t brush, poly;
    Geom::Vec3 origin, u, v;
    EdSavedMapping saved;
};

class TexOpAction : public EdUndoAction {
public:
    // The parameters stay floats: the panel sends fractions (halving is
    // op 0 with 0.5, an aspect ratio may be 4 / 3).
    TexOpAction(int32_t brush, int32_t poly, int32_t op, float a, float b)
        : brush(brush), poly(poly), op(op), a(a), b(b)
    {
    }
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    int32_t brush, poly, op;
    float a, b;
    EdSavedMapping saved;
};

class AddBrushAction : public EdUndoAction {
public:
    explicit AddBrushAction(EdBrush* brush) : brush(brush) {}
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    RefPtr<EdBrush> brush;
};

class AddEmptyBrushAction : public EdUndoAction {
public:
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
};

class AddActorAction : public EdUndoAction {
public:
    explicit AddActorAction(Core::Object* actor) : actor(actor) {}
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    ObjectPtr<Core::Object> actor;
    int32_t index = -1;
};

class RemoveActorAction : public EdUndoAction {
public:
    explicit RemoveActorAction(Core::Object* actor) : actor(actor) {}
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    ObjectPtr<Core::Object> actor;
    int32_t index = -1;
};

class ReorderActorAction : public EdUndoAction {
public:
    ReorderActorAction(int32_t from, int32_t to) : from(from), to(to) {}
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    int32_t from, to;
};

class ChangeActorClassAction : public EdUndoAction {
public:
    ChangeActorClassAction(Core::Object* actor, Name newClass) : oldActor(actor), newClass(newClass) {}
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    ObjectPtr<Core::Object> oldActor;
    int32_t index = -1;
    Name newClass;
    ObjectPtr<Core::Object> newActor;
};

class MoveActorAction : public EdUndoAction {
public:
    MoveActorAction(Core::Object* actor, const Geom::Vec3& origin, const Geom::Vec3& angles)
        : actor(actor), newOrigin(origin), newAngles(angles)
    {
    }
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    ObjectPtr<Core::Object> actor;
    Geom::Vec3 savedOrigin, savedAngles;
    Geom::Vec3 newOrigin, newAngles;
};

class SetActorVectorAction : public EdUndoAction {
public:
    // path names a reflected vector property of the actor.
    SetActorVectorAction(Core::Object* actor, Name path, const Geom::Vec3& value)
        : actor(actor), path(path), newValue(value)
    {
    }
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    ObjectPtr<Core::Object> actor;
    Name path;
    Geom::Vec3 savedValue, newValue;
};

class SetPropertyAction : public EdUndoAction {
public:
    // path is the dotted property path; its last step is the property name.
    SetPropertyAction(Core::Object* actor, Name path, const String& text);
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    ObjectPtr<Core::Object> actor;
    Name path;
    Name propertyName;
    String text;
    MemoryStream saved;
};

class ArrayElementAction : public EdUndoAction {
public:
    enum Kind : int32_t { Append = 0, InsertAt = 1, RemoveAt = 2 };

    ArrayElementAction(Core::Object* actor, Name path, int32_t kind, int32_t index);
    void DoOnMap(EdMap& map) override;
    void UndoOnMap(EdMap& map) override;
    ObjectPtr<Core::Object> actor;
    Name path;
    Name propertyName;
    int32_t kind;
    int32_t index;
    MemoryStream saved;
};
