// MapView2D background overlays: reference pictures (class
// "editor::BackgroundImage") drawn behind the brushes in the rendered image,
// and notes ("editor::BackgroundText") drawn over the blit each GUI frame.
// Both are ordinary actors of the map whose properties are read by name; an
// object missing a required property, or holding it with another type, is
// skipped silently. Image files are decoded once per view and file.
#include "Zembra2/views/MapView2D.h"

#include "Core/Diag/Log.h"
#include "Core/Reflect/ClassInfo.h"
#include "Core/Reflect/TypeInfo.h"
#include "Geom/Matrix.h"
#include "Gui/GuiContext.h"
#include "Image/Bitmap.h"
#include "Render/CommandBuffer.h"
#include "Render/Font.h"
#include "Render/RenderDevice.h"
#include "Render/RenderResources.h"
#include "Render/TextureFormat.h"
#include "editor/map/EdMap.h"
#include "editor/map/MapActors.h"

#include <algorithm>

#include <cmath>
#include <cstring>

namespace {

// Byte stride of one scene vertex. BeginPrimitives is given this size, and DrawBackgroundImages
// steps through the returned buffer by it, so the two must agree.
constexpr int32_t kVertexSize = 60;
constexpr int32_t kLogError = 5;
// The render device refuses textures with a longer side.
constexpr int32_t kMaxTextureSide = 16384;
// Minification: nearest within a level, linear between levels.
constexpr int32_t kMinifyNearestMipLinear = 4;
// The face argument of a plain 2D texture.
constexpr int32_t kPlainFace = -1;

// A property of the object's class (bases included) of the given kind and,
// for structs and enums, the given type name; null otherwise.
const PropertyInfo* FindTyped(Core::Object* object, const char* name, int32_t kind, const char* typeName)
{
    const PropertyInfo* p = object->GetClass()->FindProperty(Name::FromCStr(name), true);
    // The kind test guards the raw reads made later through At, where nothing checks the type
    // again.
    if (!p || !p->type || p->type->kind != kind)
        return nullptr;
    if (typeName && p->type->name != Name::FromCStr(typeName))
        return nullptr;
    return p;
}

// Reads a property in place by adding its byte offset to the object's address. T must match the
// kind and type name that FindTyped was asked for, and p must not be null. The reference points
// into the object, so it is valid no longer than the object is.
template<class T>
const T& At(Core::Object* object, const PropertyInfo* p)
{
    return *reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(object) + p->offset);
}

// Both draw passes cast the object to Engine::Actor to read its origin. The IsActor test comes
// first, so the cast is reached for actors alone.
bool IsOfClass(Core::Object* object, const char* className)
{
    return MapActors::IsActor(object) && object->IsAByName(Name::FromCStr(className));
}

// After a successful ReadImageProps, chromaKey and angle may still be null, and their users must
// test for it. The other six pointers are set.
struct ImageProps {
    const PropertyInfo *file, *chromaKey, *globalScale, *perAxisScale, *color, *angle, *blend, *mapView;
};

bool ReadImageProps(Core::Object* object, ImageProps& out)
{
    if (!IsOfClass(object, "editor::BackgroundImage"))
        return false;
    out.file = FindTyped(object, "imageFile", TypeString, nullptr);
    out.chromaKey = FindTyped(object, "imageChromaKey", TypeStruct, "Image::Color");
    out.globalScale = FindTyped(object, "globalScale", TypeFloat, nullptr);
    out.perAxisScale = FindTyped(object, "perAxisScale", TypeStruct, "Geom::Vec2");
    out.color = FindTyped(object, "imageColor", TypeStruct, "Image::Color");
    out.angle = FindTyped(object, "imageAngle", TypeFloat, nullptr);
    out.blend = FindTyped(object, "imageBlend", TypeEnum, nullptr);
    out.mapView = FindTyped(object, "mapView", TypeEnum, nullptr);
    // The result leaves out the two optional properties. The enums are looked up without a type
    // name, so their storage size is checked instead: one byte for the blend mode, four for the
    // view.
    return out.file && out.globalScale && out.perAxisScale && out.color && out.blend && out.blend->type->size == 1 &&
           out.mapView && out.mapView->type->size == 4;
}

// Puts red in the lowest byte, the order used for vertex colours. Red 255, green 128, blue 0,
// alpha 255 gives 0xFF0080FF, while PixelWord below gives 0xFFFF8000 for the same colour, so the
// two are not interchangeable.
uint32_t PackColor(const Image::Color& c) { return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16 | uint32_t(c.a) << 24; }

