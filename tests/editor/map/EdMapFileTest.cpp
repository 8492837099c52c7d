#include "tests/engine/scripthost/EngineTestGame.h"
#include "tests/editor/map/EdMapFixture.h"

#include "Core/Compress/CompressedStream.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Memory/Heap.h"
#include "Image/PngWrite.h"
#include "Image/Color.h"
#include "Image/Srgb.h"
#include "editor/map/EdMapFile.h"
#include "editor/map/MapActors.h"
#include "engine/classes/EngineClasses.h"
#include "tests/Support/FailingStream.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"
#include "tools/MapMaker/MapScenes.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace {

std::vector<uint8_t> Bytes(MemoryStream& stream)
{
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.DataSize());
}

std::vector<uint8_t> SaveBytes(EdMap& map)
{
    RefPtr<MemoryStream> out(new MemoryStream());
    EXPECT_TRUE(map.Save(out.Get()));
    return Bytes(*out);
}

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    std::memcpy(bytes.data() + at, &value, 4);
}

// A generated map of the given polygons with lightmaps: bases, pages per
// base and texels per page side.
GeneratedMapOptions PagedMap(int32_t polys, int32_t bases, int32_t pages, int32_t pageSize)
{
    GeneratedMapOptions options;
    options.polys = polys;
    options.lightmapBases = bases;
    options.lightmapPages = pages;
    options.pageSize = pageSize;
    return options;
}

} // namespace

class EdMapFileTest : public EdMapTest {
protected:
    RefPtr<EdMap> NewMap() { return RefPtr<EdMap>(new EdMap(nullptr, nullptr)); }

    // Loads bytes into a fresh map; null when the load fails.
    RefPtr<EdMap> LoadBytes(const std::vector<uint8_t>& bytes)
    {
        RefPtr<MemoryStream> in(new MemoryStream(bytes.data(), int32_t(bytes.size())));
        RefPtr<EdMap> loaded = NewMap();
        return loaded->Load(in.Get()) ? loaded : RefPtr<EdMap>();
    }

    bool LoadFails(const std::vector<uint8_t>& bytes) { return !LoadBytes(bytes); }
};

TEST_F(EdMapFileTest, SavedMapsLoadAndSaveBackByteForByte)
{
    struct Case { const char* name; bool sample; GeneratedMapOptions options; };
    GeneratedMapOptions plain;
    plain.polys = 600;
    GeneratedMapOptions paged = plain;
    paged.lightmapBases = 2;
    paged.lightmapPages = 3;
    paged.pageSize = 32;
    GeneratedMapOptions fourBases = paged;
    fourBases.lightmapBases = 4;
    fourBases.lightmapPages = 1;
    for (const Case& c : { Case{ "sample", true, {} }, Case{ "plain", false, plain }, Case{ "paged", false, paged },
                           Case{ "four bases", false, fourBases } }) {
        RefPtr<EdMap> built = NewMap();
        if (c.sample)
            BuildSampleMap(*built);
        else
            BuildGeneratedMap(*built, c.options);
        RefPtr<EdMap> loaded = LoadBytes(SaveBytes(*built));
        ASSERT_TRUE(loaded) << c.name;
        std::vector<uint8_t> second = SaveBytes(*loaded);
        RefPtr<EdMap> again = LoadBytes(second);
        ASSERT_TRUE(again) << c.name;
        // The first load settles the map (selection bits cleared, materials
        // in order of first use); from then on the file is a fixed point.
        EXPECT_TRUE(SaveBytes(*again) == second) << c.name;
    }
}

TEST_F(EdMapFileTest, LoadedMapHoldsWhatWasSaved)
{
    GeneratedMapOptions options = PagedMap(300, 2, 2, 16);
    BuildGeneratedMap(*map, options);
    RefPtr<EdMap> loaded = LoadBytes(SaveBytes(*map));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->brushes.Count(), map->brushes.Count());
    for (int32_t b = 0; b < map->brushes.Count(); b++) {
        ASSERT_EQ(loaded->Brush(b).polys.Count(), map->Brush(b).polys.Count()) << b;
        for (int32_t p = 0; p < map->Brush(b).polys.Count(); p++)
            ASSERT_TRUE(SamePoly(loaded->Brush(b).polys[p], map->Brush(b).polys[p])) << b << "/" << p;
    }
    ASSERT_EQ(loaded->materials.Count(), map->materials.Count());
    for (int32_t m = 0; m < map->materials.Count(); m++)
        EXPECT_TRUE(loaded->materials.KeyAt(m).Equals(map->materials.KeyAt(m)));
    EXPECT_EQ(loaded->lightmapBaseCount, 2);
    for (int32_t base = 0; base < 2; base++) {
        ASSERT_EQ(loaded->lightmapAtlases[base].Count(), 2);
        for (int32_t page = 0; page < 2; page++) {
            const Image::Bitmap& a = map->lightmapAtlases[base][page];
            const Image::Bitmap& b = loaded->lightmapAtlases[base][page];
            ASSERT_EQ(a.width, b.width);
            for (int32_t y = 0; y < a.height; y++)
                ASSERT_EQ(std::memcmp(a.Row(y), b.Row(y), size_t(a.width) * 4), 0) << base << "/" << page;
        }
    }
    ASSERT_EQ(loaded->dynamicLightRecords.Count(), 3);
    const DynamicRegion& region = loaded->dynamicLightRecords[1].dynamicRegions[1][0];
    const DynamicRegion& expected = map->dynamicLightRecords[1].dynamicRegions[1][0];
    EXPECT_TRUE(region.rect.Equals(expected.rect));
    ASSERT_EQ(region.bitmaps.Count(), 3);
    EXPECT_EQ(region.bitmaps[2].Row(1)[3], expected.bitmaps[2].Row(1)[3]);
    const EdNavMesh& slot = loaded->navmeshSlots[0];
    EXPECT_EQ(slot.tileCells, 32);
    EXPECT_EQ(slot.triangles.Count(), 4);
    ASSERT_EQ(slot.cells.Count(), 2);
    EXPECT_EQ(slot.cells[0].contour[1].junction, 1);
    EXPECT_EQ(slot.cells[1].reserved1, -1);
    ASSERT_EQ(slot.links.Count(), 1);
    EXPECT_EQ(slot.links[0].endTriangle, 3);
    EXPECT_EQ(loaded->navmeshSlots[5].vertices.Count(), 0);
}

