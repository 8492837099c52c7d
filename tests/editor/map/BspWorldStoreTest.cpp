// The stored world section: sections of several map versions written by a
// Python struct script and read back, the writer's bytes against the same
// script, short and damaged sections.
#include "editor/map/BspWorld.h"

#include "Core/IO/MemoryStream.h"
#include "tests/Support/CoreStartup.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/OracleProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes the world section of one small world for the map version in
// argv[1], as hex. The stored bit counts of sets are not read back (a set
// gets 8 bits per stored byte); they are whole words in the current version
// so that the writer's bytes can be compared. Leafs name no zone before zones were stored; flipped and
// the zone portal flag are stored as 5 and 7 before the current version to
// show that any non-zero byte reads as true.
const char* kSectionScript = R"PY(
import struct, sys
version = int(sys.argv[1])
current = version >= 65554
out = bytearray()
def u32(v): out.extend(struct.pack('<I', v))
def i32(v): out.extend(struct.pack('<i', v))
def f32(*vs): out.extend(struct.pack('<%df' % len(vs), *vs))
def byte(v): out.extend(struct.pack('<B', v))
def intlist(vs):
    u32(len(vs))
    for v in vs: i32(v)
def bitset(bits, nbits):
    words = (max(bits) // 64 + 1) if bits else 0
    words = max(words, (nbits + 63) // 64)
    u32(64 * words if current else nbits); u32(8 * words)
    out.extend(sum(1 << b for b in bits).to_bytes(8 * words, 'little'))
nodes = [((1, 0, 0, -2), -1, 1, 2, -1), ((0, 0, 0, 0), 0, -1, -1, 0), ((0, 0, 0, 0), 1, -1, -1, 0)]
u32(len(nodes))
for plane, leaf, front, back, parent in nodes:
    f32(*plane); i32(leaf); i32(front); i32(back); i32(parent)
u32(2)
for k in range(2):
    intlist([0]); bitset([k], 1); intlist([3 + k, 7]); i32(1 + k)
    i32(k if version >= 65542 else -1)
    f32(2 * k, 0, 0, 2 * k + 2, 4, 4)
    u32(2); f32(2, 0, 0, 2, 4, 4)
    u32(1); f32(1 - 2 * k, 0, 0, -2 + 4 * k)
    intlist([k]); bitset([0, 1], 2)
u32(1)
i32(0); i32(1)
u32(4); f32(2, 0, 0, 2, 4, 0, 2, 4, 4, 2, 0, 4); f32(1, 0, 0, -2); u32(1)
if version >= 65549: out.extend(struct.pack('<Q', 0xABCDEF0012345678))
else: u32(0x12345678)
f32(2, 0, 0, 2, 4, 4); i32(0)
u32(2)
for portal, src, dst, bits, flipped in [(0, 0, 1, [1], 0), (0, 1, 0, [0, 70], 1)]:
    i32(portal); i32(src); i32(dst); bitset(bits, 2); byte(flipped if current or not flipped else 5)
if version >= 65542:
    u32(1); i32(0); i32(0); i32(1); byte(1 if current else 7)
    if version >= 65550: byte(9)
    u32(2); bitset([0], 2); intlist([0]); bitset([1], 2); intlist([])
f32(0, 0, 0, 4, 4, 4); i32(12)
sys.stdout.write(out.hex())
)PY";

// Runs the script for one map version and decodes its hex output, two digits per byte. Empty
// output gives an empty vector and no error here, so the tests assert that the result is not empty
// before they use it.
std::vector<uint8_t> PythonSection(int32_t version)
{
    std::string hex = OracleProcess::RunPython("bsp_section.py", kSectionScript, std::to_string(version));
    std::vector<uint8_t> bytes;
    // Testing k + 1 against the size leaves out a lone last digit and also works for an empty
    // string, where size() - 1 would wrap around.
    for (size_t k = 0; k + 1 < hex.size(); k += 2)
        bytes.push_back(uint8_t(std::stoi(hex.substr(k, 2), nullptr, 16)));
    return bytes;
}

// Loads the first length bytes of a section into a cleared world. A length below bytes.size()
// plays a truncated file, and the return value is that of Load. Clear comes first so that a world
// can be reused, and it must leave the settings alone, as the version test checks.
bool LoadBytes(BspWorld& world, const std::vector<uint8_t>& bytes, int32_t version, size_t length)
{
    MemoryStream in(bytes.data(), int32_t(length));
    world.Clear();
    return world.Load(in, version);
}

// The check is an EXPECT because the ASSERT macros return without a value and cannot be used in a
// function that returns one. After a failed save the bytes written so far are still returned.
std::vector<uint8_t> SaveBytes(const BspWorld& world)
{
    MemoryStream out;
    EXPECT_TRUE(world.Save(out));
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.DataSize());
}