// A bitmap pixel word is 0xAARRGGBB.
uint32_t PixelWord(const Image::Color& c) { return uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16 | uint32_t(c.a) << 24; }

} // namespace

void MapView2D::ClearCaches()
{
    // Each texture reference is dropped by hand before the table is emptied, so the release does
    // not depend on what happens to the slots whose capacity is kept. The next draw decodes the
    // files again.
    for (auto& entry : backgroundImages.entries)
        entry.value = nullptr;
    EmptyKeepingCapacity(backgroundImages);
}

RenderTexture* MapView2D::FindOrLoadBackgroundImage(const String& file, uint32_t chromaKey)
{
    // A hit returns the stored texture as it is, even a null one. The chroma key is applied while
    // loading and plays no part in the lookup.
    if (RefPtr<RenderTexture>* cached = backgroundImages.FindValue(file))
        return cached->Get();
    RenderDevice* device = commandBuffer ? commandBuffer->device : nullptr;
    Image::Bitmap bitmap;
    // A picture the device cannot take as a texture fails like a file that
    // cannot be read: one message, then a transparent texel.
    if (!bitmap.Load(file) || bitmap.IsEmpty() || bitmap.width > kMaxTextureSide || bitmap.height > kMaxTextureSide) {
        Log::PrintLevel(kLogError, "failed to load %s\n", file.CStr());
        // The 1 x 1 replacement passes through the same steps as a real picture, so a failed file
        // also ends up in the cache and is not read again on each frame.
        bitmap = Image::Bitmap(1, 1);
        bitmap.Row(0)[0] = 0;
    }
    // Zero means no key. A pixel must equal the key in all 32 bits, alpha included; it then loses
    // its alpha and keeps its colour. With key 0xFFFF00FF, such a pixel becomes 0x00FF00FF.
    if (chromaKey != 0)
        for (int32_t y = 0; y < bitmap.height; y++) {
            uint32_t* row = bitmap.Row(y);
            for (int32_t x = 0; x < bitmap.width; x++)
                if (row[x] == chromaKey)
                    row[x] &= 0x00ffffffu;
        }
    // Has to come after the keying, which settles which pixels are transparent, and before the
    // smaller levels are derived from this bitmap.
    bitmap.DilateColors(0, -1, false, false);
    RefPtr<RenderTexture> texture;
    if (device) {
        // The upload needs the texture bound to unit 0. What was bound there is remembered and put
        // back after the last level, so loading in the middle of a draw does not change the
        // caller's binding.
        RenderTexture* previous = device->GetBoundTexture(0);
        texture = RefPtr<RenderTexture>(device->CreateTexture(kTexture2D, bitmap.width, bitmap.height, kFormatRgbaSrgb, 1));
        if (texture) {
            device->BindTexture(kTexture2D, 0, texture.Get());
            device->SetTextureFilter(false, kMinifyNearestMipLinear);
            device->SetTextureWrap(true, true);
            device->SetTextureData(0, bitmap, kPlainFace);
            // Builds the mip chain by shrinking the bitmap in place until both sides are 1, so the
            // full-size pixels are gone afterwards. A 4 x 2 picture adds level 1 of 2 x 1 and
            // level 2 of 1 x 1; a 1 x 1 picture adds none.
            for (int32_t level = 1; bitmap.width > 1 || bitmap.height > 1; level++) {
                bitmap.Downsample(1, 2.2f);
                device->SetTextureData(level, bitmap, kPlainFace);
            }
            device->BindTexture(kTexture2D, 0, previous);
        }
    }
    // The result is stored even when it is null, for want of a device or because creation failed,
    // so the file is not decoded again on each call. The cache keeps a reference, which lets the
    // caller use the returned raw pointer.
    backgroundImages.ValueAt(backgroundImages.FindOrAdd(file)) = texture;
    return texture.Get();
}