TEST_F(EdMapFileTest, QuaternionActorsStoreTheVectorPartAndReadBackTheirAngles)
{
    Core::Object* light = AddActor("Engine::Light");
    ASSERT_TRUE(light);
    light->flags |= Engine::Actor::kFlagQuaternionAngles;
    struct Case { Geom::Vec3 angles; };
    for (const Case& c : { Case{ { 90, 0, 0 } }, Case{ { -170, 30, 10 } }, Case{ { 0, -45, 120 } } }) {
        MapActors::SetVec3(light, "angles", c.angles);
        std::vector<uint8_t> bytes = SaveBytes(*map);
        // Saving leaves the editor's angles as they were.
        Geom::Vec3 kept = MapActors::GetVec3(light, "angles");
        EXPECT_EQ(std::memcmp(&kept, &c.angles, sizeof kept), 0);
        RefPtr<EdMap> loaded = LoadBytes(bytes);
        ASSERT_TRUE(loaded);
        Core::Object* read = nullptr;
        for (const ObjectPtr<Core::Object>& child : loaded->mapContainer->children)
            if (child->name == light->name)
                read = child.Get();
        ASSERT_TRUE(read);
        Geom::Vec3 back = MapActors::GetVec3(read, "angles");
        // The same rotation, not necessarily the same angle triple.
        Geom::Mat3 a = Geom::Mat3::FromYawPitchRoll(c.angles.x, c.angles.y, c.angles.z);
        Geom::Mat3 b = Geom::Mat3::FromYawPitchRoll(back.x, back.y, back.z);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(a[i].x, b[i].x, 1e-4f);
            EXPECT_NEAR(a[i].y, b[i].y, 1e-4f);
            EXPECT_NEAR(a[i].z, b[i].z, 1e-4f);
        }
        if (c.angles.x == 90) {
            EXPECT_NEAR(back.x, 90.0f, 1e-3f);
        }
    }
}

// A map with an unused material and an empty brush without actor past the
// first three, whose follower a polygon links to.
static int32_t AddNullBrushAndUnusedMaterial(EdMap& map)
{
    BuildSampleMap(map);
    EXPECT_GE(map.FindOrAddMaterial(String::StringFromCStr("textures/unused")), 0);
    int32_t before = map.brushes.Count();
    map.brushes.Add(RefPtr<EdBrush>(new EdBrush));
    map.brushes.Add(RefPtr<EdBrush>(new EdBrush));
    map.Brush(before + 1).polys.Add(map.Brush(0).polys[1]);
    map.Brush(0).polys[0].linkBrush = before + 1;
    map.Brush(0).polys[0].linkPoly = 0;
    map.Brush(before + 1).polys[0].linkBrush = 0;
    map.Brush(before + 1).polys[0].linkPoly = 0;
    map.Brush(before + 1).polys[0].materialIndex = 1;
    map.Brush(before + 1).UpdateBounds();
    return before;
}

// What the purges leave: the empty brush gone, links past it renumbered, the
// unused material gone and the rest in order of first use (brush 0's walls
// and floor, then the world box's material).
static void ExpectPurged(EdMap& map, int32_t before)
{
    EXPECT_EQ(map.brushes.Count(), before + 1);
    EXPECT_EQ(map.Brush(0).polys[0].linkBrush, before);
    EXPECT_EQ(map.materials.Find(String::StringFromCStr("textures/unused")), -1);
    ASSERT_EQ(map.materials.Count(), 3);
    EXPECT_STREQ(map.materials.KeyAt(0).CStr(), "textures/sample/wall");
    EXPECT_STREQ(map.materials.KeyAt(1).CStr(), "textures/sample/floor");
    EXPECT_EQ(map.Brush(0).polys[0].materialIndex, 0);
    EXPECT_EQ(map.Brush(1).polys[0].materialIndex, 2);
}

TEST_F(EdMapFileTest, LoadPurgesUnusedMaterialsAndNullBrushes)
{
    int32_t before = AddNullBrushAndUnusedMaterial(*map);
    s_log.clear();
    map->PurgeNullBrushes();
    map->PurgeUnusedMaterials();
    EXPECT_EQ(CountLogged("1 null brushes purged"), 1);
    EXPECT_EQ(CountLogged("unused brush material: textures/unused"), 1);
    EXPECT_EQ(CountLogged("purged 1 unused brush materials"), 1);
    ExpectPurged(*map, before);
}