// Copies into a std::vector so that a list can be compared with a literal and printed when a check
// fails.
std::vector<int32_t> Ints(const Array<int32_t>& list)
{
    return std::vector<int32_t>(list.begin(), list.end());
}

// Lists the set bits in rising order. It walks whole 64-bit words and not the bit count, so a
// 3-bit set is tested up to bit 63 and a stray bit past the count would show up in the result.
std::vector<int32_t> SetBits(const BitArray& set)
{
    std::vector<int32_t> out;
    for (int32_t i = 0; i < set.WordCount() * 64; i++)
        if (set.Test(i))
            out.push_back(i);
    return out;
}

} // namespace

TEST(BspWorldStore, ReadsSectionsOfEveryVersion)
{
    CoreStartup core;
    struct Case { int32_t version; bool zones, damping; uint64_t userValue; };
    // The versions sit on both sides of the layout changes: zones start at 65542, the 64-bit user
    // value at 65549 and damping at 65550, while 65554 is the current layout. Before 65549 the
    // script writes 32 bits for the user value, which must be widened with zeros.
    for (const Case& c : { Case{ 65541, false, false, 0x12345678 }, { 65542, true, false, 0x12345678 },
                           { 65548, true, false, 0x12345678 }, { 65549, true, false, 0xABCDEF0012345678 },
                           { 65550, true, true, 0xABCDEF0012345678 }, { 65554, true, true, 0xABCDEF0012345678 } }) {
        SCOPED_TRACE(c.version);
        std::vector<uint8_t> bytes = PythonSection(c.version);
        ASSERT_FALSE(bytes.empty());
        BspSettings settings;
        // The section does not hold the settings, so this value has to come through both the Clear
        // and the Load untouched.
        settings.splitPenalty = 3;
        BspWorld world(settings);
        // Zones of an earlier load do not survive a section without them.
        world.zones.Resize(3);
        ASSERT_TRUE(LoadBytes(world, bytes, c.version, bytes.size()));

        // The script stores one split: node 0 has the plane and the children 1 and 2, and these
        // two name leaf 0 and leaf 1.
        ASSERT_EQ(world.nodes.Count(), 3);
        EXPECT_EQ(world.nodes[0].plane.n.x, 1.0f);
        EXPECT_EQ(world.nodes[0].plane.d, -2.0f);
        EXPECT_EQ(world.nodes[0].front, 1);
        EXPECT_EQ(world.nodes[0].back, 2);
        EXPECT_EQ(world.nodes[2].leaf, 1);
        EXPECT_EQ(world.nodes[2].parent, 0);

        ASSERT_EQ(world.leafs.Count(), 2);
        // The second leaf is checked because the script derives its values from k = 1, which tells
        // them from zeros: worldPolys starts at 3 + 1 = 4, node is 1 + 1 = 2 and the bounds run
        // from x = 2 to x = 4.
        const BspLeaf& leaf = world.leafs[1];
        EXPECT_EQ(Ints(leaf.portals), std::vector<int32_t>{ 0 });
        // One bit takes a whole 8-byte word in the section, and 8 bytes read back as 64 bits, also
        // in the older versions that store a count of 1.
        EXPECT_EQ(leaf.portalSides.Count(), 64);
        EXPECT_EQ(SetBits(leaf.portalSides), std::vector<int32_t>{ 1 });
        EXPECT_EQ(Ints(leaf.worldPolys), (std::vector<int32_t>{ 4, 7 }));
        EXPECT_EQ(leaf.node, 2);
        // For versions below 65542 the script writes -1 here; the field itself is present in each
        // layout.
        EXPECT_EQ(leaf.zone, c.zones ? 1 : -1);
        EXPECT_EQ(leaf.bounds.minv.x, 2.0f);
        EXPECT_EQ(leaf.bounds.maxv.x, 4.0f);
        ASSERT_EQ(leaf.volumePoints.Count(), 2);
        EXPECT_EQ(leaf.volumePoints[1].y, 4.0f);
        ASSERT_EQ(leaf.volumePlanes.Count(), 1);
        EXPECT_EQ(leaf.volumePlanes[0].n.x, -1.0f);
        EXPECT_EQ(Ints(leaf.visPortals), std::vector<int32_t>{ 1 });
        EXPECT_EQ(SetBits(leaf.pvs), (std::vector<int32_t>{ 0, 1 }));

        ASSERT_EQ(world.portals.Count(), 1);
        const BspPortal& portal = world.portals[0];
        EXPECT_EQ(portal.leafs[0], 0);
        EXPECT_EQ(portal.leafs[1], 1);
        ASSERT_EQ(portal.polygon.points.Count(), 4);
        EXPECT_EQ(portal.polygon.points[2].z, 4.0f);
        EXPECT_EQ(portal.polygon.flags, 1u);
        EXPECT_EQ(portal.polygon.userData, c.userValue);
        EXPECT_EQ(portal.zonePortal, 0);
        // The script writes no bytes for these flags, so 0 has to be what a loaded portal gets
        // without stored data. A reader that took bytes for them would shift the records that
        // follow.
        EXPECT_EQ(portal.zonePortalFlags, 0u);

        ASSERT_EQ(world.visPortals.Count(), 2);
        EXPECT_EQ(world.visPortals[0].targetLeaf, 1);
        EXPECT_EQ(world.visPortals[0].flipped, 0);
        EXPECT_EQ(world.visPortals[1].flipped, 1);
        // Bit 70 needs 70 / 64 + 1 = 2 words, so 16 bytes and 128 bits. The older layouts store a
        // bit count of 2 for this set; a reader that trusted it would lose bit 70.
        EXPECT_EQ(world.visPortals[1].visible.Count(), 128);
        EXPECT_EQ(SetBits(world.visPortals[1].visible), (std::vector<int32_t>{ 0, 70 }));

        // Before 65542 the section has not even the two counts. Reading them anyway would take the
        // first bytes of the world bounds as counts.
        ASSERT_EQ(world.zonePortals.Count(), c.zones ? 1 : 0);
        ASSERT_EQ(world.zones.Count(), c.zones ? 2 : 0);
        if (c.zones) {
            EXPECT_EQ(world.zonePortals[0].otherZone, 1);
            EXPECT_EQ(world.zonePortals[0].flags, 1);
            // The damping byte exists from 65550 on. For earlier versions the reader must fill in
            // 0 and leave the next byte for the zone count.
            EXPECT_EQ(world.zonePortals[0].damping, c.damping ? 9 : 0);
            EXPECT_EQ(SetBits(world.zones[1].leafs), std::vector<int32_t>{ 1 });
            EXPECT_EQ(Ints(world.zones[0].zonePortals), std::vector<int32_t>{ 0 });
            EXPECT_EQ(world.zones[1].zonePortals.Count(), 0);
        }
        // The bounds and the poly count end the section, so right values here also show that the
        // reader took the right number of bytes for the records before them.
        EXPECT_EQ(world.bounds.maxv.z, 4.0f);
        EXPECT_EQ(world.worldPolyCount, 12);
        EXPECT_EQ(world.settings.splitPenalty, 3.0f);

        // The writer gives the current layout byte for byte.
        if (c.version == 65554) {
            // Save takes no version and writes the current layout, so the older sections cannot be
            // compared with its output.
            EXPECT_EQ(SaveBytes(world), bytes);
        }
    }
}

