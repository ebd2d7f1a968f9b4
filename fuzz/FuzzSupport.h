// What every fuzz target shares: a broken invariant stops the run, the user's folders are
// moved into a private temporary home before JUCE reads them, and scratch folders are made
// fresh for each input.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz
{
/** Prints what broke and aborts, which libFuzzer reports as a crash with the input saved. */
[[noreturn]] void fail(const char* what);
inline void require(bool condition, const char* what)
{
    if (!condition)
        fail(what);
}

/** From LLVMFuzzerInitialize, before anything asks JUCE for a special folder: HOME becomes a
    fresh private folder, so the settings, the track cache and the diagnostics log of the
    code under test live there and never touch the user's. The diagnostics log is created;
    withMessageManager then makes this thread JUCE's message thread. */
void initialise(bool withMessageManager);

/** The private home made by initialise. */
juce::File home();

/** Writes text to file, making its folders; stops the run when that fails. */
void writeFile(const juce::File& file, const juce::String& text);

/** Writes bytes to file, making its folders (the framework's replaceWithData deletes the
    file for no bytes: an empty file is made instead). Stops the run when that fails. */
void writeFile(const juce::File& file, const juce::MemoryBlock& bytes);

/** Byte equality that, unlike MemoryBlock's, is defined for empty blocks. */
bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b);

/** An empty folder below home, emptied again on every call (one per input). */
juce::File freshScratch();

/** Raw bytes as the framework would turn them into text (String::fromUTF8), read from a
    NUL-terminated copy so that a sequence cut short at the end stops at the terminator. */
juce::String textOf(const std::uint8_t* data, std::size_t size);

/** Every file, folder and link below folder (links not followed), folder itself excluded. */
juce::Array<juce::File> everythingBelow(const juce::File& folder);
} // namespace fuzz
