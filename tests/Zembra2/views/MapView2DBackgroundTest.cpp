// Background pictures of the 2D views: decoding once per view and file, the
// exact chroma key, the mip chain, and pictures that cannot be shown (a
// missing file, a side longer than the device takes) becoming one
// transparent texel with a single message.
#include "Core/IO/MemoryStream.h"
#include "Core/Reflect/TypeInfo.h"
#include "Image/Font.h"
#include "Render/Font.h"
#include "engine/map/NativeClassRegistration.h"
#include "tests/Support/TempFolder.h"
#include "tests/Zembra2/views/MapViewHarness.h"

#include <cmath>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <tuple>

namespace {

// An uncompressed 32-bit TGA, rows top-down; pixels as (r, g, b, a).
void WriteTga(const std::string& path, int32_t width, int32_t height, const std::vector<Image::Color>& pixels)
{
    // Fields left at zero mean no image id, no colour map and no origin offset. Type 2 is
    // uncompressed true colour, and both sizes are stored low byte first: a width of 16385 is
    // written as 0x01, 0x40.
    uint8_t header[18] = {};
    header[2] = 2;
    header[12] = uint8_t(width);
    header[13] = uint8_t(width >> 8);
    header[14] = uint8_t(height);
    header[15] = uint8_t(height >> 8);
    header[16] = 32;
    header[17] = 0x28; // top-left origin, 8 alpha bits
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    // The pixel list repeats until the picture is full, so one colour fills a whole picture and
    // four colours give each row of a 4-wide one the same pattern. The list must not be empty, as
    // its size is the divisor.
    for (int32_t i = 0; i < width * height; i++) {
        const Image::Color& c = pixels[size_t(i) % pixels.size()];
        // The format stores blue first, unlike the order of the colour's own fields.
        const uint8_t bgra[4] = {c.b, c.g, c.r, c.a};
        out.write(reinterpret_cast<const char*>(bgra), 4);
    }
}

// Bitmap words are 0xAARRGGBB, so the top byte is the alpha.
uint32_t Alpha(const Image::Bitmap& bitmap, int32_t x, int32_t y) { return bitmap.Row(y)[x] >> 24; }

// The picture class the editor's scripts declare, with the properties the
// views read by name.
class StandInBackgroundImage : public Engine::Actor {
public:
    static constexpr const char* kClassName = "editor::BackgroundImage";
    String imageFile;
    Image::Color imageChromaKey;
    float globalScale = 1;
    Geom::Vec2 perAxisScale = {1, 1};
    Image::Color imageColor;
    float imageAngle = 0;
    uint8_t imageBlend = 1;
    int32_t mapView = 1;
};

// Its address is a template argument of the register and unregister calls, which is why it is a
// variable at namespace scope and not a local of the test.
ClassInfo* s_backgroundImageClass = nullptr;

void DescribeBackgroundImage(StandInBackgroundImage* o, ClassInfo* c)
{
    // Properties are registered by their distance in bytes from the start of the object, measured
    // here on the instance passed in.
    auto offset = [o](const void* member) {
        return int32_t(static_cast<const char*>(member) - reinterpret_cast<const char*>(o));
    };
    // The size and alignment given must match the fields: one byte for the blend mode, four for
    // the view type.
    TypeInfo* blend = c->AddBasicType("Engine::Render2D::BlendMode", TypeEnum, 1, 1, 0);
    TypeInfo* view = c->AddBasicType("editor::BackgroundImage::MapViewType", TypeEnum, 4, 4, 0);
    AddProperty(c, o, &o->imageFile, "imageFile", PropEditable);
    AddProperty(c, o, &o->imageChromaKey, "imageChromaKey", PropEditable);
    AddProperty(c, o, &o->globalScale, "globalScale", PropEditable);
    AddProperty(c, o, &o->perAxisScale, "perAxisScale", PropEditable);
    AddProperty(c, o, &o->imageColor, "imageColor", PropEditable);
    AddProperty(c, o, &o->imageAngle, "imageAngle", PropEditable);
    // These two fields are plain integers in C++, so they are registered by hand with the enum
    // types made above instead of through the helper that takes the member's address.
    c->AddProperty(blend, offset(&o->imageBlend), "imageBlend", PropEditable, nullptr, 0);
    c->AddProperty(view, offset(&o->mapView), "mapView", PropEditable, nullptr, 0);
}

// The note class the editor's scripts declare.
class StandInBackgroundText : public Engine::Actor {
public:
    static constexpr const char* kClassName = "editor::BackgroundText";
    String text;
    int32_t mapView = 1;
    Image::Color frameColor;
    float globalScale = 0;
};

ClassInfo* s_backgroundTextClass = nullptr;

void DescribeBackgroundText(StandInBackgroundText* o, ClassInfo* c)
{
    // Uses the same enum type name as the picture class, because the note's mapView has the same
    // meaning and numbers.
    TypeInfo* view = c->AddBasicType("editor::BackgroundImage::MapViewType", TypeEnum, 4, 4, 0);
    AddProperty(c, o, &o->text, "text", PropEditable);
    c->AddProperty(view, int32_t(reinterpret_cast<const char*>(&o->mapView) - reinterpret_cast<const char*>(o)),
                   "mapView", PropEditable, nullptr, 0);
    AddProperty(c, o, &o->frameColor, "frameColor", PropEditable);
    AddProperty(c, o, &o->globalScale, "globalScale", PropEditable);
}

// A scene vertex reduced to what a picture quad sets.
using QuadCorner = std::tuple<float, float, float, float, float, uint32_t>;

std::set<QuadCorner> CornersOfColour(const std::vector<ReplayedDraw>& draws, uint32_t color)
{
    // The colour picks the quad's vertices out of everything else drawn, so a test needs a colour
    // that nothing else in the view uses. The set merges corners shared by the two triangles and
    // drops their order, and rounding to 1e-4 absorbs the float error of turned corners.
    std::set<QuadCorner> out;
    for (const ReplayedDraw& d : draws)
        for (const EditorVertex& v : d.vertices)
            if (v.color == color)
                out.insert({std::round(v.x * 1e4f) / 1e4f, std::round(v.y * 1e4f) / 1e4f,
                            std::round(v.z * 1e4f) / 1e4f, v.u, v.v, v.color});
    return out;
}

} // namespace