TEST(BspWorldStore, SetsOfAnyBitCountSaveBackUnchangedAfterALoad)
{
    // A zone of one leaf, a leaf's portal sides and its visible set, sized
    // as the builder sizes them (not whole words).
    BspWorld world;
    world.leafs.Resize(1);
    world.leafs[0].portalSides.Resize(3);
    world.leafs[0].portalSides.Set(2);
    world.leafs[0].pvs.Resize(1);
    world.leafs[0].pvs.Set(0);
    world.zones.Resize(1);
    world.zones[0].leafs.Resize(1);
    world.zones[0].leafs.Set(0);
    std::vector<uint8_t> first = SaveBytes(world);
    BspWorld back;
    ASSERT_TRUE(LoadBytes(back, first, 65554, first.size()));
    EXPECT_EQ(SetBits(back.zones[0].leafs), std::vector<int32_t>{ 0 });
    EXPECT_EQ(SetBits(back.leafs[0].portalSides), std::vector<int32_t>{ 2 });
    // The load turned the 3-bit set into one of 64 bits. The bytes can match only if the writer
    // stores the same count for both, which is why it rounds up to whole words.
    EXPECT_EQ(SaveBytes(back), first);
}

TEST(BspWorldStore, EmptyWorldSection)
{
    CoreStartup core;
    BspWorld world;
    // The one value set by hand, so that the end of the otherwise empty section holds something to
    // recognize.
    world.worldPolyCount = 5;
    std::vector<uint8_t> bytes = SaveBytes(world);
    // Six zero counts stand for nodes, leafs, portals, vis portals, zone portals and zones. The
    // empty bounds follow with the minimum above the maximum, then the poly count: 24 + 24 + 4 =
    // 52 bytes.
    std::string expected = OracleProcess::RunPython("bsp_empty.py",
        "import struct, sys\n"
        "sys.stdout.write((struct.pack('<6I', 0, 0, 0, 0, 0, 0) + struct.pack('<3f', 1e37, 1e37, 1e37)\n"
        "    + struct.pack('<3f', -1e37, -1e37, -1e37) + struct.pack('<i', 5)).hex())\n");
    std::string hex;
    for (uint8_t b : bytes) {
        char two[3];
        // Two padded lower-case digits per byte match the output of Python's hex(); the third char
        // holds the terminator.
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    EXPECT_EQ(hex, expected);

    BspWorld back;
    ASSERT_TRUE(LoadBytes(back, bytes, 65554, bytes.size()));
    EXPECT_EQ(back.nodes.Count(), 0);
    EXPECT_TRUE(back.bounds.IsEmpty());
    EXPECT_EQ(back.worldPolyCount, 5);
}

// Every cut of a section fails; counts the data cannot back fail before
// anything is allocated for them.
TEST(BspWorldStore, ShortSectionsFail)
{
    CoreStartup core;
    std::vector<uint8_t> bytes = PythonSection(65554);
    ASSERT_FALSE(bytes.empty());
    // The loop stops before the full length, which is the one that loads. A fresh world per cut
    // keeps the attempts apart.
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        BspWorld world;
        ASSERT_FALSE(LoadBytes(world, bytes, 65554, cut)) << cut;
    }
    // The first four bytes are the node count 0x7FFFFFFF in little-endian order, the largest
    // positive int32_t. A test for negative counts would let it through, so the count has to be
    // compared with the four bytes left.
    std::vector<uint8_t> huge = { 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0 };
    BspWorld world;
    EXPECT_FALSE(LoadBytes(world, huge, 65554, huge.size()));
    EXPECT_LE(world.nodes.Capacity(), 1);
}

