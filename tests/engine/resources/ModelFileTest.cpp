// The model file: the Python-written samples load and save back byte for
// byte, header variants, lightmap data on request, a walk over every block
// that cuts the file, breaks counts and points indices out of range, the
// snorm and rotation packing against the sample writer, billboards,
// lookups and submesh compaction.
#include "Core/IO/MemoryStream.h"
#include "Geom/KdTree.h"
#include "engine/resources/ModelFile.h"
#include "tests/Support/PythonOracle.h"
#include "tests/engine/resources/ModelTestFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

using namespace Engine;

namespace {

// Copies the bytes because offsets after the strings need not be multiples of 4. The value is
// taken in the machine's byte order, so the tests need a little-endian machine like the file.
uint32_t GetU32(const Bytes& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// The counterpart of GetU32, for damaging a file in place. Passing -1 writes a count of
// 0xFFFFFFFF.
void PutI32(Bytes& b, size_t at, int32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

// Where each counted part of a model file starts, found by walking the
// file as the format lays it out.
struct FilePart {
    std::string name;
    // Cutting the file here removes this part and everything after it.
    size_t countAt;      // offset of the u32 count
    uint32_t count;
    size_t recordsAt;    // first record (fixed-size parts only)
    size_t recordBytes;  // 0 for parts of strings
};

// Returns the parts in file order, with the two trees' blocks named apart, as in "raycast nodes".
// It does not use the loader, so the tests that damage files do not depend on the code they test.
std::vector<FilePart> WalkModelFile(const Bytes& b)
{
    std::vector<FilePart> parts;
    // The fixed header takes the first 140 bytes; the counted parts follow without gaps.
    size_t at = 140;
    // Steps over strings, each a u32 length, its characters and "extra" bytes after them. The
    // lengths vary, so there is no record size and only the count can be addressed later.
    auto strings = [&](const std::string& name, size_t extra) {
        FilePart part = { name, at, GetU32(b, at), at + 4, 0 };
        at += 4;
        for (uint32_t i = 0; i < part.count; i++)
            at += 4 + GetU32(b, at) + extra;
        parts.push_back(part);
    };
    auto records = [&](const std::string& name, size_t size) {
        FilePart part = { name, at, GetU32(b, at), at + 4, size };
        at += 4 + size * part.count;
        parts.push_back(part);
    };
    strings("names", 0);
    records("vertices", 48);
    // Files before version 65537 have no such block, not even a count, so reading one would shift
    // all that follows.
    if (GetU32(b, 8) >= 65537)
        records("uv2", 8);
    // The order and sizes are the file's layout. The offsets of later parts depend on each of
    // them, so a new block must be added at its place here.
    const std::pair<const char*, size_t> blocks[] = { { "triangles", 16 }, { "bones", 164 },  { "keys", 16 },
                                                      { "submeshes", 16 }, { "groups", 8 },   { "levels", 12 },
                                                      { "frames", 40 },    { "anims", 48 } };
    for (const auto& [name, size] : blocks)
        records(name, size);
    // Each slot is a name followed by 8 bytes.
    strings("slots", 8);
    for (const char* tree : { "raycast", "collision" }) {
        const std::pair<const char*, size_t> treeBlocks[] = {
            { "nodes", 16 }, { "leafs", 8 }, { "leaf elements", 4 }, { "elements", 4 }, { "boxes", 24 }
        };
        for (const auto& [name, size] : treeBlocks)
            records(std::string(tree) + " " + name, size);
        // Each tree ends with 24 bytes that have no count. They are stepped over and make no part.
        at += 24;
    }
    records("lightmap", 1);
    // A wrong size or a block left out shows up here, since the walk would not end at the last
    // byte.
    EXPECT_EQ(at, b.size());
    return parts;
}

// The reference points into the given vector, so the vector must live as long as the result is
// used. A temporary one will do only within a single expression.
const FilePart& Part(const std::vector<FilePart>& parts, const std::string& name)
{
    for (const FilePart& p : parts)
        if (p.name == name)
            return p;
    // The ASSERT macros return without a value and cannot be used here. The failure is recorded,
    // and the first part is returned so that the caller can go on.
    ADD_FAILURE() << "no part " << name;
    return parts[0];
}

// The skinned sample with both trees built, as the build saves it.
Bytes TubeWithTrees()
{
    // The damage tests start from this file because it has bones, keys, animations and two filled
    // trees, so most parts have records to break.
    RefPtr<ModelFile> model(new ModelFile());
    EXPECT_TRUE(LoadModelBytes(*model, ReadFile(SampleModelPath("tube.mdl"))));
    model->BuildCollisionTrees(0);
    return SaveModelBytes(*model);
}

void ExpectEmpty(const ModelFile& m)
{
    // Counts are not negative, so a sum of zero means that each of them is zero. The bone binds
    // are included as well, so nothing derived may be left over either.
    EXPECT_EQ(m.names.count + m.vertices.count + m.uv2.count + m.triangles.count + m.bones.count + m.keys.count +
                  m.submeshes.count + m.submeshGroups.count + m.levels.count + m.frames.count + m.anims.count +
                  m.materials.count + m.lightmapData.count + m.raycastTree.elements.count +
                  m.collisionTree.elements.count + m.boneBinds.count,
              0);
}

} // namespace

// The files as the Python writer makes them, and as shipped with the trees
// the build added.
TEST(ModelFile, SamplesLoadAndSaveBackByteForByte)
{
    for (const char* name : { "crate.mdl", "tube.mdl", "panel.mdl" }) {
        // The first is built by the Python writer during the test, the second is the shipped file.
        // A change of format that reached only one of them fails here.
        for (const Bytes& file : { PythonSampleModel(name), ReadFile(SampleModelPath(name)) }) {
            ASSERT_FALSE(file.empty()) << name;
            RefPtr<ModelFile> model(new ModelFile());
            ASSERT_TRUE(LoadModelBytes(*model, file)) << name << ": " << model->loadError;
            EXPECT_EQ(SaveModelBytes(*model), file) << name;
        }
    }
    RefPtr<ModelFile> shipped(new ModelFile());
    ASSERT_TRUE(LoadModelBytes(*shipped, ReadFile(SampleModelPath("tube.mdl"))));
    // The shipped file already carries its trees: nothing was built here, yet each triangle has an
    // element.
    EXPECT_EQ(shipped->collisionTree.elements.count, shipped->triangles.count);
    RefPtr<ModelFile> panel(new ModelFile());
    ASSERT_TRUE(LoadModelBytes(*panel, ReadFile(SampleModelPath("panel.mdl"))));
    EXPECT_EQ(panel->flags, kModelStaticLit);
    EXPECT_EQ(panel->uv2.count, panel->vertices.count);
    EXPECT_EQ(panel->lightmapData.count, 256);
}

TEST(ModelFile, SaveLoadSaveKeepsTreesAndRecords)
{
    Bytes first = TubeWithTrees();
    RefPtr<ModelFile> model(new ModelFile());
    ASSERT_TRUE(LoadModelBytes(*model, first)) << model->loadError;
    EXPECT_GT(model->raycastTree.nodes.count, 0);
    EXPECT_GT(model->collisionTree.elements.count, 0);
    // The walk above finds no block for the collision cache in the file, so these entries were
    // made by the load.
    EXPECT_EQ(model->collisionTriangles.count, model->triangles.count);
    // Saving the loaded trees gives the same bytes, so they were taken from the file as they stood
    // and not built anew in another order.
    EXPECT_EQ(SaveModelBytes(*model), first);
    // Names and lookups come back from the name table.
    EXPECT_EQ(model->FindBone(Name::FromCStr("tip")), 2);
    ASSERT_NE(model->FindAnim(Name::FromCStr("wave")), nullptr);
    EXPECT_EQ(model->FindAnim(Name::FromCStr("wave"))->frameCount, 3);
    // An unknown animation gives null, while an unknown bone gives -1 from FindBone.
    EXPECT_EQ(model->FindAnim(Name::FromCStr("nothing")), nullptr);
}

TEST(ModelFile, HeaderVariants)
{
    Bytes crate = PythonSampleModel("crate.mdl");
    std::vector<FilePart> parts = WalkModelFile(crate);
    const FilePart& uv2 = Part(parts, "uv2");

    // Version 65536 has no second texture coordinate block and saves without one.
    Bytes old = crate;
    PutI32(old, 8, 65536);
    // Only the 4 bytes of the count are cut out below. With any records in the block, their bytes
    // would stay behind and be read as triangles.
    ASSERT_EQ(uv2.count, 0u);
    old.erase(old.begin() + long(uv2.countAt), old.begin() + long(uv2.countAt) + 4);
    RefPtr<ModelFile> model(new ModelFile());
    ASSERT_TRUE(LoadModelBytes(*model, old)) << model->loadError;
    EXPECT_EQ(model->version, 65536u);
    // A model keeps the version it was loaded with and saves in that layout; it is not raised to
    // the newer one.
    EXPECT_EQ(SaveModelBytes(*model), old);

    struct Case {
        const char* what;
        size_t at;
        int32_t value;
        const char* error;
    };
    // The first case is one past 65537, the version that brought the second texture coordinates.
    // The file is little-endian, so the high byte 0x1B is the fourth in the file and the low byte
    // 0x4D is the first. Both ends of the magic number have to be checked.
    const Case cases[] = { { "version 65538", 8, 65538, "version too new" },
                           { "fourth magic byte", 0, 0x1B6C646D, "not a model file" },
                           { "first magic byte", 0, 0x1A6C644D, "not a model file" } };
    for (const Case& c : cases) {
        Bytes bad = crate;
        PutI32(bad, c.at, c.value);
        RefPtr<ModelFile> m(new ModelFile());
        EXPECT_FALSE(LoadModelBytes(*m, bad)) << c.what;
        EXPECT_STREQ(m->loadError, c.error) << c.what;
    }
}

TEST(ModelFile, EmptyModelLoadsAndSaves)
{
    Bytes file = PythonSampleModel("crate.mdl");
    std::vector<FilePart> parts = WalkModelFile(file);
    // Cut the mesh down to nothing: zero vertices, triangles and submeshes.
    Bytes empty(file.begin(), file.begin() + long(Part(parts, "vertices").countAt));
    Bytes zero = { 0, 0, 0, 0 };
    // The names only show which eleven counts are written, in file order; the loop adds one zero
    // count for each.
    for (const char* name : { "vertices", "uv2", "triangles", "bones", "keys", "submeshes", "groups", "levels",
                              "frames", "anims", "slots" }) {
        (void)name;
        empty.insert(empty.end(), zero.begin(), zero.end());
    }
    // The tree blocks and the lightmap are copied unchanged. With no triangles left a tree element
    // would be out of range, so this works only because the writer's crate comes with empty trees.
    const FilePart& trees = Part(parts, "raycast nodes");
    empty.insert(empty.end(), file.begin() + long(trees.countAt), file.end());
    RefPtr<ModelFile> model(new ModelFile());
    ASSERT_TRUE(LoadModelBytes(*model, empty)) << model->loadError;
    EXPECT_EQ(model->vertices.count, 0);
    EXPECT_EQ(SaveModelBytes(*model), empty);
}

TEST(ModelFile, LightmapDataOnlyWhenAsked)
{
    Bytes file = ReadFile(SampleModelPath("panel.mdl"));
    RefPtr<ModelFile> without(new ModelFile());
    // Without lightmap data the reader stops after the collision tree, so
    // a file cut there loads too.
    Bytes cut(file.begin(), file.begin() + long(Part(WalkModelFile(file), "lightmap").countAt));
    // The last argument turns the lightmap data off. It is left unread even though the file's
    // flags ask for it.
    ASSERT_TRUE(LoadModelBytes(*without, cut, false)) << without->loadError;
    EXPECT_EQ(without->lightmapData.count, 0);
    // The same bytes fail once the data is wanted, because not even its count is there. The load
    // also starts afresh on a model that was filled before.
    EXPECT_FALSE(LoadModelBytes(*without, cut, true));
}

// Every proper prefix ending at a part boundary, and every count set to
// 0xFFFFFFFF, is refused, leaves the model empty and reserves nothing
// near the count, through a sized and a sizeless stream.
TEST(ModelFile, RefusesCutFilesAndHugeCounts)
{
    Bytes file = TubeWithTrees();
    std::vector<FilePart> parts = WalkModelFile(file);
    std::vector<std::pair<std::string, Bytes>> damaged;
    for (const FilePart& p : parts) {
        damaged.push_back({ "cut before " + p.name, Bytes(file.begin(), file.begin() + long(p.countAt)) });
        // Five bytes are the count and one byte of the first record. A part without records is
        // skipped, since that byte would belong to the next part or lie past the end of the file.
        if (p.count > 0)
            damaged.push_back({ "cut inside " + p.name, Bytes(file.begin(), file.begin() + long(p.countAt) + 5) });
        Bytes huge = file;
        // Written as -1 and read as 0xFFFFFFFF, a count that would ask for gigabytes if memory
        // were reserved before the data is known to be there.
        PutI32(huge, p.countAt, -1);
        damaged.push_back({ "huge count of " + p.name, huge });
    }
    // The cuts leave nothing, part of the magic number, three of the four version bytes, and part
    // of the rest of the header.
    for (size_t cut : { size_t(0), size_t(3), size_t(11), size_t(100) })
        damaged.push_back({ "cut in the header", Bytes(file.begin(), file.begin() + long(cut)) });
    for (const auto& [what, bytes] : damaged) {
        RefPtr<ModelFile> model(new ModelFile());
        EXPECT_FALSE(LoadModelBytes(*model, bytes)) << what;
        EXPECT_NE(model->loadError, nullptr) << what;
        ExpectEmpty(*model);
        // This stream cannot tell its length, so the loader cannot compare a count with the bytes
        // left and has to find the end while reading.
        RefPtr<SizelessStream> pipe(new SizelessStream(bytes.data(), int32_t(bytes.size())));
        RefPtr<ModelFile> piped(new ModelFile());
        EXPECT_FALSE(piped->Load(pipe.Get(), true)) << what << " (sizeless)";
        ExpectEmpty(*piped);
    }
    // The intact file loads through the same kind of stream, so the failures above come from the
    // damage and not from the missing size.
    RefPtr<SizelessStream> pipe(new SizelessStream(file.data(), int32_t(file.size())));
    RefPtr<ModelFile> piped(new ModelFile());
    EXPECT_TRUE(piped->Load(pipe.Get(), true)) << piped->loadError;
}

TEST(ModelFile, RefusesIndicesOutOfRange)
{
    Bytes file = TubeWithTrees();
    std::vector<FilePart> parts = WalkModelFile(file);
    // Turns a part, a record number and an offset within the record into a file offset. The record
    // is checked against the count, as a patch past the part would damage the next one and test
    // something else.
    auto field = [&](const char* part, uint32_t record, size_t offset) {
        const FilePart& p = Part(parts, part);
        EXPECT_LT(record, p.count) << part;
        return p.recordsAt + record * p.recordBytes + offset;
    };
    // The counts serve as the first values that are out of range, so the checks are tested right
    // at their limits.
    const FilePart& tris = Part(parts, "triangles");
    const FilePart& verts = Part(parts, "vertices");
    const FilePart& names = Part(parts, "names");
    struct Case {
        const char* what;
        size_t at;
        int32_t value;
        int32_t bytes;   // 4, or 2 for the i16 bone fields
        const char* error;
    };
    // Parents must come before their children: bone 1 may have parent 0 or -1, but not 1, and bone
    // 0 may not have 2. A key's bone is in the low 14 bits. The value 3 | (1 << 14) has bone 3,
    // one past the three bones of the tube, and a higher bit that must not hide it.
    const Case cases[] = {
        { "triangle vertex past the end", field("triangles", 5, 4), int32_t(verts.count), 4,
          "triangle vertex out of range" },
        { "negative triangle vertex", field("triangles", 0, 0), -1, 4, "triangle vertex out of range" },
        { "triangle slot", field("triangles", 0, 12), 1, 4, "triangle slot out of range" },
        { "submesh slot", field("submeshes", 0, 0), 7, 4, "submesh out of range" },
        { "submesh past the triangles", field("submeshes", 0, 8), int32_t(tris.count) + 1, 4,
          "submesh out of range" },
        { "negative submesh start", field("submeshes", 0, 4), -1, 4, "submesh out of range" },
        { "group past the submeshes", field("groups", 0, 4), 2, 4, "submesh group out of range" },
        { "parent is the bone itself", field("bones", 1, 4), 1, 2, "bone parent out of range" },
        { "parent after its child", field("bones", 0, 4), 2, 2, "bone parent out of range" },
        { "parent below -1", field("bones", 2, 4), -2, 2, "bone parent out of range" },
        { "bone name", field("bones", 1, 6), int32_t(names.count), 2, "bone name out of range" },
        { "key bone", field("keys", 4, 0), 3 | (1 << 14), 4, "key bone out of range" },
        { "key bone at the 14-bit limit", field("keys", 0, 0), 0x3FFF, 4, "key bone out of range" },
        { "frame keys", field("frames", 7, 8), 4, 4, "frame keys out of range" },
        { "negative frame key count", field("frames", 0, 8), -1, 4, "frame keys out of range" },
        { "animation frames", field("anims", 1, 12), 4, 4, "animation out of range" },
        { "animation first frame", field("anims", 0, 8), -3, 4, "animation out of range" },
        { "animation name", field("anims", 0, 0), int32_t(names.count), 4, "animation out of range" },
        { "ray-cast tree element", field("raycast elements", 0, 0), int32_t(tris.count), 4,
          "tree element out of range" },
        { "collision tree element", field("collision elements", 3, 0), -1, 4, "tree element out of range" },
    };
    for (const Case& c : cases) {
        // Each case starts from the intact file, so the one patched value is the only cause of its
        // error.
        Bytes bad = file;
        if (c.bytes == 2) {
            // The parent and the name of a bone are neighbours of 2 bytes each. Writing 4 bytes at
            // the parent would also change the name, and the wrong check could fire.
            int16_t v = int16_t(c.value);
            std::memcpy(bad.data() + c.at, &v, 2);
        } else {
            PutI32(bad, c.at, c.value);
        }
        RefPtr<ModelFile> model(new ModelFile());
        EXPECT_FALSE(LoadModelBytes(*model, bad)) << c.what;
        // The exact message matters: with only a failure to look for, a case could pass because
        // some other check refused the file.
        EXPECT_STREQ(model->loadError, c.error) << c.what;
        // Much of the file had been read when the check failed, and none of it may stay in the
        // model.
        ExpectEmpty(*model);
    }
}

TEST(ModelFile, SnormAndRotationPackingMatchTheSampleWriter)
{
    std::mt19937 random(85);
    std::uniform_real_distribution<float> any(-1.3f, 1.3f);
    // Picked by hand: the ends of the range, equal largest components with like and unlike signs,
    // a negative largest component, and values beyond 1, which have to be clamped.
    std::vector<std::array<float, 4>> values = {
        { 1.0f, -1.0f, 0.5f, 0.0f },   { 0, 0, 0, -1 },          { 0.5f, 0.5f, 0.5f, 0.5f },
        { -0.5f, 0.5f, -0.5f, 0.5f },  { 0.0f, -0.6f, 0.6f, 0.0f }, { 0.6f, 0.0f, 0.0f, -0.6f },
        { 0.1f, 0.2f, -0.7f, 0.7f },   { 2.0f, -2.0f, 1e-9f, -0.99999f },
    };
    for (int i = 0; i < 400; i++) {
        std::array<float, 4> v = { any(random), any(random), any(random), any(random) };
        // Odd rounds are scaled to length 1 like real rotations. Even rounds stay as drawn, up to
        // 1.3 in size, to reach the clamping.
        if (i % 2) {
            float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + v[3] * v[3]);
            for (float& c : v)
                c /= n;
        }
        values.push_back(v);
    }
    std::ostringstream input, expected;
    for (const auto& v : values) {
        for (float c : v)
            PutFloat(input, c);
        input << "\n";
        int16_t snorm[4];
        PackSnorm16x4({ v[0], v[1], v[2], v[3] }, snorm);
        Geom::Quat q = { v[0], v[1], v[2], v[3] };
        // One line per value with the four packed numbers and then the rotation, in the form in
        // which the script prints its own.
        expected << snorm[0] << " " << snorm[1] << " " << snorm[2] << " " << snorm[3] << " " << q.Pack64() << "\n";
    }
    std::string script = std::string(PythonFloatHelpers()) + ImportSampleWriter() +
                         "for line in open(sys.argv[1]):\n"
                         "    v = [f(h) for h in line.split()]\n"
                         "    print(*samples.pack_snorm(v), samples.pack_quat(v))\n";
    // The two texts are compared as a whole, so each packed bit has to agree and no tolerance
    // hides a difference in rounding.
    EXPECT_EQ(OracleProcess::RunPythonOnInput("model_packing.py", script, input.str()), expected.str());

    // The unpacked identity from a negative largest component.
    Geom::Quat q = { 0, 0, 0, -1 };
    uint64_t bits = q.Pack64();
    // The top two bits hold the index of the largest component, here 3 for w.
    EXPECT_EQ(bits >> 62, 3u);
    // The other three components are 16 bits wide each, starting at bits 14, 30 and 46, and zero
    // is stored as the middle value 32768.
    for (int k = 0; k < 3; k++)
        EXPECT_EQ((bits >> (14 + 16 * k)) & 0xFFFF, 32768u);
    q.Unpack64(bits);
    // The sign is lost: -1 comes back as 1. Both stand for the same rotation, since negating all
    // four components of a quaternion does not change it.
    EXPECT_EQ(q, (Geom::Quat{ 0, 0, 0, 1 }));
    int16_t s[4];
    PackSnorm16x4({ 1.0f, -1.0f, 0.5f, -0.5f }, s);
    // 0.5 becomes 16384, half of 32768, but 1 has to stop at 32767, the largest int16. The
    // negative side reaches -32768 in full.
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[1], -32768);
    EXPECT_EQ(s[2], 16384);
    EXPECT_EQ(s[3], -16384);
    // The lowest value unpacks to exactly -1 and not slightly below it.
    EXPECT_EQ(UnpackSnorm16x4(s).y, -1.0f);
}

