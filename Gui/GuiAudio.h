// GuiAudio: the two sound calls the GUI toolkit makes, for skin sounds
// (button enter and click). The application hands the GuiContext an object
// that plays through its audio system, or null for a silent GUI. Called on
// the main thread only.
#pragma once

#include "Core/Text/String.h"

class GuiAudio {
public:
    virtual ~GuiAudio() {}
    // Plays the sound file once. [volume: 0-1] [pan: 0 left, 0.5 centre, 1 right] [pitch: 1 = unchanged]
    virtual bool PlaySound(const String& path, float volume, float pan, float pitch) = 0;
    // Loads the sound file ahead of its first use.
    virtual void Precache(const String& path) = 0;
};
