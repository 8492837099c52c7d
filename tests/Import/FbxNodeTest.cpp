/*
 * Checks the lowest level of the FBX reader: the header, the tree of records, the typed property
 * values and the accessors that convert them. Python helpers build the bytes: MakeFbx takes an
 * expression, while MakeFbxFile takes statements that leave the bytes in data, which allows
 * patching and cutting. ReadFbx parses them into a new FbxDocument whose root node has the
 * top-level records as children. A refused file leaves its reason in doc.failure, and the records
 * read up to that point stay in the tree.
 */
#include "Import/FbxNode.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/FbxFiles.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class FbxNodeRead : public ::testing::Test {
protected:
    CoreStartup core;
};

// Top-level records in file order. The node belongs to the document's tree, so the pointer is good
// only while doc lives.
FbxNode* Top(FbxDocument& doc, int32_t i) { return doc.root->children[i]; }

} // namespace

TEST_F(FbxNodeRead, HeaderAndVersion)
{
    struct Case {
        const char* what;
        const char* python;
        bool ok;
        uint32_t version;
    };
    // The header is 27 bytes: 20 that may hold anything, the three bytes 00 1a 00 that must match,
    // and a 32-bit version that is stored without a range check. After that a null record has to
    // end the top-level list; reaching the end of the file instead is a failure, while a missing
    // footer is not.
    const Case cases[] = {
        {"any first 20 bytes", "b'\\xff' * 20 + b'\\x00\\x1a\\x00' + struct.pack('<I', 7500) + NULL_RECORD", true, 7500},
        {"any version", "fbx_file([], version=0xFFFFFFFF)", true, 0xFFFFFFFF},
        {"shorter than 23 bytes", "MAGIC[:22]", false, 0},
        {"no version", "MAGIC + b'\\x01\\x02'", false, 0},
        {"wrong magic", "b'Binary scene file   \\x00\\x1b\\x00' + bytes(17)", false, 0},
        {"text file", "b'; FBX 7.4.0 project file\\nFBXHeaderExtension:  {\\n}\\n'", false, 0},
        {"no top-level null record", "fbx_file([Node('A', [P_I(1)])], null_record=False)", false, 0},
        {"nothing after the null record is read", "fbx_file([Node('A', [P_I(1)])], footer=b'')", true, 7400},
    };
    for (const Case& c : cases) {
        // A new document per case, so a failure text cannot carry over from the case before.
        FbxDocument doc;
        EXPECT_EQ(ReadFbx(doc, MakeFbx(c.python)), c.ok) << c.what;
        if (c.ok)
            EXPECT_EQ(doc.version, c.version) << c.what;
        else
            EXPECT_NE(doc.failure, nullptr) << c.what;
    }
}

