// SoundBrowser: the browser of the sound definitions ("Sound browser:") or,
// in reverb mode, of the reverb definitions ("Reverb browser:"). Names that
// start with '*' are internal and never listed. In sound mode a double
// click or "Play" plays the definition through one preview voice of the
// sound cache's sound system, made on the first play and reused (a new play
// cuts the previous sound off); "Stop" stops it. In reverb mode "Activate"
// makes the reverb the world's active one and "Deactivate" removes it.
// Hiding the browser stops the voice or removes the reverb.
//
// Without a sound system there is no voice and playing does nothing. Voice
// settings reach the mixer as one batch of commands under the voice's
// command lock. Main thread only.
#pragma once

#include "Core/Containers/Delegate.h"
#include "Zembra2/views/BrowserDialog.h"

#include <cstdint>

class ListBox;
class MixSource;
class SoundCache;

class SoundBrowser : public BrowserDialog {
public:
    SoundBrowser(SoundCache* soundCache, bool reverbMode);
    ~SoundBrowser() override;
    void SetVisible(bool visible) override;

    // The definition names of the mode, sorted, '*' names left out.
    void RefreshList();
    void PlayItem(int32_t index);
    void Stop();

    // Makes the named reverb the world's active one (an empty name: none).
    // Bound at construction to the running world's reverb selection; the
    // owner may bind its own.
    Delegate<void(const String&)> SetActiveReverb;

    MixSource* voice;  // owned; null until the first play
    SoundCache* cache;  // not owned
    bool reverbMode;
    ListBox* list;
    Button* playButton;  // "Play" or "Activate"
    Button* stopButton;  // "Stop" or "Deactivate"

protected:
    void ApplyFilter(const String& text) override;
    void Reload(Button* button) override;

private:
    void OnItemDoubleClick(ListBox* from, int32_t index);
    void OnItemRightClick(ListBox* from, int32_t index);
    void PlaySelected();
};
