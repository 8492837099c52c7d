/*
 * Forwards the GUI's sound calls to the sound system; without one, PlaySound returns false.
 */
#include "Zembra2/app/SkinSounds.h"

#include "Audio/HighLevelAudio.h"

bool SkinSounds::PlaySound(const String& path, float volume, float pan, float pitch)
{
    return audio && audio->PlaySound(path, volume, pan, pitch);
}

void SkinSounds::Precache(const String& path)
{
    if (audio)
        audio->GetSample(path);
}