TEST_F(FbxNodeRead, ScalarValuesAndTheirConversions)
{
    FbxDocument doc;
    ASSERT_TRUE(ReadFbx(doc, MakeFbx("fbx_file([Node('Values', [P_C(3), P_Y(-2), P_I(-70000), P_L(-5000000000),"
                                     " P_F(1.5), P_D(-2.7), name_class('Cube', 'Model'), '', P_R(b'\\x01\\x02'),"
                                     " P_C(0), P_D(3e10)])])")));
    FbxNode* n = Top(doc, 0);
    ASSERT_EQ(n->properties.Count(), 11);
    const Array<FbxProperty>& p = n->properties;
    struct Case {
        int32_t index;
        uint32_t kind;
        uint32_t size;
        int32_t asInt;
        int64_t asInt64;
        float asFloat;
        const char* text;
    };
    // Bools keep only their low bit, so 3 reads as 1. Floating-point values lose their fraction
    // towards zero: -2.7 gives -2. A 64-bit integer read as int keeps its low 32 bits, which turns
    // -5000000000 into -705032704. The string holds 4 + 2 + 5 = 11 bytes, but its text ends at the
    // zero byte after "Cube".
    const Case cases[] = {
        {0, kFbxBool, 1, 1, 1, 1.0f, "1"},
        {1, kFbxInt16, 2, -2, -2, -2.0f, "-2"},
        {2, kFbxInt32, 4, -70000, -70000, -70000.0f, "-70000"},
        {3, kFbxInt64, 8, int32_t(uint32_t(uint64_t(-5000000000LL))), -5000000000LL, -5e9f, "-5000000000"},
        {4, kFbxFloat32, 4, 1, 1, 1.5f, "1.500000"},
        {5, kFbxFloat64, 8, -2, -2, float(-2.7), "-2.700000000"},
        {6, kFbxString, 11, 0, 0, 0.0f, "Cube"},
        {7, kFbxString, 0, 0, 0, 0.0f, ""},
        {8, kFbxRaw, 2, 0, 0, 0.0f, ""},
        {9, kFbxBool, 1, 0, 0, 0.0f, "0"},
        // A double beyond the 32-bit range saturates instead of overflowing.
        {10, kFbxFloat64, 8, INT32_MAX, 30000000000LL, 3e10f, "30000000000.000000000"},
    };
    for (const Case& c : cases) {
        const FbxProperty& q = p[c.index];
        EXPECT_EQ(q.kind, c.kind) << c.index;
        EXPECT_EQ(q.elementSize, c.size) << c.index;
        // A count of -1 marks a single value; an empty array has 0 instead.
        EXPECT_EQ(q.count, -1) << c.index;
        EXPECT_EQ(q.GetInt(0), c.asInt) << c.index;
        EXPECT_EQ(q.GetInt64(0), c.asInt64) << c.index;
        EXPECT_EQ(q.GetFloat(0), c.asFloat) << c.index;
        EXPECT_STREQ(q.ToString(0).CStr(), c.text) << c.index;
        // Elements past the value read as zero and an empty text.
        EXPECT_EQ(q.GetInt(1), 0) << c.index;
        EXPECT_EQ(q.GetFloat(-1), 0.0f) << c.index;
    }
    // The class part behind the zero byte is kept in the data.
    EXPECT_EQ(p[6].data.Count(), 11);
    // Comparison stops at the zero byte too, so a lookup must give the name alone and not the
    // class part.
    EXPECT_TRUE(p[6].TextEquals(FbxName("Cube")));
    EXPECT_FALSE(p[6].TextEquals(FbxName("Cube\0\1Model")));
}

TEST_F(FbxNodeRead, ArraysInBothEncodingsMatchTheWrittenValues)
{
    // zlib on the writing side decides the compressed bytes.
    FbxDocument doc;
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "fbx_file([Node('A', [Arr('d', [i * 0.25 - 3 for i in range(5000)], 1), Arr('i', [-1, 7, 1 << 30], 0),"
        " Arr('l', [1 << 40, -3], 1), Arr('f', [0.5, -0.25], 0), Arr('b', [1, 0, 3], 1, level=0),"
        " Arr('d', [], 0), Arr('i', [5, 6], 1, count=9, compressed=b''), Arr('i', [4, 5, 6, 7], 1, count=2)])])")));
    const Array<FbxProperty>& p = Top(doc, 0)->properties;
    ASSERT_EQ(p.Count(), 8);
    EXPECT_EQ(p[0].count, 5000);
    EXPECT_EQ(p[0].ElementCount(), 5000);
    // Steps of 499 sample the array from its first element to index 4990. Multiples of 0.25 are
    // exact doubles, so equality holds.
    for (int32_t i = 0; i < 5000; i += 499)
        EXPECT_EQ(p[0].GetDouble(i), i * 0.25 - 3) << i;
    EXPECT_EQ(p[1].GetInt(0), -1);
    EXPECT_EQ(p[1].GetInt(2), 1 << 30);
    EXPECT_EQ(p[2].GetInt64(0), int64_t(1) << 40);
    EXPECT_EQ(p[2].GetInt64(1), -3);
    EXPECT_EQ(p[3].GetFloat(1), -0.25f);
    EXPECT_EQ(p[4].GetInt(2), 1); // a bool is its low bit
    EXPECT_STREQ(p[4].ToString(2).CStr(), "1");
    // An empty array, and a compressed one with no bytes that keeps its count.
    EXPECT_EQ(p[5].count, 0);
    EXPECT_EQ(p[5].ElementCount(), 0);
    // count is what the file declares, ElementCount what the data can deliver. Loops over elements
    // should go by the latter: here 9 are declared and none are present.
    EXPECT_EQ(p[6].count, 9);
    EXPECT_EQ(p[6].ElementCount(), 0);
    EXPECT_EQ(p[6].GetInt(3), 0);
    // Inflated output past the declared count is not decoded.
    EXPECT_EQ(p[7].data.Count(), 8);
    EXPECT_EQ(p[7].ElementCount(), 2);
    EXPECT_EQ(p[7].GetInt(1), 5);
}