void MapView2D::DrawBackgroundImages(CommandBuffer* cb)
{
    if (!map || !map->mapContainer)
        return;
    MapViewAxes axes = Axes();
    bool drew = false;
    // Pictures are drawn in the order of the container's children, so where they overlap, a later
    // child is drawn after an earlier one.
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children) {
        Core::Object* object = child.Get();
        ImageProps props;
        if (!ReadImageProps(object, props))
            continue;
        uint32_t key = 0;
        // The key is built in the bitmap's word order, not the vertex order of PackColor, because
        // it is compared with raw pixels.
        if (props.chromaKey)
            key = PixelWord(At<Image::Color>(object, props.chromaKey));
        // The texture is fetched ahead of the view test, so a picture meant for another view is
        // loaded into this view's cache as well.
        RenderTexture* texture = FindOrLoadBackgroundImage(At<String>(object, props.file), key);
        if (props.mapView->type->LoadEnumValue(reinterpret_cast<const uint8_t*>(object) + props.mapView->offset) != viewType)
            continue;
        if (!texture)
            continue;
        UseTexProgram(cb);
        cb->SetBlendMode(int32_t(props.blend->type->LoadEnumValue(reinterpret_cast<const uint8_t*>(object) + props.blend->offset)));
        cb->SetTexture(kTexture2D, 0, texture);
        drew = true;
        float scale = At<float>(object, props.globalScale);
        const Geom::Vec2& axisScale = At<Geom::Vec2>(object, props.perAxisScale);
        // Half the width in world units, one texel being one unit at scale 1. A picture 256 texels
        // wide with axis scale 2 and global scale 0.5 gives 128, so it spans 256 units centred on
        // the actor.
        float hx = float(texture->GetWidth()) * 0.5f * axisScale.x * scale;
        float hy = float(texture->GetHeight()) * 0.5f * axisScale.y * scale;
        // The corners start at the top left and run clockwise while the angle is 0. The order must
        // match uvs, whose first row is the top of the picture, and the triangle fan needs
        // neighbouring corners in sequence.
        Geom::Vec2 offsets[4] = {{-hx, hy}, {hx, hy}, {hx, -hy}, {-hx, -hy}};
        const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        float angle = props.angle ? At<float>(object, props.angle) : 0.0f;
        if (angle != 0.0f) {
            // Row vectors: o x R turns x toward y, counter-clockwise on the view.
            Geom::Mat2 r = Geom::Mat2::Rotation(angle);
            for (Geom::Vec2& o : offsets)
                o = Geom::Vec2{o.x * r[0].x + o.y * r[1].x, o.x * r[0].y + o.y * r[1].y};
        }
        const Geom::Vec3& origin = static_cast<Engine::Actor*>(object)->origin;
        uint32_t color = PackColor(At<Image::Color>(object, props.color));
        uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, 4, kVertexSize);
        // Without room for the vertices this picture is left out; drew is already set, so the
        // state is still restored below.
        if (!out)
            continue;
        for (int32_t k = 0; k < 4; k++) {
            Geom::Vec3 p = origin;
            (&p.x)[axes.h] += offsets[k].x;
            (&p.x)[axes.v] += offsets[k].y;
            WriteSceneVertex(out + k * kVertexSize, p, color);
            // Written after WriteSceneVertex so that the texture coordinates in bytes 16 to 23 are
            // the ones that remain.
            std::memcpy(out + k * kVertexSize + 16, uvs[k], 8);
        }
    }
    // The blend mode and program were changed per picture. They are put back once, and not at all
    // if no picture got that far.
    if (drew) {
        cb->SetBlendMode(1);
        UseColorProgram(cb);
    }
}

// Lines of a note: split at every backslash followed by "n"; a trailing
// separator makes no empty last line.
static void SplitNoteLines(const String& text, Array<String>& lines)
{
    const char* s = text.CStr();
    int32_t n = text.Length(), start = 0;
    // Stopping one short of the end keeps s[i + 1] inside the text. For the six characters a,
    // backslash, n, b, backslash, n the lines are "a" and "b". Two separators in a row give an
    // empty line between them, and an empty text gives no lines.
    for (int32_t i = 0; i + 1 < n; i++)
        if (s[i] == '\\' && s[i + 1] == 'n') {
            lines.Add(String::StringFromChars(s + start, i - start));
            start = i + 2;
            i++;
        }
    if (start < n)
        lines.Add(String::StringFromChars(s + start, n - start));
}

