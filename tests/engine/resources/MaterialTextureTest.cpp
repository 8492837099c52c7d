/*
 * Checks how a material texture picks its image, decodes it and hands the levels to a device. The
 * first tests write small images into a temporary game folder and call LoadTexFile directly,
 * reading the result from the TextureLoadRecord it fills. The later ones call LoadAsync against
 * TextureDevice, which hands out fake textures and notes calls so they can be counted. A load from
 * files ends with a task on the main-thread queue, so a test has to wait for loadPosted and then
 * drain the queue before it looks at the uploaded texture.
 */
#include "engine/resources/MaterialTexture.h"

#include "engine/resources/MaterialCache.h"

#include "Core/IO/MemoryStream.h"
#include "Image/PngWrite.h"
#include "Image/TexImage.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace Engine;

namespace {

void WriteBytes(const std::string& path, const MemoryStream& stream)
{
    // Opening an ofstream does not create folders, and the tests write nested paths such as
    // textures/missing_material/ into a fresh folder.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.GetData()), stream.DataSize());
}

// A width x height image whose alpha is 255 inside a centred disc of the
// given radius and 0 outside (inside, every other pixel only when checkered),
// colours varying per pixel.
Image::Bitmap Disc(int32_t width, int32_t height, float radius, bool checkered = false)
{
    Image::Bitmap bitmap(width, height);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            // Distances run from pixel centres, so no pixel of an even-sized image lies exactly in
            // the middle. With 8 x 4 and radius 2, pixel (3, 1) is at (-0.5, -0.5) and inside,
            // while (2, 0) is at (-1.5, -1.5), whose squared distance 4.5 exceeds 4.
            float dx = x + 0.5f - width * 0.5f, dy = y + 0.5f - height * 0.5f;
            bool inside = dx * dx + dy * dy <= radius * radius && (!checkered || (x + y) % 2 == 0);
            uint32_t alpha = inside ? 255 : 0;
            // Alpha takes the top byte, the column the second lowest and the row the lowest. The
            // factors are odd, so the values wrap past 255 without repeating within 256 columns or
            // rows: column 37 gives 259, stored as 3.
            bitmap.Row(y)[x] = alpha << 24 | uint32_t(x * 7 & 255) << 8 | uint32_t(y * 13 & 255);
        }
    return bitmap;
}

// Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this helper; the
// calling test runs on and is marked as failed.
void WritePng(const std::string& path, const Image::Bitmap& bitmap)
{
    MemoryStream stream;
    PngWrite writer(6);
    ASSERT_TRUE(writer.Write(&stream, bitmap, -1));
    WriteBytes(path, stream);
}

// Stores the whole mip chain, so a 16 x 16 image becomes a file of five levels: 16, 8, 4, 2 and 1.
void WriteTex(const std::string& path, const Image::Bitmap& bitmap)
{
    MemoryStream stream;
    TexImage tex;
    ASSERT_TRUE(tex.Write(0, &stream, bitmap, kTexMipChain, nullptr, 255));
    WriteBytes(path, stream);
}

// Runs the test inside a game folder; relative paths open from there.
class GameFolder {
public:
    // The old directory is saved by the initializer, before the body switches; the other way round
    // there would be nothing to go back to.
    GameFolder() : previous(std::filesystem::current_path()) { std::filesystem::current_path(folder.path); }
    // A destructor's body runs before its members are destroyed, so the process has left the
    // temporary folder by the time that folder's own destructor runs.
    ~GameFolder() { std::filesystem::current_path(previous); }
    std::string Path(const std::string& name) const { return folder.Path(name); }

private:
    TempFolder folder;
    std::filesystem::path previous;
};

} // namespace

