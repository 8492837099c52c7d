// Generated maps in every face form against an independent numpy model of the
// reader (tests/Import/qmap_model.py): polygons as plane-triple intersections,
// texture coordinates by each form's rule, welding, contents, patches,
// entity origins, and brush volumes against scipy.
#include "Import/QMapReader.h"

#include "tests/Support/CoreStartup.h"
#include "tests/Support/OracleProcess.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The float goes out as its bit pattern, not as decimal text, so nothing is rounded on the way:
// 1.0f becomes " 3f800000", and 0.0f and -0.0f stay distinct.
void PutHex(std::string& out, float f)
{
    uint32_t bits;
    // memcpy takes the bits over without the aliasing violation that a pointer cast would be.
    std::memcpy(&bits, &f, 4);
    char text[16];
    std::snprintf(text, sizeof text, " %08x", bits);
    out += text;
}

// Lays the result out as text: the worldspawn line first, then each entity followed by its
// brushes, and in each brush the faces before the patches. The model reads this layout from
// dump.txt, so a change here needs the same change there. The second test relies on the index
// standing alone on the first line.
std::string Dump(const QMapReader& reader)
{
    std::string out = "worldspawn " + std::to_string(reader.worldspawnIndex) + "\n";
    for (const QMapEntity& entity : reader.entities) {
        out += "entity ";
        out += entity.hasOrigin ? "1" : "0";
        for (int i = 0; i < 3; i++)
            PutHex(out, entity.origin[i]);
        out += entity.noFlood ? " 1\n" : " 0\n";
        for (const QMapBrush& brush : entity.brushes) {
            out += "brush " + std::to_string(brush.contents) + "\n";
            for (const QMapFace& face : brush.faces) {
                // The corner count comes before the corners because the line varies in length;
                // each corner then adds five hex words. The material is written bare, so a name
                // with a space in it would shift the fields behind it.
                out += "face " + std::to_string(face.contents) + " " + std::to_string(face.surfaceFlags) + " " +
                       face.material.CStr() + " " + std::to_string(face.polygon.Count());
                for (const QMapVertex& v : face.polygon) {
                    for (int i = 0; i < 3; i++)
                        PutHex(out, v.position[i]);
                    PutHex(out, v.texCoord.x);
                    PutHex(out, v.texCoord.y);
                }
                out += "\n";
            }
            // A patch gives its width and height instead of a corner count. Its contents and flags
            // are not written, so they are not compared.
            for (const QMapFace& patch : brush.patches) {
                out += std::string("patch ") + patch.material.CStr() + " " + std::to_string(patch.patchWidth) + " " +
                       std::to_string(patch.patchHeight);
                for (const QMapVertex& v : patch.polygon) {
                    for (int i = 0; i < 3; i++)
                        PutHex(out, v.position[i]);
                    PutHex(out, v.texCoord.x);
                    PutHex(out, v.texCoord.y);
                }
                out += "\n";
            }
        }
    }
    return out;
}

} // namespace

TEST(QMapReaderOracle, GeneratedMapsMatchModel)
{
    CoreStartup core;
    TempFolder folder;
    int32_t faces = 0;
    for (int seed = 1; seed <= 24; seed++) {
        // The settings follow from the seed and repeat after 12: seed 12 reads without textures,
        // at scale 2 and with the prefix, seed 1 with textures, at scale 1 and without it.
        bool withTextures = seed % 3 != 0;
        float scale = seed % 2 ? 1.0f : 2.0f;
        // "-" stands for no prefix, because an empty argument would vanish from the unquoted
        // command line.
        const char* prefix = seed % 4 == 0 ? "textures/" : "-";
        std::string mapPath = folder.Path("generated.map");
        // Each seed has its own texture folder, so files of an earlier seed cannot be found; the
        // map and the dump are overwritten.
        std::string textures = folder.Path("textures" + std::to_string(seed));
        std::string command = std::string(PYTHON3) + " " + QMAP_GENERATOR + " " + std::to_string(seed) + " " + mapPath;
        if (withTextures)
            command += " " + textures;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string text = TempFolder::ReadText(mapPath);

        QMapReader reader;
        reader.scale = scale;
        reader.defaultTextureSize = 64;
        if (withTextures)
            reader.textureFolder = String::StringFromCStr(textures.c_str());
        if (prefix[0] != '-')
            reader.materialPrefix = String::StringFromCStr(prefix);
        ASSERT_TRUE(reader.Read(text.data(), text.data() + text.size())) << "seed " << seed;

        std::string dumpPath = folder.Path("dump.txt");
        ASSERT_TRUE(TempFolder::WriteText(dumpPath, Dump(reader)));
        char scaleText[32];
        // "%g" keeps six digits, which is exact for 1 and 2; a scale with more digits would reach
        // the model rounded.
        std::snprintf(scaleText, sizeof scaleText, "%g", double(scale));
        std::string model = std::string(PYTHON3) + " " + QMAP_MODEL + " " + mapPath + " " + scaleText + " " + prefix +
                            " " + dumpPath + (withTextures ? " " + textures : "");
        std::string verdict = OracleProcess::Run(model);
        EXPECT_EQ(verdict.rfind("ok ", 0), 0u) << "seed " << seed << ":\n" << verdict;
        // The count stands behind '='. Without one, npos + 1 wraps to 0 and atoi reads from the
        // start of the verdict.
        faces += std::atoi(verdict.c_str() + verdict.find('=') + 1);
    }
    EXPECT_GT(faces, 24 * 20);
}

// A map of many brushes has its faces cut on the workers; every brush must
// come out as it does from a map small enough to be cut on the calling
// thread. The large map is the small generated maps one after another.
TEST(QMapReaderOracle, ManyBrushesCutOnTheWorkersAsOneByOne)
{
    CoreStartup core;
    TempFolder folder;
    std::string whole, separately;
    int32_t brushes = 0;
    for (int seed = 1; seed <= 24; seed++) {
        std::string mapPath = folder.Path("generated.map");
        std::string command = std::string(PYTHON3) + " " + QMAP_GENERATOR + " " + std::to_string(seed) + " " + mapPath;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::string text = TempFolder::ReadText(mapPath);
        // The line is cut so that no "Version" turns up in the middle of the joined text.
        if (text.rfind("Version", 0) == 0)
            text.erase(0, text.find('\n') + 1);
        whole += text + "\n";

        QMapReader reader;
        ASSERT_TRUE(reader.Read(text.data(), text.data() + text.size())) << "seed " << seed;
        std::string dump = Dump(reader);
        // The worldspawn line is dropped on both sides, since an index within a small map differs
        // from the index in the joined one.
        separately += dump.substr(dump.find('\n') + 1);
        for (const QMapEntity& entity : reader.entities)
            brushes += entity.brushes.Count();
    }
    // Both conditions are needed for the comparison to mean anything: with few brushes or a single
    // worker, the large map could be cut on the calling thread too.
    ASSERT_GT(brushes, 100);
    ASSERT_GT(GetJobSystem()->GetNumWorkers(), 1);

    QMapReader reader;
    ASSERT_TRUE(reader.Read(whole.data(), whole.data() + whole.size()));
    std::string dump = Dump(reader);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both dumps in full.
    EXPECT_TRUE(dump.substr(dump.find('\n') + 1) == separately);
}
