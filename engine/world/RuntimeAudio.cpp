// The world object's sounds and music by name, the listener, and how much
// zone portals and solid geometry damp a sound for the listener.
#include "Audio/AudioModule.h"
#include "Audio/HighLevelAudio.h"
#include "Audio/PlaybackDevice.h"
#include "Core/Config/CVar.h"
#include "Core/Diag/Profile.h"
#include "engine/classes/EngineClasses.h"
#include "engine/world/GameObject.h"
#include "engine/world/Runtime.h"

#include <algorithm>

// Turns names into paths and hands playback to the attached audio system; with none attached,
// playback requests do nothing or return -1. UpdateListener stores the listener's position and
// zone and refreshes a table of damping per zone, and GetAudioDampingAtPoint later combines that
// table with two ray casts, so its answers date from the last listener update. UpdateAudio
// rebuilds sounds and reverbs on request while the playback device is closed.
extern IntCVar cv_s_mastervol;
extern IntCVar cv_s_musicvol;
extern IntCVar cv_s_soundvol;
extern IntCVar cv_s_trace;
extern IntCVar cv_s_reload_sdefs;

namespace Engine {

// Trace flags of the two damping rays: the world and static models from the
// sound, and brush actors as well from the listener.
static constexpr int32_t kDampingTraceFromSound = 19;
static constexpr int32_t kDampingTraceFromListener = 23;

static String SoundPath(const String& name)
{
    // Names with this prefix are no files and pass through unchanged; a name such as "door"
    // becomes "sounds/door".
    if (name.StartsWithCStr("*gen:"))
        return name;
    String path;
    path.Format("sounds/%s", name.CStr());
    return path;
}

static String MusicPath(const String& name)
{
    String path;
    path.Format("music/%s", name.CStr());
    return path;
}

void Runtime::SetAudio(HighLevelAudio* system)
{
    // A system attached before must stop calling into this world.
    if (audio != nullptr && audio != system)
        audio->ClearPostMixCallback();
    // Must be set before InitAudioEffects runs, which reads this member and returns at once when
    // it is null.
    audio = system;
    if (system != nullptr) {
        // The settings are percentages: master 50 and music 80 give 0.5 and then 80 * 0.5 / 100 =
        // 0.4.
        float master = float(cv_s_mastervol.value) / 100.0f;
        system->SetMusicVolume(float(cv_s_musicvol.value) * master / 100.0f);
        system->SetSoundVolume(float(cv_s_soundvol.value) * master / 100.0f);
    }
    sounds.SetAudio(system);
    InitAudioEffects();
}

int32_t Runtime::PlaySoundHandle(const String& name, float volume)
{
    if (audio == nullptr)
        return -1;
    int32_t handle = audio->StartStream(SoundPath(name), 0.0f, false, volume, false);
    // Only started streams are listed, so that PauseAllSoundHandles and ContinueAllSoundHandles
    // reach them; music handles are not listed and play on.
    if (handle >= 0)
        soundHandles.Add(handle);
    return handle;
}

int32_t Runtime::PlayMusicHandle(const String& name, float volume)
{
    if (audio == nullptr)
        return -1;
    return audio->StartStream(MusicPath(name), 0.0f, false, volume, true);
}

void Runtime::PlayMusic(const String& name, float fade)
{
    // Asking again for the current music does not restart it. StopMusic empties musicName, so the
    // same name can start again afterwards.
    if (audio == nullptr || name == musicName)
        return;
    musicName = name;
    if (name.IsEmpty())
        audio->QueueMusicStop(fade);
    else
        audio->QueueMusic(MusicPath(name), fade, true);
}

void Runtime::StopMusic(float fade)
{
    if (audio == nullptr)
        return;
    musicName = String();
    audio->QueueMusicStop(fade);
}

void Runtime::PauseMusic()
{
    if (audio != nullptr)
        audio->DisableMusic(true);
}

void Runtime::ContinueMusic()
{
    if (audio != nullptr)
        audio->EnableMusic();
}

void Runtime::MusicJumpToOrder(int32_t order)
{
    if (audio != nullptr)
        audio->SetMusicOrder(order);
}

void Runtime::PauseMusicHandle(int32_t handle)
{
    if (audio != nullptr)
        audio->PauseStream(handle);
}

void Runtime::ContinueMusicHandle(int32_t handle)
{
    if (audio != nullptr)
        audio->ResumeStream(handle);
}

void Runtime::PauseAllSoundHandles()
{
    for (int32_t i = 0; audio != nullptr && i < soundHandles.Count(); i++)
        audio->PauseStream(soundHandles[i]);
}

void Runtime::ContinueAllSoundHandles()
{
    for (int32_t i = 0; audio != nullptr && i < soundHandles.Count(); i++)
        audio->ResumeStream(soundHandles[i]);
}

void Runtime::StopMusicHandle(int32_t handle, float fade)
{
    if (audio != nullptr)
        audio->StopStream(handle, fade);
}

bool Runtime::IsSoundHandlePlaying(int32_t handle)
{
    // Rejects the -1 that a failed start returns without asking the audio system.
    return audio != nullptr && handle >= 0 && audio->IsStreamValid(handle);
}

float Runtime::GetSoundHandlePlaybackPosition(int32_t handle)
{
    if (audio == nullptr || handle < 0)
        return -1.0f;
    return audio->GetStreamPosition(handle, handlePositionDelta);
}

void Runtime::UpdateListener(const Geom::Vec3& position, const Geom::Mat3& orientation)
{
    Geom::Vec3 p = position;
    Game* game = GetGameObject();
    // A paused game moves the listener far outside the level. The squared distance to it, about
    // 3e20, still fits a float, so the radius test in GetAudioDampingAtPoint keeps working.
    if (game != nullptr && game->paused)
        p = Geom::Vec3{ 1e10f, 1e10f, 1e10f };
    listenerPosition = p;
    // Comes before the null check, so the zone and damping table stay current even without an
    // audio system.
    EvaluateListenerZoneDamping(p);
    if (audio == nullptr)
        return;
    audio->SetListener(p, orientation, Geom::Vec3{ 0, 0, 0 });
    ZoneInfo* info = zones.FindZoneAt(p);
    SelectReverb(info != nullptr ? info->reverbEffectName : String());
}

// The zone of the point's leaf, -1 when the point lies in no leaf or the
// leaf names no zone of the map.
static int32_t ZoneOfLeaf(const MapFile& map, int32_t leaf)
{
    if (leaf < 0 || leaf >= map.leafs.count)
        return -1;
    uint32_t zone = map.leafs[leaf].zone;
    // The unsigned comparison also rejects a negative zone number, which converts to a huge value.
    return zone < uint32_t(map.zones.count) ? int32_t(zone) : -1;
}

namespace {

struct ZoneCost {
    float cost;
    int32_t zone;
};

// Orders std::push_heap's max-heap so that the cheapest entry is on top.
bool CostlierThan(const ZoneCost& a, const ZoneCost& b)
{
    return a.cost > b.cost;
}

} // namespace

// The damping one zone portal adds on the way out of zone `from`.
static float PortalDamping(const MapZonePortal& portal, bool listenerZoneUndamped)
{
    uint32_t d = portal.damping;
    if (portal.controllerFlag != 0 && portal.controllerCount != 0)
        d = 0;
    // A value with any of these bits set adds no damping at all: 0x12 gives 0, not 2/15.
    if ((d & 0xF0) != 0)
        d = 0;
    if (listenerZoneUndamped)
        d = 0;
    // The low four bits scale to 0 through 1, so 6 gives 0.4 and 15 damps fully.
    return float(d & 15) / 15.0f;
}

// Shortest sums of portal damping from the listener's zone over the map's
// zone portals, with a binary min-heap of (cost, zone). Every entry starts
// at 1: zones no cheaper path reaches stay fully damped.
static void FillZoneDamping(const MapFile& map, int32_t start, bool startUndamped, Array<float>& table)
{
    for (int32_t i = 0; i < table.Count(); i++)
        table[i] = 1.0f;
    Array<ZoneCost> heap;
    heap.Add(ZoneCost{ 0.0f, start });
    while (heap.Count() > 0) {
        // pop_heap moves the cheapest entry to the end of the array, where it is copied before the
        // array shrinks.
        std::pop_heap(heap.Data(), heap.Data() + heap.Count(), CostlierThan);
        ZoneCost top = heap[heap.Count() - 1];
        heap.Resize(heap.Count() - 1);
        // A zone can be queued several times before it is first taken. Later copies cost at least
        // as much, so the minimum keeps the first result.
        table[top.zone] = std::min(table[top.zone], top.cost);
        const MapZone& zone = map.zones[top.zone];
        for (uint32_t e = 0; e < zone.entryCount; e++) {
            // Summed in 64 bits so that a large firstEntry cannot wrap round and pass the range
            // check.
            uint64_t entry = uint64_t(zone.firstEntry) + e;
            if (entry >= uint64_t(map.indices.count))
                break;
            uint32_t portalIndex = map.indices[int32_t(entry)];
            if (portalIndex >= uint32_t(map.zonePortals.count))
                continue;
            const MapZonePortal& portal = map.zonePortals[int32_t(portalIndex)];
            if (portal.toZone >= uint32_t(table.Count()))
                continue;
            int32_t far = int32_t(portal.toZone);
            // An undamped start zone frees only its own portals. With portals of 3 and then 6, the
            // second zone costs 0.2 + 0.4 = 0.6, or 0.4 from an undamped start.
            float cost = PortalDamping(portal, startUndamped && top.zone == start) + table[top.zone];
            // The strict comparison ends cycles and drops paths that cost 1 or more, since
            // untouched entries hold 1.
            if (table[far] > cost) {
                heap.Add(ZoneCost{ cost, far });
                std::push_heap(heap.Data(), heap.Data() + heap.Count(), CostlierThan);
            }
        }
    }
}

void Runtime::EvaluateListenerZoneDamping(const Geom::Vec3& position)
{
    ProfileScope scope(1, "EvaluateListenerZoneDamping");
    zoneDamping.Resize(map.zones.count);
    int32_t z0 = ZoneOfLeaf(map, map.FindLeaf(position));
    listenerZone = z0;
    // Outside every zone nothing is damped by portals. Resetting lastDampingZone forces a fresh
    // fill when the listener enters a zone again, even the same one.
    if (z0 < 0) {
        for (int32_t i = 0; i < zoneDamping.Count(); i++)
            zoneDamping[i] = 0.0f;
        lastDampingZone = -1;
        return;
    }
    // The table is reused while the listener stays in one zone. It also depends on the portals'
    // controllerCount, so a change there shows only after lastDampingZone is reset or the zone
    // changes.
    if (z0 == lastDampingZone)
        return;
    lastDampingZone = z0;
    ZoneInfo* info = zones.ZoneAt(z0);
    bool special = info != nullptr && info->noAudioDamping;
    FillZoneDamping(map, z0, special, zoneDamping);
}

// The share of the line from the point to the listener that lies between
// the first obstruction seen from either end; 0 when nothing is in between.
static float TraceDamping(MapTrace& trace, const Geom::Vec3& point, const Geom::Vec3& listener)
{
    Actor::TraceResult first;
    trace.Raycast(first, TraceRay{ point, listener - point }, 1.0f, kDampingTraceFromSound, nullptr);
    if (!first.hit)
        return 0.0f;
    Geom::Vec3 h1 = point + (listener - point) * first.fraction;
    Actor::TraceResult second;
    // Cast back only as far as the first hit, to find the obstruction's near side as the listener
    // sees it.
    trace.Raycast(second, TraceRay{ listener, h1 - listener }, 1.0f, kDampingTraceFromListener, nullptr);
    if (!second.hit)
        return 0.0f;
    Geom::Vec3 h2 = listener + (h1 - listener) * second.fraction;
    float a = (h1 - point).Length();
    float b = (listener - h2).Length();
    float d = (listener - point).Length();
    if (d == 0.0f)
        return 0.0f;
    // With the sound at 0, the listener at 10 and hits at 4 and 7, the open parts are 4 and 3,
    // giving 1 - 7/10 = 0.3.
    return 1.0f - std::clamp((a + b) / d, 0.0f, 1.0f);
}

float Runtime::GetAudioDampingAtPoint(bool sameZoneOnly, float radius, const Geom::Vec3& point,
                                      const Array<int32_t>* leafHints)
{
    ProfileScope scope(1, "GetAudioDampingAtPoint");
    float damping = 0.0f;
    if (cv_s_trace.value != 0 && (listenerPosition - point).LengthSquared() <= radius * radius)
        damping = TraceDamping(trace, point, listenerPosition);
    // An empty table means no listener update has sized it yet or the map has no zones; only the
    // traced damping counts then.
    if (zoneDamping.Count() == 0)
        return damping;
    int32_t leaf = map.FindLeaf(point);
    // The hint is a fallback for points in no leaf, and only its first entry is used.
    if (leaf < 0 && leafHints != nullptr && leafHints->Count() > 0)
        leaf = (*leafHints)[0];
    int32_t zone = ZoneOfLeaf(map, leaf);
    // Two points outside every zone both have -1 and count as the same zone.
    if (sameZoneOnly && zone != listenerZone)
        return 1.0f;
    // Both kinds of damping add up and saturate: 0.3 + 0.6 gives 0.9, while 0.5 + 0.8 gives 1.
    if (zone >= 0 && zone < zoneDamping.Count())
        damping = std::clamp(damping + zoneDamping[zone], 0.0f, 1.0f);
    return damping;
}

void Runtime::UpdateAudio()
{
    if (audio == nullptr || cv_s_reload_sdefs.value == 0)
        return;
    // Cleared first, so one request causes one reload.
    cv_s_reload_sdefs.value = 0;
    cv_s_reload_sdefs.onChange.Invoke();
    Audio::ModuleRecord* module = Audio::GetModule();
    PlaybackDevice* device =
        module != nullptr ? static_cast<PlaybackDevice*>(module->playbackDevice.Get()) : nullptr;
    PlaybackInfo info;
    info.Reset();
    if (device != nullptr) {
        // Read before closing, because Open below needs the same rate, channels and buffer length.
        device->GetInfo(&info);
        // Mixing has to stop before the reverb states are released, since the mixing thread holds
        // plain pointers to them.
        device->Close();
    }
    // Copied now because KeepOnlyDefaultReverb empties reverbName.
    String remembered = reverbName;
    KeepOnlyDefaultReverb();
    if (editorPreview == 0) {
        sounds.Clear();
        sounds.LoadDefs(String::StringFromCStr("sounds"));
    }
    if (device != nullptr)
        device->Open(info.rate, info.channels, info.bufferSeconds);
    // Selected only after the cache was cleared, so the state is built anew from its definition.
    if (editorPreview != 0 && !remembered.IsEmpty())
        SelectReverb(remembered);
}

} // namespace Engine