TEST(MaterialTexture, DecoderByEndingAndMissingTextureFallback)
{
    GameFolder game;
    WritePng(game.Path("textures/wall.png"), Disc(8, 4, 2));
    WritePng(game.Path("textures/Upper.PNG"), Disc(4, 4, 2));
    // The contents are a valid PNG, so a refusal can only come from the ending. The file exists,
    // which is why the missing texture does not step in for it.
    WritePng(game.Path("textures/note.txt"), Disc(4, 4, 2));
    // None of the other images is 16 wide, so a width of 16 in the table below proves that the
    // fallback was the image read.
    WriteTex(game.Path("textures/missing_material/missing_texture.tex"), Disc(16, 16, 6));
    struct Case {
        const char* name;
        bool loaded;
        int32_t kind;
        int32_t levels; // bitmap levels for plain images, stored levels for .tex
        int32_t width;
    };
    const Case cases[] = {
        {"wall.png", true, TextureLoadRecord::kPlain, 4, 8}, // 8x4, 4x2, 2x1, 1x1
        {"Upper.PNG", true, TextureLoadRecord::kPlain, 3, 4},
        {"wall", true, TextureLoadRecord::kTex, 5, 16},      // no such file: the missing texture
        {"ghost.png", true, TextureLoadRecord::kTex, 5, 16}, // decoded as .tex whatever the ending
        {"note.txt", false, TextureLoadRecord::kNothing, 0, 0},
    };
    for (const Case& c : cases) {
        MatTexture texture;
        texture.name = String::StringFromCStr(c.name);
        TextureLoadRecord record;
        EXPECT_EQ(texture.LoadTexFile(record, -1), c.loaded) << c.name;
        EXPECT_EQ(record.kind, c.kind) << c.name;
        // The record keeps the name that was asked for, even when the missing texture was read in
        // its place.
        EXPECT_STREQ(record.path.CStr(), c.name);
        if (c.kind == TextureLoadRecord::kPlain) {
            ASSERT_EQ(record.levels.count, c.levels) << c.name;
            EXPECT_EQ(record.levels[0].width, c.width) << c.name;
        } else if (c.kind == TextureLoadRecord::kTex) {
            EXPECT_EQ(record.levelData.count, c.levels) << c.name;
            EXPECT_EQ(int32_t(record.header.width), c.width) << c.name;
        }
    }

    // Without the missing texture a missing file loads nothing.
    std::filesystem::remove(game.Path("textures/missing_material/missing_texture.tex"));
    MatTexture ghost;
    ghost.name = String::StringFromCStr("ghost.png");
    TextureLoadRecord record;
    EXPECT_FALSE(ghost.LoadTexFile(record, -1));
}

TEST(MaterialTexture, NoMipsReadsOnlyTheLargestLevel)
{
    GameFolder game;
    Image::Bitmap source = Disc(32, 16, 5);
    WriteTex(game.Path("textures/t.tex"), source);
    WritePng(game.Path("textures/p.png"), source);
    MatTexture full, largest;
    full.name = largest.name = String::StringFromCStr("t.tex");
    largest.noMips = true;
    TextureLoadRecord all, one;
    ASSERT_TRUE(full.LoadTexFile(all, -1));
    ASSERT_TRUE(largest.LoadTexFile(one, -1));
    // 32 x 16 halves through 16 x 8, 8 x 4, 4 x 2 and 2 x 1 to 1 x 1, which makes six levels.
    ASSERT_EQ(all.levelData.count, 6);
    ASSERT_EQ(one.levelData.count, 1);
    EXPECT_EQ(one.levelData[0].count, 32 * 16 * 4);
    // Equal bytes show that the single level read is the top one; the size check alone would not
    // notice wrong contents.
    EXPECT_EQ(memcmp(one.levelData[0].Data(), all.levelData[0].Data(), size_t(one.levelData[0].count)), 0);
    EXPECT_EQ(all.levelData[5].count, 1 * 1 * 4);

    MatTexture plain;
    plain.name = String::StringFromCStr("p.png");
    plain.noMips = true;
    TextureLoadRecord bitmap;
    ASSERT_TRUE(plain.LoadTexFile(bitmap, -1));
    EXPECT_EQ(bitmap.levels.count, 1);
}

