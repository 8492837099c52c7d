// RenderDeviceGLES20: texture creation, binding, parameters, uploads and
// copies, and pixel read-back from the bound frame buffer.
#include "Render/RenderDeviceGLES20.h"

#include "Core/Diag/Profile.h"
#include "Image/Bitmap.h"
#include "Image/HalfBitmap.h"
#include "Render/BlockUnpack.h"
#include "Render/TextureFormat.h"
#include "Render/TextureGLES20.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

// Keeps sizes within 32 bits: a full level of four-byte texels is 16384 * 16384 * 4 = 2^30 bytes.
constexpr int32_t kMaxTextureSize = 16384;
constexpr int32_t kMaxTextureDepth = 256;
// The memory estimate's allowance for the mipmap chain.
constexpr double kMipChainFactor = 1.34;

// Size of a level: false when both sides come out 0 (compressed uploads,
// zeroAllowed, go on with 0 x 0) and for a level outside 0-30, which no
// texture of at most 16384 texels has; a side of 0 becomes 1.
static bool LevelSize(const TextureGLES20* texture, int32_t level, bool zeroAllowed, int32_t& w, int32_t& h)
{
    // Has to come before the shifts, because shifting an int32_t by a negative count or by 32 and
    // more is undefined.
    if (level < 0 || level > 30)
        return false;
    w = texture->width >> level;
    h = texture->height >> level;
    // A 256 x 4 texture at level 3 gives 32 x 0, which becomes 32 x 1 below. At level 9 both sides
    // are 0, so the level lies past the end of the mipmap chain.
    if (w == 0 && h == 0)
        return zeroAllowed;
    w = std::max(w, 1);
    h = std::max(h, 1);
    return true;
}

// Checks the size, creates and describes the object, then binds it. No texel storage exists yet:
// each level gets its own on the first upload, through AllocateLevel or SetCompressedTextureData.
RenderTexture* RenderDeviceGLES20::CreateTexture(int32_t kind, int32_t width, int32_t height, int32_t format,
                                                 int32_t depth)
{
    if (width < 1 || width > kMaxTextureSize || height < 1 || height > kMaxTextureSize || depth < 1 ||
        depth > kMaxTextureDepth)
        return nullptr;
    ProfileScope scope(3, "RenderDeviceGLES20::CreateTexture");
    TextureGLES20* texture = new TextureGLES20(kind);
    registry->Register(texture);
    g_gl.glGenTextures(1, &texture->name);
    // Done before the table lookup, so an unknown format becomes plain RGBA instead of reaching
    // GetTextureFormatInfo.
    if (format < 0 || format >= kFormatCount)
        format = kFormatRgba;
    const TextureFormatInfo& info = GetTextureFormatInfo(format);
    // Without driver support the blocks are unpacked before upload, so the memory estimate has to
    // use the larger decoded size.
    bool decoded = (IsDxtFormat(format) && !dxtSupported) || (IsRgtcFormat(format) && !rgtcSupported);
    texture->width = width;
    texture->height = height;
    texture->depth = kind == kTexture2D || kind == kTextureCube ? 1 : depth;
    texture->format = format;
    texture->internalFormat = info.internalFormat;
    int32_t bits = decoded ? info.decodedBits : info.bits;
    // Computed in double because the bit count can pass 32 bits: 16384 * 16384 * 32 is 2^33. A 2D
    // texture of 1024 x 1024 at 32 bits gives 4194304 bytes, times 1.34 about 5.62 million; a cube
    // counts six faces.
    double bytes = double(width) * double(height) * bits * (kind == kTextureCube ? 6 : 1) * kMipChainFactor / 8;
    texture->SetMemorySize(uint64_t(bytes));
    if (texture->name == 0) {
        delete texture;
        return nullptr;
    }
    // A generated name becomes a texture of a given target only when it is first bound. This also
    // makes unit 0 active, so the caller's next upload reaches the new texture.
    BindTexture(kind, 0, texture);
    // Uploads pass rows without padding. A row of three two-byte texels is 6 bytes, but with
    // OpenGL's default alignment of 4 the driver would step 8 and read the following rows from the
    // wrong place.
    g_gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return texture;
}

