/*
 * Checks a dialog that lists the sounds or the reverbs of one definition cache and acts on the
 * chosen entry. The fixture loads a small definition text into the cache before each test, and
 * each test then adds one or two dialogs in sound or reverb mode. Tests that need audible state
 * call StartAudio before creating the dialog. They then alternate dialog actions with a
 * hand-driven mix, since a voice shows its new state only after a block is mixed. Reverb actions,
 * picks and source requests are observed through delegates that append to local vectors.
 */
#include "Zembra2/views/SoundBrowser.h"

#include "Audio/AudioModule.h"
#include "Audio/HighLevelAudio.h"
#include "Audio/MixSource.h"
#include "Audio/Sample.h"
#include "Core/Diag/Log.h"
#include "Core/IO/MemoryStream.h"
#include "Gui/Button.h"
#include "Gui/Edit.h"
#include "Gui/ListBox.h"
#include "engine/resources/SoundCache.h"
#include "engine/resources/ThreadRandom.h"
#include "tests/Zembra2/views/BrowserHarness.h"

#include <memory>
#include <string>
#include <vector>

namespace {

const char kDefs[] = R"(
sound zap { sample "t/zap_a" sample "t/zap_b" sample "t/zap_c" }
sound Alpha { sample "t/alpha" }
sound "*hidden" { sample "t/alpha" }
sound silent { }
reverb room { delay 1 gain 0.8 feedback 0.9 }
reverb "*internal" { delay 1 gain 0.5 feedback 0.5 }
reverb cave { delay 1 gain 0.7 feedback 0.8 }
)";

// A second of one constant value, registered under the name a sound entry
// uses: the definition file's folder joined with the name written.
void RegisterSample(HighLevelAudio& audio, const char* name, int16_t value)
{
    audio.GetGeneratedSample(String::StringFromCStr(name), HighLevelAudio::SampleGenerator::FromLambda([value](Sample* s) {
        SampleDesc desc;
        desc.rate = 44100;
        desc.channels = 1;
        desc.length = 44100;
        std::vector<int16_t> values(44100, value);
        // The size is in bytes: 44100 values of 2 bytes make 88200.
        s->SetData(desc, values.data(), int32_t(values.size() * 2), 0, true);
    }));
}

// One block of the mix, as the playback device asks for it: the voices'
// recorded commands take effect.
void Mix(HighLevelAudio& audio)
{
    // Two values per frame, so 64 frames need 128.
    std::vector<int32_t> block(2 * 64);
    audio.GetMixer().Mix(block.data(), 64);
}

class SoundBrowserTest : public BrowserHarness {
protected:
    void SetUp() override
    {
        BrowserHarness::SetUp();
        RefPtr<MemoryStream> stream(new MemoryStream(kDefs));
        ASSERT_TRUE(cache.LoadDefFile(String::StringFromCStr("sounds/test.sdef"), stream.Get()))
            << ::testing::PrintToString(log->lines);
    }
    void TearDown() override
    {
        // The log object exists before SetUp runs, so it also catches messages from loading the
        // definitions.
        log.reset();
        BrowserHarness::TearDown();
        // The cache lets go of the sound system before the fixture drops its reference and shuts
        // audio down. The check on audio pairs Shutdown with the Init in StartAudio, which some
        // tests skip.
        cache.SetAudio(nullptr);
        if (audio) {
            audio = nullptr;
            Audio::Shutdown();
        }
    }
    // A sound system whose mix the test runs block by block, with the
    // test's samples.
    void StartAudio()
    {
        Audio::Init();
        audio = new HighLevelAudio(4);
        // "t/zap_a" in sounds/test.sdef becomes "sounds/t/zap_a", so the samples must be
        // registered under the joined names.
        for (const char* name : {"sounds/t/zap_a", "sounds/t/zap_b", "sounds/t/zap_c", "sounds/t/alpha"})
            RegisterSample(*audio, name, 1000);
        cache.SetAudio(audio.Get());
    }
    int32_t Index(SoundBrowser* browser, const char* name)
    {
        return browser->list->FindItem(String::StringFromCStr(name));
    }

    SoundCache cache;
    RefPtr<HighLevelAudio> audio;
    std::unique_ptr<LoggedLines> log = std::make_unique<LoggedLines>();
};

TEST_F(SoundBrowserTest, ListsNamesSortedWithoutInternalOnes)
{
    SoundBrowser* sounds = AddDialog(new SoundBrowser(&cache, false));
    SoundBrowser* reverbs = AddDialog(new SoundBrowser(&cache, true));
    // A sound without samples is still listed.
    EXPECT_EQ(ShownItems(sounds->list), std::vector<std::string>({"Alpha", "silent", "zap"}));
    EXPECT_EQ(ShownItems(reverbs->list), std::vector<std::string>({"cave", "room"}));
    // "hid" is part of "*hidden", so an empty list shows that filtering does not bring internal
    // names back.
    sounds->filterEdit->SetText(String::StringFromCStr("hid"));
    EXPECT_EQ(ShownItems(sounds->list), std::vector<std::string>());
    EXPECT_EQ(std::string(sounds->playButton->text.CStr()), "Play");
    EXPECT_EQ(std::string(reverbs->stopButton->text.CStr()), "Deactivate");
}