TEST(MaterialTexture, CoverageKeptAcrossLevels)
{
    GameFolder game;
    WritePng(game.Path("textures/leaf.png"), Disc(64, 64, 9));
    const uint8_t reference = 250;
    MatTexture kept, plain;
    kept.name = plain.name = String::StringFromCStr("leaf.png");
    // The two textures differ in this setting alone, so a difference in their levels comes from
    // the coverage correction.
    kept.fixCoverage = reference;
    TextureLoadRecord keptLevels, plainLevels;
    ASSERT_TRUE(kept.LoadTexFile(keptLevels, -1));
    ASSERT_TRUE(plain.LoadTexFile(plainLevels, -1));
    ASSERT_EQ(keptLevels.levels.count, 7);
    float full = keptLevels.levels[0].AlphaCoverage(reference);
    float previous = full;
    // Going on to 4 x 4 would make one pixel 6.25 % of the image, and whole-pixel steps could then
    // miss the 0.01 tolerance by themselves.
    for (int32_t level = 1; level < 4; level++) { // down to 8 x 8, where one pixel is 1.6 %
        const Image::Bitmap& image = keptLevels.levels[level];
        float coverage = image.AlphaCoverage(reference);
        // Near halfway between the previous level and the full image; alpha
        // scaling moves whole pixels across the reference, so not exactly.
        EXPECT_NEAR(coverage, (previous + full) / 2, 0.01f) << level << " " << image.width;
        // The next expectation starts from the coverage measured here, not from the ideal one. If
        // the full image had 0.062 and this level 0.060, the next should be near 0.061. For level
        // 1 both terms are the full coverage.
        previous = coverage;
    }
    // Plain halvings average edge pixels below a high reference, so the
    // outline shrinks level by level.
    EXPECT_NE(plainLevels.levels[2].AlphaCoverage(reference), keptLevels.levels[2].AlphaCoverage(reference));
}

// Each step adds a further source of names and keeps the earlier ones, so the test shows which
// source wins. An index of -1 asks for no particular face or layer.
TEST(MaterialTexture, ImageNamesOfFacesLayersAndFrames)
{
    MatTexture texture;
    texture.name = String::StringFromCStr("own.png");
    EXPECT_STREQ(texture.ImageName(-1, 0).CStr(), "own.png");
    texture.arrayLayers.Add(String::StringFromCStr("l0.png"));
    texture.arrayLayers.Add(String::StringFromCStr("l1.png"));
    EXPECT_STREQ(texture.ImageName(1, 0).CStr(), "l1.png");
    texture.frameImages.Add(String::StringFromCStr("f0.png"));
    texture.frameSequence.Add(0);
    EXPECT_STREQ(texture.ImageName(-1, 0).CStr(), "f0.png");
    // Layers and frames are still set here, yet the face name is the one returned.
    texture.cube = true;
    texture.cubeFaces[4] = String::StringFromCStr("pz.png");
    EXPECT_STREQ(texture.ImageName(4, 0).CStr(), "pz.png");
}

// ---------------------------------------------------------------------------
// Loading through the main-thread queue

#include "Core/Threads/MainThreadHooks.h"
#include "Render/TextureFormat.h"
#include "tests/Render/RecordingDevice.h"
#include "tests/engine/resources/MaterialTestSupport.h"

#include <mutex>
#include <thread>

#include "Core/Threads/JobSystem.h"

namespace {

// A recording device whose textures exist, so uploads can be followed.
class TextureDevice : public RecordingDevice {
public:
    RenderTexture* CreateTexture(int32_t kind, int32_t width, int32_t height, int32_t format, int32_t depth) override
    {
        // Counting up first makes the first texture "tex1", the label the render target test looks
        // for in its AttachTexture call.
        std::string label = "tex" + std::to_string(++created);
        Note("CreateTexture", kind, width, height, format, depth);
        return new FakeTexture(label.c_str(), kind);
    }
    RenderTexture* GetDefaultTexture(int32_t kind, int32_t) override
    {
        // Placeholders are made on first request, one for cubes and one for all other kinds, and
        // the device keeps a reference to each. They do not raise the created count, which
        // therefore covers real allocations only.
        RefPtr<RenderTexture>& slot = kind == kTextureCube ? cubePlaceholder : placeholder;
        if (!slot)
            slot = new FakeTexture(kind == kTextureCube ? "defaultCube" : "default", kind);
        return slot.Get();
    }
    RenderFrameBuffer* CreateFrameBuffer() override { return new FakeFrameBuffer("fb"); }
    bool SetTextureData(int32_t level, const Image::Bitmap& bitmap, int32_t face) override
    {
        // Only the level, size and face are noted, not the pixels, so tests can check which
        // uploads happened but not their contents.
        Note("SetTextureData", level, bitmap.width, bitmap.height, face);
        return true;
    }
    int32_t GetMaxTextureSize() override { return maxSize; }
    int32_t created = 0;
    int32_t maxSize = 16384;
    RefPtr<RenderTexture> placeholder, cubePlaceholder;
};


} // namespace

