// Music of the sound system: one piece at a time, a tracker module played by
// the module player or a sound file streamed by the streaming service, the
// choice made by the file name's ending. Requests are queued and carried out
// as jobs, so opening files and loading modules never block the caller.
// Further streams (ambient and sound streams) are started, paused and
// stopped by handle.
#include "Audio/HighLevelAudio.h"

#include "Audio/ModuleLoader.h"
#include "Audio/TrackerModule.h"
#include "Core/IO/File.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Vfs/Vfs.h"

#include <cstdint>

// The endings carry no dot, and only the all-lower and all-upper spellings are listed. A name that
// matches none of them is taken for a tracker module.
bool HighLevelAudio::IsStreamedName(const String& name)
{
    for (const char* ending : { "wav", "WAV", "zyl", "ZYL", "mood", "MOOD" }) {
        if (name.EndsWithCStr(ending))
            return true;
    }
    return false;
}

// The file, or null when it does not open (the file system reports that).
static RefPtr<Stream> OpenMusicFile(const String& name)
{
    RefPtr<VfsFile> file(new VfsFile());
    if (!file->Open(name, kFileRead, kShareAll))
        return RefPtr<Stream>();
    return RefPtr<Stream>(file.Get());
}

// Each call pushes one request and adds one job, and a job takes whatever request is at the front,
// so requests leave the queue in the order they were made.
void HighLevelAudio::QueueMusic(const String& name, float fade, bool loop)
{
    {
        MutexLock lock(&soundMutex);
        requests.Push(MusicRequest{ name, fade, uint8_t(loop ? 1 : 0) });
        // Raised under the same lock as the push and lowered only after the work is done, so the
        // count covers a request while it waits and while it is carried out.
        pendingJobs.fetch_add(1);
    }
    RefPtr<Job> job(Job::Allocate());
    job->work = Job::Work::FromLambda([this](Job*) { ProcessMusicRequest(); });
    GetJobSystem()->Add(job.Get(), JobWorkerOnly);
}

// The empty name marks a stop; ProcessMusicRequest tells the two kinds of request apart by it.
void HighLevelAudio::QueueMusicStop(float fade)
{
    QueueMusic(String(), fade, false);
}

void HighLevelAudio::ProcessMusicRequest()
{
    MusicRequest request;
    bool taken = false;
    {
        // Held just for the removal: StopMusic and StartMusic lock the mutex themselves, and the
        // file is opened without it.
        MutexLock lock(&soundMutex);
        if (!requests.IsEmpty()) {
            request = requests.Front();
            requests.Pop();
            taken = true;
        }
    }
    if (taken && request.name.IsEmpty())
        StopMusic(request.fade);
    else if (taken)
        StartMusic(IsStreamedName(request.name), OpenMusicFile(request.name), request.fade, request.loop != 0);
    pendingJobs.fetch_sub(1);
}

// Opens the file on the calling thread. A file that does not open still reaches StartMusic, so the
// old music stops even when the new one fails.
bool HighLevelAudio::PlayMusic(const String& name, float fade, bool loop)
{
    return StartMusic(IsStreamedName(name), OpenMusicFile(name), fade, loop);
}

bool HighLevelAudio::PlayMusicFromMemory(const String& name, float fade, bool loop)
{
    if (!IsStreamedName(name))
        return PlayMusic(name, fade, loop);
    RefPtr<Stream> file = OpenMusicFile(name);
    RefPtr<MemoryStream> memory(new MemoryStream());
    if (file) {
        int64_t size = file->GetSize();
        // An unknown or too large size only skips the reservation; the copy is tried all the same.
        if (size >= 0 && size <= INT32_MAX)
            memory->Reserve(int32_t(size));
        if (!memory->CopyFrom(file.Get(), -1))
            file = nullptr;
        // Copying moved the position to the end, and the decoder has to read from the first byte.
        memory->Rewind();
    }
    return StartMusic(true, file ? RefPtr<Stream>(memory.Get()) : RefPtr<Stream>(), fade, loop);
}

