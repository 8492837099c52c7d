// The natives the brush-builder plug-ins call: settings rows, pending
// polygons and brushes, queued actors and map operations, selection queries,
// the .map import, text, files, a little maths, a convex hull and a PNG
// writer. Arguments lie in 8-byte slots from slot 0 up; a result follows the
// last argument. The script declares each native itself with the layout
// read here. A native writes its empty result too, so nothing the caller
// left in the result slots leaks through.
//
// Files that a plug-in creates or changes must stay inside the game folder
// (the current folder): plug-ins come from every mount, archives included,
// and run at start-up.
#include "Core/Containers/Delegate.h"
#include "Core/Diag/Log.h"
#include "Core/IO/BufferedStream.h"
#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Lex/NumberLexer.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/TypeInfo.h"
#include "Core/Threads/MainThreadHooks.h"
#include "Geom/ConvexHull.h"
#include "Geom/PointGrid.h"
#include "Gui/BoxLayout.h"
#include "Gui/CheckBox.h"
#include "Gui/Edit.h"
#include "Image/Bitmap.h"
#include "Image/PngWrite.h"
#include "Zembra2/builders/BrushBuilderHost.h"
#include "Zembra2/builders/BrushBuilderNatives.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"
#include "engine/classes/EngineNatives.h"
#include "engine/natives/EngineNativesFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace NativeSlots;
using Geom::Vec3;

