// SoundBrowser: the list, the preview voice and the reverb switch.
#include "Zembra2/views/SoundBrowser.h"

#include "Audio/HighLevelAudio.h"
#include "Audio/MixSource.h"
#include "Audio/Sample.h"
#include "Core/Diag/Log.h"
#include "Gui/BoxLayout.h"
#include "Gui/Button.h"
#include "Gui/ListBox.h"
#include "engine/world/Runtime.h"
#include "engine/resources/SoundCache.h"

static void SelectWorldReverb(const String& name)
{
    // Without a running world the choice is dropped silently.
    if (Engine::Runtime* runtime = Engine::GetRuntime())
        runtime->SelectReverb(name);
}

static Button* AddColumnButton(VertLayout* column, const char* text)
{
    Button* button = new Button();
    button->SetText(text);
    column->AddChild(button, -24.0f, -1);
    return button;
}

SoundBrowser::SoundBrowser(SoundCache* soundCache, bool reverb)
    : voice(nullptr), cache(soundCache), reverbMode(reverb), list(nullptr), playButton(nullptr), stopButton(nullptr)
{
    SetActiveReverb = Delegate<void(const String&)>::FromFunctionPointer(&SelectWorldReverb);
    BuildBody(String::StringFromCStr(reverbMode ? "Reverb browser:" : "Sound browser:"));
    HorzLayout* content = new HorzLayout(4, 4);
    bodyLayout->AddChild(content, 1.0f, -1);
    list = new ListBox();
    list->OnDoubleClick.BindMethod(this, &SoundBrowser::OnItemDoubleClick);
    list->OnRightClick.BindMethod(this, &SoundBrowser::OnItemRightClick);
    content->AddChild(list, 1.0f, -1);
    VertLayout* buttons = new VertLayout(0, 0);
    content->AddChild(buttons, 0.25f, -1);
    playButton = AddColumnButton(buttons, reverbMode ? "Activate" : "Play");
    playButton->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { PlaySelected(); });
    buttons->AddChild(MakeBrowserSpacer(), -8.0f, -1);
    stopButton = AddColumnButton(buttons, reverbMode ? "Deactivate" : "Stop");
    stopButton->OnClick = Delegate<void(Button*)>::FromLambda([this](Button*) { Stop(); });
    AddFilterRow("Reload sounds");
    // Comes after the list has been created, because RefreshList fills it.
    RefreshList();
}

SoundBrowser::~SoundBrowser()
{
    // The voice is null if nothing was ever played, and deleting null does nothing.
    delete voice;
}

void SoundBrowser::RefreshList()
{
    FillBrowserList(list, reverbMode ? cache->GetReverbNames() : cache->GetSoundNames(), true);
}

void SoundBrowser::ApplyFilter(const String& text)
{
    list->SetFilter(text);
}

void SoundBrowser::Reload(Button* button)
{
    // The base class reloads first; the names are read afterwards so that the list shows the new
    // definitions.
    BrowserDialog::Reload(button);
    RefreshList();
}

void SoundBrowser::PlaySelected()
{
    const int32_t index = list->GetSelected();
    // The range test covers both an empty selection and an index past the end of the list.
    if (index >= 0 && index < list->GetItemCount())
        PlayItem(index);
}

void SoundBrowser::PlayItem(int32_t index)
{
    // Definitions are looked up by the shown text, so the order of the list need not match the
    // cache.
    const String name = list->GetItemText(index);
    if (reverbMode) {
        SetActiveReverb(name);
        return;
    }
    // The definition and its sample are settled before the voice is touched, so a failed lookup
    // leaves the previous sound playing.
    RefPtr<SoundDef> def = cache->FindSoundDef(name);
    if (!def) {
        Log::PrintLevel(Log::LevelWarning, "sound def `%s' not found", name.CStr());
        return;
    }
    SoundSampleEntry* entry = def->PickSample();
    if (!entry) {
        Log::PrintLevel(Log::LevelWarning, "no sample for sound def `%s'", name.CStr());
        return;
    }
    // These are the neutral values; Randomize receives them by reference and may change them for
    // this play.
    float volume = 1.0f, pitch = 1.0f, start = 0.0f;
    def->Randomize(volume, pitch, start);
    HighLevelAudio* audio = cache->GetAudio();
    // The voice is made once and kept for later plays. Without a sound system it stays null and
    // the function ends here.
    if (!voice && audio)
        voice = audio->CreateSource();
    if (!voice)
        return;
    // Waiting for a load runs pending jobs, and one of them may need the
    // sound system's lock while the mixing thread, holding it, waits for the
    // command lock: the wait comes before the command lock is taken.
    Sample* sample = cache->LoadSample(entry);
    if (sample)
        sample->WaitLoaded();
    voice->Lock();
    // The volume is 0 while sample, pan and pitch change on a voice that may still be sounding,
    // and the real volume is set just before Play.
    voice->SetVolume(0.0f, true);
    voice->SetSample(sample, true);
    voice->SetPan(0.5f, true);
    voice->SetPitch(pitch, true);
    voice->SetVolume(volume, true);
    voice->Play(true, true);
    // The start offset goes out under the same lock as Play, so the mixer gets both in one batch.
    if (start != 0.0f)
        voice->SetPlayPosition(start, true);
    voice->Unlock();
}

void SoundBrowser::Stop()
{
    // The empty name stands for no reverb. It is sent whether or not this browser activated the
    // current one.
    if (reverbMode)
        SetActiveReverb(String());
    else if (voice)
        voice->Stop();
}

void SoundBrowser::SetVisible(bool visible)
{
    // Runs on each hide request, so in reverb mode closing the browser also clears the world's
    // reverb.
    if (!visible)
        Stop();
    BrowserDialog::SetVisible(visible);
}

void SoundBrowser::OnItemDoubleClick(ListBox*, int32_t index)
{
    // A double click both plays or activates the item and picks its name.
    PlayItem(index);
    PickText(list->GetItemText(index));
}

void SoundBrowser::OnItemRightClick(ListBox*, int32_t index)
{
    const String name = list->GetItemText(index);
    if (reverbMode) {
        // The RefPtr keeps the definition alive while its source is opened. A name without a
        // definition does nothing. The column is passed before the line.
        if (RefPtr<ReverbDef> def = cache->FindReverbDef(name))
            OpenSource(name, def->sourceFile, def->sourceColumn, def->sourceLine);
    } else if (RefPtr<SoundDef> def = cache->FindSoundDef(name)) {
        OpenSource(name, def->sourceFile, def->sourceColumn, def->sourceLine);
    }
}
