// The main-thread side of material textures: starting a load, uploading each
// decoded image to the render device, finishing the load, procedural render
// targets and teardown. Decoding runs in a background job that hands every
// image to the main-thread queue, so device calls stay on the main thread.
#include "engine/resources/MaterialTexture.h"

#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Threads/MainThreadHooks.h"
#include "Render/RenderDevice.h"
#include "Render/TextureFormat.h"

#include <algorithm>
#include <thread>

namespace Engine {

namespace {

// The largest side of a procedural texture (a square RGBA8 target of it
// with its mipmaps takes about 90 MB).
constexpr int32_t kMaxProceduralSize = 4096;

// Minification modes of RenderDevice::SetTextureFilter.
enum Minify { kMinifyNearest = 0, kMinifyLinear = 1, kMinifyNearestMipNearest = 2, kMinifyTrilinear = 5 };

// Number of mip levels to define for the larger side. 256 has 9 significant bits and is a power of
// two, giving 9 levels, 256 down to 1. 300 also has 9 bits but gets 10; its last level shifts to
// 0x0, which LoadAsync skips.
int32_t LevelCount(int32_t width, int32_t height)
{
    uint32_t largest = uint32_t(width > height ? width : height);
    int32_t bits = 0;
    while ((largest >> bits) != 0)
        bits++;
    bool powerOfTwo = (largest & (largest - 1)) == 0;
    return powerOfTwo ? bits : bits + 1;
}

// Translates the format stored in a ".tex" header into the device's own numbering; a value outside
// the list becomes kFormatInvalid.
int32_t TexDeviceFormat(uint32_t format)
{
    switch (format) {
    case kTexRaw: return kFormatRgba;
    case kTexDxt1: return kFormatDxt1;
    case kTexDxt1a: return kFormatDxt1a;
    case kTexDxt3: return kFormatDxt3;
    case kTexDxt5: return kFormatDxt5;
    case kTexBc4: return kFormatBc4;
    case kTexBc5: return kFormatBc5;
    default: return kFormatInvalid;
    }
}

// Size of the largest level, taken from the header for stored levels and from the first bitmap for
// a plain image. A record without levels gives 0x0.
void RecordSize(const TextureLoadRecord& record, int32_t& width, int32_t& height)
{
    if (record.kind == TextureLoadRecord::kTex) {
        width = int32_t(record.header.width);
        height = int32_t(record.header.height);
    } else if (record.levels.count > 0) {
        width = record.levels[0].width;
        height = record.levels[0].height;
    } else {
        width = height = 0;
    }
}

} // namespace

// For a loaded image, true means only that a load was started or is already running; decoding
// failures appear in the log, not here. A procedural texture is finished on return, and false
// means that its options or the device refused it.
bool MatTexture::LoadAsync(RenderDevice* device, bool force)
{
    ProfileScope scope(2, "MatTexture::LoadAsync");
    if (deviceTexture && !force)
        return true;
    if (procedural) {
        // Set before the checks, so table lookups mark the texture used even when its creation is
        // refused below.
        renderTarget = true;
        if (width < 1 || height < 1 || materialName.IsEmpty())
            return false;
        // A size from the file is checked before the device allocates the
        // target and its mipmaps.
        int32_t limit = std::min(device->GetMaxTextureSize(), kMaxProceduralSize);
        if (width > limit || height > limit) {
            // Later attempts still fail, but the message is printed once per texture.
            if (!sizeRefused)
                Log::PrintLevel(Log::LevelError,
                                "Procedural texture %s of %dx%d is larger than %d at line %d in file %s", name.CStr(),
                                width, height, limit, defLine, defFile.CStr());
            sizeRefused = true;
            return false;
        }
        int32_t deviceFormat = srgb ? RenderTexture::ToSrgbFormat(format) : format;
        RefPtr<RenderTexture> texture(device->CreateTexture(kTexture2D, width, height, deviceFormat, 1));
        if (!texture)
            return false;
        deviceTexture = texture;
        RenderTexture* previous = device->GetBoundTexture(0);
        device->BindTexture(kTexture2D, 0, texture.Get());
        device->SetTextureFilter(!noFilter, noMips ? kMinifyLinear : kMinifyTrilinear);
        if (!noMips)
            device->SetTextureAnisotropy(device->GetMaxAnisotropy());
        device->SetTextureWrap(clamp, clamp);
        int32_t levels = noMips ? 1 : LevelCount(width, height);
        // Each level gets its size but no pixels, since drawing fills the target later. A side
        // that shifts to 0 is held at 1 while the other is still positive: 256x64 at level 7 gives
        // 2x0, defined as 2x1.
        for (int32_t level = 0; level < levels; level++) {
            Image::Rect rect = {0, 0, width >> level, height >> level};
            if (rect.width == 0 && rect.height == 0)
                continue;
            rect.width = rect.width > 0 ? rect.width : 1;
            rect.height = rect.height > 0 ? rect.height : 1;
            device->SetTextureRect(level, rect, nullptr, -1);
        }
        device->BindTexture(kTexture2D, 0, previous);
        frameBuffer = device->CreateFrameBuffer();
        if (!frameBuffer)
            return false;
        // The frame buffer bound by the caller is put back after the attachment, as is the texture
        // binding above.
        RenderFrameBuffer* bound = device->GetBoundFrameBuffer();
        device->BindFrameBuffer(frameBuffer.Get());
        device->AttachTexture(0, texture.Get(), 0, -1);
        device->CheckFrameBuffer();
        device->BindFrameBuffer(bound);
        return true;
    }
    // Raising the count from 0 claims the load. Any other old value means one is in flight, so the
    // increment is undone and that load goes on untouched.
    if (pendingUploads.fetch_add(1) != 0) {
        pendingUploads.fetch_sub(1);
        Log::PrintLevel(4, "MatTexture: attempted to LoadAsync but upload is already pending!");
        return true;
    }
    deviceTexture = device->GetDefaultTexture(cube ? kTextureCube : kTexture2D, 0);
    layerTextures.Clear();
    // One slot per animation frame, otherwise a single slot that a plain texture, all cube faces
    // or all array layers use.
    layerTextures.Resize(frameImages.count > 0 ? frameImages.count : 1);
    frameTextures.Clear();
    frameTextures.Resize(frameImages.count);
    for (RefPtr<RenderTexture>& frame : frameTextures)
        frame = deviceTexture;
    // Must be reset before the job is queued: a true left from an earlier load would let ClearTex
    // abandon this one while it is still decoding.
    loadPosted.store(false);
    // The job's reference keeps the texture alive until LoadImages has returned.
    RefPtr<MatTexture> self(this);
    RefPtr<Job> job(Job::Allocate());
    job->work = Job::Work::FromLambda([self, device](Job*) { self->LoadImages(device); });
    GetJobSystem()->Add(job.Get(), JobBackground);
    return true;
}

// Runs in the background job and touches no device object itself. Uploads are posted in image
// order with FinishUpload behind them, so the finishing task runs after every upload of this load.
void MatTexture::LoadImages(RenderDevice* device)
{
    int32_t count = frameSequence.count > 0 ? frameImages.count
                    : arrayLayers.count > 0 ? arrayLayers.count
                    : cube                  ? 6
                                            : 1;
    bool layered = cube || arrayLayers.count > 0;
    int32_t needWidth = 0, needHeight = 0;
    bool first = true;
    RefPtr<MatTexture> self(this);
    for (int32_t i = 0; i < count; i++) {
        RefPtr<TextureLoadRecord> record(new TextureLoadRecord());
        record->frameIndex = frameSequence.count > 0 ? i : 0;
        // Faces and layers are chosen by index; frames and plain textures pass -1 and rely on
        // frameIndex.
        if (!LoadTexFile(*record, layered ? i : -1)) {
            Log::PrintLevel(5, "failed to load %s", record->path.CStr());
            continue;
        }
        int32_t imageWidth, imageHeight;
        RecordSize(*record, imageWidth, imageHeight);
        // The first image that decodes sets the size for the whole load. If it is 256x256, a later
        // 128x128 image is logged and skipped, while the remaining ones still load.
        if (!first && (imageWidth != needWidth || imageHeight != needHeight)) {
            Log::PrintLevel(5, "invalid dims: %dx%d need %dx%d; file %s", imageWidth, imageHeight, needWidth,
                            needHeight, record->path.CStr());
            continue;
        }
        first = false;
        needWidth = imageWidth;
        needHeight = imageHeight;
        // The task shares ownership of the record, so the decoded levels outlive this loop until
        // the upload has run.
        MainThreadHooks::Post(MainThreadHooks::Task::FromLambda(
            [self, device, record] { self->UploadImage(device, *record); }));
    }
    // Posted even when no image decoded, because only this task lowers pendingUploads in the
    // normal course; without it later loads would be turned away as pending.
    MainThreadHooks::Post(MainThreadHooks::Task::FromLambda([self] { self->FinishUpload(); }));
    // Set after the last Post, so that a reader seeing true knows that all tasks of the load have
    // been queued.
    loadPosted.store(true);
}

// Uploads one record into its slot of layerTextures, creating the device texture if the slot is
// empty. Nothing is drawn with the result until FinishUpload publishes it.
bool MatTexture::UploadImage(RenderDevice* device, const TextureLoadRecord& record)
{
    if (record.kind < 0)
        return false;
    RefPtr<RenderTexture> previous(device->GetBoundTexture(0));
    int32_t imageWidth, imageHeight;
    RecordSize(record, imageWidth, imageHeight);
    int32_t deviceFormat = record.kind == TextureLoadRecord::kTex ? TexDeviceFormat(record.header.format)
                           : record.levels[0].HasAlpha()         ? kFormatRgba
                                                                 : kFormatRgb;
    if (srgb)
        deviceFormat = RenderTexture::ToSrgbFormat(deviceFormat);
    // Faces and layers share one texture, created by the first image that
    // arrives whatever its layer, so a failed first face loses only itself.
    int32_t slot = record.layer >= 0 ? 0 : record.frameIndex;
    // Face 3 of a cube maps to slot 0, frame 3 of an animation to slot 3. The check also rejects a
    // record whose slots have been cleared.
    if (slot < 0 || slot >= layerTextures.count)
        return false;
    RenderTexture* texture = layerTextures[slot].Get();
    int32_t kind = record.layer < 0 ? kTexture2D : arrayLayers.count > 0 ? kTexture2DArray : kTextureCube;
    bool created = false;
    if (!texture) {
        int32_t depth = kind == kTexture2DArray ? arrayLayers.count : 1;
        layerTextures[slot] = device->CreateTexture(kind, imageWidth, imageHeight, deviceFormat, depth);
        texture = layerTextures[slot].Get();
        if (!texture)
            return false;
        texture->SetPath(record.path);
        created = true;
    }
    device->BindTexture(kind, 0, texture);
    // Filter, wrap and anisotropy are set once per texture; further faces or layers only add their
    // data.
    if (created) {
        bool tex = record.kind == TextureLoadRecord::kTex;
        int32_t minify = noMips ? (noFilter ? kMinifyNearest : kMinifyLinear)
                         : (tex && noFilter) ? kMinifyNearestMipNearest
                                             : kMinifyTrilinear;
        device->SetTextureFilter(!noFilter, minify);
        device->SetTextureWrap(cube || clamp, cube || clamp);
        if (!noMips)
            device->SetTextureAnisotropy(device->GetMaxAnisotropy());
    }
    // One number tells the device where the data goes: -1 for a plain 2D texture, 0 to 5 for cube
    // faces, and layer + 6 for arrays, so array layer 2 becomes 8.
    int32_t face = record.layer < 0 ? -1 : kind == kTextureCube ? record.layer : record.layer + 6;
    bool ok = true;
    if (record.kind == TextureLoadRecord::kTex) {
        // levelData runs from largest to smallest but MipSize counts stored levels from the
        // smallest. With 9 stored levels, level 0 asks for the size of stored level 8.
        int32_t count = noMips ? 1 : record.levelData.count;
        int32_t stored = int32_t(record.header.mipCount);
        for (int32_t level = 0; level < count && ok; level++)
            ok = device->SetCompressedTextureData(level, record.texImage.MipSize(stored - 1 - level),
                                                  record.levelData[level].Data(), face);
    } else {
        int32_t count = noMips ? 1 : record.levels.count;
        for (int32_t level = 0; level < count && ok; level++)
            ok = device->SetTextureData(level, record.levels[level], face);
    }
    device->BindTexture(previous ? previous->kind : kTexture2D, 0, previous.Get());
    return ok;
}

// Replaces the placeholders in one step, so drawing never sees a half-finished set. A frame that
// failed leaves its slot null, and deviceTexture becomes null when its first slot was never
// filled.
void MatTexture::FinishUpload()
{
    if (frameSequence.count > 0) {
        frameTextures.Clear();
        for (const RefPtr<RenderTexture>& frame : layerTextures)
            frameTextures.Add(frame);
        deviceTexture = frameTextures.count > 0 ? frameTextures[0] : RefPtr<RenderTexture>();
    } else {
        deviceTexture = layerTextures.count > 0 ? layerTextures[0] : RefPtr<RenderTexture>();
    }
    layerTextures.Clear();
    uploaded = true;
    if (table)
        table->SetUploadsFinished();
    // Lowered last: from here on AdvanceFrame runs again, ClearTex stops waiting and a new load is
    // accepted.
    pendingUploads.fetch_sub(1);
}

// The job and its tasks hold references, so the destructor can meet a pending count only after
// those tasks were dropped. An explicit call may meet a load that is still running.
void MatTexture::ClearTex()
{
    ProfileScope scope(2, "MatTexture:ClearTex");
    while (pendingUploads.load() != 0) {
        // Once the job has posted everything, one drain runs all of this
        // load's tasks in order; when the load is still pending after that,
        // its tasks were dropped (the application unbound its post hook)
        // and nothing will ever finish it.
        bool posted = loadPosted.load();
        // posted has to be read before this drain. Read afterwards, it could turn true for tasks
        // queued just after the drain, and a live load would be abandoned.
        MainThreadHooks::Drain();
        if (pendingUploads.load() == 0)
            break;
        if (posted) {
            layerTextures.Clear();
            pendingUploads.store(0);
            break;
        }
        // The job is still decoding, so the thread yields briefly before draining again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    deviceTexture = nullptr;
    frameTextures.Clear();
    layerTextures.Clear();
    frameBuffer = nullptr;
    // The layer and frame lists go as well, so a later load takes the texture for a plain image or
    // a cube unless they are filled again.
    arrayLayers.Clear();
    frameImages.Clear();
    frameSequence.Clear();
}

} // namespace Engine