class BackgroundImages : public MapViewHarness {
protected:
    String Write(const char* name, int32_t w, int32_t h, const std::vector<Image::Color>& pixels)
    {
        // Writes into the fixture's temporary folder and returns the full path, the form in which
        // the view is given its files.
        WriteTga(folder.Path(name), w, h, pixels);
        return folder.PathString(name);
    }
    TempFolder folder;
};

TEST_F(BackgroundImages, ChromaKeyClearsOnlyExactMatchesAndMipsRunDownToOneTexel)
{
    // Four pixels fill each row of four. The first equals the key; the second differs only in
    // alpha, the third in colour, and the fourth by one step of blue. Both near misses have to
    // keep their alpha.
    String file = Write("keyed.tga", 4, 2, {{255, 0, 255, 255}, {255, 0, 255, 254}, {10, 20, 30, 255}, {255, 0, 254, 255}});
    device.textureUploads.clear(); // the frame buffer's storage
    // The key as a bitmap word, 0xAARRGGBB.
    RenderTexture* texture = view->FindOrLoadBackgroundImage(file, 0xffff00ffu);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetWidth(), 4);
    // Each level halves both sides but never goes below one texel, so the 2 x 1 level is followed
    // by 1 x 1 and the chain ends there.
    ASSERT_EQ(device.textureUploads.size(), 3u); // 4 x 2, 2 x 1, 1 x 1
    const Image::Bitmap& level0 = device.textureUploads[0].bitmap;
    EXPECT_EQ(device.textureUploads[0].face, -1);
    EXPECT_EQ(Alpha(level0, 0, 0), 0u);
    EXPECT_EQ(Alpha(level0, 1, 0), 254u);
    EXPECT_EQ(Alpha(level0, 2, 0), 255u);
    EXPECT_EQ(Alpha(level0, 3, 0), 255u);
    // Dilation gave the cleared texel a neighbour's colour.
    EXPECT_EQ(level0.Row(0)[0] & 0xffffffu, 0xff00ffu);
    EXPECT_EQ(device.textureUploads[1].bitmap.width, 2);
    EXPECT_EQ(device.textureUploads[2].bitmap.width, 1);
    EXPECT_EQ(device.textureUploads[2].level, 2);

    // Later uses take the cached texture; clearing the cache reloads.
    EXPECT_EQ(view->FindOrLoadBackgroundImage(file, 0xffff00ffu), texture);
    EXPECT_EQ(device.textureUploads.size(), 3u);
    // Dropping the cache makes the next lookup decode the file again and upload all three levels
    // once more, from 3 to 6 uploads.
    view->ClearCaches();
    EXPECT_EQ(view->backgroundImages.Count(), 0);
    view->FindOrLoadBackgroundImage(file, 0);
    EXPECT_EQ(device.textureUploads.size(), 6u);
}

