// MusicStreaming: plays long sounds (background music, ambient loops) without
// loading them whole. Each started sound is a MusicStream whose AudioStream
// decoder runs ahead on the thread "audio streaming" and leaves decoded
// 16-bit frames in a ring of 256-frame quanta; the sound system's mix
// callback only copies finished frames out (Read), so no decoding happens on
// the mixing thread. About one second (quanta per second) is kept buffered
// per stream. Streams are addressed by handles
// ((sequence & 127) << 24) | slot; -1 means no stream.
//
// Threads and locks: the table lock (a spin lock) guards the stream table,
// the slot allocator and the handle sequence and is held only for look-ups
// and table changes. Each ring has one writer (the streaming thread, or the
// starting thread inside Start, serialised by the stream mutex) and one
// reader (the mixing thread); indices are published with atomic counters.
// A stream's fade lock guards its fade level, target and step (Stop on the
// caller's thread, Read on the mixing thread). Order: table lock, fade lock.
// Records are counted: the table holds one strong reference, readers and
// the thread take temporary ones.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/IdAllocator.h"
#include "Core/Containers/RefCounted.h"
#include "Core/Locks/Mutex.h"
#include "Core/Locks/SpinLock.h"
#include "Core/Text/String.h"

#include <atomic>
#include <cstdint>

class AudioStream;
class Stream;
class Thread;

// Frames of one quantum, the unit of decoding and of the ring.
constexpr int32_t kStreamQuantumFrames = 256;

struct MusicStream : SharedRef<MusicStream> {
    MusicStream();
    ~MusicStream();

    std::atomic<AudioStream*> decoder;   // published once open
    RefPtr<AudioStream> decoderOwner;    // the same decoder, owned
    Array<int16_t> quanta;               // channels x Q x 256 values
    Array<int16_t> leftover;             // the unread rest of the last quantum
    Array<int32_t> ring;                 // quantum indices in playing order
    int32_t ringMask;                    // R - 1
    std::atomic<int32_t> readCounter;    // only incremented, by the reader
    std::atomic<int32_t> writeCounter;   // only incremented, by the writer
    Mutex mutex;                         // serialises writers of the ring
    int32_t channels;
    int32_t loop;
    int32_t quantaWritten;
    int32_t quantumMask;                 // Q - 1
    int32_t leftoverPosition;            // frames
    int32_t leftoverCount;               // frames
    int32_t handle;
    SpinLock fadeLock;                   // guards the three fade fields
    float fadeLevel;
    float fadeTarget;
    float fadeStep;                      // change of the level per frame
    float volume;                        // under the table lock
    int32_t kind;                        // 0 music, else sound; under the table lock
    String name;                         // set when started by name
    std::atomic<int32_t> paused;
    std::atomic<int64_t> framesDelivered;
    double smoothedPosition;             // seconds, under the table lock
    std::atomic<int32_t> fadedOut;

    // Entries of the ring in use: (write - read) mod R.
    int32_t RingUsed() const;
};

// What Read reports of the stream it read.
struct MusicStreamInfo {
    float volume;
    int32_t kind;
};

class MusicStreaming {
public:
    MusicStreaming();
    // Stops the thread and releases every stream.
    ~MusicStreaming();
    MusicStreaming(const MusicStreaming&) = delete;
    MusicStreaming& operator=(const MusicStreaming&) = delete;

    // Starts a stream from `stream` (or, without one, from the file `name`
    // opened through the virtual file system) with `channels` channels.
    // Returns the handle, or -1 when channels < 1 or the sound does not
    // open. Takes over the caller's reference to `stream`.
    int32_t Start(RefPtr<Stream> stream, const String& name, int32_t channels, bool loop, float fadeInSeconds,
                  float volume, int32_t kind);
    // With fadeOutSeconds > 0 fades the stream out (the thread removes it
    // once silent), else removes it at once. True when the slot lies within
    // the table, whether or not the handle matched.
    bool Stop(int32_t handle, float fadeOutSeconds);
    // Copies up to `frames` frames of the stream in slot (handle & 0xFFFFFF)
    // into output (16-bit, the stream's channels) and returns how many; -1
    // for a slot beyond the table, 0 for an empty slot, a paused stream or
    // one without a decoder. Called by the mixing thread.
    int32_t Read(int32_t indexOrHandle, int16_t* output, int32_t frames, MusicStreamInfo* info);
    bool Pause(int32_t handle);
    bool Resume(int32_t handle);
    // Smoothed seconds delivered minus latency; -1 for a handle that names
    // no live stream.
    float GetPosition(int32_t handle, float latencySeconds, float dtSeconds);
    bool IsValid(int32_t handle);
    // False for a rate below 1. A new rate stops the thread; running
    // streams keep their decoders' rate until the next Start.
    bool SetOutputRate(int32_t rate);
    void SetOpenAtStart(int32_t open);
    void StopAll();
    void StopKind(int32_t kind);
    bool SetVolume(int32_t handle, float volume);
    // Whether the table holds a live stream (playing, paused, fading or
    // still opening).
    bool HasStreams();
    bool SetKind(int32_t handle, int32_t kind);
    // Inspection: the live stream's volume and pause switch (-1 and false
    // for a handle that names none).
    float GetVolume(int32_t handle);
    bool IsPaused(int32_t handle);

    // Slots in the table (occupied or not); read under the table lock.
    int32_t GetStreamCount();
    int32_t GetOutputRate() const { return outputRate; }
    int32_t GetQuantaPerSecond() const { return quantaPerSecond; }
    // Q for a rate: the smallest power of two above its quanta per second,
    // so the ring (Q - 1 entries) holds one second plus the quantum a paused
    // or unread stream may still have.
    static int32_t QuantaForRate(int32_t rate);

    // Decodes n quanta into the stream (waits while its ring is full).
    void Fill(MusicStream* stream, int32_t n);

private:
    // One pass of the streaming thread: open, refill or remove each stream.
    void StreamingPass();
    void StreamingThreadWork();
    void StopThread();
    void StartThread();
    // The live stream with exactly this handle, or null.
    MusicStream* FindLocked(int32_t handle);
    // Empties the slot and frees it; returns the table's reference, which
    // the caller releases after the table lock.
    MusicStream* TakeLocked(int32_t slot);
    void Remove(MusicStream* stream);
    bool OpenDecoder(MusicStream* stream, RefPtr<Stream> file);
    bool OpenNamed(MusicStream* stream);
    bool Register(MusicStream* stream);
    void ApplyFade(MusicStream* stream, int16_t* output, int32_t frames);
    bool SetPaused(int32_t handle, int32_t paused);

    SpinLock tableLock;
    Mutex threadMutex;                    // guards starting and stopping the thread
    Thread* thread;                       // "audio streaming", null until the first start; under threadMutex
    std::atomic<int32_t> stopRequest;
    int32_t outputRate;
    int32_t quantaPerSecond;
    int32_t handleSequence;               // under the table lock
    IdAllocator slots;                    // under the table lock
    Array<MusicStream*> streams;          // one strong reference each; null = empty; under the table lock
    std::atomic<int32_t> openAtStart;
};
