/*
 * Plays many streams at once by decoding ahead on one background thread and handing finished
 * blocks, the quanta, to the mixer through a ring in each stream's record. Start builds a record,
 * may fill it with about a second of sound, and enters it in the slot table; the thread then tops
 * up the rings every 10 ms, and Read copies out and fades. The table holds one reference to each
 * record and is guarded by tableLock, while ring data passes between one filler and one reader
 * through two counters. Records leave the table when stopped, faded out, finished or impossible to
 * open, and live on until the last user lets go.
 */
#include "Audio/MusicStreaming.h"
#include "Core/Threads/StartThread.h"

#include "Audio/AudioStream.h"
#include "Core/Base/FatalError.h"
#include "Core/Base/Half.h"
#include "Core/Config/CVar.h"
#include "Core/Diag/Log.h"
#include "Core/Diag/Profile.h"
#include "Core/IO/File.h"
#include "Core/Threads/Thread.h"
#include "Core/Time/Timer.h"
#include "Core/Vfs/Vfs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Settings of the shared variable table (Core/Config/CVarTable.cpp).
extern IntCVar cv_s_logstreaminglags;

// The low 24 bits of a handle are the slot; the seven bits above them hold a sequence number.
static constexpr int32_t kHandleMask = 0xFFFFFF;
// The most streams that ever played at once in this process.
static std::atomic<int32_t> s_maxHandles{0};

// The initial fade state, level and target 1 with step 0, is the one ApplyFade passes through
// untouched. The handle stays -1 until Register assigns one.
MusicStream::MusicStream()
    : decoder(nullptr), ringMask(0), readCounter(0), writeCounter(0), channels(0), loop(0), quantaWritten(0),
      quantumMask(0), leftoverPosition(0), leftoverCount(0), handle(-1), fadeLevel(1.0f), fadeTarget(1.0f),
      fadeStep(0.0f), volume(1.0f), kind(0), paused(0), framesDelivered(0), smoothedPosition(0.0), fadedOut(0)
{
    mutex.Init(true);
    fadeLock.Init();
}

MusicStream::~MusicStream()
{
    // The raw pointer goes first, so it does not outlive the owning reference it points through.
    decoder.store(nullptr);
    decoderOwner = nullptr;
    mutex.Destroy();
}

// Counts queued quanta. The unsigned difference survives counter overflow, and the mask limits it
// to the ring size: write 300 and read 50 with mask 255 give 250. A difference of the full size
// would read as 0, so the ring may hold at most ringMask entries.
int32_t MusicStream::RingUsed() const
{
    uint32_t used = uint32_t(writeCounter.load(std::memory_order_acquire)) -
                    uint32_t(readCounter.load(std::memory_order_acquire));
    return int32_t(used & uint32_t(ringMask));
}

MusicStreaming::MusicStreaming()
    : thread(nullptr), stopRequest(0), outputRate(44100), quantaPerSecond((44100 + 255) / 256), handleSequence(0),
      openAtStart(1)
{
    tableLock.Init();
    threadMutex.Init(true);
}

MusicStreaming::~MusicStreaming()
{
    // The thread runs methods of this object and uses the table, so it has to end before either is
    // taken apart.
    StopThread();
    StopAll();
    streams.Clear();
    threadMutex.Destroy();
}

// Through the virtual file system, where a "*gen:" name carries the sound's
// bytes itself (a generated sound plays from a handle like a file).
static constexpr int32_t kStreamOpenFlags = kFileRead | kFileVfs;

// Returns the smallest power of two above the blocks of 256 frames in a second. 44100 Hz gives 173
// and so 256; 65536 Hz gives 256 and so 512. It must be strictly larger because a ring holds one
// entry less than its size.
int32_t MusicStreaming::QuantaForRate(int32_t rate)
{
    int32_t perSecond = (rate + 255) / 256;
    int32_t q = 2;
    while (q <= perSecond)
        q <<= 1;
    return q;
}