bool RenderDeviceGLES20::SetActiveTextureUnit(int32_t unit)
{
    if (unit == activeUnit)
        return true;
    // Keeps activeUnit a valid index into boundTextures, which ActiveTexture relies on.
    if (unit < 0 || unit >= kTextureUnitCount)
        return false;
    g_gl.glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    activeUnit = unit;
    return true;
}

// A texture whose anisotropy stamp is behind the device's is bound again
// even where it already is, so that its anisotropy follows the default.
bool RenderDeviceGLES20::BindTexture(int32_t kind, int32_t unit, RenderTexture* texture)
{
    if (unit < 0 || unit >= kTextureUnitCount)
        return false;
    TextureGLES20* glTexture = static_cast<TextureGLES20*>(texture);
    // Also records the new stamp in the texture, so the next bind of the same texture can take the
    // early return below. That return leaves activeUnit as it was.
    bool restamped = glTexture && glTexture->SetAnisotropyStamp(anisotropyStamp);
    if (!restamped && boundTextures[unit] == glTexture)
        return true;
    // glBindTexture works on the active unit, so the unit has to be selected first.
    // SetTextureAnisotropy further down depends on it as well, since it changes the active unit's
    // texture.
    SetActiveTextureUnit(unit);
    boundTextures[unit] = glTexture;
    g_gl.glBindTexture(GetTextureKindTarget(kind), glTexture ? glTexture->name : 0);
    if (glTexture)
        boundTextureMask |= 1u << unit;
    else
        boundTextureMask &= ~(1u << unit);
    // Only textures that have had an anisotropy set before get the new default; the others keep
    // OpenGL's own value.
    if (restamped && glTexture->anisotropySet)
        SetTextureAnisotropy(defaultAnisotropy);
    return true;
}

bool RenderDeviceGLES20::UnbindTexture(int32_t unit)
{
    if (unit < 0 || unit >= kTextureUnitCount)
        return false;
    if (!boundTextures[unit])
        return true;
    // OpenGL has a separate binding for each target of a unit, so the kind of the texture that is
    // leaving decides which one is cleared.
    return BindTexture(boundTextures[unit]->kind, unit, nullptr);
}

RenderTexture* RenderDeviceGLES20::GetBoundTexture(int32_t unit)
{
    if (unit < 0 || unit >= kTextureUnitCount)
        return nullptr;
    return boundTextures[unit];
}

bool RenderDeviceGLES20::UnbindTextures(uint32_t mask)
{
    for (int32_t unit = 0; unit < 4; unit++) {
        if ((mask & boundTextureMask & (1u << unit)) == 0)
            continue;
        if (!UnbindTexture(unit))
            return false;
    }
    return true;
}

// OpenGL derives the smaller levels from the base level, which must have been uploaded before. The
// levels it makes are not marked as allocated, so the first later upload to one of them specifies
// its storage again.
bool RenderDeviceGLES20::GenerateMipmaps()
{
    TextureGLES20* texture = ActiveTexture();
    if (!texture)
        return false;
    g_gl.glGenerateMipmap(GetTextureKindTarget(texture->kind));
    return true;
}

bool RenderDeviceGLES20::SetTextureFilter(bool magnifyLinear, int32_t minifyMode)
{
    // Modes 0 and 1 sample the base level only. The other four use mipmaps, and OpenGL treats the
    // texture as incomplete while levels of its chain are missing.
    static const GLenum kMinify[6] = { GL_NEAREST, GL_LINEAR, GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST,
                                       GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR_MIPMAP_LINEAR };
    TextureGLES20* texture = ActiveTexture();
    if (!texture)
        return false;
    GLenum target = GetTextureKindTarget(texture->kind);
    g_gl.glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magnifyLinear ? GL_LINEAR : GL_NEAREST);
    // A mode outside 0 to 5 falls back to the smoothest filter, GL_LINEAR_MIPMAP_LINEAR, and is
    // not refused.
    GLenum minify = minifyMode >= 0 && minifyMode < 6 ? kMinify[minifyMode] : GL_LINEAR_MIPMAP_LINEAR;
    g_gl.glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GLint(minify));
    return true;
}