// A section whose indices do not fit its arrays still loads (the world is
// derived data) but comes back empty, with an error line.
TEST(BspWorldStore, DamagedIndicesDropTheWorld)
{
    CoreStartup core;
    std::vector<uint8_t> bytes = PythonSection(65554);
    ASSERT_FALSE(bytes.empty());
    BspWorld good;
    ASSERT_TRUE(LoadBytes(good, bytes, 65554, bytes.size()));

    // Each entry breaks one thing in a world that loaded well, with 3 nodes, 2 leafs, 1 portal, 2
    // vis portals, 1 zone portal and 2 zones. Most use the first index past an array, such as node
    // 3, or a negative one. The cycle and the shared child use indices that are in range but no
    // longer form a tree, and the emptied portalSides has no bit for the leaf's one portal.
    struct Case { const char* name; void (*damage)(BspWorld&); };
    const Case cases[] = {
        { "node front", [](BspWorld& w) { w.nodes[0].front = 3; } },
        { "node back", [](BspWorld& w) { w.nodes[0].back = -2; } },
        { "node parent", [](BspWorld& w) { w.nodes[1].parent = 7; } },
        { "node leaf", [](BspWorld& w) { w.nodes[1].leaf = 2; } },
        { "node cycle", [](BspWorld& w) { w.nodes[1].front = 0; } },
        { "node shared child", [](BspWorld& w) { w.nodes[0].back = 1; } },
        { "leaf node", [](BspWorld& w) { w.leafs[0].node = 3; } },
        { "leaf zone", [](BspWorld& w) { w.leafs[0].zone = 2; } },
        { "leaf portal", [](BspWorld& w) { w.leafs[1].portals[0] = 1; } },
        { "leaf portal side bits", [](BspWorld& w) { w.leafs[1].portalSides.Resize(0); } },
        { "leaf vis portal", [](BspWorld& w) { w.leafs[0].visPortals.Add(-1); } },
        { "portal leaf", [](BspWorld& w) { w.portals[0].leafs[1] = 2; } },
        { "vis portal portal", [](BspWorld& w) { w.visPortals[0].portal = 1; } },
        { "vis portal source", [](BspWorld& w) { w.visPortals[1].sourceLeaf = -5; } },
        { "vis portal target", [](BspWorld& w) { w.visPortals[1].targetLeaf = 2; } },
        { "zone portal portal", [](BspWorld& w) { w.zonePortals[0].portal = -1; } },
        { "zone portal zone", [](BspWorld& w) { w.zonePortals[0].zone = 2; } },
        { "zone portal other zone", [](BspWorld& w) { w.zonePortals[0].otherZone = -1; } },
        { "zone list", [](BspWorld& w) { w.zones[1].zonePortals.Add(1); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BspWorld damaged;
        // The damage is done in memory and then saved, so Save must write bad indices as they are;
        // the check belongs to Load.
        ASSERT_TRUE(LoadBytes(damaged, bytes, 65554, bytes.size()));
        c.damage(damaged);
        std::vector<uint8_t> saved = SaveBytes(damaged);
        BspWorld back;
        LogLines log;
        // Load returns true here, while a short section returns false. A caller therefore learns
        // of a dropped world from the empty arrays or the log and not from the result.
        EXPECT_TRUE(LoadBytes(back, saved, 65554, saved.size()));
        // One line per section, even if the damage has more than one effect: with the shared
        // child, node 1 is reached twice and node 2 not at all.
        EXPECT_EQ(log.Count("error: "), 1);
        EXPECT_EQ(back.nodes.Count(), 0);
        EXPECT_EQ(back.leafs.Count(), 0);
        EXPECT_EQ(back.portals.Count(), 0);
        EXPECT_EQ(back.visPortals.Count(), 0);
        EXPECT_EQ(back.zonePortals.Count(), 0);
        EXPECT_EQ(back.zones.Count(), 0);
    }

    // Indices the records allow to be -1 pass: a merged-away leaf, a cut
    // vis portal, a portal without leafs, a portal's zone portal (the map
    // loader resets those).
    good.leafs[1].node = -1;
    good.visPortals[1].sourceLeaf = good.visPortals[1].targetLeaf = -1;
    good.portals[0].leafs[0] = good.portals[0].leafs[1] = -1;
    // There is a single zone portal, so 40 is far out of range, yet Load must neither reject nor
    // change it.
    good.portals[0].zonePortal = 40;
    std::vector<uint8_t> saved = SaveBytes(good);
    BspWorld back;
    LogLines log;
    ASSERT_TRUE(LoadBytes(back, saved, 65554, saved.size()));
    EXPECT_EQ(log.Count("error: "), 0);
    EXPECT_EQ(back.leafs.Count(), 2);
    EXPECT_EQ(back.portals[0].zonePortal, 40);
}