// The run accessors give what the one-element accessors give, for every
// kind, over runs that start before, inside and past the data.
TEST_F(FbxNodeRead, RunAccessorsMatchTheElementAccessors)
{
    FbxDocument doc;
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "fbx_file([Node('A', [Arr('d', [i * 0.37 - 40 for i in range(300)], 1), Arr('f', [i * 1.5 for i in range(50)], 0),"
        " Arr('i', [i * 7 - 100 for i in range(200)], 1), Arr('l', [(1 << 33) + i for i in range(20)], 0),"
        " Arr('b', [1, 0, 1], 0), Arr('i', [5, 6], 1, count=9, compressed=b''), P_D(-2.7), P_I(-9), 'text',"
        " Arr('d', [1e300, -1e300, float('nan')], 0)])])")));
    const Array<FbxProperty>& p = Top(doc, 0)->properties;
    struct Run {
        int32_t first, n;
    };
    // The runs cover an empty one, some inside, {190, 30} and {295, 10} crossing the ends of the
    // 200 and 300 element arrays, {400, 5} wholly past the data, and {-3, 6} starting in front of
    // it.
    const Run runs[] = {{0, 0}, {0, 1}, {0, 3}, {7, 40}, {190, 30}, {295, 10}, {400, 5}, {-3, 6}};
    for (int32_t k = 0; k < p.Count(); k++)
        for (const Run& run : runs) {
            // 64 elements leave room for the longest run, 40. A longer run in the table needs
            // larger buffers.
            int32_t ints[64];
            float floats[64];
            p[k].GetInts(run.first, run.n, ints);
            p[k].GetFloats(run.first, run.n, floats);
            for (int32_t i = 0; i < run.n; i++) {
                EXPECT_EQ(ints[i], p[k].GetInt(run.first + i)) << k << " at " << run.first + i;
                float one = p[k].GetFloat(run.first + i);
                // The bytes are compared because the last array holds a NaN, which is unequal even
                // to itself.
                EXPECT_EQ(std::memcmp(&floats[i], &one, sizeof one), 0) << k << " at " << run.first + i;
            }
        }
}