TEST_F(SoundBrowserTest, PlaysThroughOneVoiceThatANewPlayRestarts)
{
    StartAudio();
    SoundBrowser* browser = AddDialog(new SoundBrowser(&cache, false));
    browser->playButton->OnClick(browser->playButton);  // nothing selected
    EXPECT_EQ(browser->voice, nullptr);

    // The same seed picks the same one of the three samples.
    RefPtr<SoundDef> zap = cache.FindSoundDef(String::StringFromCStr("zap"));
    SeedThreadRandom(7, 11);
    const SoundSampleEntry* expected = zap->PickSample();
    // The pick above used up random numbers; seeding again puts the generator back to the state
    // that pick started from.
    SeedThreadRandom(7, 11);
    browser->PlayItem(Index(browser, "zap"));
    MixSource* voice = browser->voice;
    ASSERT_NE(voice, nullptr);
    Mix(*audio);
    EXPECT_EQ(voice->sample.Get(), audio->GetSample(expected->fileName));
    EXPECT_TRUE(voice->IsPlaying());
    // No variation in the definition: full volume, centred, the sample's own rate.
    EXPECT_EQ(voice->volume, 1u << 24);
    // 0xFF0000 is 16711680, so the centre is 8355840. Volume and pitch are fixed point as well: 1
    // << 24 is full volume and 1 << 16 a rate ratio of 1.
    EXPECT_EQ(voice->pan, uint32_t(0.5 * 0xFF0000));
    EXPECT_EQ(voice->pitch, 1u << 16);

    browser->list->SetSelected(Index(browser, "Alpha"), true);
    browser->playButton->OnClick(browser->playButton);
    Mix(*audio);
    // The second play reuses the same voice object and only changes its sample.
    EXPECT_EQ(browser->voice, voice);
    EXPECT_EQ(voice->sample.Get(), audio->GetSample(String::StringFromCStr("sounds/t/alpha")));
    EXPECT_TRUE(voice->IsPlaying());

    browser->stopButton->OnClick(browser->stopButton);
    Mix(*audio);
    EXPECT_FALSE(voice->IsPlaying());
    browser->PlayItem(Index(browser, "Alpha"));
    Mix(*audio);
    EXPECT_TRUE(voice->IsPlaying());
    browser->SetVisible(false);  // hiding stops the sound
    Mix(*audio);
    EXPECT_FALSE(voice->IsPlaying());
    // Stopping keeps the voice, so a later play can restart it.
    EXPECT_EQ(browser->voice, voice);
}

TEST_F(SoundBrowserTest, WarnsAboutMissingDefinitionsAndSamples)
{
    StartAudio();
    SoundBrowser* browser = AddDialog(new SoundBrowser(&cache, false));
    // Drops whatever was logged during setup, so the final comparison sees just the two warnings
    // below, in the order of the plays.
    log->lines.clear();
    browser->PlayItem(Index(browser, "silent"));
    EXPECT_EQ(browser->voice, nullptr);
    cache.Clear();  // the list still shows the names of the reload before
    browser->PlayItem(Index(browser, "zap"));
    EXPECT_EQ(log->lines, std::vector<std::string>({"4 no sample for sound def `silent'", "4 sound def `zap' not found"}));
}

TEST_F(SoundBrowserTest, WithoutASoundSystemPlayingDoesNothing)
{
    // StartAudio is not called, so the cache has no sound system to play through.
    SoundBrowser* browser = AddDialog(new SoundBrowser(&cache, false));
    browser->PlayItem(Index(browser, "zap"));
    browser->Stop();
    browser->SetVisible(false);
    EXPECT_EQ(browser->voice, nullptr);
}

TEST_F(SoundBrowserTest, ReverbModeSwitchesTheActiveReverb)
{
    SoundBrowser* browser = AddDialog(new SoundBrowser(&cache, true));
    std::vector<std::string> active;
    browser->SetActiveReverb = Delegate<void(const String&)>::FromLambda(
        [&active](const String& name) { active.push_back(name.IsEmpty() ? "<none>" : name.CStr()); });
    std::vector<std::string> picks;
    browser->OnPick = Delegate<void(BrowserDialog*, const BrowserItem&)>::FromLambda(
        [&picks](BrowserDialog*, const BrowserItem& item) { picks.push_back(item.text.CStr()); });

    browser->list->SetSelected(Index(browser, "room"), true);
    browser->playButton->OnClick(browser->playButton);
    browser->stopButton->OnClick(browser->stopButton);
    browser->list->SetSelected(Index(browser, "cave"), false);
    browser->list->SetSelected(Index(browser, "cave"), false);  // double click: activate, then pick
    browser->SetVisible(false);
    browser->SetVisible(true);
    // In order: Play gives room, Stop gives none, the double click gives cave, and hiding gives
    // none. Showing the dialog again adds nothing, so the reverb is not restored.
    EXPECT_EQ(active, std::vector<std::string>({"room", "<none>", "cave", "<none>"}));
    // Activating room with the button is not a pick; the double click on cave is.
    EXPECT_EQ(picks, std::vector<std::string>({"cave"}));
    EXPECT_EQ(browser->voice, nullptr);
}

TEST_F(SoundBrowserTest, RightClickOpensTheDefinition)
{
    SoundBrowser* browser = AddDialog(new SoundBrowser(&cache, true));
    std::vector<std::string> sources;
    browser->OnOpenSource = Delegate<void(BrowserDialog*, const BrowserItem&)>::FromLambda(
        [&sources](BrowserDialog*, const BrowserItem& item) {
            sources.push_back(std::string(item.text.CStr()) + " " + item.file.CStr() + ":" + std::to_string(item.line));
        });
    browser->list->OnRightClick(browser->list, Index(browser, "cave"));
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0], "cave sounds/test.sdef:8");
}

} // namespace