namespace {

// Turns script calls into work on the one plug-in host and the map it is building. AddPoly and its
// variants only collect: they hand polygons to the host's pending list, which FlushPolys or
// AddBrush later commits inside one undo group and then empties. Actor and selection operations go
// through Queue instead, so a query made in the same Build does not see their effect yet. The file
// natives share the host's handle table, in which 0 means failure. Without a host or a map, the
// natives that need one do nothing or write an empty result.
BrushBuilderHost* Host() { return GetBrushBuilderHost(); }
EdMap* HostMap() { return Host() ? Host()->map : nullptr; }

// Copies the elements of a script array argument.
template<class T>
Array<T> CopyArray(const NativeFrame* frame, int32_t slot)
{
    // The copy belongs to the caller, so a pending polygon or queued work can keep it after the
    // script has changed or dropped its own array.
    ScriptArrayRef ref = ArrayRef(frame, slot);
    Array<T> out;
    const T* elements = reinterpret_cast<const T*>(ref.data);
    // A null data pointer ends the loop at once, whatever the count says, and gives an empty
    // array.
    for (int32_t i = 0; elements && i < ref.count; i++)
        out.Add(elements[i]);
    return out;
}

// ---- settings rows

// A text row: every change of the edit assigns its whole text.
void TextRow(NativeFrame* frame, const String& filter)
{
    // The address of the script's variable. The row's handler keeps it, so the variable must live
    // at least as long as the row, as a field of the plug-in object does.
    String* variable = Ref<String>(frame, 1);
    Edit* edit = Host() ? Host()->AddGuiRow(Str(frame, 0), filter) : nullptr;
    if (!edit || !variable)
        return;
    // The text goes in before OnChange is bound, so filling the row cannot write back to the
    // variable.
    edit->SetText(*variable);
    edit->OnChange = Delegate<void(Edit*)>::FromLambda([variable](Edit* e) { *variable = e->text; });
}

void VM_CALL GuiEdit(NativeFrame* frame) { TextRow(frame, String()); }
void VM_CALL GuiEditFile(NativeFrame* frame) { TextRow(frame, Str(frame, 2)); }

// The number rows: text that does not read as a number leaves the variable
// as it was.
template<class T, T (*Parse)(Stream*, const char**)>
void NumberRow(NativeFrame* frame, const String& shown)
{
    // As in TextRow, the handler keeps this address for the life of the row.
    T* variable = Ref<T>(frame, 1);
    Edit* edit = Host() ? Host()->AddGuiRow(Str(frame, 0), String()) : nullptr;
    if (!edit || !variable)
        return;
    // Set before OnChange is bound, because the shown text may be rounded: %g shows 0.12345678 as
    // 0.123457, and the variable must keep its full value until the user edits the row.
    edit->SetText(shown);
    edit->OnChange = Delegate<void(Edit*)>::FromLambda([variable](Edit* e) {
        MemoryStream text(e->text.CStr());
        const char* error = nullptr;
        // Parses into a local first, so a value that comes with an error never reaches the
        // script's variable.
        T value = Parse(&text, &error);
        if (!error)
            *variable = value;
    });
}

// Despite the name, the row is a plain edit box without a range. The variable is read here only
// for the starting text; if it is null, NumberRow binds nothing.
void VM_CALL GuiSliderInt(NativeFrame* frame)
{
    const int32_t* variable = Ref<int32_t>(frame, 1);
    NumberRow<int32_t, &ReadInt>(frame, String::Printf("%d", variable ? *variable : 0));
}

void VM_CALL GuiSliderFloat(NativeFrame* frame)
{
    const float* variable = Ref<float>(frame, 1);
    NumberRow<float, &ReadFloat>(frame, String::Printf("%g", variable ? double(*variable) : 0.0));
}

void VM_CALL GuiCheckbox(NativeFrame* frame)
{
    bool* variable = Ref<bool>(frame, 1);
    BrushBuilderHost* host = Host();
    // This row is built here and not by AddGuiRow, so guiParent has to be checked as well.
    if (!host || !host->guiParent || !variable)
        return;
    HorzLayout* row = new HorzLayout(0, 0);
    host->guiParent->AddChild(row, -24.0f, -1);
    CheckBox* box = new CheckBox();
    box->SetText(Str(frame, 0));
    // The box takes the variable's state before the handler is bound, so the first state comes
    // from the script and not from the widget.
    box->SetChecked(*variable);
    row->AddChild(box, 1.0f, -1);
    box->OnChange = Delegate<void(CheckBox*, bool)>::FromLambda([variable](CheckBox*, bool state) {
        *variable = state;
    });
}

// ---- polygon state and pending polygons

void VM_CALL SetPolyGroup(NativeFrame* frame)
{
    // The group stays current from call to call; of these natives, only AddBrush puts it back to
    // -1.
    if (Host())
        Host()->currentGroup = Read<int32_t>(frame, 0);
}

void VM_CALL SetPolyItem(NativeFrame* frame)
{
    if (Host())
        Host()->currentItem = Read<uint64_t>(frame, 0);
}

void VM_CALL AllocPolyGroup(NativeFrame* frame)
{
    EdMap* map = HostMap();
    if (!map) {
        Write<int32_t>(frame, 0, -1);
        return;
    }
    BrushBuilderHost* host = Host();
    // Takes the larger of the two counters, so a number is not given out twice while its polygons
    // are still pending and unknown to the map. With the counter at -1 and NextGroupId at 7 the
    // first call gives 8; the next gives 9 even if the map still says 7.
    host->groupCounter = std::max(host->groupCounter, map->NextGroupId()) + 1;
    Write<int32_t>(frame, 0, host->groupCounter);
}

// An array argument fills two slots, so the positions take slots 0 and 1 and the next argument is
// in slot 2.
void VM_CALL AddPoly(NativeFrame* frame)
{
    if (!Host())
        return;
    PendingPoly poly;
    poly.positions = CopyArray<Vec3>(frame, 0);
    poly.patchWidth = Read<int32_t>(frame, 3);
    poly.patchHeight = Read<int32_t>(frame, 4);
    poly.flags = Read<uint64_t>(frame, 5);
    Host()->AddPendingPoly(poly, Read<bool>(frame, 2), false);
}

// A Vec3 is 12 bytes and so takes two 8-byte slots: the origin and the two axes start at 4, 6 and
// 8, and the bool follows at 10.
void VM_CALL AddPolyTex(NativeFrame* frame)
{
    if (!Host())
        return;
    PendingPoly poly;
    poly.material = Str(frame, 0);
    poly.positions = CopyArray<Vec3>(frame, 1);
    poly.flags = Read<uint64_t>(frame, 3);
    poly.textureOrigin = Read<Vec3>(frame, 4);
    poly.uAxis = Read<Vec3>(frame, 6);
    poly.vAxis = Read<Vec3>(frame, 8);
    poly.patchWidth = Read<int32_t>(frame, 11);
    poly.patchHeight = Read<int32_t>(frame, 12);
    poly.hasVertexData = true;
    Host()->AddPendingPoly(poly, Read<bool>(frame, 10), false);
}

// Takes a coordinate for the vertices from the script where AddPolyTex takes an origin and two
// axes. It alone passes true as the last argument of AddPendingPoly.
void VM_CALL AddPolyTexUV(NativeFrame* frame)
{
    if (!Host())
        return;
    PendingPoly poly;
    poly.material = Str(frame, 0);
    poly.positions = CopyArray<Vec3>(frame, 1);
    poly.texCoords = CopyArray<Vec3>(frame, 3);
    poly.flags = Read<uint64_t>(frame, 5);
    poly.patchWidth = Read<int32_t>(frame, 7);
    poly.patchHeight = Read<int32_t>(frame, 8);
    poly.hasVertexData = true;
    Host()->AddPendingPoly(poly, Read<bool>(frame, 6), true);
}

// Replaces the current selection with the pending polygons. With nothing pending it returns before
// DeleteSelection, so an empty flush leaves the selection alone.
void VM_CALL FlushPolys(NativeFrame*)
{
    BrushBuilderHost* host = Host();
    EdMap* map = HostMap();
    if (!map || host->pending.Count() == 0)
        return;
    map->FlushPendingEdits();
    // The deletion and the commit share one group, so a single undo takes back both.
    map->BeginUndoGroup(String::StringFromCStr("Add polys"));
    map->DeleteSelection(true);
    host->FlushPendingPolys();
    map->RefreshSelection();
    map->EndUndoGroup();
    // Cleared last, since FlushPendingPolys reads the list; left in place, the next flush would
    // add the same polygons again. The current group and item stay as they are, unlike in
    // AddBrush.
    host->ClearPendingPolys();
}

// The bounds of AddBrush's argument: 2 to 5 make a CSG brush and are passed on as its type, 6
// makes a mover, and anything below 2 only discards the pending polygons.
constexpr int32_t kCsgAdd = 2;
constexpr int32_t kCsgSubtract = 5;
constexpr int32_t kMoverBrush = 6;
// The CSG world brush that new CSG brushes are applied to.
constexpr int32_t kCsgWorldBrush = 1;

void VM_CALL AddBrush(NativeFrame* frame)
{
    BrushBuilderHost* host = Host();
    EdMap* map = HostMap();
    if (!map || host->pending.Count() == 0)
        return;
    int32_t csgType = Read<int32_t>(frame, 0);
    if (csgType >= kCsgAdd) {
        map->FlushPendingEdits();
        map->BeginUndoGroup(String::StringFromCStr("Add brush"));
        map->DeleteSelection(true);
        host->FlushPendingPolys();
        map->EndUndoGroup();
        // Both branches build from the selection left after the flush and then delete it. A type
        // above 6 takes neither branch, so the flushed polygons simply stay in the map.
        if (csgType <= kCsgSubtract) {
            map->MakeCsgBrush(false, csgType, map->selection, -1, false, kCsgWorldBrush, false, false);
            map->DeleteSelection(false);
        } else if (csgType == kMoverBrush) {
            map->AddBrushActor(false, Name::FromCStr(Engine::Mover::kClassName));
            map->DeleteSelection(false);
        }
    }
    // Runs for every type, so the next brush starts with an empty list, no group and no item.
    host->ClearPendingPolys();
    host->currentGroup = -1;
    host->currentItem = 0;
}

// ---- queued actors and map operations

// Posts work on the map of the running Build to the main-thread queue; it
// runs after Build returned and its polygons were committed. Without a
// running Build there is no map and nothing is queued.
template<class Work>
void Queue(Work&& work)
{
    EdMap* map = HostMap();
    if (!map)
        return;
    // The reference keeps the map alive until the posted work has run, even if everyone else lets
    // go of it meanwhile.
    RefPtr<EdMap> target(map);
    // The work moves into the delegate and must hold its data by value: by the time it runs, the
    // native's frame and locals are gone.
    MainThreadHooks::Post(Delegate<void()>::FromLambda(
        [target, work = static_cast<Work&&>(work)]() mutable { work(*target); }));
}

void VM_CALL AddActor(NativeFrame* frame)
{
    // Read now and not in the lambda, because the slots belong to this call only.
    Vec3 position = Read<Vec3>(frame, 0);
    Name className = Name::FromCStr(Str(frame, 2).CStr());
    Vec3 angles = Read<Vec3>(frame, 3);
    Queue([=](EdMap& map) {
        Core::Object* actor = map.AddActor(className, position, true);
        // A class name that does not yield an actor leaves nothing to turn, so the angles are
        // dropped.
        if (MapActors::IsActor(actor))
            MapActors::SetVec3(actor, "angles", angles);
    });
}

void VM_CALL AddActorWithProps(NativeFrame* frame)
{
    Vec3 position = Read<Vec3>(frame, 0);
    Name className = Name::FromCStr(Str(frame, 2).CStr());
    Vec3 angles = Read<Vec3>(frame, 3);
    // A full copy of the names and values, which the lambda then copies again to own them. They
    // alternate: name, value, name, value.
    Array<String> properties = CopyArray<String>(frame, 5);
    Queue([=](EdMap& map) {
        Core::Object* actor = map.AddActor(className, position, true);
        if (!MapActors::IsActor(actor))
            return;
        MapActors::SetVec3(actor, "angles", angles);
        ClassInfo* classInfo = actor->GetClass();
        // A name without a value (an odd count) is left out.
        for (int32_t i = 0; i + 1 < properties.Count(); i += 2) {
            // A name the class does not know is skipped, and the pairs after it are still applied.
            PropertyInfo* property = classInfo->FindProperty(Name::FromCStr(properties[i].CStr()), true);
            if (property)
                PropertyInfo::SetValueFromText(property, actor, properties[i + 1].CStr(), properties[i + 1].Length());
        }
    });
}

void VM_CALL AddLight(NativeFrame* frame)
{
    Vec3 position = Read<Vec3>(frame, 0);
    float intensity = Read<float>(frame, 2);
    Vec3 color = Read<Vec3>(frame, 3);
    float radius = Read<float>(frame, 5);
    int32_t type = Read<int32_t>(frame, 6);
    Vec3 direction = Read<Vec3>(frame, 7);
    float spotInner = Read<float>(frame, 9);
    float spotOuter = Read<float>(frame, 10);
    Queue([=](EdMap& map) {
        Core::Object* object = map.AddActor(Name::FromCStr(Engine::Light::kClassName), position, true);
        // The cast below relies on this check: the result must exist and really be a light.
        if (!object || !object->IsA(Engine::Light::StaticClass()))
            return;
        auto* light = static_cast<Engine::Light*>(object);
        // 2 is directional and 1 is a spot; any other number, unknown ones included, gives a point
        // light.
        light->lightType = type == 2   ? Engine::Light::LT_DIRECTIONAL
                           : type == 1 ? Engine::Light::LT_SPOT
                                       : Engine::Light::LT_POINT;
        light->lightIntensity = intensity;
        light->lightColor = { LightColorByte(color.x), LightColorByte(color.y), LightColorByte(color.z), 255 };
        // The radius also picks the falloff: 300 gives radius 300 with linear falloff, while 0 or
        // -5 gives radius 0 without it.
        light->lightRadius = std::max(0.0f, radius);
        light->linearFalloff = radius > 0;
        light->lightDirection = direction;
        light->spotInnerAngle = spotInner;
        light->spotOuterAngle = spotOuter;
    });
}

// The operation is fixed by the table row that instantiates this, so renumbering a case means
// changing kBuilderNatives too.
template<int32_t Operation>
void VM_CALL SelectionOp(NativeFrame*)
{
    Queue([](EdMap& map) {
        switch (Operation) {
        case 0: map.CleanupGeometry(); break;
        case 1: map.RefreshSelection(); break;
        case 2: map.SelectAll(); break;
        case 3: map.Merge(); break;
        case 4: map.RebuildCsgWorld(); break;
        case 5: map.Triangulate(false, false); break;
        case 6: map.ConvexHull(true); break;
        }
    });
}

// ---- queries

const EdPoly* SelectedPoly(EdMap* map, int32_t index)
{
    // The unsigned comparison rejects negative indices as well: -1 becomes 4294967295, which is
    // past any count.
    if (!map || uint32_t(index) >= uint32_t(map->selection.Count()))
        return nullptr;
    const PolyKey& key = map->selection.KeyAt(index);
    // The selected key is checked against the map before use. The pointer leads into the map's own
    // data, so it is for reading at once, not for keeping across an edit.
    return map->IsValidPoly(key.first, key.second) ? &map->Poly(key.first, key.second) : nullptr;
}

void VM_CALL GetSelPolyCount(NativeFrame* frame)
{
    EdMap* map = HostMap();
    // Counts every selected key, including one that SelectedPoly would refuse, so a script looping
    // up to this count must accept an empty vertex list.
    Write<int32_t>(frame, 0, map ? map->selection.Count() : 0);
}

void VM_CALL GetSelPolyVerts(NativeFrame* frame)
{
    const EdPoly* poly = SelectedPoly(HostMap(), Read<int32_t>(frame, 0));
    Array<Vec3>& out = ResultArray<Vec3>(frame, 1);
    out.Resize(0);
    if (!poly)
        return;
    for (const EdPolyVertex& vertex : poly->verts)
        out.Add(vertex.pos);
}

void VM_CALL GetSelPolyFlags(NativeFrame* frame)
{
    const EdPoly* poly = SelectedPoly(HostMap(), Read<int32_t>(frame, 0));
    Write<uint64_t>(frame, 1, poly ? poly->flags : 0);
}

void VM_CALL GetGridSize(NativeFrame* frame)
{
    EdMap* map = HostMap();
    // 0 means there is no map, so a script should test the size before dividing by it.
    Write<float>(frame, 0, map ? map->gridSize : 0.0f);
}

// ---- import and registration

void VM_CALL ImportQMap(NativeFrame* frame)
{
    if (Host())
        Host()->ImportQuakeMap(Str(frame, 0), Str(frame, 1), Str(frame, 2), Str(frame, 3), Read<int32_t>(frame, 4),
                               Read<float>(frame, 5), Read<int32_t>(frame, 6));
}

void VM_CALL RegisterBuilderPlugin(NativeFrame* frame)
{
    // The host constructs the plug-in object within this call, and a class whose constructor fails
    // is not added to the list.
    if (Host())
        Host()->RegisterPlugin(Read<Name>(frame, 0));
}

// ---- files

// Whether a plug-in may create or change the file: a relative path whose
// ".." steps never climb above the game folder.
bool IsWritablePath(const String& path)
{
    if (path.IsEmpty() || path.IsAbsolutePath())
        return false;
    // Counts how many folders below the game folder the path has reached. Empty parts and "." do
    // not change it, so "a//./b" counts 2.
    int32_t depth = 0;
    const char* p = path.CStr();
    while (*p) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\')
            end++;
        size_t length = size_t(end - p);
        if (length == 2 && p[0] == '.' && p[1] == '.')
            depth--;
        else if (length > 0 && !(length == 1 && p[0] == '.'))
            depth++;
        // Tested after every part, not just at the end: "../a/b" ends at 1 but has already been
        // outside at -1.
        if (depth < 0)
            return false;
        p = *end ? end + 1 : end;
    }
    // A path such as "a/.." ends at 0 and names the game folder itself, not something in it.
    return depth > 0;
}