bool RenderDeviceGLES20::SetTextureAnisotropy(float value)
{
    TextureGLES20* texture = ActiveTexture();
    if (!texture)
        return false;
    // A negative value asks for the device default. It is replaced before the limit is applied, so
    // the default is held to the texture's limit too.
    if (value < 0.0f)
        value = defaultAnisotropy;
    // A limit of 0 or less means none. With a limit of 4, a request for 16 becomes 4 and a request
    // for 2 stays 2.
    if (texture->anisotropyLimit > 0.0f && texture->anisotropyLimit <= value)
        value = texture->anisotropyLimit;
    // Remembered so that BindTexture applies a changed default to this texture on a later bind.
    texture->anisotropySet = 1;
    g_gl.glTexParameterf(GetTextureKindTarget(texture->kind), GL_TEXTURE_MAX_ANISOTROPY, value);
    return true;
}

float RenderDeviceGLES20::GetMaxAnisotropy()
{
    // Starts at 1, meaning no anisotropy, because a failed glGetFloatv leaves the variable
    // untouched.
    GLfloat value = 1.0f;
    g_gl.glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &value);
    return std::max(value, 1.0f);
}

// The driver's limit, never above the device's own.
int32_t RenderDeviceGLES20::GetMaxTextureSize()
{
    GLint value = 0;
    g_gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    return value > 0 ? std::min(int32_t(value), kMaxTextureSize) : kMaxTextureSize;
}

bool RenderDeviceGLES20::SetTextureCompare(bool on)
{
    TextureGLES20* texture = ActiveTexture();
    if (!texture)
        return false;
    // With comparison on, a shadow sampler returns the result of testing its reference value
    // against the stored depth; with it off, the depth itself is returned.
    g_gl.glTexParameteri(GetTextureKindTarget(texture->kind), GL_TEXTURE_COMPARE_MODE,
                         on ? GL_COMPARE_REF_TO_TEXTURE : GL_NONE);
    return true;
}

