#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace alc
{

/** A musical key: tonic as a pitch class (C = 0 ... B = 11) and mode. */
struct MusicalKey
{
    int tonic = 0;
    bool minor = false;

    bool operator==(const MusicalKey& o) const noexcept
    {
        return tonic == o.tonic && minor == o.minor;
    }
};

/** Reads a key as catalogues and the page write it: a letter A-G, optionally '#' or 'b', then
    "m", "min" or "minor" for minor ("", "maj" or "major" for major), case of the mode ignored,
    spaces allowed between: "Dm", "F#", "Bb minor", "C major". Empty for anything else. Any
    thread (pure). Inline: the settings reader checks the project's key with it, and what
    compiles that reader alone needs nothing more. */
inline std::optional<MusicalKey> parseKey(juce::StringRef textRef)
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

/** The key's name as rows show it: "Dm", "F#", "Bb". */
juce::String keyName(MusicalKey key);

/** The smallest transposition in -6..+5 semitones that puts the element in the project's key;
    a relative major/minor counts as the same key (Am plays in C unshifted). Any thread (pure). */
int keyShift(MusicalKey element, MusicalKey project);

/** What a row says is heard: "Dm → Em, +2 st"; "Dm, 0 st" when no shift is needed. */
juce::String keyMatchText(MusicalKey element, MusicalKey project);

} // namespace alc