TEST_F(BackgroundImages, UnshowablePictureBecomesOneTransparentTexelWithOneMessage)
{
    struct Case { const char* what; String file; };
    // The missing file is never written. The wide one is a valid picture that fails only by its
    // width, so both causes lead through the same fallback.
    const Case cases[] = {{"missing", folder.PathString("missing.tga")},
                          {"too wide", Write("wide.tga", 16385, 1, {{1, 2, 3, 255}})}};
    for (const Case& c : cases) {
        s_log.clear();
        device.textureUploads.clear();
        RenderTexture* texture = view->FindOrLoadBackgroundImage(c.file, 0);
        // The second lookup must return the same texture. Failures are cached like pictures, so a
        // bad file is not tried again at every draw, and the upload and message counts below stay
        // at one.
        EXPECT_EQ(view->FindOrLoadBackgroundImage(c.file, 0), texture) << c.what;
        ASSERT_NE(texture, nullptr) << c.what;
        EXPECT_EQ(texture->GetWidth(), 1) << c.what;
        EXPECT_EQ(texture->GetHeight(), 1) << c.what;
        ASSERT_EQ(device.textureUploads.size(), 1u) << c.what;
        EXPECT_EQ(Alpha(device.textureUploads[0].bitmap, 0, 0), 0u) << c.what;
        EXPECT_EQ(CountLogged(std::string("failed to load ") + c.file.CStr()), 1) << c.what;
    }
}

TEST_F(BackgroundImages, PictureQuadsSpanTheScaledPictureTurnedInTheViewPlane)
{
    // The class has to be registered before AddActor can make an actor by its name.
    Engine::RegisterNativeClass<StandInBackgroundImage, &s_backgroundImageClass>(true, Engine::Actor::kClassName, 0,
                                                                                &DescribeBackgroundImage);
    String file = Write("plan.tga", 4, 2, {{90, 90, 90, 255}});
    auto* picture = static_cast<StandInBackgroundImage*>(
        map->AddActor(Name::FromCStr(StandInBackgroundImage::kClassName), {1, 2, 3}, false));
    ASSERT_NE(picture, nullptr);
    picture->imageFile = file;
    picture->globalScale = 0.5f;
    picture->perAxisScale = {2, 1};
    picture->imageColor.r = 10;
    picture->imageColor.g = 20;
    picture->imageColor.b = 30;
    picture->imageColor.a = 200;
    const uint32_t color = Rgba(10, 20, 30, 200);
    // A second view of another type, so that each case can check both where the picture shows and
    // where it must not.
    MapView2D* side = MakeView(int32_t(MapViewType::Side));
    // 4 x 2 texels at 0.5 units, twice as wide: half extents 2 across and
    // 0.5 up. Corners (-2, 0.5), (2, 0.5), (2, -0.5), (-2, -0.5) around the
    // origin with texture corners (0, 0), (1, 0), (1, 1), (0, 1); turned
    // counter-clockwise by the angle.
    struct Case { int32_t mapView; float angle; MapView2D* shownIn; MapView2D* notIn; };
    const Case cases[] = {{1, 0, view, side}, {1, 90, view, side}, {2, 30, side, view}};
    for (const Case& c : cases) {
        picture->mapView = c.mapView;
        picture->imageAngle = c.angle;
        MapViewAxes axes = c.shownIn->Axes();
        // In float, the cosine of 90 degrees is not exactly zero, which is why expected and drawn
        // corners are both rounded before they are compared.
        float cs = std::cos(c.angle * float(M_PI) / 180.0f), sn = std::sin(c.angle * float(M_PI) / 180.0f);
        const float corners[4][4] = {{-2, 0.5f, 0, 0}, {2, 0.5f, 1, 0}, {2, -0.5f, 1, 1}, {-2, -0.5f, 0, 1}};
        std::set<QuadCorner> expected;
        for (const auto& k : corners) {
            // Starts from the picture's origin and moves only along the view's two axes, so the
            // third coordinate stays the actor's own. At 90 degrees the corner (-2, 0.5) becomes
            // the offset (-0.5, -2).
            Geom::Vec3 p = picture->origin;
            (&p.x)[axes.h] += k[0] * cs - k[1] * sn;
            (&p.x)[axes.v] += k[0] * sn + k[1] * cs;
            expected.insert({std::round(p.x * 1e4f) / 1e4f, std::round(p.y * 1e4f) / 1e4f,
                             std::round(p.z * 1e4f) / 1e4f, k[2], k[3], color});
        }
        EXPECT_EQ(CornersOfColour(Render(c.shownIn), color), expected) << c.mapView << " " << c.angle;
        EXPECT_TRUE(CornersOfColour(Render(c.notIn), color).empty()) << c.mapView << " " << c.angle;
    }
    // The actors go before their class is unregistered, since they are instances of it.
    map->Clear();
    Engine::RegisterNativeClass<StandInBackgroundImage, &s_backgroundImageClass>(false, nullptr, 0, nullptr);
}

