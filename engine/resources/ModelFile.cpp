// The model file's reader and writer, billboards, lookups and the load handshake.
#include "engine/resources/ModelFile.h"

#include "Core/Diag/Profile.h"
#include "Core/IO/BufferedStream.h"
#include "Core/IO/Stream.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/Thread.h"

#include <cmath>
#include <cstring>

namespace Engine {

// Turns a stream into a checked in-memory model and back, and holds the operations on a model that
// need neither drawing nor pose evaluation. Load pulls the blocks through ModelReader, which
// carries the remaining size and the first failure, and keeps the result only once CheckMesh and
// CheckSkeleton accept the stored indices; it then derives bone binds, name maps and the collision
// cache. Save walks the same blocks in the same order, so ReadBody and WriteBody have to change
// together. The loading and loaded flags join a worker's Load to other threads, which go through
// WaitForLoad first.
static_assert(sizeof(Geom::Mat4) == 64 && sizeof(Geom::Box3) == 24 && sizeof(Geom::Vec4) == 16,
              "matrices, boxes and vectors are stored as their floats");

// Kd-tree blocks inside model files always keep their element boxes.
static constexpr int32_t kTreeBlockVersion = -1;
// Without a known size a block grows by at most this many bytes per read, so
// a count in a damaged stream reserves no more than the bytes that arrived.
static constexpr int32_t kReadStepBytes = 1 << 20;
// With a known size records are read straight into the array, in pieces
// that fit one stream call.
static constexpr int64_t kMaxReadBytes = 1 << 30;

// The reading side: the stream, the bytes left in it (-1 when the stream
// cannot tell) and the first reason for a refusal.
class ModelReader {
public:
    // The remaining size stays -1 when size or position is unknown or the position lies past the
    // end; Count then skips its check and Block grows in steps.
    explicit ModelReader(Stream* stream) : stream(stream), left(-1), error(nullptr)
    {
        int64_t size = stream->GetSize();
        int64_t at = stream->Tell();
        if (size >= 0 && at >= 0 && at <= size)
            left = size - at;
    }

    // Returns false in every case, so a caller can record the reason and pass the refusal up in
    // one statement. A later, more general failure does not replace the original cause.
    bool Fail(const char* why)
    {
        if (!error)
            error = why;
        return false;
    }

    // A size of 0 succeeds without touching the stream or the pointer, so the null data of an
    // empty array is acceptable.
    bool Bytes(void* into, int64_t size)
    {
        uint8_t* p = static_cast<uint8_t*>(into);
        while (size > 0) {
            // The piece length has to fit an int32_t: 3 GiB is read as three pieces of 1 GiB.
            int32_t n = int32_t(size < kMaxReadBytes ? size : kMaxReadBytes);
            if (!stream->ReadExact(p, n))
                return Fail("truncated file");
            if (left >= 0)
                left -= n;
            p += n;
            size -= n;
        }
        return true;
    }

    // The bytes are taken as stored, which matches the little-endian file only on a little-endian
    // host.
    bool U32(uint32_t& value) { return Bytes(&value, 4); }

    // A count of records of at least minBytes each, checked against the
    // bytes left when the stream knows them.
    bool Count(uint32_t& count, int64_t minBytes)
    {
        if (!U32(count))
            return false;
        // Array counts are int32_t; a larger value would turn negative in the casts that follow.
        if (count > uint32_t(INT32_MAX))
            return Fail("count too large");
        // The product is formed in 64 bits, so it cannot wrap. With 100 bytes left, a count of 3
        // vertices of 48 bytes needs 144 and is refused before memory is reserved.
        if (left >= 0 && int64_t(count) * minBytes > left)
            return Fail("count beyond the end of the file");
        return true;
    }

    // A counted block of plain records read as stored.
    template<class T>
    bool Block(Array<T>& out)
    {
        out.Clear();
        uint32_t count;
        if (!Count(count, int64_t(sizeof(T))))
            return false;
        // Count has already bounded the block by the bytes left, so the array can take its full
        // size at once.
        if (left >= 0) {
            out.Resize(int32_t(count));
            return Bytes(out.data, int64_t(count) * int64_t(sizeof(T)));
        }
        // Steps hold whole records: for 48-byte vertices 1048576 / 48 gives 21845, so 50000
        // vertices arrive as 21845, 21845 and 6310.
        int32_t perStep = kReadStepBytes / int32_t(sizeof(T));
        int32_t done = 0;
        while (done < int32_t(count)) {
            int32_t n = int32_t(count) - done < perStep ? int32_t(count) - done : perStep;
            out.Resize(done + n);
            if (!Bytes(out.data + done, int64_t(n) * int64_t(sizeof(T))))
                return false;
            done += n;
        }
        return true;
    }