void MapView2D::DrawBackgroundTexts(CommandBuffer* cb)
{
    GuiContext* gui = GetGuiContext();
    Font* font = gui ? gui->defaultFont : nullptr;
    if (!map || !map->mapContainer || !font)
        return;
    MapViewAxes axes = Axes();
    Image::Rect screen = GetScreenRect();
    // Notes are laid out in GUI pixels, not world units, so the font takes the GUI projection.
    font->SetTransform(gui->projection);
    // The font is shared with the rest of the GUI. Its colour code setting is saved here and
    // restored after the loop, which the skips inside the loop cannot bypass.
    bool codes = font->GetColorCodesEnabled();
    for (const ObjectPtr<Core::Object>& child : map->mapContainer->children) {
        Core::Object* object = child.Get();
        if (!IsOfClass(object, "editor::BackgroundText"))
            continue;
        const PropertyInfo* text = FindTyped(object, "text", TypeString, nullptr);
        const PropertyInfo* view = FindTyped(object, "mapView", TypeEnum, nullptr);
        const PropertyInfo* frame = FindTyped(object, "frameColor", TypeStruct, "Image::Color");
        const PropertyInfo* scaleProp = FindTyped(object, "globalScale", TypeFloat, nullptr);
        // The null tests must precede the view comparison, which reads through view.
        if (!text || !view || !frame || !scaleProp ||
            view->type->LoadEnumValue(reinterpret_cast<const uint8_t*>(object) + view->offset) != viewType)
            continue;
        Array<String> lines;
        SplitNoteLines(At<String>(object, text), lines);
        font->SetColorRGBA8(0xff000000u);
        font->EnableColorCodes(true);
        const Geom::Vec3& origin = static_cast<Engine::Actor*>(object)->origin;
        // Zoom is world units per pixel. An origin at 300 with the camera at 100 and zoom 2 lies
        // 100 pixels right of the screen centre. The vertical offset is subtracted below because
        // screen y grows downward.
        float dh = ((&origin.x)[axes.h] - (&camera.centre.x)[axes.h]) / camera.zoom;
        float dv = ((&origin.x)[axes.v] - (&camera.centre.x)[axes.v]) / camera.zoom;
        float ax = float(screen.x) + float(screen.width) * 0.5f + dh;
        float ay = float(screen.y) + float(screen.height) * 0.5f - dv;
        float globalScale = At<float>(object, scaleProp);
        // A global scale of 0 keeps the note at its normal size at any zoom. Otherwise it scales
        // with the map: 4 at zoom 2 gives 2, and at zoom 8 gives 0.5.
        float s = globalScale == 0.0f ? 1.0f : globalScale / camera.zoom;
        float lineHeight = float(font->GetHeight()) * s;
        float widest = 0.0f;
        for (const String& line : lines)
            widest = std::max(widest, float(font->MeasureText(line.CStr(), s, 0)));
        // The anchor is the top left corner of the text. The box grows to the widest line and the
        // line count, plus half a line of margin on each side, and serves both the visibility test
        // and the frame.
        Geom::Box2 box;
        box.AddPoint(Geom::Vec2{ax, ay});
        box.AddPoint(Geom::Vec2{ax + widest, ay + float(lines.Count()) * lineHeight});
        box.Inflate(lineHeight * 0.5f);
        if (box.maxv.x < float(screen.x) || box.minv.x > float(screen.x + screen.width) || box.maxv.y < float(screen.y) ||
            box.minv.y > float(screen.y + screen.height))
            continue;
        const Image::Color& frameColor = At<Image::Color>(object, frame);
        // A transparent frame colour means no frame; the text is drawn all the same. The frame
        // goes first so that the text lies on top of it.
        if (frameColor.a != 0) {
            gui->BindGuiProgram(cb);
            cb->SetBlendMode(1);
            if (uint8_t* out = cb->BeginPrimitives(kCmdTriangleFan, 4, 32)) {
                const float corners[4][2] = {{box.minv.x, box.minv.y}, {box.maxv.x, box.minv.y},
                                             {box.maxv.x, box.maxv.y}, {box.minv.x, box.maxv.y}};
                for (int32_t k = 0; k < 4; k++) {
                    // Copied as raw bytes, so CommandVertex must stay 32 bytes long, the size
                    // passed to BeginPrimitives.
                    CommandVertex v{corners[k][0], corners[k][1], 0.0f, PackColor(frameColor), 0, 0, 0, 0};
                    std::memcpy(out + k * 32, &v, 32);
                }
            }
        }
        for (int32_t i = 0; i < lines.Count(); i++)
            font->DrawText(cb, lines[i].CStr(), Geom::Vec2{ax, ay + float(i) * lineHeight}, Geom::Vec2{s, s});
    }
    font->EnableColorCodes(codes);
}