// The writer leaves out what the loader would purge, so a saved map reads
// back without purging, and the live map the save came from is left as it
// was (undo steps still name its brushes). After the first load has settled
// the map (selection bits cleared) the file is a fixed point.
TEST_F(EdMapFileTest, SaveWritesTheMapAsItLoadsSoNothingIsPurged)
{
    int32_t before = AddNullBrushAndUnusedMaterial(*map);
    map->settings.cameraPosition = { 12.5f, -3.0f, 40.0f };
    map->settings.cameraAngles = { 90.0f, -15.0f, 0.0f };
    map->settings.viewStates[2].centre = { 1.0f, 2.0f, 3.0f };
    map->settings.viewStates[2].scale = 0.125f;
    std::vector<uint8_t> first = SaveBytes(*map);
    EXPECT_EQ(map->brushes.Count(), before + 2);
    EXPECT_EQ(map->materials.Count(), 4);
    EXPECT_EQ(map->Brush(0).polys[0].linkBrush, before + 1);
    EXPECT_EQ(map->Brush(before + 1).polys[0].materialIndex, 1);

    s_log.clear();
    RefPtr<EdMap> loaded = LoadBytes(first);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(CountLogged("purged"), 0);
    ExpectPurged(*loaded, before);
    EXPECT_EQ(loaded->settings.cameraPosition, map->settings.cameraPosition);
    EXPECT_EQ(loaded->settings.cameraAngles, map->settings.cameraAngles);
    EXPECT_EQ(loaded->settings.viewStates[2].centre, map->settings.viewStates[2].centre);
    EXPECT_EQ(loaded->settings.viewStates[2].scale, 0.125f);
    std::vector<uint8_t> second = SaveBytes(*loaded);
    RefPtr<EdMap> again = LoadBytes(second);
    ASSERT_TRUE(again);
    EXPECT_EQ(CountLogged("purged"), 0);
    EXPECT_TRUE(SaveBytes(*again) == second);
}

TEST_F(EdMapFileTest, OutOfRangeIndicesAreRepairedWithAnErrorLine)
{
    BuildSampleMap(*map);
    map->Brush(0).polys[0].materialIndex = map->materials.Count();
    GeneratedMapOptions options = PagedMap(0, 1, 1, 16);
    RefPtr<EdMap> paged = NewMap();
    BuildGeneratedMap(*paged, options);
    // A region on a page that does not exist, and one leaving its page.
    paged->dynamicLightRecords[0].dynamicRegions[0][0].page = 7;
    DynamicRegion& outside = paged->dynamicLightRecords[1].dynamicRegions[0][0];
    outside.rect.x = 12;
    s_log.clear();
    RefPtr<EdMap> loaded = LoadBytes(SaveBytes(*map));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(CountLogged("ERROR: found out-of-range material index"), 1);
    EXPECT_EQ(loaded->Brush(0).polys[0].materialIndex, -1);
    RefPtr<EdMap> loadedPaged = LoadBytes(SaveBytes(*paged));
    ASSERT_TRUE(loadedPaged);
    EXPECT_EQ(CountLogged("ERROR: found out-of-range dynamic light region"), 2);
    EXPECT_EQ(loadedPaged->dynamicLightRecords[0].dynamicRegions[0].Count(), 0);
    EXPECT_EQ(loadedPaged->dynamicLightRecords[1].dynamicRegions[0].Count(), 0);
    EXPECT_EQ(loadedPaged->dynamicLightRecords[2].dynamicRegions[0].Count(), 1);
}

TEST_F(EdMapFileTest, RefusedFilesNameTheProblem)
{
    GeneratedMapOptions options = PagedMap(20, 1, 1, 8);
    BuildGeneratedMap(*map, options);
    const std::vector<uint8_t> good = SaveBytes(*map);
    uint32_t geometrySize;
    std::memcpy(&geometrySize, good.data() + 8, 4);
    size_t materialsAt = 12 + geometrySize;
    uint32_t materialCount;
    std::memcpy(&materialCount, good.data() + materialsAt, 4);
    size_t at = materialsAt + 4;
    for (uint32_t m = 0; m < materialCount; m++) {
        uint32_t length;
        std::memcpy(&length, good.data() + at, 4);
        at += 4 + length;
    }
    size_t basesAt = at;
    struct Case { const char* name; std::function<void(std::vector<uint8_t>&)> damage; const char* message; };
    const Case cases[] = {
        { "newer version", [](std::vector<uint8_t>& b) { PutU32(b, 0, 65555); }, "EdMap::Load => bad map version" },
        { "brush count", [](std::vector<uint8_t>& b) { PutU32(b, 4, 0x7FFFFFF0u); }, "brush count" },
        { "geometry size", [](std::vector<uint8_t>& b) { PutU32(b, 8, 0xFFFFFFF0u); }, "geometry block of" },
        { "geometry bytes", [](std::vector<uint8_t>& b) { b[20] ^= 0x55; }, "geometry block does not inflate" },
        { "material count", [&](std::vector<uint8_t>& b) { PutU32(b, materialsAt, 0x40000000u); }, "material count" },
        { "base count", [&](std::vector<uint8_t>& b) { PutU32(b, basesAt, 5); }, "lightmap base count 5" },
        { "page bytes", [&](std::vector<uint8_t>& b) { b[basesAt + 8 + 20] ^= 0xFF; }, "lightmap base 0 page 0" },
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        s_log.clear();
        EXPECT_TRUE(LoadFails(bytes)) << c.name;
        EXPECT_EQ(CountLogged(c.message), 1) << c.name;
        int errors = CountLogged("EdMap::Load =>");
        EXPECT_EQ(errors, 1) << c.name;
    }
}