// "r+" counts as writing through its plus sign, while "r" and "rb" do not.
bool IsWriteMode(const char* mode) { return strpbrk(mode, "wa+x") != nullptr; }

Stream* OpenFile(const NativeFrame* frame, int32_t slot)
{
    BrushBuilderHost* host = Host();
    int32_t handle = Read<int32_t>(frame, slot);
    // Handle 0 finds nothing either, since FOpen gives out the id plus one and entry 0 stays null.
    // A closed handle finds the null that FClose left.
    if (!host || uint32_t(handle) >= uint32_t(host->files.Count()))
        return nullptr;
    return host->files[handle];
}

void VM_CALL FOpen(NativeFrame* frame)
{
    BrushBuilderHost* host = Host();
    // Written first, so each early return below reports failure.
    Write<int32_t>(frame, 2, 0);
    if (!host)
        return;
    const String& path = Str(frame, 0);
    const char* mode = Str(frame, 1).CStr();
    if (IsWriteMode(mode) && !IsWritablePath(path)) {
        Log::Printf("error: fopen: \"%s\" is outside the game folder", path.CStr());
        return;
    }
    // Ids start at 0 and handles at 1: the first open gets id 0 and handle 1, and the table grows
    // to two entries.
    int32_t handle = host->fileIds.Alloc() + 1;
    if (host->files.Count() <= handle)
        host->files.ResizeFill(handle + 1, nullptr);
    delete host->files[handle];
    File* file = new File();
    // Emptied before the open is tried, so a failure cannot leave a deleted stream in the table.
    host->files[handle] = nullptr;
    if (!file->OpenWithMode(path, mode)) {
        delete file;
        // Gives the id back, so failed opens do not use up handles.
        host->fileIds.Free(handle - 1);
        return;
    }
    host->files[handle] = file;
    Write<int32_t>(frame, 2, handle);
}