    // A text is stored as a character count followed by the characters, without a terminator.
    bool Text(String& out)
    {
        Array<char> bytes;
        if (!Block(bytes))
            return false;
        // An empty text may leave the array without storage, so a valid pointer is passed along
        // with the count of 0.
        out = String::StringFromChars(bytes.data ? bytes.data : "", bytes.count);
        return true;
    }

    Stream* stream;
    int64_t left;
    const char* error;
};

// The 64-bit parameters keep first + count from overflowing when both come from large int32_t
// fields. An empty range that starts exactly at the end is accepted.
static bool InRange(int64_t first, int64_t count, int64_t size)
{
    return first >= 0 && count >= 0 && first + count <= size;
}

static bool ReadNames(ModelReader& in, ModelFile& model)
{
    uint32_t count;
    // Even an empty name takes the 4 bytes of its length, which is the least a record can occupy.
    if (!in.Count(count, 4))
        return false;
    String text;
    for (uint32_t i = 0; i < count; i++) {
        if (!in.Text(text))
            return false;
        Name name;
        name.SetString(text);
        model.names.Add(name);
    }
    return true;
}

static bool ReadSlots(ModelReader& in, ModelFile& model)
{
    uint32_t count;
    // The smallest slot is a 4-byte name length plus 8 bytes of surface flags. The material
    // pointer is not stored; it stays null until the slot is resolved for drawing.
    if (!in.Count(count, 12))
        return false;
    for (uint32_t i = 0; i < count; i++) {
        ModelMaterialSlot slot;
        if (!in.Text(slot.name) || !in.Bytes(&slot.surfaceFlags, 8))
            return false;
        model.materials.Add(slot);
    }
    return true;
}

// The kd-tree reads its block from the same stream itself; the reason it gives, if there is one,
// becomes the reason for refusing the model.
static bool ReadTree(ModelReader& in, Geom::KdTree3<uint32_t>& tree)
{
    const char* reason = nullptr;
    if (Geom::KdTree3<uint32_t>::Read(in.stream, tree, kTreeBlockVersion, nullptr, &reason))
        return true;
    return in.Fail(reason ? reason : "bad kd-tree block");
}

// Every element of a stored tree must name a triangle of the model.
static bool TreeInRange(const Geom::KdTree3<uint32_t>& tree, int32_t triangleCount)
{
    // Elements are unsigned, so one comparison covers the whole range; with no triangles, any
    // element is refused.
    for (uint32_t element : tree.elements)
        if (element >= uint32_t(triangleCount))
            return false;
    return true;
}

// Returns null for a sound mesh, otherwise the text of the first problem. It can run only after
// the whole body is read, because triangles refer to slots that come later in the file.
static const char* CheckMesh(const ModelFile& m)
{
    for (const ModelTriangle& t : m.triangles) {
        for (int32_t k = 0; k < 3; k++)
            if (t.v[k] < 0 || t.v[k] >= m.vertices.count)
                return "triangle vertex out of range";
        if (t.slot < 0 || t.slot >= m.materials.count)
            return "triangle slot out of range";
    }
    for (const ModelSubmesh& s : m.submeshes)
        if (s.slot < 0 || s.slot >= m.materials.count ||
            !InRange(s.firstTriangle, s.triangleCount, m.triangles.count))
            return "submesh out of range";
    for (const ModelSubmeshGroup& g : m.submeshGroups)
        if (!InRange(g.firstSubmesh, g.submeshCount, m.submeshes.count))
            return "submesh group out of range";
    if (!TreeInRange(m.raycastTree, m.triangles.count) || !TreeInRange(m.collisionTree, m.triangles.count))
        return "tree element out of range";
    return nullptr;
}

// Same contract as CheckMesh, for bones, keys, frames and animations. Later code indexes these
// arrays without further range checks in places, so a new index field needs its check here.
static const char* CheckSkeleton(const ModelFile& m)
{
    for (int32_t i = 0; i < m.bones.count; i++) {
        const ModelBone& b = m.bones[i];
        // A parent has to come before its child: EvaluateModel composes the hierarchy in one
        // forward pass and relies on the parent being finished.
        if (b.parent < -1 || b.parent >= i)
            return "bone parent out of range";
        if (b.name < 0 || b.name >= m.names.count)
            return "bone name out of range";
    }
    // Only the low 14 bits name the bone; the rest of the word is the rotation and has to be
    // masked off before comparing.
    for (const ModelAnimKey& k : m.keys)
        if (int64_t(k.packed & kModelKeyBoneMask) >= m.bones.count)
            return "key bone out of range";
    for (const ModelFrame& f : m.frames)
        if (!InRange(f.firstKey, f.keyCount, m.keys.count))
            return "frame keys out of range";
    for (const ModelAnim& a : m.anims)
        if (a.name < 0 || a.name >= m.names.count || !InRange(a.firstFrame, a.frameCount, m.frames.count))
            return "animation out of range";
    return nullptr;
}

// Reads the blocks in file order and validates them at the end. A false return can leave the model
// partly filled, and Load then empties it.
static bool ReadBody(ModelReader& in, ModelFile& m, bool readLightmapData)
{
    uint8_t head[140];
    if (!in.Bytes(head, 12))
        return false;
    if (std::memcmp(head, kModelMagic, 4) != 0)
        return in.Fail("not a model file");
    std::memcpy(&m.flags, head + 4, 4);
    std::memcpy(&m.version, head + 8, 4);
    // Older versions are accepted and newer ones refused, since their block layout is not known
    // here.
    if (m.version > kModelVersion)
        return in.Fail("version too new");
    std::memcpy(m.magic, head, 4);
    if (!in.Bytes(&m.transform, 64) || !in.Bytes(&m.bounds, 24) || !in.Bytes(&m.keyScale, 16) ||
        !in.Bytes(&m.keyOffset, 16) || !in.U32(m.lightmapWidth) || !in.U32(m.lightmapHeight))
        return false;
    if (!ReadNames(in, m) || !in.Block(m.vertices))
        return false;
    if (m.version >= kModelVersionUv2 && !in.Block(m.uv2))
        return false;
    if (!in.Block(m.triangles) || !in.Block(m.bones) || !in.Block(m.keys) || !in.Block(m.submeshes) ||
        !in.Block(m.submeshGroups) || !in.Block(m.levels) || !in.Block(m.frames) || !in.Block(m.anims))
        return false;
    if (!ReadSlots(in, m) || !ReadTree(in, m.raycastTree) || !ReadTree(in, m.collisionTree))
        return false;
    // The lightmap block is last, so leaving it out needs no skipping; its bytes simply remain
    // unread in the stream.
    if (readLightmapData && !in.Block(m.lightmapData))
        return false;
    const char* bad = CheckMesh(m);
    if (!bad)
        bad = CheckSkeleton(m);
    return bad ? in.Fail(bad) : true;
}

// Starts as an empty model of the current version, so saving it includes the second texture
// coordinate block. With both load flags 0, WaitForLoad returns at once.
ModelFile::ModelFile()
    : flags(0),
      version(kModelVersion),
      transform(Geom::Mat4::Identity),
      lightmapWidth(0),
      lightmapHeight(0),
      raycastTree(1e-4f),
      collisionTree(1e-4f),
      materialCache(nullptr),
      device(nullptr),
      firstIndex(0),
      loading(0),
      loaded(0),
      loadError(nullptr)
{
}

// A worker may still be filling the members, so destruction has to wait until its load has
// finished.
ModelFile::~ModelFile()
{
    WaitForLoad();
}

// Leaves loadError alone, which lets Load record the reason before it empties a refused model. The
// trees are emptied in place together with their query contexts.
void ModelFile::Clear()
{
    std::memset(magic, 0, 4);
    flags = 0;
    names.Clear();
    vertices.Clear();
    uv2.Clear();
    triangles.Clear();
    bones.Clear();
    boneBinds.Clear();
    keys.Clear();
    submeshes.Clear();
    submeshGroups.Clear();
    levels.Clear();
    frames.Clear();
    anims.Clear();
    materials.Clear();
    lightmapData.Clear();
    for (Geom::KdTree3<uint32_t>* tree : { &raycastTree, &collisionTree }) {
        tree->nodes.Clear();
        tree->leafs.Clear();
        tree->elements.Clear();
        tree->leafElements.Clear();
        tree->elementBoxes.Clear();
        tree->bounds = Geom::Box3();
        tree->ResetQueryContexts();
    }
    collisionTriangles.Clear();
    collisionVertices.Clear();
    boneByName.Clear();
    animByName.Clear();
}

// Must not call WaitForLoad, directly or through another method: the loaded flag is raised only
// after Load has returned, so the wait would never end.
bool ModelFile::Load(Stream* stream, bool readLightmapData)
{
    ProfileScope scope(3, "ModelFile::Load");
    Clear();
    ModelReader in(stream);
    if (!ReadBody(in, *this, readLightmapData)) {
        loadError = in.error;
        Clear();
        return false;
    }
    loadError = nullptr;
    // Runs only after the checks have passed, since both steps follow indices taken from the file.
    RebuildLookups();
    RebuildCollisionCache();
    return true;
}

// Writes count and records; both trees go through the kd-tree block writer.
template<class T>
static bool WriteBlock(Stream* out, const Array<T>& records)
{
    int32_t written = 0;
    int32_t bytes = records.count * int32_t(sizeof(T));
    // An empty array writes just its count and never hands its possibly null data to the stream. A
    // write that succeeds but stores fewer bytes counts as a failure.
    return out->WriteU32(uint32_t(records.count)) &&
           (bytes == 0 || (out->Write(records.data, bytes, written) && written == bytes));
}

static bool WriteBytes(Stream* out, const void* data, int32_t size)
{
    int32_t written = 0;
    return out->Write(data, size, written) && written == size;
}

// Mirrors ModelReader::Text: the length counts characters only, and no terminator is written.
static bool WriteText(Stream* out, const String& text)
{
    return out->WriteU32(uint32_t(text.Length())) && (text.Length() == 0 || WriteBytes(out, text.CStr(), text.Length()));
}

static bool WriteHead(Stream* out, const ModelFile& m)
{
    if (!WriteBytes(out, m.magic, 4) || !out->WriteU32(m.flags) || !out->WriteU32(m.version) ||
        !WriteBytes(out, &m.transform, 64) || !WriteBytes(out, &m.bounds, 24) || !WriteBytes(out, &m.keyScale, 16) ||
        !WriteBytes(out, &m.keyOffset, 16) || !out->WriteU32(m.lightmapWidth) || !out->WriteU32(m.lightmapHeight))
        return false;
    if (!out->WriteU32(uint32_t(m.names.count)))
        return false;
    for (Name name : m.names)
        if (!WriteText(out, name.ToString()))
            return false;
    return true;
}

static bool WriteBody(Stream* out, const ModelFile& m)
{
    // A file of an older version has no second texture coordinate block; it
    // is left out for such models so that the file reads back.
    if (!WriteHead(out, m) || !WriteBlock(out, m.vertices) ||
        (m.version >= kModelVersionUv2 && !WriteBlock(out, m.uv2)) || !WriteBlock(out, m.triangles) || !WriteBlock(out, m.bones) || !WriteBlock(out, m.keys) ||
        !WriteBlock(out, m.submeshes) || !WriteBlock(out, m.submeshGroups) || !WriteBlock(out, m.levels) ||
        !WriteBlock(out, m.frames) || !WriteBlock(out, m.anims))
        return false;
    if (!out->WriteU32(uint32_t(m.materials.count)))
        return false;
    // Only the name and the 8 flag bytes are stored; the resolved material pointer is meaningful
    // in this process alone.
    for (const ModelMaterialSlot& slot : m.materials)
        if (!WriteText(out, slot.name) || !WriteBytes(out, &slot.surfaceFlags, 8))
            return false;
    // The trees need the same block version that ReadTree passes. A model loaded without its
    // lightmap data writes an empty block here.
    return Geom::KdTree3<uint32_t>::Write(out, m.raycastTree, kTreeBlockVersion) &&
           Geom::KdTree3<uint32_t>::Write(out, m.collisionTree, kTreeBlockVersion) && WriteBlock(out, m.lightmapData);
}

bool ModelFile::Save(Stream* stream)
{
    // Saving during a load would write arrays that the worker is still changing.
    WaitForLoad();
    BufferedStream buffered(stream, 8192);
    // The buffer's destructor would drop a failed final flush; it is checked here.
    return WriteBody(&buffered, *this) && buffered.Flush();
}

// Expects an empty model: the vertices are appended, while the triangles and the submesh refer to
// vertices 0 to 3 and slot 0 by fixed index.
void ModelFile::BuildBillboard(int32_t type, const String& material, float width, float height, Geom::Vec2 pivot,
                               float colorScale, Geom::Vec2 uv0, Geom::Vec2 uv1)
{
    keyScale = { 1, 1, 1, 1 };
    keyOffset = { 0, 0, 0, 0 };
    // The type takes two bits from bit 3 up: type 2 adds 0x10. The bits are OR-ed in, so an
    // earlier type would mix with the new one.
    flags |= kModelBillboard | (uint32_t(type & 3) << kModelBillboardTypeShift);
    // The pivot is a fraction of the size and becomes the origin. Width 2, height 4 and pivot
    // (0.5, 0.25) give left 1, right 1, bottom 1 and top 3.
    float left = pivot.x * width;
    float right = width - left;
    float bottom = pivot.y * height;
    float top = height - bottom;
    float r = std::fmax(Geom::Vec2{ right, top }.Length(), Geom::Vec2{ left, bottom }.Length());
    bounds.minv = { -r, -r, -r };
    bounds.maxv = { r, r, r };

    // The negated test also sends NaN to 0, which keeps the conversion to a byte defined. A scale
    // of 0.5 gives 127.5 and rounds to 128.
    float clamped = !(colorScale > 0) ? 0 : colorScale > 1 ? 1 : colorScale;
    uint8_t grey = uint8_t(std::round(clamped * 255.0f));
    const Geom::Vec3 corners[4] = { { 0, -left, top }, { 0, right, top }, { 0, right, -bottom }, { 0, -left, -bottom } };
    const Geom::Vec2 uvs[4] = { { uv1.x, uv0.y }, { uv0.x, uv0.y }, { uv0.x, uv1.y }, { uv1.x, uv1.y } };
    for (int32_t i = 0; i < 4; i++) {
        ModelVertex v = {};
        v.position = corners[i];
        v.uv = uvs[i];
        v.colour[0] = v.colour[1] = v.colour[2] = grey;
        v.colour[3] = 255;
        v.normal[0] = 32767;
        v.tangent[0] = 32767;
        v.tangent[3] = 32767;
        vertices.Add(v);
    }
    levels.Add({ { 0, 0 }, 1e37f });
    ModelMaterialSlot slot;
    slot.name = material;
    slot.surfaceFlags = kSurfaceNoRaycast;
    materials.Add(slot);
    submeshes.Add({ 0, 0, 2, -1 });
    // Both triangles run counter-clockwise seen from +x, in agreement with the vertex normals;
    // swapping two indices would turn the quad around.
    triangles.Add({ { 2, 1, 0 }, 0 });
    triangles.Add({ { 3, 2, 0 }, 0 });
}

// Has to run again after bones, animations or names change: EvaluateModel reads boneBinds and
// FindAnim reads animByName, and neither notices stale data.
void ModelFile::RebuildLookups()
{
    boneBinds.Resize(bones.count);
    for (int32_t i = 0; i < bones.count; i++) {
        Geom::Vec3 scale;
        ModelBoneBind& bind = boneBinds[i];
        bones[i].inverseBind.Decompose(bind.rotation, bind.translation, scale);
        // A pose carries one scale per bone, so the three axis scales are averaged; (1, 1, 4)
        // becomes 2.
        bind.scale = (scale.x + scale.y + scale.z) / 3.0f;
    }
    boneByName.Clear();
    animByName.Clear();
    for (int32_t i = 0; i < bones.count; i++) {
        int16_t n = bones[i].name;
        // A name index outside the table is filed under the default Name. When names repeat, the
        // later bone overwrites the earlier one, whereas FindBone returns the first.
        boneByName.ValueAt(boneByName.FindOrAdd(n >= 0 && n < names.count ? names[n] : Name())) = i;
    }
    for (int32_t i = 0; i < anims.count; i++) {
        int32_t n = anims[i].name;
        animByName.ValueAt(animByName.FindOrAdd(n >= 0 && n < names.count ? names[n] : Name())) = i;
    }
}

// Expects submeshes in ascending triangle order. Ranges (0, 2), (5, 3), (10, 2) over 12 triangles
// become (0, 2), (2, 3), (5, 2) over 7. Triangles before the first range or after the last stay.
// Tree elements are triangle indices and are not renumbered, so the trees have to be built
// afterwards.
void ModelFile::CompactSubmeshes()
{
    int32_t removed = 0;
    for (int32_t i = 0; i < submeshes.count; i++) {
        ModelSubmesh& s = submeshes[i];
        s.firstTriangle -= removed;
        if (i + 1 >= submeshes.count)
            break;
        int32_t end = s.firstTriangle + s.triangleCount;
        // The next submesh still holds its old start, so the triangles removed so far are
        // subtracted before measuring. Touching or overlapping ranges give 0 or less and are left
        // alone.
        int32_t gap = submeshes[i + 1].firstTriangle - removed - end;
        if (gap <= 0)
            continue;
        int32_t after = triangles.count - end;
        // Limits the cut to the triangles that exist behind this range, so the move below never
        // gets a negative length.
        int32_t cut = gap < after ? gap : after;
        if (cut <= 0)
            continue;
        std::memmove(triangles.data + end, triangles.data + end + cut,
                     size_t(triangles.count - end - cut) * sizeof(ModelTriangle));
        triangles.Resize(triangles.count - cut);
        removed += cut;
    }
}

// Returns null for an unknown name. The pointer leads into the anims array and is valid only while
// that array is neither resized nor cleared.
const ModelAnim* ModelFile::FindAnim(Name name) const
{
    const int32_t* index = animByName.FindValue(name);
    return index ? &anims[*index] : nullptr;
}

// Scans the bones themselves instead of boneByName, so it works before RebuildLookups has run.
int32_t ModelFile::FindBone(Name name) const
{
    for (int32_t i = 0; i < bones.count; i++) {
        int16_t n = bones[i].name;
        if (n >= 0 && n < names.count && names[n] == name)
            return i;
    }
    return -1;
}

// Kept apart from the drawing code, so that users of the model cache that
// never draw do not link the render device's command buffers.
void ModelFile::ReleaseMaterials()
{
    // A load still running could add slots after the loop below. Only the pointers are dropped;
    // the materials belong to the cache.
    WaitForLoad();
    materialCache = nullptr;
    for (ModelMaterialSlot& slot : materials)
        slot.material = nullptr;
}

// True means that the load has ended, not that it succeeded; loadError tells the two apart.
bool ModelFile::WaitForLoad()
{
    if (!loading.load())
        return false;
    // Running other jobs here keeps a waiting worker from blocking the very job it waits for.
    // Without a job to run, the thread gives up its time slice and checks again.
    while (!loaded.load()) {
        JobSystem* jobs = GetJobSystem();
        if (!jobs || !jobs->RunOnePendingJob())
            Thread::Sleep(0);
    }
    return true;
}

static int16_t PackSnorm(float v)
{
    float scaled = v * 32768.0f;
    // Only NaN differs from itself. It becomes 0 because it would pass both clamp comparisons, and
    // converting it to an integer is undefined.
    if (scaled != scaled)
        return 0;
    // The range is not symmetric: 1.0 scales to 32768 and is held at 32767, while -1.0 reaches
    // -32768 exactly. An unpacked 1.0 is therefore slightly below 1.
    float clamped = scaled < -32768.0f ? -32768.0f : scaled > 32767.0f ? 32767.0f : scaled;
    return int16_t(std::round(clamped));
}

void PackSnorm16x4(const Geom::Vec4& v, int16_t out[4])
{
    out[0] = PackSnorm(v.x);
    out[1] = PackSnorm(v.y);
    out[2] = PackSnorm(v.z);
    out[3] = PackSnorm(v.w);
}

Geom::Vec4 UnpackSnorm16x4(const int16_t in[4])
{
    return { in[0] / 32768.0f, in[1] / 32768.0f, in[2] / 32768.0f, in[3] / 32768.0f };
}

} // namespace Engine