// Python's zlib reads the saved file's geometry block and writes it again
// with zeros behind the brushes and the world block, which the reader leaves
// unread: the same map, in a block that inflates much further. Prints the
// inflated size of the block as saved.
const char kPadGeometryScript[] = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
pad = int(sys.argv[2])
size = struct.unpack_from('<I', data, 8)[0]
inflated = zlib.decompress(data[12:12 + size])
block = zlib.compress(inflated + bytes(pad), 9)
open(sys.argv[1] + '.padded', 'wb').write(data[:8] + struct.pack('<I', len(block)) + block + data[12 + size:])
print(len(inflated))
)";

TEST_F(EdMapFileTest, GeometryBlockInflatingPastTheCapIsRefused)
{
    BuildGeneratedMap(*map, PagedMap(30, 1, 1, 8));
    const std::vector<uint8_t> saved = SaveBytes(*map);
    const int32_t pad = 16 << 20;
    std::string path = OracleProcess::TempPath("cap.xmap");
    ASSERT_TRUE(OracleProcess::WriteFile(path, saved.data(), saved.size()));
    std::string script = OracleProcess::TempPath("pad_geometry.py");
    ASSERT_TRUE(OracleProcess::WriteFile(script, kPadGeometryScript, sizeof kPadGeometryScript - 1));
    std::string printed = OracleProcess::Run(std::string(PYTHON3) + " " + script + " " + path + " " +
                                             std::to_string(pad));
    const std::vector<uint8_t> padded = OracleProcess::ReadFile(path + ".padded");
    std::remove(script.c_str());
    std::remove(path.c_str());
    std::remove((path + ".padded").c_str());
    ASSERT_FALSE(printed.empty());
    ASSERT_FALSE(padded.empty());
    const int32_t inflated = std::stoi(printed);

    // Load with a cap; true when the map loaded, with the error lines in s_log.
    auto loads = [&](const std::vector<uint8_t>& bytes, int32_t cap) {
        s_log.clear();
        RefPtr<MemoryStream> in(new MemoryStream(bytes.data(), int32_t(bytes.size())));
        RefPtr<EdMap> loaded = NewMap();
        return loaded->Load(in.Get(), cap);
    };
    auto refusedAt = [&](int32_t cap) { return "geometry block inflates beyond " + std::to_string(cap) + " bytes"; };

    // The cap holds at the last byte: a block of exactly the cap loads, one
    // byte more is refused with the cap named.
    EXPECT_TRUE(loads(saved, inflated + 1));
    EXPECT_TRUE(loads(saved, inflated));
    EXPECT_FALSE(loads(saved, inflated - 1));
    EXPECT_EQ(CountLogged(refusedAt(inflated - 1)), 1);
    EXPECT_EQ(CountLogged("EdMap::Load =>"), 1);

    // The padded block loads under the default cap as the map it was made
    // from; under a cap of 1 MiB it is refused without holding more than the
    // cap and one read's worth, and without keeping anything once the map is
    // gone.
    ASSERT_TRUE(loads(padded, EdMap::kMaxGeometryBytes));
    RefPtr<EdMap> fromPadded = LoadBytes(padded), fromSaved = LoadBytes(saved);
    ASSERT_TRUE(fromPadded && fromSaved);
    EXPECT_EQ(SaveBytes(*fromPadded), SaveBytes(*fromSaved));
    const int32_t cap = 1 << 20;
    EXPECT_FALSE(loads(padded, cap));
    EXPECT_EQ(CountLogged(refusedAt(cap)), 1);
    if (Heap::IsEnabled()) {
        s_log.clear();
        uint64_t before = Heap::Process().GetStats().allocSize;
        Heap::Process().ResetStats();
        EXPECT_FALSE(loads(padded, cap));
        uint64_t peak = Heap::Process().GetStats().peakBlockSize;
        s_log.clear();
        uint64_t after = Heap::Process().GetStats().allocSize;
        EXPECT_LE(peak, uint64_t(cap + Stream::kCopyChunk + 4096));
        EXPECT_LT(after, before + (64u << 10));
    }
}

// Python walks the saved file's geometry block: a zlib header, then stored
// blocks only (BTYPE 00, LEN and its complement, the bytes), then the
// Adler-32. Prints "stored <blocks> <bytes>" when the block is only stored
// blocks whose bytes are what zlib inflates, else what is wrong.
const char kStoredGeometryScript[] = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
size = struct.unpack_from('<I', data, 8)[0]
block = data[12:12 + size]
inflated = zlib.decompress(block)
pos, blocks, joined, final = 2, 0, b'', False
while not final:
    header = block[pos]
    if (header >> 1) & 3 != 0:
        print('block %d has type %d' % (blocks, (header >> 1) & 3)); sys.exit()
    final = header & 1
    length, complement = struct.unpack_from('<HH', block, pos + 1)
    if length ^ complement != 0xFFFF:
        print('block %d has a bad length' % blocks); sys.exit()
    joined += block[pos + 5:pos + 5 + length]
    pos += 5 + length
    blocks += 1
if joined != inflated or pos + 4 != len(block):
    print('stored bytes differ from the inflated ones'); sys.exit()
print('stored %d %d' % (blocks, len(inflated)))
)";

// The geometry block is written in stored blocks, as the saver intends, and
// the map reads back from it.
TEST_F(EdMapFileTest, GeometryBlockIsStoredBlocksOnly)
{
    BuildGeneratedMap(*map, PagedMap(3000, 1, 1, 8));
    const std::vector<uint8_t> saved = SaveBytes(*map);
    std::string path = OracleProcess::TempPath("stored.xmap");
    ASSERT_TRUE(OracleProcess::WriteFile(path, saved.data(), saved.size()));
    std::string printed = OracleProcess::RunPython("stored_geometry.py", kStoredGeometryScript, path);
    std::remove(path.c_str());
    int blocks = 0, bytes = 0;
    ASSERT_EQ(std::sscanf(printed.c_str(), "stored %d %d", &blocks, &bytes), 2) << printed;
    EXPECT_GT(blocks, 1) << "a map this size spans several blocks";
    EXPECT_GT(bytes, 65535);
    RefPtr<EdMap> loaded = LoadBytes(saved);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->brushes.Count(), map->brushes.Count());
}