TEST(MaterialTexture, ProceduralTargetsAllocateTheirLevels)
{
    struct Case {
        int32_t width, height;
        bool noMips;
        int32_t allocated; // levels given storage; both sides 0 is skipped
    };
    // 256 reaches 1 in nine levels. 300 x 200 also has nine: the width goes 300, 150, 75, 37, 18,
    // 9, 4, 2, 1, and a level counts while either side is above 0, although 200 already reaches 1
    // at the eighth.
    for (const Case& c : {Case{256, 256, false, 9}, Case{300, 200, false, 9}, Case{300, 200, true, 1}}) {
        TextureDevice device;
        RefPtr<MatTexture> texture(new MatTexture());
        texture->procedural = true;
        texture->width = c.width;
        texture->height = c.height;
        texture->noMips = c.noMips;
        texture->materialName = String::StringFromCStr("sky");
        ASSERT_TRUE(texture->LoadAsync(&device, false));
        EXPECT_TRUE(texture->renderTarget);
        EXPECT_EQ(device.Count("SetTextureRect"), c.allocated) << c.width;
        // Only the start of the call is given, so any arguments after these are not checked.
        EXPECT_EQ(device.Count("AttachTexture(0, tex1, 0"), 1);
        ASSERT_NE(texture->frameBuffer.Get(), nullptr);
    }
    TextureDevice device;
    MatTexture unsized;
    unsized.procedural = true;
    unsized.materialName = String::StringFromCStr("sky");
    EXPECT_FALSE(unsized.LoadAsync(&device, false));
    // The flag is set even though the load was refused, so renderTarget alone does not tell that a
    // target was allocated.
    EXPECT_TRUE(unsized.renderTarget);
}

// A procedural size above the device's maximum or the engine's cap is
// refused before anything is allocated, naming the texture's file and line
// (the first case is the material of the hostile-input report).
TEST(MaterialTexture, OversizedProceduralTargetsAreRefusedBeforeAllocating)
{
    struct Case { int32_t size, deviceMax; const char* message; };
    // The limit is the smaller of the device's maximum and 4096, and a size equal to it is
    // accepted: 4097 fails against 4096, 1024 fails against 512, 512 passes. A null message marks
    // the accepted case.
    for (const Case& c : {Case{65536, 16384, "Procedural texture huge of 65536x65536 is larger than 4096 at line 2 in file materials/hostile.mat"},
                          Case{4097, 16384, "Procedural texture huge of 4097x4097 is larger than 4096 at line 2"},
                          Case{1024, 512, "Procedural texture huge of 1024x1024 is larger than 512 at line 2"},
                          Case{512, 512, nullptr}}) {
        std::string text = "\ntexture huge {\n    procedural 0\n    material huge_draw\n    width " +
                           std::to_string(c.size) + "\n    height " + std::to_string(c.size) + "\n}\n";
        LogLines log;
        Engine::MaterialCache cache;
        MemoryStream stream(text.data(), int32_t(text.size()));
        ASSERT_TRUE(cache.ParseFile(String::StringFromCStr("materials/hostile.mat"), &stream));
        MatTexture* texture = cache.textures.Find(String::StringFromCStr("huge"));
        ASSERT_NE(texture, nullptr);
        TextureDevice device;
        device.maxSize = c.deviceMax;
        EXPECT_EQ(texture->LoadAsync(&device, false), c.message == nullptr) << c.size;
        EXPECT_EQ(device.created, c.message ? 0 : 1) << c.size;
        if (c.message) {
            EXPECT_EQ(log.Count(c.message), 1) << c.size;
            // Linking again does not repeat the message.
            EXPECT_FALSE(texture->LoadAsync(&device, false));
            // The shorter text matches the refusal whatever size or limit it names, so a second
            // message in other words would be counted too.
            EXPECT_EQ(log.Count("Procedural texture huge"), 1);
        }
    }
}