TEST_F(BackgroundImages, NoteFramesSurroundTheirLinesAtTheNotesPlace)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/../../data/gui/Skin.default/Fonts/sexy16.fnt", std::ios::binary);
    std::vector<char> fontBytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(fontBytes.empty());
    // The stream is built over the bytes of this vector, so the vector has to stay alive and
    // unchanged while the font loads.
    MemoryStream stream(fontBytes.data(), int32_t(fontBytes.size()));
    RefPtr<Image::Font> glyphs(new Image::Font());
    ASSERT_TRUE(glyphs->Load(&stream));
    RefPtr<Font> font(new Font());
    ASSERT_TRUE(font->Init(glyphs.Get(), &device, 0));
    // Text size decides the frame's size, so the view needs a real font here. The reference is
    // held by a local, so the default is set back to null before the test ends.
    gui->defaultFont = font.Get();
    Engine::RegisterNativeClass<StandInBackgroundText, &s_backgroundTextClass>(true, Engine::Actor::kClassName, 0,
                                                                              &DescribeBackgroundText);
    auto* note = static_cast<StandInBackgroundText*>(
        map->AddActor(Name::FromCStr(StandInBackgroundText::kClassName), {2, 1, 0}, false));
    ASSERT_NE(note, nullptr);
    // The separator is a backslash followed by the letter n, two characters in the text, and not a
    // line break.
    note->text = String::StringFromCStr("ab\\nwide line\\n");
    note->frameColor.r = 250;
    note->frameColor.g = 240;
    note->frameColor.b = 200;
    note->frameColor.a = 180;
    // Draws one frame and returns the box around all vertices in the note's frame colour, in view
    // pixels. The colour takes the note's current alpha, so the search follows the cases that
    // change it. An empty box means that no frame was drawn.
    auto frameBox = [&]() {
        const uint32_t frame = Rgba(250, 240, 200, note->frameColor.a);
        guiBuffer->BeginFrame(false);
        // Draws left from the previous call would otherwise be counted into this box.
        device.draws.clear();
        view->Draw(guiBuffer.Get());
        guiBuffer->EndFrame(false);
        Geom::Box2 box;
        for (const ReplayedDraw& d : device.draws)
            for (const EditorVertex& v : d.vertices)
                if (v.color == frame)
                    box.AddPoint(Geom::Vec2{v.x, v.y});
        return box;
    };
    // The view is 400 x 300 at zoom 1/32: (2, 1) lies 64 right of and 32
    // above the centre. The frame runs from there over the widest of the
    // two lines (the trailing separator adds none) and down two lines,
    // grown by half a line on every side.
    struct Case { float globalScale; float s; };
    // A scale of 0 draws the text at its own size. Otherwise the scale is divided by the zoom:
    // 1/16 over 1/32 gives text twice as large.
    for (const Case& c : {Case{0, 1}, {1.0f / 16.0f, 2}}) {
        note->globalScale = c.globalScale;
        float line = float(font->GetHeight()) * c.s;
        float widest = float(std::max(font->MeasureText("ab", c.s, 0), font->MeasureText("wide line", c.s, 0)));
        Geom::Box2 box = frameBox();
        ASSERT_FALSE(box.IsEmpty()) << c.globalScale;
        EXPECT_FLOAT_EQ(box.minv.x, 264 - line / 2) << c.globalScale;
        EXPECT_FLOAT_EQ(box.minv.y, 118 - line / 2) << c.globalScale;
        EXPECT_FLOAT_EQ(box.maxv.x, 264 + widest + line / 2) << c.globalScale;
        EXPECT_FLOAT_EQ(box.maxv.y, 118 + 2 * line + line / 2) << c.globalScale;
    }
    // No frame off the view, in another view type, or with a clear frame.
    struct Off { const char* what; Geom::Vec3 origin; int32_t mapView; uint8_t alpha; };
    // Each case breaks a single condition and sets all three fields, so nothing carries over from
    // the one before. At 32 pixels a unit, x = 100 lies 3200 pixels right of the centre, far past
    // the half width of 200.
    for (const Off& o : {Off{"off the view", {100, 1, 0}, 1, 180}, {"side view note", {2, 1, 0}, 2, 180},
                         {"clear frame", {2, 1, 0}, 1, 0}}) {
        note->origin = o.origin;
        note->mapView = o.mapView;
        note->frameColor.a = o.alpha;
        EXPECT_TRUE(frameBox().IsEmpty()) << o.what;
    }
    gui->defaultFont = nullptr;
    map->Clear();
    Engine::RegisterNativeClass<StandInBackgroundText, &s_backgroundTextClass>(false, nullptr, 0, nullptr);
}