TEST_F(EdMapFileTest, EveryTruncationIsRefusedWithoutCrashing)
{
    GeneratedMapOptions options = PagedMap(12, 2, 1, 4);
    BuildGeneratedMap(*map, options);
    const std::vector<uint8_t> good = SaveBytes(*map);
    ASSERT_TRUE(LoadBytes(good));
    // Every cut in the first and last kilobyte, then a stride through the rest.
    // A file that ends right after the navigation-mesh slots is one written
    // before the views' cameras followed them, and loads.
    const size_t withoutCameras = good.size() - 96;
    for (size_t cut = 0; cut < good.size(); cut += (cut < 1024 || cut + 1024 > good.size()) ? 1 : 97) {
        if (cut == withoutCameras) {
            EXPECT_TRUE(LoadBytes(std::vector<uint8_t>(good.begin(), good.begin() + long(cut))));
            continue;
        }
        std::vector<uint8_t> bytes(good.begin(), good.begin() + long(cut));
        EXPECT_TRUE(LoadFails(bytes)) << cut;
    }
}

TEST_F(EdMapFileTest, SaveFailsAtEveryShortWrite)
{
    GeneratedMapOptions options = PagedMap(12, 1, 1, 4);
    BuildGeneratedMap(*map, options);
    const size_t size = SaveBytes(*map).size();
    for (size_t limit = 0; limit < size; limit += limit < 64 || limit + 64 > size ? 1 : 41) {
        RefPtr<FailingStream> out(new FailingStream(int64_t(limit)));
        EXPECT_FALSE(map->Save(out.Get())) << limit;
    }
    RefPtr<FailingStream> roomy(new FailingStream(int64_t(size)));
    EXPECT_TRUE(map->Save(roomy.Get()));
}

TEST_F(EdMapFileTest, FailedSafeSaveKeepsTheOldFileAndNoTemporaryFile)
{
    TempFolder folder;
    String path = folder.PathString("room.xmap");
    BuildSampleMap(*map);
    ASSERT_TRUE(SaveMapFile(*map, path));
    std::vector<unsigned char> old = OracleProcess::ReadFile(folder.Path("room.xmap"));
    ASSERT_FALSE(old.empty());
    // A base whose page list is short: that page cannot be encoded.
    map->lightmapBaseCount = 2;
    map->lightmapAtlases[0].Resize(2);
    map->lightmapAtlases[0][0].Resize(4, 4, 0);
    map->lightmapAtlases[0][1].Resize(4, 4, 0);
    map->lightmapAtlases[1].Resize(1);
    map->lightmapAtlases[1][0].Resize(4, 4, 0);
    s_log.clear();
    EXPECT_FALSE(SaveMapFile(*map, path));
    EXPECT_EQ(CountLogged("Failed to write lightmap 1; 1"), 1);
    EXPECT_EQ(CountLogged("EdMap::Save failed"), 1);
    EXPECT_EQ(OracleProcess::ReadFile(folder.Path("room.xmap")), old);
    int files = 0;
    if (DIR* dir = opendir(folder.path.c_str())) {
        while (dirent* entry = readdir(dir))
            files += entry->d_name[0] != '.';
        closedir(dir);
    }
    EXPECT_EQ(files, 1);
    // The autosave's form: bytes made in memory replace the file whole.
    const uint8_t bytes[] = { 1, 2, 3, 4, 5 };
    EXPECT_EQ(SaveMapBytes(bytes, int32_t(sizeof bytes), path), MapSaveResult::kSaved);
    EXPECT_EQ(OracleProcess::ReadFile(folder.Path("room.xmap")), std::vector<unsigned char>(bytes, bytes + 5));
}

// The one safe save behind the editor's Save, Save as and autosave: a
// writer that fails, or a folder that does not exist, leaves the old file
// (or none) and no temporary file, says which of the two it was and why.
// The temporary file of an earlier save that was cut short goes first.
TEST_F(EdMapFileTest, SafeSaveReportsCreateAndWriteFailuresAndKeepsTheOldFile)
{
    TempFolder folder;
    const String path = folder.PathString("room.xmap");
    const uint8_t old[] = { 9, 8, 7 };
    ASSERT_EQ(SaveMapBytes(old, int32_t(sizeof old), path), MapSaveResult::kSaved);
    ASSERT_TRUE(TempFolder::WriteText(folder.Path("room.xmap_#temp_3"), "cut short"));
    struct Case {
        const char* name;
        String path;
        bool writes;
        MapSaveResult result;
        std::string reason;
    };
    const Case cases[] = {
        { "writer fails", path, false, MapSaveResult::kWriteFailed, "the data could not be written" },
        { "folder missing", folder.PathString("missing/room.xmap"), true, MapSaveResult::kCreateFailed,
          strerror(ENOENT) },
        { "writer succeeds", path, true, MapSaveResult::kSaved, "" },
    };
    for (const Case& c : cases) {
        bool writes = c.writes;
        String reason;
        const MapSaveResult result = SaveMapSafely(c.path, Delegate<bool(Stream*)>::FromLambda([writes](Stream* out) {
            int32_t written = 0;
            return out->Write("abcd", 4, written) && written == 4 && writes;
        }), &reason);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(reason.CStr(), c.reason) << c.name;
        std::vector<unsigned char> now = OracleProcess::ReadFile(folder.Path("room.xmap"));
        if (c.result == MapSaveResult::kSaved)
            EXPECT_EQ(now, (std::vector<unsigned char>{ 'a', 'b', 'c', 'd' })) << c.name;
        else
            EXPECT_EQ(now, std::vector<unsigned char>(old, old + 3)) << c.name;
        int files = 0;
        if (DIR* dir = opendir(folder.path.c_str())) {
            while (dirent* entry = readdir(dir))
                files += entry->d_name[0] != '.';
            closedir(dir);
        }
        EXPECT_EQ(files, 1) << c.name;
    }
}