TEST_F(FbxNodeRead, TreeLinksAndLookups)
{
    FbxDocument doc;
    ASSERT_TRUE(ReadFbx(doc, MakeFbx(
        "fbx_file([Node('Leaf', [P_I(1)]),"
        " Node('Objects', [], [Node('Model', [1, 'a'], [Node('Props', [], [prop70('Size', 1.0, 2.0, 3.0)])]),"
        "  Node('Model', [2, 'b'], [Node('Deep', [], [Node('Deeper', [P_I(9)])])]), prop70('Size', 4.0)]),"
        " Node('Empty', [], [])])")));
    FbxNode* root = doc.root;
    ASSERT_EQ(root->children.Count(), 3);
    FbxNode* leaf = Top(doc, 0);
    FbxNode* objects = Top(doc, 1);
    EXPECT_EQ(leaf->children.Count(), 0);
    EXPECT_EQ(leaf->parent, root);
    EXPECT_EQ(leaf->nextSibling, objects);
    EXPECT_EQ(Top(doc, 2)->nextSibling, nullptr);
    EXPECT_EQ(Top(doc, 2)->children.Count(), 0);
    ASSERT_EQ(objects->children.Count(), 3);
    FbxNode* first = objects->children[0];
    FbxNode* second = objects->children[1];
    EXPECT_EQ(first->parent, objects);
    EXPECT_EQ(first->nextSibling, second);

    // FindChild: the node itself, a direct child, then each child's subtree in order.
    EXPECT_EQ(objects->FindChild(FbxName("Objects"), false), objects);
    EXPECT_EQ(objects->FindChild(FbxName("Model"), false), first);
    // Without the deep flag the search ends at the direct children, and "Deeper" lies further
    // down.
    EXPECT_EQ(root->FindChild(FbxName("Deeper"), false), nullptr);
    FbxNode* deeper = root->FindChild(FbxName("Deeper"), true);
    ASSERT_NE(deeper, nullptr);
    EXPECT_EQ(deeper->properties[0].GetInt(0), 9);
    // Names are matched with regard to case.
    EXPECT_EQ(root->FindChild(FbxName("model"), true), nullptr);

    // FindProperty: only "P" records by their first property's text, depth first.
    EXPECT_EQ(objects->FindProperty(FbxName("Size"), false), nullptr);
    FbxNode* size = objects->FindProperty(FbxName("Size"), true);
    ASSERT_NE(size, nullptr);
    // The values of these records start at property 4. The result 1.0 shows the order of the
    // search: the record deep inside the first Model comes before the direct child holding 4.0.
    EXPECT_EQ(size->properties[4].GetFloat(0), 1.0f);
    EXPECT_EQ(objects->children[2]->FindProperty(FbxName("Size"), false), objects->children[2]);
    // The whole text has to match, not just its beginning.
    EXPECT_EQ(root->FindProperty(FbxName("Siz"), true), nullptr);
}

// A record's end offset decides only whether a nested list follows; once
// one does, it is read up to its null record.
TEST_F(FbxNodeRead, EndOffsetOnlySelectsTheNestedList)
{
    FbxDocument doc;
    // Offset 27 is the first byte after the header and thus the end offset of "Outer". It is
    // overwritten with 5, a position already passed, yet "Inner" and the following "Next" must
    // both be read.
    ASSERT_TRUE(ReadFbx(doc, MakeFbxFile(
        "b = bytearray(fbx_file([Node('Outer', [P_I(1)], [Node('Inner', [P_I(2)])]), Node('Next', [])]))\n"
        "struct.pack_into('<I', b, 27, 5)\n"
        "data = bytes(b)")));
    ASSERT_EQ(doc.root->children.Count(), 2);
    ASSERT_EQ(Top(doc, 0)->children.Count(), 1);
    EXPECT_EQ(Top(doc, 0)->children[0]->properties[0].GetInt(0), 2);
    EXPECT_TRUE(Top(doc, 1)->name.EqualsCStr("Next"));
}