// Returns the new handle, or -1 for a bad channel count, a failed open or a full table. With
// opening at start switched off, a named stream is registered without a decoder and the streaming
// thread opens it.
int32_t MusicStreaming::Start(RefPtr<Stream> stream, const String& name, int32_t channels, bool loop,
                              float fadeInSeconds, float volume, int32_t kind)
{
    if (channels <= 0)
        return -1;
    // Read once, so a change of the setting by another thread cannot split the decisions below.
    bool openNow = openAtStart.load() != 0;
    if (!stream && openNow) {
        RefPtr<VfsFile> file(new VfsFile());
        if (file->Open(name, kStreamOpenFlags, kShareAll))
            stream = file.Get();
    }

    int32_t q = QuantaForRate(outputRate);
    RefPtr<MusicStream> record(new MusicStream());
    record->name = name;
    record->loop = loop ? 1 : 0;
    record->channels = channels;
    {
        MutexLock lock(&record->mutex);
        // The ring holds quantum indices, not samples; the samples lie in quanta, one block for
        // each ring entry.
        record->ring.ResizeFill(q, 0);
        record->ringMask = q - 1;
        record->quanta.ResizeFill(channels * q * kStreamQuantumFrames, 0);
        record->leftover.ResizeFill(channels * kStreamQuantumFrames, 0);
        record->quantumMask = q - 1;
    }
    if (fadeInSeconds > 0.0f) {
        record->fadeLevel = 0.0f;
        // Level change per frame: 2 seconds at 44100 Hz give 1/88200.
        record->fadeStep = 1.0f / (float(outputRate) * fadeInSeconds);
        // A step of zero means that no fade is running and would leave the stream silent at level
        // 0. A step of 1 reaches full level after one frame instead.
        if (record->fadeStep == 0.0f)
            record->fadeStep = 1.0f;
    }
    record->volume = volume;
    record->kind = kind;

    // Without a name the streaming thread would have nothing to open later, so the decoder must be
    // opened now.
    if (openNow || name.IsEmpty()) {
        if (!OpenDecoder(record.Get(), stream))
            return -1;
    }
    stream = nullptr;
    if (openNow)
        Fill(record.Get(), quantaPerSecond);
    // From here on other threads can see the record, so everything above is set up without
    // competition. The local reference keeps it alive for reading the handle, even if it is
    // removed again at once.
    if (!Register(record.Get()))
        return -1;
    StartThread();
    return record->handle;
}

// Gives the decoder the output rate, 16-bit format and looping before opening it. On failure the
// record is left without a decoder.
bool MusicStreaming::OpenDecoder(MusicStream* record, RefPtr<Stream> file)
{
    if (!file)
        return false;
    RefPtr<AudioStream> decoder(new AudioStream(true));
    decoder->SetOutputRate(outputRate);
    decoder->SetOutputFormat(SampleFormatS16, record->channels);
    decoder->SetLooping(record->loop != 0);
    if (!decoder->Open(file))
        return false;
    record->decoderOwner = decoder;
    // Published last and with release order: a thread that loads the pointer with acquire sees a
    // decoder that is open and set up.
    record->decoder.store(decoder.Get(), std::memory_order_release);
    return true;
}

// The late opening done by the streaming thread. It only reports a failure; StreamingPass removes
// the record.
bool MusicStreaming::OpenNamed(MusicStream* record)
{
    RefPtr<VfsFile> file(new VfsFile());
    if (file->Open(record->name, kStreamOpenFlags, kShareAll) && OpenDecoder(record, file.Get()))
        return true;
    Log::Printf("couldn't start streaming %s", record->name.CStr());
    return false;
}

// Puts the record into the smallest free slot and gives it its handle.
bool MusicStreaming::Register(MusicStream* record)
{
    int32_t occupied = 0;
    {
        SpinLockGuard guard(&tableLock);
        int32_t slot = slots.Alloc();
        ASSERT(slot <= kHandleMask);
        if (slot > kHandleMask) {
            slots.Free(slot);
            return false;
        }
        // This is the table's own reference. Whoever takes the record out of the table has to
        // release it.
        record->AddRef();
        if (slot < streams.Count())
            streams[slot] = record;
        else {
            // The allocator may return a slot beyond the end of the array, so the gap is filled
            // with empty entries.
            while (streams.Count() < slot)
                streams.Add(nullptr);
            streams.Add(record);
        }
        for (MusicStream* s : streams)
            occupied += s != nullptr;
        handleSequence++;
        // Seven sequence bits keep the sign bit clear, so valid handles are not negative. Sequence
        // 5 in slot 3 gives 0x05000003. A reused slot gets a different handle until the sequence
        // has gone round 128 registrations.
        record->handle = ((handleSequence & 127) << 24) | slot;
    }
    int32_t seen = s_maxHandles.load();
    // A failed exchange reloads seen, so the loop ends as soon as another thread has recorded an
    // equal or higher count. Logging waits until the spin lock is released.
    while (occupied > seen) {
        if (s_maxHandles.compare_exchange_weak(seen, occupied)) {
            Log::Printf("Maximum bg sound streaming handles: %d", occupied);
            break;
        }
    }
    return true;
}