TEST(MaterialTexture, CubeLoadSkipsBadFacesAndUploadsTheRest)
{
    GameFolder game;
    const char* faces[6] = {"f0.bad", "f1.png", "f2.png", "f3.png", "f4.png", "f5.png"};
    for (int32_t face = 1; face < 6; face++)
        WritePng(game.Path(std::string("textures/") + faces[face]), Disc(face == 5 ? 8 : 16, 16, 4));
    // A readable image under an ending that no decoder takes, so face 0 fails at choosing the
    // decoder and not at its contents.
    WritePng(game.Path("textures/f0.bad"), Disc(16, 16, 4));
    // The queue has to exist before the load starts, since its constructor binds the drain hook
    // that material uploads wait for.
    MaterialTaskQueue queue;
    TextureDevice device;
    LogLines log;
    MatTextureTable table;
    MatTexture* texture = table.FindOrCreate(String::StringFromCStr("sky"));
    texture->cube = true;
    for (int32_t face = 0; face < 6; face++)
        texture->cubeFaces[face] = String::StringFromCStr(faces[face]);
    ASSERT_TRUE(texture->LoadAsync(&device, false));
    // Until the upload runs, the texture shows the device's placeholder for cubes.
    EXPECT_STREQ(texture->deviceTexture->path.CStr(), "defaultCube");
    EXPECT_TRUE(texture->HasPendingUpload());
    // A second start while the first runs is refused.
    EXPECT_TRUE(texture->LoadAsync(&device, true));
    EXPECT_EQ(log.Count("MatTexture: attempted to LoadAsync but upload is already pending!"), 1);

    // This thread helps with pending jobs and yields when there are none, until the load has
    // posted its upload. Draining earlier could find an empty queue and leave the upload pending.
    while (!texture->loadPosted.load())
        if (!GetJobSystem()->RunOnePendingJob())
            std::this_thread::yield();
    MaterialTaskQueue::Drain(&queue);
    EXPECT_FALSE(texture->HasPendingUpload());
    EXPECT_EQ(log.Count("failed to load f0.bad"), 1);
    // Face 1 is the first to be accepted and sets the size to 16 x 16, so the 8 x 16 face 5 is
    // dropped.
    EXPECT_EQ(log.Count("invalid dims: 8x16 need 16x16; file f5.png"), 1);
    // The first accepted face (1) made the one cube texture; faces 1 to 4
    // got their five levels each.
    EXPECT_EQ(device.Count("CreateTexture(1, 16, 16"), 1);
    EXPECT_EQ(device.created, 1);
    // The expected value is a bool compared as a count: 1 for faces 1 to 4, 0 for faces 0 and 5.
    for (int32_t face = 0; face < 6; face++)
        EXPECT_EQ(device.Count("SetTextureData(0, 16, 16, " + std::to_string(face) + ")"), face >= 1 && face <= 4)
            << face;
    EXPECT_EQ(device.Count("SetTextureData"), 4 * 5);
    ASSERT_NE(texture->deviceTexture.Get(), nullptr);
    EXPECT_STREQ(texture->deviceTexture->path.CStr(), "f1.png");
    EXPECT_TRUE(texture->uploaded);
    // Taking the flag also clears it, so one finished upload is reported once.
    EXPECT_TRUE(table.TakeUploadsFinished());
    EXPECT_FALSE(table.TakeUploadsFinished());
}

TEST(MaterialTexture, LoadWhoseTasksCannotRunIsAbandoned)
{
    GameFolder game;
    WritePng(game.Path("textures/a.png"), Disc(16, 16, 4));
    // Declared before the texture, the folder and the device are destroyed after it and outlive
    // its load.
    TextureDevice device;
    // No application: posting does nothing, draining finds nothing.
    RefPtr<MatTexture> texture(new MatTexture());
    texture->name = String::StringFromCStr("a.png");
    ASSERT_TRUE(texture->LoadAsync(&device, false));
    // The upload task never runs here, so ClearTex itself has to end the pending state and let go
    // of the device texture.
    texture->ClearTex();
    EXPECT_FALSE(texture->HasPendingUpload());
    EXPECT_EQ(texture->deviceTexture.Get(), nullptr);
}

TEST(MaterialTexture, UseMarksAndFrameSteps)
{
    MatTextureTable table;
    MatTexture* target = table.FindOrCreate(String::StringFromCStr("p"));
    target->renderTarget = true;
    // Both lookups come after the target was flagged, and together they leave one entry: a texture
    // is listed once however often it is looked up.
    table.Find(String::StringFromCStr("p"));
    table.FindOrCreate(String::StringFromCStr("p"));
    EXPECT_EQ(table.usedProcedural.count, 1);

    MatTexture animated;
    animated.frameSequence.Add(0);
    animated.frameSequence.Add(1);
    // The slots stay empty, as stepping needs only the frame numbers. Starting from frame 0, three
    // ticks give 1, 0 and 1.
    animated.frameTextures.Resize(2);
    // Without "frequency" the frame time is 0: one frame every tick.
    for (int32_t tick = 1; tick <= 3; tick++) {
        animated.AdvanceFrame(0.016f);
        EXPECT_EQ(animated.currentFrame, tick % 2);
    }
}
