#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace alc
{

/**
    Replaces one file's contents so that the old contents stay whole unless the new ones were
    written whole: the bytes go to a hidden temporary file beside the target (same folder, so
    the final rename is atomic), every write and the final fsync are checked, the file's size
    is compared with the bytes given, and only then is it renamed over the target. On any
    failure the temporary file is removed and the target is left exactly as it was.

    JUCE's replaceWithData, replaceWithText and TemporaryFile ignore the results of their
    writes and rename a cut file over a good one on a full disk: nothing of ours uses them.

    One writer per thread at a time; any thread except the audio thread. The descriptor is
    close-on-exec, so a program started meanwhile never inherits it.
*/
class CheckedWriter
{
public:
    /** Creates the temporary file beside target. Check failed() before writing. */
    explicit CheckedWriter(const juce::File& target);
    /** Removes the temporary file unless commit() succeeded. */
    ~CheckedWriter();

    CheckedWriter(const CheckedWriter&) = delete;
    CheckedWriter& operator=(const CheckedWriter&) = delete;

    /** Appends size bytes. False (and failed() from then on) when they were not all written. */
    bool write(const void* data, size_t size);

    /** Flushes, checks the byte count and renames the temporary file over the target. False
        when anything failed, the temporary file then removed. Call once. */
    bool commit();

    /** Gives up: the temporary file is removed now, the target left as it was. */
    void discard();

    bool failed() const { return !failure.empty(); }
    /** Why it failed ("no space left on device", "short write 8192 of 100000 bytes", ...). */
    const std::string& failureReason() const { return failure; }

    /** The whole block in one go. Empty result on success, else the reason. */
    static juce::Result replaceWithData(const juce::File& target, const void* data, size_t size);

    /** text as UTF-8 (no byte-order mark); with lineEnding, every line feed (and CR LF) in
        text becomes lineEnding first, as "\r\n" for the settings file. */
    static juce::Result replaceWithText(const juce::File& target, const juce::String& text,
                                        const char* lineEnding = nullptr);

private:
    void fail(const std::string& reason);
    void removeTemporary();

    std::string targetPath, temporaryPath;
    int fd = -1;
    unsigned long long written = 0;
    bool committed = false;
    std::string failure;
};

} // namespace alc