void MusicStreaming::StartThread()
{
    // Keeps two simultaneous starts from creating two threads.
    MutexLock lock(&threadMutex);
    if (thread)
        return;
    Thread::Body body;
    body.BindMethod(this, &MusicStreaming::StreamingThreadWork);
    ::StartThread(thread, "audio streaming", body);
}

void MusicStreaming::StopThread()
{
    MutexLock lock(&threadMutex);
    if (!thread)
        return;
    // Ends the loop in StreamingThreadWork and also frees a Fill that waits for room, which could
    // otherwise block the stop. The flag stays set until SetOutputRate clears it.
    stopRequest.store(1);
    thread->MarkStopRequested();
    thread->Stop();
    thread->Release();
    thread = nullptr;
}

// Decodes n quanta and queues them. One thread at a time may fill a record: the starter before
// registration, the streaming thread afterwards.
void MusicStreaming::Fill(MusicStream* record, int32_t n)
{
    AudioStream* decoder = record->decoder.load(std::memory_order_acquire);
    if (!decoder || n <= 0)
        return;
    int32_t channels = record->channels;
    for (int32_t i = 0; i < n; i++) {
        // Decoding before checking for room overwrites nothing unread. A full ring of 256 holds
        // 255 queued quanta, and this index is the one left over.
        int32_t q = record->quantaWritten & record->quantumMask;
        int16_t* quantum = record->quanta.Data() + size_t(q) * kStreamQuantumFrames * size_t(channels);
        int32_t delivered = 0;
        // A failed read is queued as silence, so the block does not replay old samples.
        if (!decoder->Read(quantum, kStreamQuantumFrames, delivered))
            std::memset(quantum, 0, sizeof(int16_t) * kStreamQuantumFrames * size_t(channels));
        {
            MutexLock lock(&record->mutex);
            while (record->RingUsed() == record->ringMask) {
                // Only a reader frees room; a stopping service gives up.
                if (stopRequest.load() != 0)
                    return;
                Thread::Sleep(1);
            }
            int32_t write = record->writeCounter.load(std::memory_order_relaxed);
            record->ring[write & record->ringMask] = q;
            // The release order makes the samples and the ring entry visible before the reader
            // sees the higher count.
            record->writeCounter.fetch_add(1, std::memory_order_release);
        }
        record->quantaWritten++;
    }
}

// The caller must hold tableLock, and the result may be used only while it is held unless a
// reference is added. Comparing the whole handle rejects an old one whose slot has been reused.
MusicStream* MusicStreaming::FindLocked(int32_t handle)
{
    int32_t slot = handle & kHandleMask;
    if (handle < 0 || slot >= streams.Count())
        return nullptr;
    MusicStream* record = streams[slot];
    return record && record->handle == handle ? record : nullptr;
}

// The caller must hold tableLock and pass a slot within the table. The table's reference passes to
// the caller, who releases it after unlocking, because the last release destroys the decoder.
MusicStream* MusicStreaming::TakeLocked(int32_t slot)
{
    MusicStream* record = streams[slot];
    if (record) {
        streams[slot] = nullptr;
        slots.Free(slot);
    }
    return record;
}

void MusicStreaming::Remove(MusicStream* record)
{
    MusicStream* taken = nullptr;
    {
        SpinLockGuard guard(&tableLock);
        int32_t slot = record->handle & kHandleMask;
        // Another thread may have stopped this record and a new stream may have its slot, so the
        // slot is emptied only if it still holds this very record.
        if (record->handle >= 0 && slot < streams.Count() && streams[slot] == record)
            taken = TakeLocked(slot);
    }
    if (taken)
        taken->Release();
}