TEST(ModelFile, BillboardQuad)
{
    RefPtr<ModelFile> model(new ModelFile());
    model->BuildBillboard(6, String::StringFromCStr("fx/glow"), 2, 2, { 0.5f, 0.5f }, 1.5f, { 0, 0 }, { 1, 1 });
    // The type was given as 6, and only its low two bits are kept: 6 & 3 = 2.
    EXPECT_EQ(model->flags, kModelBillboard | (2u << 3));
    // The far corner of the 2 by 2 quad is at (1, 1), which is sqrt(2) from the origin. The bounds
    // use that distance on the axes, so they hold the quad however it is turned.
    EXPECT_FLOAT_EQ(model->bounds.maxv.x, std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(model->bounds.minv.z, -std::sqrt(2.0f));
    ASSERT_EQ(model->vertices.count, 4);
    // The columns are y, z, u and v. The quad lies in the plane x = 0, and u runs against y: the
    // corner at y = -1 has u = 1.
    const float corners[4][5] = { { -1, 1, 1, 0 }, { 1, 1, 0, 0 }, { 1, -1, 0, 1 }, { -1, -1, 1, 1 } };
    for (int i = 0; i < 4; i++) {
        const ModelVertex& v = model->vertices[i];
        EXPECT_EQ(v.position.x, 0.0f);
        EXPECT_EQ(v.position.y, corners[i][0]) << i;
        EXPECT_EQ(v.position.z, corners[i][1]) << i;
        EXPECT_EQ(v.uv.x, corners[i][2]) << i;
        EXPECT_EQ(v.uv.y, corners[i][3]) << i;
        // A brightness of 1.5 would give 382.5 and is clamped to 255, where a plain cast to a byte
        // would not fit.
        EXPECT_EQ(v.colour[0], 255);
        EXPECT_EQ(v.normal[0], 32767);
        EXPECT_EQ(v.tangent[3], 32767);
    }
    EXPECT_EQ(model->triangles[0].v[0], 2);
    EXPECT_EQ(model->triangles[1].v[0], 3);
    EXPECT_EQ(model->materials[0].surfaceFlags, kSurfaceNoRaycast);
    EXPECT_FALSE(model->WaitForLoad());

    RefPtr<ModelFile> dim(new ModelFile());
    dim->BuildBillboard(0, String::StringFromCStr("fx/glow"), 4, 1, { 0.25f, 0 }, 0.5f, { 0, 0 }, { 1, 1 });
    EXPECT_EQ(dim->vertices[0].colour[0], 128);  // 127.5 rounds away from zero
    // The quad starts a quarter of its width to the left of the pivot: -0.25 * 4 = -1. With a
    // vertical pivot of 0 it stands on the origin, so the lower corner in the next line is at z =
    // 0.
    EXPECT_EQ(dim->vertices[0].position.y, -1.0f);
    EXPECT_EQ(dim->vertices[2].position.z, 0.0f);
}

TEST(ModelFile, DuplicateBoneNames)
{
    RefPtr<ModelFile> model(new ModelFile());
    ASSERT_TRUE(LoadModelBytes(*model, ReadFile(SampleModelPath("tube.mdl"))));
    model->bones[2].name = model->bones[1].name;  // "mid" twice
    // The names were changed by hand, so the lookups have to be rebuilt before the map can know of
    // it.
    model->RebuildLookups();
    Name mid = Name::FromCStr("mid");
    // With the name on bones 1 and 2, FindBone gives the first while the map keeps the last. The
    // two are not interchangeable, and code that switches from one to the other can get another
    // bone.
    EXPECT_EQ(model->FindBone(mid), 1);
    ASSERT_NE(model->boneByName.FindValue(mid), nullptr);
    EXPECT_EQ(*model->boneByName.FindValue(mid), 2);
    EXPECT_EQ(model->FindBone(Name::FromCStr("tip")), -1);
}

TEST(ModelFile, CompactSubmeshes)
{
    struct Case {
        std::vector<std::array<int32_t, 2>> submeshes;  // first, count
        int32_t triangles;
        std::vector<std::array<int32_t, 2>> after;
        std::vector<int32_t> kept;  // the slot numbers of the triangles left
    };
    // In the first case triangles 2 and 3 lie in a gap between submeshes and are dropped, so the
    // second submesh moves from 4 to 2. Triangle 5 comes after the last submesh and stays. The
    // other cases show that triangles before the first submesh stay too, and that a lone submesh
    // changes nothing.
    const Case cases[] = {
        { { { 0, 2 }, { 4, 1 } }, 6, { { 0, 2 }, { 2, 1 } }, { 0, 1, 4, 5 } },
        { { { 1, 1 }, { 2, 2 }, { 6, 1 } }, 7, { { 1, 1 }, { 2, 2 }, { 4, 1 } }, { 0, 1, 2, 3, 6 } },
        { { { 0, 3 } }, 5, { { 0, 3 } }, { 0, 1, 2, 3, 4 } },
    };
    for (const Case& c : cases) {
        RefPtr<ModelFile> model(new ModelFile());
        for (int32_t i = 0; i < c.triangles; i++)
            model->triangles.Add({ { 0, 0, 0 }, i });
        for (const auto& s : c.submeshes)
            model->submeshes.Add({ 0, s[0], s[1], -1 });
        model->CompactSubmeshes();
        ASSERT_EQ(model->triangles.count, int32_t(c.kept.size()));
        for (size_t i = 0; i < c.kept.size(); i++)
            EXPECT_EQ(model->triangles[int32_t(i)].slot, c.kept[i]);
        for (size_t i = 0; i < c.after.size(); i++) {
            EXPECT_EQ(model->submeshes[int32_t(i)].firstTriangle, c.after[i][0]);
            EXPECT_EQ(model->submeshes[int32_t(i)].triangleCount, c.after[i][1]);
        }
    }
}