TEST_F(EdMapFileTest, LightRegionsRoundTripAndOldTexelsBecomeRgb9e5)
{
    LightmapLight light;
    light.dynamicRegions.Resize(2);
    DynamicRegion region;
    region.page = 1;
    region.rect = { 2, 3, 2, 1 };
    region.bitmaps.Resize(4);
    for (Image::Bitmap& bitmap : region.bitmaps) {
        bitmap.Resize(2, 1, 0);
        bitmap.Row(0)[0] = 0xFF808080u; // grey 128, alpha 255
        bitmap.Row(0)[1] = 0x12345678u;
    }
    light.dynamicRegions[1].Add(region);
    RefPtr<MemoryStream> out(new MemoryStream());
    ASSERT_TRUE(light.WriteRegions(*out));
    // P, R of list 0, R of list 1, page, rect, B, then four 2 x 1 bitmaps.
    EXPECT_EQ(out->DataSize(), 4 + 4 + 4 + 4 + 16 + 4 + 4 * (8 + 8));
    for (bool current : { true, false }) {
        out->Rewind();
        LightmapLight read;
        ASSERT_TRUE(read.ReadRegions(*out, current));
        ASSERT_EQ(read.dynamicRegions.Count(), 2);
        ASSERT_EQ(read.dynamicRegions[1].Count(), 1);
        const DynamicRegion& back = read.dynamicRegions[1][0];
        float grey = Image::SrgbToLinearValue(128.0f / 255.0f);
        uint32_t converted = Image::EncodeRgb9e5(grey, grey, grey);
        for (int32_t i = 0; i < 4; i++) {
            bool changes = !current && i < 2;
            EXPECT_EQ(back.bitmaps[i].Row(0)[0], changes ? converted : 0xFF808080u) << i;
        }
    }
    // An empty light is four bytes.
    LightmapLight empty;
    RefPtr<MemoryStream> small(new MemoryStream());
    ASSERT_TRUE(empty.WriteRegions(*small));
    EXPECT_EQ(small->DataSize(), 4);
}

TEST_F(EdMapFileTest, DamagedLightRegionsAreRefused)
{
    struct Case { const char* name; std::vector<uint32_t> words; };
    const Case cases[] = {
        { "page count beyond the data", { 0x40000000u } },
        { "region count beyond the data", { 1, 0x10000000u } },
        { "negative width", { 1, 1, 0, 0, 0, 0xFFFFFFFFu, 1, 0 } },
        { "area past 2^31", { 1, 1, 0, 0, 0, 0x10000u, 0x10000u, 1 } },
        { "bitmap of another size", { 1, 1, 0, 0, 0, 2, 1, 1, 1, 1, 7 } },
        { "bitmap count beyond the data", { 1, 1, 0, 0, 0, 1, 1, 0x1000000u } },
        { "cut short", { 1, 1, 0, 0, 0, 1, 1, 1, 1, 1 } },
    };
    for (const Case& c : cases) {
        RefPtr<MemoryStream> in(new MemoryStream(c.words.data(), int32_t(c.words.size() * 4)));
        LightmapLight light;
        EXPECT_FALSE(light.ReadRegions(*in, true)) << c.name;
    }
}

TEST_F(EdMapFileTest, NavmeshSlotsReadBothFormsAndRefuseBadCounts)
{
    EdNavMesh empty;
    RefPtr<MemoryStream> out(new MemoryStream());
    ASSERT_TRUE(empty.Save(*out));
    // Bounds, marker, tileCells and four zero counts.
    EXPECT_EQ(out->DataSize(), 48);
    // The form before links: no marker, no link count.
    // Bounds, tileCells 7, one vertex at the origin, no triangles, no cells.
    std::vector<uint32_t> old = { 0, 0, 0, 0, 0, 0, 7, 1, 0, 0, 0, 0, 0 };
    RefPtr<MemoryStream> in(new MemoryStream(old.data(), int32_t(old.size() * 4)));
    EdNavMesh read;
    read.links.Add({});
    ASSERT_TRUE(read.Load(*in));
    EXPECT_EQ(read.tileCells, 7);
    EXPECT_EQ(read.vertices.Count(), 1);
    EXPECT_EQ(read.links.Count(), 0);
    struct Case { const char* name; std::vector<uint32_t> words; };
    const Case cases[] = {
        { "vertex count", { 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 1, 0x20000000u } },
        { "triangle count", { 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 1, 0, 0x01000000u } },
        { "contour count", { 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 1, 0, 0, 1, 0x01000000u } },
        { "link count", { 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 1, 0, 0, 0, 0x00100000u } },
        { "cut short", { 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 1, 0, 0 } },
    };
    for (const Case& c : cases) {
        RefPtr<MemoryStream> bad(new MemoryStream(c.words.data(), int32_t(c.words.size() * 4)));
        EdNavMesh slot;
        EXPECT_FALSE(slot.Load(*bad)) << c.name;
    }
}

