#include "audio/KeyMatch.h"

namespace alc
{
namespace
{
// One spelling per pitch class: the one most keys of that tonic are written with.
constexpr const char* kNames[12] = {
    "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"
};

// The major key sharing the key's signature (a minor key's relative major).
int relativeMajor(MusicalKey key)
{
    return key.minor ? (key.tonic + 3) % 12 : key.tonic;
}
} // namespace

juce::String keyName(MusicalKey key)
{
    return juce::String(kNames[((key.tonic % 12) + 12) % 12]) + (key.minor ? "m" : "");
}

int keyShift(MusicalKey element, MusicalKey project)
{
    const int up = ((relativeMajor(project) - relativeMajor(element)) % 12 + 12) % 12;
    return up > 5 ? up - 12 : up;
}

juce::String keyMatchText(MusicalKey element, MusicalKey project)
{
    const int shift = keyShift(element, project);
    if (shift == 0)
        return keyName(element) + ", 0 st";
    const MusicalKey heard{ ((element.tonic + shift) % 12 + 12) % 12, element.minor };
    return keyName(element) + juce::String(juce::CharPointer_UTF8(" \xe2\x86\x92 ")) +
           keyName(heard) + ", " + (shift > 0 ? "+" : "") + juce::String(shift) + " st";
}

} // namespace alc