void VM_CALL FClose(NativeFrame* frame)
{
    BrushBuilderHost* host = Host();
    Stream* file = OpenFile(frame, 0);
    if (!file)
        return;
    int32_t handle = Read<int32_t>(frame, 0);
    file->Close();
    delete file;
    // The entry is emptied before its id is freed for reuse, so a second close of the same handle
    // finds null and does nothing.
    host->files[handle] = nullptr;
    host->fileIds.Free(handle - 1);
}

template<bool Writing>
void VM_CALL FTransfer(NativeFrame* frame)
{
    ScriptArrayRef buffer = ArrayRef(frame, 0);
    // The request is cut to the length of the script's array: asking for 512 with an array of 100
    // moves at most 100.
    int32_t n = std::min(Read<int32_t>(frame, 2), buffer.data ? buffer.count : 0);
    Stream* file = OpenFile(frame, 3);
    int32_t done = 0;
    Write<int32_t>(frame, 4, done);
    if (!file || n < 1)
        return;
    if (Writing)
        file->Write(buffer.data, n, done);
    else
        file->Read(buffer.data, n, done);
    // Reports what the stream really moved, which may be less than n, for instance at the end of a
    // file.
    Write<int32_t>(frame, 4, done);
}

void VM_CALL FSeek(NativeFrame* frame)
{
    if (Stream* file = OpenFile(frame, 0))
        file->Seek(int64_t(Read<int32_t>(frame, 1)), Read<int32_t>(frame, 2));
}