// The shipped sample map read in a game started on the shipped data (its
// door is of a class the game's scripts declare), as the editor reads it.
TEST(ShippedSampleMap, LoadsSavesBackByteForByteAndRunsItsDoorScript)
{
    const std::string data = std::string(TEST_DATA_DIR) + "/../../data";
    std::vector<unsigned char> file = OracleProcess::ReadFile(data + "/maps/sample.xmap");
    ASSERT_FALSE(file.empty());
    EngineTestGame game;
    game.Start(2, false, data);
    ASSERT_TRUE(GetScriptsCompiled());
    Engine::MapInfo::RegisterClass(true);
    {
        RefPtr<MemoryStream> in(new MemoryStream(file.data(), int32_t(file.size())));
        RefPtr<EdMap> loaded(new EdMap(nullptr, nullptr));
        ASSERT_TRUE(loaded->Load(in.Get()));
        EXPECT_TRUE(SaveBytes(*loaded) == std::vector<uint8_t>(file.begin(), file.end()));
        // The room's six faces, the door's brush with its scripted mover, the
        // wall and floor materials beside the world box's unnamed one, and the
        // baked lightmap pages.
        EXPECT_EQ(loaded->Brush(0).polys.Count(), 6);
        ASSERT_TRUE(loaded->Brush(3).actor);
        EXPECT_STREQ(loaded->Brush(3).actor->GetClass()->name.ToString().CStr(), "SlidingDoor");
        EXPECT_TRUE(loaded->Brush(3).actor->IsAByName(Name::FromCStr("Engine::Mover")));
        EXPECT_EQ(loaded->materials.Count(), 3);
        EXPECT_GT(loaded->lightmapBaseCount, 0);
        EXPECT_GT(loaded->lightmapAtlases[0].Count(), 0);
        // The door's script: the end of its opening runs the script's
        // FinishOpening, which counts it and shortens the open time before
        // the mover's own.
        auto* door = static_cast<Engine::Mover*>(loaded->Brush(3).actor.Get());
        door->StartOpening();
        door->SendFinishOpening();
        EXPECT_EQ(door->moverState, Engine::Mover::MOV_OPEN);
        EXPECT_EQ(MapActors::GetInt(door, "timesOpened", -1), 1);
        EXPECT_EQ(door->stayOpenTime, 2.0f);
        EXPECT_EQ(door->moverDelay, 2.0f);
    }
    Engine::MapInfo::RegisterClass(false);
    game.Stop();
}

namespace {

std::string ToolPath() { return std::string(TEST_DATA_DIR) + "/../editor/map/xmap_tool.py"; }

uint32_t PageSum(const Image::Bitmap& page)
{
    uint32_t sum = 0;
    for (int32_t y = 0; y < page.height; y++)
        for (int32_t x = 0; x < page.width; x++)
            sum += page.Row(y)[x];
    return sum;
}

} // namespace

TEST_F(EdMapFileTest, IndependentReaderParsesOurFilesFieldByField)
{
    GeneratedMapOptions options = PagedMap(70, 2, 2, 8);
    BuildGeneratedMap(*map, options);
    std::vector<uint8_t> bytes = SaveBytes(*map);
    std::string path = OracleProcess::TempPath("read.xmap");
    ASSERT_TRUE(OracleProcess::WriteFile(path, bytes.data(), bytes.size()));
    std::string report = OracleProcess::Run(std::string(PYTHON3) + " " + ToolPath() + " read " + path);
    std::remove(path.c_str());
    int64_t polys = 0, verts = 0;
    for (const RefPtr<EdBrush>& brush : map->brushes)
        for (const EdPoly& poly : brush->polys) {
            polys++;
            verts += poly.verts.Count();
        }
    std::string expected = "version 65554\nbrushes " + std::to_string(map->brushes.Count()) + " polys " +
                           std::to_string(polys) + " verts " + std::to_string(verts) + "\n";
    EXPECT_EQ(report.substr(0, expected.size()), expected);
    EXPECT_NE(report.find("lightmaps 2 2\n"), std::string::npos) << report;
    for (int32_t b = 0; b < 2; b++)
        for (int32_t k = 0; k < 2; k++) {
            const Image::Bitmap& page = map->lightmapAtlases[b][k];
            std::string line = "page " + std::to_string(b) + " " + std::to_string(k) + " 8 8 " +
                               std::to_string(PageSum(page)) + "\n";
            EXPECT_NE(report.find(line), std::string::npos) << line << report;
        }
    EXPECT_NE(report.find("lights 3\n"), std::string::npos) << report;
    EXPECT_NE(report.find("navmesh bytes"), std::string::npos) << report;
}

