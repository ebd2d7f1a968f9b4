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

std::optional<MusicalKey> parseKey(juce::StringRef textRef)
{
    const juce::String text = juce::String(textRef).trim();
    if (text.isEmpty())
        return std::nullopt;
    static constexpr int kLetters[7] = { 9, 11, 0, 2, 4, 5, 7 }; // A B C D E F G
    const auto letter = juce::CharacterFunctions::toUpperCase(text[0]);
    if (letter < 'A' || letter > 'G')
        return std::nullopt;
    int tonic = kLetters[letter - 'A'];
    int at = 1;
    if (text[at] == '#')
        tonic += 1, ++at;
    else if (text[at] == 'b')
        tonic += 11, ++at;
    const juce::String mode = text.substring(at).trim().toLowerCase();
    MusicalKey key{ tonic % 12, false };
    if (mode == "m" || mode == "min" || mode == "minor")
        key.minor = true;
    else if (!(mode.isEmpty() || mode == "maj" || mode == "major"))
        return std::nullopt;
    return key;
}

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