void VM_CALL FTell(NativeFrame* frame)
{
    // 0 is the answer for a bad handle as well as for the start of a file.
    Write<int32_t>(frame, 1, 0);
    if (Stream* file = OpenFile(frame, 0))
        Write<int32_t>(frame, 1, int32_t(file->Tell()));
}

void VM_CALL ReadFile(NativeFrame* frame)
{
    Array<uint8_t>* bytes = Ref<Array<uint8_t>>(frame, 1);
    File file;
    // Each step runs only if the one before it worked. When the open fails the array keeps what it
    // held, so the script must go by the bool.
    bool ok = bytes && file.Open(Str(frame, 0), kFileRead, kShareAll) && file.ReadAll(*bytes, 0, 0x7fffffff);
    Write<bool>(frame, 2, ok);
}

// ---- maths

void VM_CALL DPow(NativeFrame* frame) { Write<double>(frame, 2, std::pow(Read<double>(frame, 0), Read<double>(frame, 1))); }

void VM_CALL ConvexHullNative(NativeFrame* frame)
{
    Array<Vec3>& out = ResultArray<Vec3>(frame, 2);
    out.Resize(0);
    // Welding gets its points by reference, so it works on a copy and the script's own array stays
    // unchanged.
    Array<Vec3> points = CopyArray<Vec3>(frame, 0);
    Geom::PointGrid grid(1.0f, 1.8838011e-7f);
    for (Vec3& point : points)
        grid.WeldOrInsert(point);
    Geom::ConvexHull hull;
    // Points that give no hull leave the result empty.
    if (!hull.Build(points))
        return;
    // Writes a plain triangle list, three corners a face with shared corners repeated: a
    // tetrahedron's 4 faces give 12 points.
    for (const Geom::ConvexHull::Face* face : hull.faces)
        for (int32_t k = 0; k < 3; k++)
            out.Add(face->position[k]);
}

