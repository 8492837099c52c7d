// The sound system's sample registry: samples by name, each loaded once on
// the job system's background queue and shared by every voice; the
// fire-and-forget voices of PlaySound; the statistics listing.
#include "Audio/HighLevelAudio.h"

#include "Audio/MixSource.h"
#include "Audio/Sample.h"
#include "Core/Containers/Sort.h"
#include "Core/Diag/Log.h"
#include "Core/IO/File.h"
#include "Core/Threads/JobSystem.h"
#include "Core/Vfs/Vfs.h"

#include <atomic>

// What a new sample's job does: load the named file with these settings,
// or, with a generator, let it fill the sample.
struct HighLevelAudio::LoadRequest {
    int32_t flags;
    uint8_t loopMode;
    int32_t loopStart;
    const SampleGenerator* generator;  // null: load the file
};

static void LoadSampleFile(Sample* sample, const String& name, int32_t flags, uint8_t loopMode, int32_t loopStart)
{
    RefPtr<VfsFile> file(new VfsFile());
    bool opened = file->Open(name, kFileRead, kShareAll);
    if (!sample->LoadWav(flags, opened ? file.Get() : nullptr, loopMode, loopStart))
        Log::Printf("failed to load sample: %s", name.CStr());
    // LoadWav marks the sample loaded on every path; this covers none of
    // them being reached.
    std::atomic_ref<int32_t>(sample->loaded).exchange(1);
}

static void FillGeneratedSample(Sample* sample, const HighLevelAudio::SampleGenerator& generator)
{
    generator.Invoke(sample);
    sample->Prepare(SamplePrepareEnvelope);
    std::atomic_ref<int32_t>(sample->loaded).exchange(1);
}

Sample* HighLevelAudio::FindOrLoad(const String& name, const LoadRequest& request, bool locked)
{
    MutexLock lock(&registryMutex, locked);
    if (RefPtr<Sample>* found = registry.FindValue(name))
        return found->Get();
    RefPtr<Sample> sample(new Sample(false));
    registry.ValueAt(registry.FindOrAdd(name)) = sample;

    // The job holds its own reference, so removing the name during the
    // load is safe.
    RefPtr<Job> job(Job::Allocate());
    if (request.generator) {
        SampleGenerator generator = *request.generator;
        job->work = Job::Work::FromLambda([sample, generator](Job*) { FillGeneratedSample(sample.Get(), generator); });
    } else {
        LoadRequest settings = request;
        job->work = Job::Work::FromLambda([sample, name, settings](Job*) {
            LoadSampleFile(sample.Get(), name, settings.flags, settings.loopMode, settings.loopStart);
        });
    }
    GetJobSystem()->Add(job.Get(), JobBackground);
    return sample.Get();
}

Sample* HighLevelAudio::GetSample(int32_t flags, const String& name, uint8_t loopMode, int32_t loopStart, bool locked)
{
    LoadRequest request = { flags, loopMode, loopStart, nullptr };
    return FindOrLoad(name, request, locked);
}

Sample* HighLevelAudio::GetSample(const String& name, bool locked)
{
    return GetSample(SamplePrepareEnvelope, name, SampleLoopNone, 0, locked);
}

Sample* HighLevelAudio::GetSample(const String& name, uint8_t loopMode, int32_t loopStart, bool locked)
{
    return GetSample(SamplePrepareEnvelope, name, loopMode, loopStart, locked);
}

Sample* HighLevelAudio::GetLoopingSample(const String& name, bool locked)
{
    return GetSample(SamplePrepareEnvelope, name, SampleLoopForward, 0, locked);
}

Sample* HighLevelAudio::GetGeneratedSample(const String& name, const SampleGenerator& generator, bool locked)
{
    LoadRequest request = { SamplePrepareEnvelope, SampleLoopNone, 0, &generator };
    return FindOrLoad(name, request, locked);
}

void HighLevelAudio::RemoveSample(const String& name)
{
    MutexLock lock(&registryMutex);
    registry.Remove(name);
}

bool HighLevelAudio::PlaySound(const String& name, float volume, float pan, float pitch)
{
    RefPtr<Sample> sample;
    MixSource* voice = nullptr;
    {
        MutexLock lock(&registryMutex);
        sample = GetSample(SamplePrepareEnvelope, name, SampleLoopNone, 0, true);
        if (!sample || voiceTable.Count() == 0)
            return false;
        voice = voiceTable[nextVoice];
        nextVoice = nextVoice + 1 == voiceTable.Count() ? 0 : nextVoice + 1;
    }
    // Waiting runs pending jobs, and one of them may need the sound mutex
    // while the mixing thread, holding it, waits for the command lock: the
    // wait must come before the voice's command lock is taken.
    sample->WaitLoaded();
    voice->Lock();
    voice->SetSample(sample.Get(), true);
    voice->SetVolume(volume, true);
    voice->SetPan(pan, true);
    voice->SetPitch(pitch, true);
    voice->Play(true, true);
    voice->Unlock();
    return true;
}

namespace {

struct SampleStat {
    String name;
    RefPtr<Sample> sample;
    int64_t key;
    double megabytes;
    int32_t length, rate, bits, channels, loop;
};

} // namespace

// The figures of a sample; one still loading shows the values it was made with.
static void Describe(SampleStat& stat)
{
    const Sample* s = stat.sample.Get();
    bool loaded = s->IsLoaded();
    stat.length = loaded ? s->length : 0;
    stat.rate = loaded ? s->rate : 44100;
    stat.bits = loaded ? int32_t(s->format) : int32_t(SampleBits16);
    stat.channels = loaded ? s->channels : 1;
    stat.loop = loaded && s->loopMode != SampleLoopNone ? 1 : 0;
    stat.key = int64_t(stat.channels) * stat.bits * stat.length * stat.rate;
    stat.megabytes = double(int64_t(stat.channels) * stat.length * stat.bits / 8) / 1048576.0;
}

void HighLevelAudio::PrintSampleStats()
{
    Array<SampleStat> stats;
    {
        MutexLock lock(&registryMutex);
        for (int32_t i = 0; i < registry.Count(); i++) {
            SampleStat stat;
            stat.name = registry.KeyAt(i);
            stat.sample = registry.ValueAt(i);
            stats.Add(stat);
        }
    }
    for (SampleStat& stat : stats)
        Describe(stat);
    Sort(stats, [](const SampleStat& a, const SampleStat& b) { return a.key < b.key; });
    double total = 0.0;
    for (const SampleStat& s : stats) {
        Log::Printf("sample size=%4.2lf MB length: %d samples (rate %d bits %d channels %d) loop: %d name: %s",
                    s.megabytes, s.length, s.rate, s.bits, s.channels, s.loop, s.name.CStr());
        total += s.megabytes;
    }
    Log::Printf("total: %d samples %0.2lf MB", stats.Count(), total);
}
