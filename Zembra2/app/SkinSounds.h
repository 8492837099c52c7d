// SkinSounds: the GUI's sound calls (a button's enter and click sounds of
// the skin) played through the editor's sound system. The editor owns one
// and hands it to its GuiContext; without a sound system it stays silent.
// Main thread only, as the GUI that calls it.
#pragma once

#include "Gui/GuiAudio.h"

class HighLevelAudio;

class SkinSounds : public GuiAudio {
public:
    // Not owned; null makes every call do nothing.
    HighLevelAudio* audio = nullptr;

    bool PlaySound(const String& path, float volume, float pan, float pitch) override;
    // Starts loading the sound in the background, so its first play does
    // not wait for the file.
    void Precache(const String& path) override;
};