// ---- PNG

void VM_CALL WritePng(NativeFrame* frame)
{
    const String& path = Str(frame, 0);
    ScriptArrayRef pixels = ArrayRef(frame, 1);
    int32_t width = Read<int32_t>(frame, 3);
    int32_t height = Read<int32_t>(frame, 4);
    Write<bool>(frame, 5, false);
    if (!IsWritablePath(path)) {
        Log::Printf("error: write_png: \"%s\" is outside the game folder", path.CStr());
        return;
    }
    // Multiplied in 64 bits, because 65536 by 65536 would wrap to 0 in 32 bits and pass the size
    // test below.
    int64_t count = int64_t(width) * int64_t(height);
    if (width <= 0 || height <= 0 || count > INT32_MAX || !pixels.data || pixels.count < count)
        return;
    File file;
    // The file is created only after the arguments have passed, so a bad size does not touch a
    // file that is already there.
    if (!file.Create(path, kShareRead))
        return;
    Image::Bitmap bitmap(width, height);
    const uint32_t* source = reinterpret_cast<const uint32_t*>(pixels.data);
    // The script's pixels are packed, 4 bytes each with no gap between rows. They are copied row
    // by row through Row(), so the bitmap's own layout does not matter.
    for (int32_t y = 0; y < height; y++)
        memcpy(bitmap.Row(y), source + int64_t(y) * width, size_t(width) * 4);
    bitmap.DilateColors(0, -1, false, false);
    BufferedStream buffered(&file, 8192);
    PngWrite writer(9);
    bool ok = writer.Write(&buffered, bitmap, -1);
    // The buffer must be flushed before the file closes. The call stands left of "&& ok" so that
    // flush and close still run after an earlier failure.
    ok = buffered.Flush() && ok;
    ok = file.Close() && ok;
    Write<bool>(frame, 5, ok);
}

