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
    thread (pure). */
std::optional<MusicalKey> parseKey(juce::StringRef text);

/** The key's name as rows show it: "Dm", "F#", "Bb". */
juce::String keyName(MusicalKey key);

/** The smallest transposition in -6..+5 semitones that puts the element in the project's key;
    a relative major/minor counts as the same key (Am plays in C unshifted). Any thread (pure). */
int keyShift(MusicalKey element, MusicalKey project);

/** What a row says is heard: "Dm → Em, +2 st"; "Dm, 0 st" when no shift is needed. */
juce::String keyMatchText(MusicalKey element, MusicalKey project);

} // namespace alc