// Without a fade the stream leaves the table at once. With one it stays until Read has brought the
// level to zero and the streaming thread removes it. The result only says whether the slot lies
// within the table, not whether a stream was found.
bool MusicStreaming::Stop(int32_t handle, float fadeOutSeconds)
{
    MusicStream* taken = nullptr;
    bool inTable = false;
    {
        SpinLockGuard guard(&tableLock);
        int32_t slot = handle & kHandleMask;
        inTable = handle >= 0 && slot < streams.Count();
        MusicStream* record = FindLocked(handle);
        if (record && fadeOutSeconds > 0.0f) {
            SpinLockGuard fade(&record->fadeLock);
            record->fadeTarget = 0.0f;
            // The step is measured for a fall from full level, so a quieter stream ends sooner:
            // with 2 seconds given, one at level 0.5 is silent after 1 second.
            record->fadeStep = -1.0f / (float(outputRate) * fadeOutSeconds);
            if (record->fadeStep == 0.0f)
                record->fadeStep = -1.0f;
        } else if (record) {
            taken = TakeLocked(slot);
        }
    }
    if (taken)
        taken->Release();
    return inTable;
}

// Multiplies every sample by the fade level, moving the level by its step
// per frame until it reaches the target.
void MusicStreaming::ApplyFade(MusicStream* record, int16_t* output, int32_t frames)
{
    SpinLockGuard guard(&record->fadeLock);
    if (record->fadeStep == 0.0f && record->fadeLevel == 1.0f)
        return;
    int32_t channels = record->channels;
    for (int32_t f = 0; f < frames; f++) {
        float level = record->fadeLevel;
        for (int32_t c = 0; c < channels; c++) {
            int16_t& value = output[f * channels + c];
            float scaled = std::round(float(value) * level);
            value = int16_t(scaled > 32767.0f ? 32767.0f : scaled < -32768.0f ? -32768.0f : scaled);
        }
        // With no step the level holds, so frames after a finished fade-out in the same call are
        // silent too.
        if (record->fadeStep == 0.0f)
            continue;
        record->fadeLevel += record->fadeStep;
        bool reached = record->fadeStep < 0.0f ? record->fadeLevel <= record->fadeTarget
                                               : record->fadeLevel >= record->fadeTarget;
        if (reached) {
            // Setting the exact target removes the overshoot, which the equality tests here rely
            // on.
            record->fadeLevel = record->fadeTarget;
            record->fadeStep = 0.0f;
        }
    }
    // The target is checked as well because a fade-in also starts at level 0, and it must not be
    // taken for a finished fade-out.
    record->fadedOut.store(record->fadeLevel <= 0.0f && record->fadeLevel == record->fadeTarget ? 1 : 0);
}