bool RenderDeviceGLES20::SetTextureWrap(bool clampS, bool clampT)
{
    TextureGLES20* texture = ActiveTexture();
    if (!texture)
        return false;
    GLenum target = GetTextureKindTarget(texture->kind);
    g_gl.glTexParameteri(target, GL_TEXTURE_WRAP_S, clampS ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    g_gl.glTexParameteri(target, GL_TEXTURE_WRAP_T, clampT ? GL_CLAMP_TO_EDGE : GL_REPEAT);
    return true;
}

// Storage for one level and face, once: array and 3D targets allocate every
// layer of the level at once.
bool RenderDeviceGLES20::AllocateLevel(TextureGLES20* texture, int32_t level, int32_t face, int32_t w, int32_t h,
                                       GLenum internal, GLenum format, GLenum type)
{
    if (texture->IsAllocated(level, face))
        return true;
    GLenum target = GetTextureFaceTarget(texture->kind, face);
    if (target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_3D) {
        // This entry point is optional, so its pointer may be null. Returning here leaves the
        // level unmarked, and a later call tries again.
        if (!g_gl.glTexImage3D)
            return false;
        g_gl.glTexImage3D(target, level, GLint(internal), w, h, texture->depth, 0, format, type, nullptr);
    } else {
        // The null pointer reserves storage with undefined contents; texels arrive afterwards
        // through UploadRect. Each cube face is a separate target and is allocated by its own
        // call.
        g_gl.glTexImage2D(target, level, GLint(internal), w, h, 0, format, type, nullptr);
    }
    texture->MarkAllocated(level, face);
    return true;
}

// Texels of one rectangle of a level and face, into storage that exists.
static bool UploadRect(const TextureGLES20* texture, int32_t level, int32_t face, const Image::Rect& rect,
                       GLenum format, GLenum type, const void* data)
{
    GLenum target = GetTextureFaceTarget(texture->kind, face);
    if (target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_3D) {
        if (!g_gl.glTexSubImage3D)
            return false;
        // For layered targets face carries the layer plus 6, after the six cube faces: face 6
        // writes layer 0 and face 9 writes layer 3. One layer is written per call.
        g_gl.glTexSubImage3D(target, level, rect.x, rect.y, face - 6, rect.width, rect.height, 1, format, type, data);
    } else {
        g_gl.glTexSubImage2D(target, level, rect.x, rect.y, rect.width, rect.height, format, type, data);
    }
    return true;
}

// The three values that go with an upload. OpenGL checks the allocation format and type against
// the internal format even though no texels are passed at that point.
struct UploadFormat {
    GLenum allocation; // 0 = the internal format
    GLenum upload;
    GLenum type;
};

// How a whole-level upload from a 32-bit bitmap allocates and fills each
// format; only the byte formats can take bitmap texels.
static UploadFormat BitmapUploadFormat(int32_t format)
{
    switch (format) {
    case kFormatDepth:
    case kFormatDepth16:
        return { GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, GL_FLOAT };
    case kFormatR16f:
    case kFormatR32f:
        return { GL_RED, GL_RED, GL_FLOAT };
    case kFormatR8:
        return { GL_RED, GL_RED, GL_UNSIGNED_BYTE };
    case kFormatRgba16f:
    case kFormatRgba32f:
        return { GL_RGBA, GL_RGBA, GL_FLOAT };
    case kFormatRg8:
        return { GL_RG, GL_RG, GL_UNSIGNED_BYTE };
    case kFormatR11fG11fB10f:
        return { GL_RGB, GL_RGB, GL_FLOAT };
    case kFormatRgb10A2:
        return { GL_RGBA, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV };
    case kFormatRgb9E5:
        return { GL_RGB, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV };
    case kFormatRgbaSrgb:
    case kFormatRgbSrgb:
        return { GL_BGRA, GL_BGRA, GL_UNSIGNED_BYTE };
    default:
        return { 0, GL_BGRA, GL_UNSIGNED_BYTE };
    }
}

// An empty bitmap only allocates the level; any other must match the level's size exactly, since
// it always replaces the whole level. Storage is made on the first call for a level and face, and
// later calls only replace texels.
bool RenderDeviceGLES20::SetTextureData(int32_t level, const Image::Bitmap& bitmap, int32_t face)
{
    TextureGLES20* texture = ActiveTexture();
    if (!texture)
        return false;
    ProfileScope scope(3, "RenderDeviceGLES20::SetTextureData");
    int32_t w, h;
    if (!LevelSize(texture, level, false, w, h))
        return false;
    bool empty = bitmap.IsEmpty();
    if (!empty && (bitmap.width != w || bitmap.height != h))
        return false;
    stats.bytesUploaded += int64_t(w) * h * 4;
    UploadFormat upload = BitmapUploadFormat(texture->format);
    // Bitmap pixels are bytes, so float and packed formats are refused before anything is
    // allocated. With an empty bitmap they still get their storage.
    if (!empty && upload.type != GL_UNSIGNED_BYTE)
        return false;
    GLenum allocation = upload.allocation ? upload.allocation : texture->internalFormat;
    if (!AllocateLevel(texture, level, face, w, h, texture->internalFormat, allocation, upload.type))
        return false;
    if (empty)
        return true;
    return UploadRect(texture, level, face, Image::Rect{ 0, 0, w, h }, upload.upload, upload.type, bitmap.pixels);
}

// Has to agree with RawTexelFormat: four half floats take 8 bytes, two byte channels take 2, and
// one float, a packed 9-9-9-5 word or four byte channels take 4. A mismatch would make the row
// copy and OpenGL disagree on where rows begin.
static int32_t BytesPerTexel(int32_t format)
{
    if (format == kFormatRgba16f)
        return 8;
    if (format == kFormatRg8)
        return 2;
    return 4;
}

// The OpenGL format and type of raw texels, for allocation and upload alike.
static void RawTexelFormat(int32_t format, GLenum& glFormat, GLenum& type)
{
    switch (format) {
    case kFormatRgba16f:
        glFormat = GL_RGBA;
        type = GL_HALF_FLOAT;
        break;
    case kFormatRg8:
        glFormat = GL_RG;
        type = GL_UNSIGNED_BYTE;
        break;
    case kFormatR32f:
        glFormat = GL_RED;
        type = GL_FLOAT;
        break;
    case kFormatRgb9E5:
        glFormat = GL_RGB;
        type = GL_UNSIGNED_INT_5_9_9_9_REV;
        break;
    // Also covers the compressed formats, whose texels arrive here already decoded to four bytes
    // each.
    default:
        glFormat = GL_BGRA;
        type = GL_UNSIGNED_BYTE;
        break;
    }
}

// Pitch 0 promises that data is packed, each row starting right after the previous one.
bool RenderDeviceGLES20::SetTextureRect(int32_t level, const Image::Rect& rect, const void* data, int32_t face)
{
    return SetTextureSubData(level, rect, data, 0, face);
}

// Rectangles are checked in 64 bits so no sum can wrap; a negative side is
// refused as well, since the row copy below would run wild with it.
bool RenderDeviceGLES20::SetTextureSubData(int32_t level, const Image::Rect& rect, const void* data, int32_t pitch,
                                           int32_t face)
{
    TextureGLES20* texture = ActiveTexture();
    if (!texture)
        return false;
    ProfileScope scope(3, "RenderDeviceGLES20::SetTextureSubData");
    int32_t bytesPerTexel = BytesPerTexel(texture->format);
    int32_t w, h;
    if (!LevelSize(texture, level, false, w, h))
        return false;
    if (rect.x < 0 || rect.y < 0 || rect.width < 0 || rect.height < 0 || rect.Right() > w || rect.Bottom() > h)
        return false;
    Array<uint8_t> packed;
    // OpenGL ES 2.0 has no setting for the source row length, so rows with gaps are first copied
    // together. With a pitch of 256 and 8-byte texels, a rectangle 64 wide copies 512 bytes from
    // every 2048.
    if (pitch != 0 && data) {
        size_t rowBytes = size_t(rect.width) * size_t(bytesPerTexel);
        // Array takes an int32_t size. A rectangle of 16384 x 16384 texels of 8 bytes needs 2^31
        // bytes, one more than fits, and is refused.
        if (rowBytes * size_t(rect.height) > size_t(INT32_MAX))
            return false;
        packed.Resize(int32_t(rowBytes * size_t(rect.height)));
        const uint8_t* source = static_cast<const uint8_t*>(data);
        for (int32_t row = 0; row < rect.height; row++)
            std::memcpy(packed.Data() + row * rowBytes, source + int64_t(row) * pitch * bytesPerTexel, rowBytes);
        // packed is declared outside this block so that it is still alive when UploadRect reads
        // from it.
        data = packed.Data();
    }
    stats.bytesUploaded += int64_t(bytesPerTexel) * rect.width * rect.height;
    GLenum internal = texture->internalFormat;
    // A compressed internal format cannot be used here, so decoded textures get a plain one. The
    // test relies on the order of the format constants, with the sRGB variants from
    // kFormatDxt1Srgb on; they keep an sRGB format so that sampling still converts to linear.
    if (IsDxtFormat(texture->format) && !dxtSupported)
        internal = texture->format >= kFormatDxt1Srgb ? GL_SRGB8_ALPHA8 : GL_RGBA;
    else if (IsRgtcFormat(texture->format) && !rgtcSupported)
        internal = GL_RGBA;
    GLenum glFormat, type;
    RawTexelFormat(texture->format, glFormat, type);
    // Always allocates the full level, even for a small rectangle; parts that were never written
    // stay undefined.
    if (!AllocateLevel(texture, level, face, w, h, internal, glFormat, type))
        return false;
    if (!data)
        return true;
    return UploadRect(texture, level, face, rect, glFormat, type, data);
}

// Uploads one whole level of one face or layer. Blocks go to OpenGL unchanged when the driver
// knows the format and through UnpackCompressedLevel otherwise.
bool RenderDeviceGLES20::SetCompressedTextureData(int32_t level, int32_t size, const void* data, int32_t face)
{
    TextureGLES20* texture = ActiveTexture();
    if (!texture)
        return false;
    ProfileScope scope(3, "RenderDeviceGLES20::SetCompressedTextureData");
    int32_t w, h;
    if (!LevelSize(texture, level, true, w, h))
        return false;
    if ((IsDxtFormat(texture->format) && !dxtSupported) || (IsRgtcFormat(texture->format) && !rgtcSupported))
        return UnpackCompressedLevel(texture, level, face, w, h, data, size);
    stats.bytesUploaded += size;
    GLenum target = GetTextureFaceTarget(texture->kind, face);
    bool layered = target == GL_TEXTURE_2D_ARRAY || target == GL_TEXTURE_3D;
    // Both functions are checked before allocating, so a level is never marked as allocated when
    // it could not be filled afterwards.
    if (layered && (!g_gl.glCompressedTexImage3D || !g_gl.glCompressedTexSubImage3D))
        return false;
    if (!texture->IsAllocated(level, face)) {
        // Storage covers all layers at once while size describes one, hence the product. The
        // upload below then passes size for its single layer.
        if (layered)
            g_gl.glCompressedTexImage3D(target, level, texture->internalFormat, w, h, texture->depth, 0,
                                        size * texture->depth, nullptr);
        else
            g_gl.glCompressedTexImage2D(target, level, texture->internalFormat, w, h, 0, size, nullptr);
        texture->MarkAllocated(level, face);
    }
    if (!data)
        return true;
    if (layered)
        g_gl.glCompressedTexSubImage3D(target, level, 0, 0, face - 6, w, h, 1, texture->internalFormat, size, data);
    else
        g_gl.glCompressedTexSubImage2D(target, level, 0, 0, w, h, texture->internalFormat, size, data);
    return true;
}

// The driver lacks the family: decode the blocks on the job system and
// upload plain texels, which allocates the level in the fallback format.
// Data shorter than the level's blocks is refused rather than read past;
// no data only allocates the level.
bool RenderDeviceGLES20::UnpackCompressedLevel(TextureGLES20* texture, int32_t level, int32_t face, int32_t w,
                                               int32_t h, const void* data, int32_t size)
{
    // SetTextureRect takes no texture but uses the one on the active unit, so texture has to be
    // that one, as it is when SetCompressedTextureData calls.
    Image::Rect whole = { 0, 0, w, h };
    if (!data)
        return SetTextureRect(level, whole, nullptr, face);
    if (size < 0 || int64_t(size) < GetCompressedLevelSize(texture->format, w, h))
        return false;
    Array<uint8_t> texels;
    // Four bytes per texel, as BytesPerTexel reports for these formats. The largest level needs
    // 2^30 bytes, so the int32_t product does not overflow.
    texels.Resize(w * h * 4);
    UnpackBlocks(texture->format, static_cast<const uint8_t*>(data), w, h, texels.Data());
    return SetTextureRect(level, whole, texels.Data(), face);
}

// The rectangle serves twice: texels are read from it in the frame buffer and written to the same
// place in the level. Storage must exist already, because glCopyTexSubImage2D does not create any.
bool RenderDeviceGLES20::CopyTextureData(int32_t level, const Image::Rect& rect, int32_t face)
{
    TextureGLES20* texture = ActiveTexture();
    if (!texture)
        return false;
    ProfileScope scope(3, "RenderDeviceGLES20::CopyTextureData");
    g_gl.glCopyTexSubImage2D(GetTextureFaceTarget(texture->kind, face), level, rect.x, rect.y, rect.x, rect.y,
                             rect.width, rect.height);
    return true;
}

bool RenderDeviceGLES20::CopyFrameBufferToTexture(int32_t level, int32_t face)
{
    TextureGLES20* texture = ActiveTexture();
    if (!texture)
        return false;
    return CopyTextureData(level, Image::Rect{ 0, 0, texture->width, texture->height }, face);
}

bool RenderDeviceGLES20::ReadFrameBufferPixels(int32_t x, int32_t y, int32_t width, int32_t height,
                                               Image::Bitmap& out)
{
    if (width <= 0 || height <= 0)
        return false;
    ProfileScope scope(3, "ReadFrameBufferPixels");
    // Resized before the read, because glReadPixels writes width * height texels of four bytes
    // without knowing how large the buffer is.
    if (!out.Resize(width, height, Image::Bitmap::kOpaqueBlack))
        return false;
    g_gl.glReadPixels(x, y, width, height, GL_BGRA, GL_UNSIGNED_BYTE, out.pixels);
    // OpenGL returns the bottom row first.
    if (out.Row(0) == out.pixels)
        out.ReverseRows();
    return true;
}

bool RenderDeviceGLES20::ReadFrameBufferPixels(int32_t x, int32_t y, int32_t width, int32_t height,
                                               Image::HalfBitmap& out)
{
    if (width <= 0 || height <= 0)
        return false;
    ProfileScope scope(3, "ReadFrameBufferPixels");
    if (!out.Resize(width, height, Image::kHalfOpaqueBlack))
        return false;
    g_gl.glReadPixels(x, y, width, height, GL_RGBA, GL_HALF_FLOAT, out.pixels.Data());
    // Swaps rows from both ends towards the middle to put the top row first. With a height of 5,
    // rows 0 and 4 and rows 1 and 3 change places and row 2 stays.
    for (int32_t top = 0, bottom = height - 1; top < bottom; top++, bottom--)
        std::swap_ranges(out.Row(top), out.Row(top) + width, out.Row(bottom));
    return true;
}

// Shrinking by more than two reads one strip of source rows per output row,
// halves it in gamma 2.2 while it is at least twice the output width, then
// scales it to one row; OpenGL's bottom-up rows land top-down in the result.
bool RenderDeviceGLES20::ReadFrameBufferPixelsScaled(int32_t x, int32_t y, int32_t width, int32_t height,
                                                     int32_t outWidth, int32_t outHeight, Image::Bitmap& out)
{
    if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0)
        return false;
    // Unless both sides shrink, the whole area is read at once and scaled in one step.
    if (width <= outWidth || height <= outHeight) {
        if (!ReadFrameBufferPixels(x, y, width, height, out))
            return false;
        out.Scale(outWidth, outHeight);
        return true;
    }
    if (!out.Resize(outWidth, outHeight, Image::Bitmap::kOpaqueBlack))
        return false;
    // Source rows per output row, greater than 1 here, so each strip has at least one row.
    float f = float(height) / float(outHeight);
    // Reused for every output row, so memory holds one strip at a time and never the full-size
    // image.
    Image::Bitmap strip;
    for (int32_t j = 0; j < outHeight; j++) {
        // Each strip starts where the previous one ended, so no source row is skipped or read
        // twice. Ten rows into four give f = 2.5 and the strips 0-3, 3-5, 5-8 and 8-10. The min
        // keeps rounding from reaching past the last row.
        int32_t y0 = int32_t(j * f + 0.5f);
        int32_t y1 = std::min(height, int32_t(j * f + f + 0.5f));
        if (!ReadFrameBufferPixels(x, y + y0, width, y1 - y0, strip))
            return false;
        // For an output width of 200, a strip 1000 wide is halved to 500 and then 250, if it has
        // rows enough. Halving first lets all source texels contribute, which one large scaling
        // step might not.
        while (strip.width >= 2 * outWidth && strip.height > 1)
            strip.Downsample(1, 2.2f);
        strip.Scale(outWidth, 1);
        // Strip 0 comes from the bottom of the frame buffer, so it fills the last output row.
        std::memcpy(out.Row(outHeight - 1 - j), strip.Row(0), size_t(outWidth) * 4);
    }
    return true;
}