// Returns false when nothing could be started; the old music is stopped by then. The loop flag
// reaches only the streamed path.
bool HighLevelAudio::StartMusic(bool streamed, RefPtr<Stream> file, float fade, bool loop)
{
    StopMusic(fade);
    if (streamed) {
        {
            MutexLock lock(&soundMutex);
            musicFrames = 0;
            musicPosition = 0.0;
        }
        // Starting decodes a second of music ahead; the mixing thread must
        // not wait for that behind the sound mutex.
        int32_t handle = streaming.Start(file, String(), 2, loop, fade, 1.0f, 0);
        WakeDevice();
        MutexLock lock(&soundMutex);
        // Until here StopMusic's -1 stands. A failed start stores -1 again, so no stale handle
        // remains.
        currentMusicStream = handle;
        return handle >= 0;
    }
    if (!file)
        return false;
    RefPtr<TrackerModule> module(new TrackerModule());
    if (!ModuleLoader::Load(*module, *file, 0, 0))
        return false;
    // Taken only after the module has loaded, so the loading does not hold up other users of the
    // mutex.
    MutexLock lock(&soundMutex);
    musicFrames = 0;
    musicPosition = 0.0;
    modulePlayer.SetModule(module.Get());
    modulePlayer.Play(fade);
    WakeDevice();
    return true;
}

// Ends both kinds of music, whichever was playing. A module is cut at once, while a stream fades
// out under the music that follows it.
void HighLevelAudio::StopMusic(float fade)
{
    MutexLock lock(&soundMutex);
    musicFrames = 0;
    musicPosition = 0.0;
    modulePlayer.Stop(0.0f);
    modulePlayer.SetModule(nullptr);
    musicStream->Close();
    if (currentMusicStream >= 0) {
        streaming.Stop(currentMusicStream, fade);
        // The handle is forgotten at once although the stream may still be fading; the streaming
        // service removes it when the fade is over.
        currentMusicStream = -1;
    }
}

void HighLevelAudio::EnableMusic()
{
    MutexLock lock(&soundMutex);
    musicEnabled = 1;
    WakeDevice();
}

void HighLevelAudio::ToggleMusic(bool keep)
{
    MutexLock lock(&soundMutex);
    musicEnabled = musicEnabled ? 0 : 1;
    keepOtherStreams = keep ? 1 : 0;
    WakeDevice();
}

void HighLevelAudio::DisableMusic(bool keep)
{
    MutexLock lock(&soundMutex);
    musicEnabled = 0;
    keepOtherStreams = keep ? 1 : 0;
}

bool HighLevelAudio::IsMusicEnabled()
{
    MutexLock lock(&soundMutex);
    return musicEnabled != 0;
}

void HighLevelAudio::SetMusicOrder(int32_t order)
{
    MutexLock lock(&soundMutex);
    modulePlayer.SetOrder(order, true, false);
    WakeDevice();
}

int32_t HighLevelAudio::GetCurrentMusicStream()
{
    MutexLock lock(&soundMutex);
    return currentMusicStream;
}

// Sound streams get kind 1, which StopSoundStreams ends together. The handle is not kept in
// currentMusicStream even for music, so StopMusic leaves such a stream alone.
int32_t HighLevelAudio::StartStream(const String& name, float fadeIn, bool loop, float volume, bool music)
{
    int32_t handle = streaming.Start(RefPtr<Stream>(), name, 2, loop, fadeIn, volume, music ? 0 : 1);
    WakeDevice();
    return handle;
}

// With no name to open later, the streaming service opens the decoder during this call, whatever
// the open-at-start setting.
int32_t HighLevelAudio::StartStream(RefPtr<Stream> stream, float fadeIn, bool loop, float volume, bool music)
{
    int32_t handle = streaming.Start(stream, String(), 2, loop, fadeIn, volume, music ? 0 : 1);
    WakeDevice();
    return handle;
}

bool HighLevelAudio::PauseStream(int32_t handle)
{
    return streaming.Pause(handle);
}

bool HighLevelAudio::ResumeStream(int32_t handle)
{
    bool resumed = streaming.Resume(handle);
    WakeDevice();
    return resumed;
}

bool HighLevelAudio::StopStream(int32_t handle, float fade)
{
    return streaming.Stop(handle, fade);
}

bool HighLevelAudio::IsStreamValid(int32_t handle)
{
    return streaming.IsValid(handle);
}

bool HighLevelAudio::SetStreamVolume(int32_t handle, float volume)
{
    return streaming.SetVolume(handle, volume);
}

void HighLevelAudio::StopSoundStreams()
{
    streaming.StopKind(1);
}

void HighLevelAudio::SetStreamOpenAtStart(int32_t open)
{
    streaming.SetOpenAtStart(open);
}

// The block time serves as the latency to subtract, and the time step is scaled by the playing
// speed before the position is smoothed with it.
float HighLevelAudio::GetStreamPosition(int32_t handle, float dt)
{
    return streaming.GetPosition(handle, GetBlockTime(), dt * GetSpeed());
}