// Uses only the slot bits, so the mixer can walk the table by index. Returns -1 beyond the table
// and 0 for an empty, paused or unopened stream; otherwise the frames copied, which may be fewer
// than asked for. The volume is reported in info and not applied here.
int32_t MusicStreaming::Read(int32_t indexOrHandle, int16_t* output, int32_t frames, MusicStreamInfo* info)
{
    RefPtr<MusicStream> record;
    MusicStreamInfo found = { 0.0f, 0 };
    {
        SpinLockGuard guard(&tableLock);
        int32_t slot = indexOrHandle & kHandleMask;
        if (slot >= streams.Count())
            return -1;
        // The reference keeps the record alive for the copying below, even if it is stopped once
        // the lock is released.
        record = streams[slot];
        if (record)
            found = { record->volume, record->kind };
    }
    if (info)
        *info = found;
    if (!record || record->paused.load() != 0 || !record->decoder.load(std::memory_order_acquire) || frames <= 0)
        return 0;

    int32_t channels = record->channels;
    // Frames left from the last partly used quantum come first. With quanta of 256 frames, a read
    // of 300 takes 256 and 44 and leaves 212; the next read of 300 takes those 212 and 88 more.
    int32_t written = std::min(frames, record->leftoverCount - record->leftoverPosition);
    if (written > 0) {
        std::memcpy(output, record->leftover.Data() + size_t(record->leftoverPosition) * size_t(channels),
                    sizeof(int16_t) * size_t(written) * size_t(channels));
        record->leftoverPosition += written;
    } else {
        written = 0;
    }
    while (written < frames && record->RingUsed() != 0) {
        int32_t read = record->readCounter.load(std::memory_order_relaxed);
        int32_t q = record->ring[read & record->ringMask];
        const int16_t* quantum = record->quanta.Data() + size_t(q) * kStreamQuantumFrames * size_t(channels);
        int32_t n = std::min(frames - written, kStreamQuantumFrames);
        std::memcpy(output + size_t(written) * size_t(channels), quantum, sizeof(int16_t) * size_t(n) * size_t(channels));
        // A partial copy happens only when the request is filled, so this is the last round. The
        // old leftover was used up before the loop began, so it can be overwritten.
        if (n < kStreamQuantumFrames) {
            int32_t rest = kStreamQuantumFrames - n;
            std::memcpy(record->leftover.Data(), quantum + size_t(n) * size_t(channels),
                        sizeof(int16_t) * size_t(rest) * size_t(channels));
            record->leftoverPosition = 0;
            record->leftoverCount = rest;
        }
        // The index is handed back only after the copy, so the writer never
        // decodes into a quantum that is still being read.
        record->readCounter.fetch_add(1, std::memory_order_release);
        written += n;
    }
    // The fade advances only by frames delivered, so it stands still while a stream is paused or
    // has run dry.
    ApplyFade(record.Get(), output, written);
    record->framesDelivered.fetch_add(written);
    return written;
}

// Pausing goes by slot alone: whatever stream the slot holds.
bool MusicStreaming::SetPaused(int32_t handle, int32_t paused)
{
    SpinLockGuard guard(&tableLock);
    int32_t slot = handle & kHandleMask;
    if (slot >= streams.Count())
        return false;
    if (streams[slot])
        streams[slot]->paused.store(paused);
    return true;
}

bool MusicStreaming::Pause(int32_t handle)
{
    return SetPaused(handle, 1);
}

bool MusicStreaming::Resume(int32_t handle)
{
    return SetPaused(handle, 0);
}

// Turns delivered frames into seconds heard, less the latency, and moves a smoothed value towards
// that on each call, so dtSeconds should be the time since the last one. Returns -1 for an unknown
// handle; a paused stream keeps its position.
float MusicStreaming::GetPosition(int32_t handle, float latencySeconds, float dtSeconds)
{
    SpinLockGuard guard(&tableLock);
    MusicStream* record = FindLocked(handle);
    if (!record)
        return -1.0f;
    if (record->paused.load() == 0) {
        // 88200 frames at 44100 Hz with 0.1 s latency give a target of 1.9 s. A step as long as
        // the latency leaves about a quarter of the gap, so a position of 1.5 moves to about 1.8.
        double target = double(record->framesDelivered.load()) / double(outputRate) - double(latencySeconds);
        // Without a latency the position follows the frames at once.
        float alpha = latencySeconds > 0.0f ? FastExp(-1.3862944f * dtSeconds / latencySeconds) : 0.0f;
        record->smoothedPosition += (target - record->smoothedPosition) * (1.0 - double(alpha));
    }
    // The target is negative until more than the latency has been delivered.
    return float(std::max(0.0, record->smoothedPosition));
}

bool MusicStreaming::IsValid(int32_t handle)
{
    SpinLockGuard guard(&tableLock);
    return FindLocked(handle) != nullptr;
}

bool MusicStreaming::SetOutputRate(int32_t rate)
{
    if (rate == outputRate)
        return true;
    if (rate < 1)
        return false;
    // The thread reads the rate and the quanta count without a lock, so it must not run while they
    // change. The next Start brings it up again.
    StopThread();
    // Left set, the flag would end the next thread before its first pass.
    stopRequest.store(0);
    outputRate = rate;
    // Rounded up to whole blocks: 48000 Hz gives 188.
    quantaPerSecond = (rate + 255) / 256;
    return true;
}

void MusicStreaming::SetOpenAtStart(int32_t open)
{
    openAtStart.store(open);
}