TEST_F(EdMapFileTest, EveryOlderVersionLoadsAsTheMapItWasMadeFrom)
{
    GeneratedMapOptions options = PagedMap(40, 3, 2, 8);
    BuildGeneratedMap(*map, options);
    RefPtr<EdMap> current = LoadBytes(SaveBytes(*map));
    ASSERT_TRUE(current);
    std::vector<uint8_t> bytes = SaveBytes(*current);
    std::string source = OracleProcess::TempPath("current.xmap");
    ASSERT_TRUE(OracleProcess::WriteFile(source, bytes.data(), bytes.size()));
    for (uint32_t version = EdMap::kMapFileVersion - 1; version >= 65536; version--) {
        std::string target = OracleProcess::TempPath("old.xmap");
        std::string command = std::string(PYTHON3) + " " + ToolPath() + " down " + source + " " +
                              std::to_string(version) + " " + target + " && echo ok";
        ASSERT_EQ(OracleProcess::Run(command), "ok\n") << version;
        std::vector<unsigned char> old = OracleProcess::ReadFile(target);
        std::remove(target.c_str());
        RefPtr<EdMap> loaded = LoadBytes(std::vector<uint8_t>(old.begin(), old.end()));
        ASSERT_TRUE(loaded) << version << ": " << (s_log.empty() ? "" : s_log.back());
        ASSERT_EQ(loaded->brushes.Count(), current->brushes.Count()) << version;
        for (int32_t b = 0; b < current->brushes.Count(); b++) {
            const Array<EdPoly>& want = current->Brush(b).polys;
            const Array<EdPoly>& got = loaded->Brush(b).polys;
            ASSERT_EQ(got.Count(), want.Count()) << version << " brush " << b;
            for (int32_t p = 0; p < want.Count(); p++) {
                ASSERT_EQ(got[p].verts.Count(), want[p].verts.Count()) << version;
                for (int32_t v = 0; v < want[p].verts.Count(); v++)
                    ASSERT_EQ(std::memcmp(&got[p].verts[v].pos, &want[p].verts[v].pos, 12), 0) << version;
                EXPECT_EQ(got[p].materialIndex, want[p].materialIndex) << version;
                if (version >= 65545) {
                    EXPECT_EQ(got[p].linkBrush, want[p].linkBrush) << version;
                }
                if (version >= 65538) {
                    EXPECT_EQ(got[p].patchWidth, want[p].patchWidth) << version;
                }
            }
        }
        ASSERT_EQ(loaded->materials.Count(), current->materials.Count()) << version;
        if (version == 65536) {
            EXPECT_EQ(loaded->lightmapBaseCount, 0);
            continue;
        }
        // Three bases throughout: older files carry the third in the alpha
        // bytes of the first two.
        ASSERT_EQ(loaded->lightmapBaseCount, 3) << version;
        for (int32_t k = 0; k < 2; k++) {
            const Image::Bitmap& third = current->lightmapAtlases[2][k];
            const Image::Bitmap& back = loaded->lightmapAtlases[2][k];
            ASSERT_EQ(back.width, third.width);
            for (int32_t y = 0; y < third.height; y++)
                for (int32_t x = 0; x < third.width; x++) {
                    uint32_t want = version >= 65553 ? third.Row(y)[x] : 0xFF000000u | (third.Row(y)[x] & 0x00FFFF00u);
                    ASSERT_EQ(back.Row(y)[x], want) << version << " " << x << "," << y;
                }
            // Colour survives the 8-bit sRGB form to within its steps.
            const Image::Bitmap& first = current->lightmapAtlases[0][k];
            const Image::Bitmap& firstBack = loaded->lightmapAtlases[0][k];
            for (int32_t y = 0; y < first.height; y++)
                for (int32_t x = 0; x < first.width; x++) {
                    Geom::Vec3 a = Image::DecodeRgb9e5(first.Row(y)[x]);
                    Geom::Vec3 c = Image::DecodeRgb9e5(firstBack.Row(y)[x]);
                    float limit = 0.01f + 0.03f * std::max({ a.x, a.y, a.z });
                    ASSERT_NEAR(c.x, std::min(a.x, 1.0f), limit) << version;
                    ASSERT_NEAR(c.z, std::min(a.z, 1.0f), limit) << version;
                }
        }
        EXPECT_EQ(loaded->dynamicLightRecords.Count(), version >= 65546 ? 3 : 0) << version;
        EXPECT_EQ(loaded->navmeshSlots[0].triangles.Count(), version >= 65548 ? 4 : 0) << version;
        int32_t brushActors = 0;
        for (const RefPtr<EdBrush>& brush : loaded->brushes)
            brushActors += brush->actor ? 1 : 0;
        EXPECT_EQ(brushActors > 0, version > 65538) << version;
    }
    std::remove(source.c_str());
}

TEST_F(EdMapFileTest, OldTwoBaseMapWithPagesOfDifferentSizesIsRefused)
{
    // Version 65540 (no world block yet), no brushes, no materials, then two
    // bases of one page: a 4 x 4 page in base 0 and a 6 x 2 page in base 1.
    RefPtr<MemoryStream> file(new MemoryStream());
    RefPtr<MemoryStream> block(new MemoryStream());
    {
        RefPtr<DeflateStream> deflate(new DeflateStream(block.Get(), 3, 0));
        ASSERT_TRUE(deflate->Close());
    }
    for (uint32_t word : { 65540u, 0u, uint32_t(block->DataSize()) })
        ASSERT_TRUE(file->WriteU32(word));
    int32_t written = 0;
    ASSERT_TRUE(file->Write(block->GetData(), block->DataSize(), written));
    for (uint32_t word : { 0u, 2u, 1u })
        ASSERT_TRUE(file->WriteU32(word));
    Image::Bitmap first(4, 4), second(6, 2);
    PngWrite writer(0);
    ASSERT_TRUE(writer.Write(file.Get(), first, 4));
    ASSERT_TRUE(writer.Write(file.Get(), second, 4));
    s_log.clear();
    EXPECT_TRUE(LoadFails(Bytes(*file)));
    EXPECT_EQ(CountLogged("lightmap base 1 page 0 is 6x2, base 0 page is 4x4"), 1) << (s_log.empty() ? "" : s_log.back());
}