// Each name must match the script's declaration exactly, and each function must read the slots in
// the order declared there.
const EngineNative kBuilderNatives[] = {
    { "BrushBuilder::GuiEdit", &GuiEdit },
    { "BrushBuilder::GuiEditFile", &GuiEditFile },
    { "BrushBuilder::GuiSliderInt", &GuiSliderInt },
    { "BrushBuilder::GuiSliderFloat", &GuiSliderFloat },
    { "BrushBuilder::GuiCheckbox", &GuiCheckbox },
    { "BrushBuilder::SetPolyGroup", &SetPolyGroup },
    { "BrushBuilder::SetPolyItem", &SetPolyItem },
    { "BrushBuilder::AllocPolyGroup", &AllocPolyGroup },
    { "BrushBuilder::AddPoly", &AddPoly },
    { "BrushBuilder::AddPolyTex", &AddPolyTex },
    { "BrushBuilder::AddPolyTexUV", &AddPolyTexUV },
    { "BrushBuilder::FlushPolys", &FlushPolys },
    { "BrushBuilder::AddBrush", &AddBrush },
    { "BrushBuilder::AddActor", &AddActor },
    { "BrushBuilder::AddActorWithProps", &AddActorWithProps },
    { "BrushBuilder::AddLight", &AddLight },
    { "BrushBuilder::CleanupGeometry", &SelectionOp<0> },
    { "BrushBuilder::UnselectAll", &SelectionOp<1> },
    { "BrushBuilder::SelectAll", &SelectionOp<2> },
    { "BrushBuilder::MergeSelection", &SelectionOp<3> },
    { "BrushBuilder::RebuildCSG", &SelectionOp<4> },
    { "BrushBuilder::TriangulateSelection", &SelectionOp<5> },
    { "BrushBuilder::ConvexHullSelection", &SelectionOp<6> },
    { "BrushBuilder::GetSelPolyCount", &GetSelPolyCount },
    { "BrushBuilder::GetSelPolyVerts", &GetSelPolyVerts },
    { "BrushBuilder::GetSelPolyFlags", &GetSelPolyFlags },
    { "BrushBuilder::GetGridSize", &GetGridSize },
    { "BrushBuilder::ImportQMap", &ImportQMap },
    { "RegisterBuilderPlugin", &RegisterBuilderPlugin },
    { "fopen", &FOpen },
    { "fclose", &FClose },
    { "fread", &FTransfer<false> },
    { "fwrite", &FTransfer<true> },
    { "fseek", &FSeek },
    { "ftell", &FTell },
    { "readfile", &ReadFile },
    { "dpow", &DPow },
    { "convex_hull", &ConvexHullNative },
    { "write_png", &WritePng },
};

} // namespace

// Hands out the static table itself, so the caller has nothing to free. The count follows the
// table's size, and a new row needs no other change here.
int32_t GetBrushBuilderNatives(const EngineNative** natives)
{
    *natives = kBuilderNatives;
    return int32_t(sizeof kBuilderNatives / sizeof kBuilderNatives[0]);
}