// Moves the table's references into a local list without counting them again, then releases them
// outside the spin lock.
void MusicStreaming::StopAll()
{
    Array<MusicStream*> taken;
    {
        SpinLockGuard guard(&tableLock);
        for (MusicStream* record : streams) {
            if (record)
                taken.Add(record);
        }
        streams.Resize(0);
        slots.Init(0);
    }
    for (MusicStream* record : taken)
        record->Release();
}

// Cuts the streams of one kind without a fade; other kinds keep their slots and handles.
void MusicStreaming::StopKind(int32_t kind)
{
    Array<MusicStream*> taken;
    {
        SpinLockGuard guard(&tableLock);
        for (int32_t slot = 0; slot < streams.Count(); slot++) {
            if (streams[slot] && streams[slot]->kind == kind)
                taken.Add(TakeLocked(slot));
        }
    }
    for (MusicStream* record : taken)
        record->Release();
}

// Takes effect with the next Read, which hands the volume to the mixer.
bool MusicStreaming::SetVolume(int32_t handle, float volume)
{
    SpinLockGuard guard(&tableLock);
    MusicStream* record = FindLocked(handle);
    if (record)
        record->volume = volume;
    return record != nullptr;
}

float MusicStreaming::GetVolume(int32_t handle)
{
    SpinLockGuard guard(&tableLock);
    MusicStream* record = FindLocked(handle);
    return record ? record->volume : -1.0f;
}

// Unlike SetPaused this needs the full handle to match, so an old handle reads as not paused.
bool MusicStreaming::IsPaused(int32_t handle)
{
    SpinLockGuard guard(&tableLock);
    MusicStream* record = FindLocked(handle);
    return record && record->paused.load() != 0;
}

bool MusicStreaming::SetKind(int32_t handle, int32_t kind)
{
    SpinLockGuard guard(&tableLock);
    MusicStream* record = FindLocked(handle);
    if (record)
        record->kind = kind;
    return record != nullptr;
}

// The number of slots, empty ones included, and so the upper bound for walking the table with
// Read.
int32_t MusicStreaming::GetStreamCount()
{
    SpinLockGuard guard(&tableLock);
    return streams.Count();
}

bool MusicStreaming::HasStreams()
{
    SpinLockGuard guard(&tableLock);
    for (MusicStream* record : streams)
        if (record)
            return true;
    return false;
}

void MusicStreaming::StreamingThreadWork()
{
    ProfileScope scope(2, "MusicStreaming::StreamingThreadWork");
    while (stopRequest.load() == 0) {
        {
            ProfileScope loop(2, "MusicStreaming::StreamingThreadWork [Loop]");
            StreamingPass();
        }
        Thread::Sleep(10);
    }
}

// Works on a copy of the table with a reference to each record, so the slow opening and decoding
// run without the spin lock and a stream stopped meanwhile stays valid.
void MusicStreaming::StreamingPass()
{
    Array<MusicStream*> local;
    {
        SpinLockGuard guard(&tableLock);
        for (MusicStream* record : streams) {
            if (record) {
                record->AddRef();
                local.Add(record);
            }
        }
    }
    Timer timer;
    timer.Start();
    for (MusicStream* record : local) {
        if (!record->decoder.load(std::memory_order_acquire) && !record->name.IsEmpty() && !OpenNamed(record)) {
            // Without a name the record cannot be tried again.
            record->name.Clear();
            Remove(record);
            continue;
        }
        AudioStream* decoder = record->decoder.load(std::memory_order_acquire);
        if (!decoder)
            continue;
        int32_t used = record->RingUsed();
        bool finished = decoder->IsEnded() && !decoder->IsLooping();
        // A finished stream with quanta still queued is neither removed nor filled, so the mixer
        // can play out its end. Others are topped up to a second: at 44100 Hz with 100 queued, 73
        // more are decoded.
        if (record->fadedOut.load() != 0 || (finished && used == 0))
            Remove(record);
        else if (!finished)
            Fill(record, quantaPerSecond - used);
    }
    uint32_t milliseconds = timer.Stop();
    if (cv_s_logstreaminglags.value != 0 && milliseconds > 9)
        Log::Printf("bufferQuanta took %d msec!", int32_t(milliseconds));
    // This may drop the last reference to a removed stream, which then is destroyed here, outside
    // the table lock.
    for (MusicStream* record : local)
        record->Release();
}
