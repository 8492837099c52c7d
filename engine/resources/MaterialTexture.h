// A texture as materials know it: a name under "textures", the loading
// options that texture blocks of ".mat" files give it, and, once loaded, the
// device texture that drawing binds. Each MaterialCache keeps its textures in
// one MatTextureTable, so a texture that many materials use is loaded once.
// Main thread only.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Text/String.h"
#include "Image/Bitmap.h"
#include "Image/TexImage.h"
#include "Render/RenderResources.h"

#include <atomic>
#include <cstdint>

class CommandBufferBase;
class RenderDevice;

namespace Engine {

class MaterialCache;
struct MatTextureTable;

// Device texture formats a procedural texture may be created with.
enum MatTextureFormat : int32_t {
    kMatTextureRgba8 = 1,
    kMatTextureR16F = 11,
    kMatTextureRgba16F = 12,
    kMatTextureR8 = 13,
    kMatTextureR32F = 15,
    kMatTextureRgba32F = 16,
};

// One decoded image on its way to the device: a plain image with its mip
// levels, or the stored levels of a ".tex" file, largest first.
struct TextureLoadRecord : SharedRef<TextureLoadRecord> {
    enum Kind { kNothing = -1, kTex = 0, kPlain = 1 };

    String path; // the image name
    Array<Image::Bitmap> levels;
    Array<Array<uint8_t>> levelData;
    TexHeader header = {};
    TexImage texImage;
    int32_t kind = kNothing;
    int32_t layer = -1; // face or array layer; -1 for a plain texture
    int32_t frameIndex = 0;
};

struct MatTexture : SharedRef<MatTexture> {
    static constexpr const char* kMissingTexture = "textures/missing_material/missing_texture.tex";

    String name; // the file is "textures/" + name
    String cubeFaces[6]; // +x, -x, +y, -y, +z, -z
    Array<String> arrayLayers;
    String alphaSource;
    String materialName; // renders a procedural texture
    int32_t format = kMatTextureRgba8;
    int32_t width = 0;
    int32_t height = 0;
    float refreshRate = -1; // procedural updates per second; -1 when not given
    float phase = 0;
    bool cube = false;
    bool clamp = false;
    bool noMips = false;
    bool noFilter = false;
    bool srgb = false;
    bool fixAlpha = false;
    bool procedural = false;
    uint8_t fixCoverage = 255; // alpha-test reference kept across mips; 255 is off
    float frameTime = 0;
    Array<String> frameImages;
    Array<int32_t> frameSequence;
    MatTextureTable* table = nullptr;
    int32_t defColumn = 0;
    int32_t defLine = 0;
    String defFile;

    // Device side, main thread only. deviceTexture is the placeholder while
    // a load runs, then the loaded texture (the first frame when animated).
    RefPtr<RenderTexture> deviceTexture;
    RefPtr<RenderFrameBuffer> frameBuffer; // a procedural texture's target
    Array<RefPtr<RenderTexture>> frameTextures;
    Array<RefPtr<RenderTexture>> layerTextures; // made during one load
    double nextRefresh = 0;
    float frameTimer = 0;
    int32_t currentFrame = 0;
    bool animated = false;
    bool renderTarget = false;
    bool rendered = false;
    bool uploaded = false;
    bool sizeRefused = false; // the procedural size was reported as too large
    // Loads in flight (0 or 1): the only field both the loading job and the
    // main thread write.
    std::atomic<int32_t> pendingUploads{0};
    // Set by the loading job once every task of its load is posted. The job
    // itself is not kept: it holds the texture, and keeping it here would
    // make a cycle that a dropped load never breaks.
    std::atomic<bool> loadPosted{false};

    MatTexture() = default;
    ~MatTexture() { ClearTex(); }

    // Starts loading (main thread): a procedural texture becomes a render
    // target at once; otherwise the images decode in a background job and
    // upload through the main-thread queue. True without doing anything
    // when a device texture is set and force is false.
    bool LoadAsync(RenderDevice* device, bool force);
    // The job's body: decodes every image and posts its upload.
    void LoadImages(RenderDevice* device);
    // Creates or picks the device texture of the record and uploads its levels.
    bool UploadImage(RenderDevice* device, const TextureLoadRecord& record);
    // After the last upload of a load: the loaded textures take effect.
    void FinishUpload();
    bool HasPendingUpload() const { return pendingUploads.load() != 0; }
    void MarkUsed();
    // One animation step of frameTime seconds.
    void AdvanceFrame(float seconds);
    // Waits for a load in flight (running its main-thread tasks), then drops
    // every device object. A load whose tasks can no longer run is abandoned.
    void ClearTex();

    // Copies the loading options of a base texture (a "texture a : b" block).
    void CopyOptionsFrom(const MatTexture& base);
    // The image that index names: a cube face, an array layer, the frame
    // image of frameIndex, or the texture's own name.
    String ImageName(int32_t index, int32_t frameIndex) const;
    // Opens and decodes one image into the record (any thread). A file that
    // does not open is replaced by the missing-texture image. Plain images
    // get their alpha source, dilated colours and mip levels here.
    bool LoadTexFile(TextureLoadRecord& record, int32_t index) const;

    // Folds one of the words "red", "half" and "float" into `format`: "red"
    // makes it one channel, "half" and "float" pick the channel type (the
    // later of the two wins).
    enum FormatWord { kFormatRed, kFormatHalf, kFormatFloat };
    void ApplyFormatWord(FormatWord word);
};

// Textures by name. Looking up a render target marks it used, so that the
// procedural update redraws only textures something drew with.
struct MatTextureTable {
    HashMap<String, RefPtr<MatTexture>> byName;
    Array<RefPtr<MatTexture>> usedProcedural; // each at most once
    double clock = 0;
    bool uploadsFinished = false;

    MatTexture* Find(const String& name);
    MatTexture* FindOrCreate(const String& name);
    // Draws the used procedural textures that are due into their targets,
    // each with its material over the whole texture; a texture sampled by
    // another is drawn before it.
    void RenderProcedural(MaterialCache& cache, CommandBufferBase* commands);
    bool TakeUploadsFinished()
    {
        bool finished = uploadsFinished;
        uploadsFinished = false;
        return finished;
    }
    void SetUploadsFinished() { uploadsFinished = true; }
    void Clear()
    {
        usedProcedural.Clear();
        byName.Clear();
    }
};

} // namespace Engine