TEST_F(FbxNodeRead, DamagedRecordsFailWithTheirReason)
{
    struct Case {
        const char* what;
        const char* statements;
        const char* reason;
    };
    // The offsets follow from a 27-byte header and a 13-byte record head: 31 is the first record's
    // property count, and 27 + 13 + 1 + 5 cuts after the name, the type byte and half of a double.
    // In the wrapping case 0x20000001 doubles take 0x100000008 bytes, which is 8 in 32 bits,
    // exactly what follows; the size has to be computed wider to notice. The cut of 13 + 16 + 13
    // bytes takes off the footer and both null records.
    const Case cases[] = {
        {"type byte outside the table", "data = fbx_file([Node('A', [Raw('c', b'\\x01')])])", "unknown property type"},
        {"array encoding 2", "data = fbx_file([Node('A', [Raw('i', struct.pack('<III', 1, 2, 4) + bytes(4))])])",
         "unknown array encoding"},
        {"compressed array with a bad checksum",
         "z = bytearray(zlib.compress(struct.pack('<4i', 1, 2, 3, 4)))\nz[-1] ^= 1\n"
         "data = fbx_file([Node('A', [Arr('i', [1, 2, 3, 4], 1, compressed=bytes(z))])])",
         "compressed array does not inflate"},
        {"compressed bytes that are not zlib",
         "data = fbx_file([Node('A', [Arr('i', [1], 1, compressed=b'\\x00\\x01\\x02')])])",
         "compressed array does not inflate"},
        {"string longer than the file", "data = fbx_file([Node('A', [Raw('S', struct.pack('<I', 1 << 31) + b'ab')])])",
         "value runs past the end of the file"},
        {"stored array count 0xFFFFFFFF",
         "data = fbx_file([Node('A', [Raw('d', struct.pack('<III', 0xFFFFFFFF, 0, 0))])])", "array count too large"},
        {"stored array that wraps 32 bits",
         "data = fbx_file([Node('A', [Raw('d', struct.pack('<III', 0x20000001, 0, 0) + bytes(8))])])",
         "value runs past the end of the file"},
        {"compressed length past the end",
         "data = fbx_file([Node('A', [Raw('i', struct.pack('<III', 4, 1, 0x7fffffff) + bytes(8))])])",
         "value runs past the end of the file"},
        {"property count 0xFFFFFFFF",
         "b = bytearray(fbx_file([Node('A', [P_I(1)])]))\nstruct.pack_into('<I', b, 31, 0xFFFFFFFF)\n"
         "data = bytes(b)",
         "property count runs past the end of the file"},
        {"cut inside a property", "data = fbx_file([Node('A', [P_D(1.0)])])[:27 + 13 + 1 + 5]",
         "file ends inside a value"},
        {"cut inside a header", "data = fbx_file([Node('A', [P_I(1)])])[:27 + 6]", "file ends inside a record"},
        {"nested list without its null record",
         "data = fbx_file([Node('A', [], [Node('B', [])])])[:-(13 + 16 + 13)]", "file ends inside a record"},
        {"records nested 200 deep",
         "n = Node('X', [])\nfor i in range(200): n = Node('X', [], [n])\ndata = fbx_file([n])",
         "records nested too deeply"},
    };
    for (const Case& c : cases) {
        FbxDocument doc;
        EXPECT_FALSE(ReadFbx(doc, MakeFbxFile(c.statements))) << c.what;
        ASSERT_NE(doc.failure, nullptr) << c.what;
        // The exact text is compared, so a file refused for a different reason than the intended
        // one fails the test.
        EXPECT_STREQ(doc.failure, c.reason) << c.what;
    }
}

TEST_F(FbxNodeRead, RecordsReadBeforeAFailureStayInTheTree)
{
    FbxDocument doc;
    EXPECT_FALSE(ReadFbx(doc, MakeFbx("fbx_file([Node('Good', [P_I(4)]), Node('Bad', [Raw('x')])])")));
    // "Bad" is already linked into the tree when its unknown property type ends the read, so two
    // children are expected and not one.
    ASSERT_EQ(doc.root->children.Count(), 2);
    EXPECT_TRUE(Top(doc, 0)->name.EqualsCStr("Good"));
    // The scene objects are still empty: a failed read does not get as far as building them from
    // the records.
    EXPECT_TRUE(doc.objects.Count() == 0);
}

// Some 16 KB of zlib data that inflate to 16 MB: only the declared
// bytes are decoded, and a declared size past the load's limit is refused
// before anything is inflated.
TEST_F(FbxNodeRead, InflateBombsStayWithinTheirLimits)
{
    std::string bomb = "z = zlib.compress(bytes(16 << 20), 9)\n";
    {
        FbxDocument doc;
        ASSERT_TRUE(ReadFbx(doc, MakeFbxFile(bomb + "data = fbx_file([Node('A', [Raw('d', struct.pack('<III', 16, 1,"
                                                    " len(z)) + z)])])")));
        // 16 doubles of 8 bytes each, whatever else the stream would inflate to.
        EXPECT_EQ(Top(doc, 0)->properties[0].data.Count(), 128);
    }
    {
        FbxDocument doc;
        // The limit has to be set before the read. It is 1 MiB here, and the declared 8 << 20
        // doubles would take 64 MiB.
        doc.maxDataBytes = 1 << 20;
        EXPECT_FALSE(ReadFbx(doc, MakeFbxFile(bomb + "data = fbx_file([Node('A', [Raw('d', struct.pack('<III',"
                                                     " 8 << 20, 1, len(z)) + z)])])")));
        EXPECT_STREQ(doc.failure, "values exceed the size limit of one load");
    }
}
