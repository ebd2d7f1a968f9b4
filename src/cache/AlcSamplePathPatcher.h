#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <string>

namespace alc
{

/**
    Rewrites, in place, every project-relative sample reference (RelativePathType 3) of a
    gzip-compressed Ableton Live clip or set so that its relative and absolute paths name the
    sample installed below the clip's folder, and marks it as no longer project-relative.

    Works on the document text: everything but the spliced values is kept byte for byte. The
    file is written at most once, through a temporary file, and only when at least one
    reference was completed. Outcomes go to the diagnostics log only.

    Runs on the caller's thread (download worker, seeder); no lock, so callers must not patch
    the same file from two threads at once.
*/
void patchAlcSamplePaths(const juce::File& clipFile);

/** The same, looking at stop between references: once it is raised the file is left as it
    was and the result is false (true otherwise, whatever was found). */
bool patchAlcSamplePaths(const juce::File& clipFile, const std::atomic<bool>& stop);

namespace patcher
{
/** The text rewrite alone, for tests and benchmarks: patches document (decompressed XML) as
    if it were the clip file clipFile, returns whether any reference was completed. */
bool patchDocument(std::string& document, const juce::File& clipFile);

enum class PatchResult
{
    modified,  ///< at least one reference was completed
    unchanged, ///< nothing to complete
    stopped,   ///< stop was raised between two references; document is as it was
};
/** patchDocument, looking at stop between references. */
PatchResult patchDocument(std::string& document, const juce::File& clipFile,
                          const std::atomic<bool>& stop);

/** Gzip (deflate level 6, gzip header) of bytes, as the patcher writes it. */
juce::MemoryBlock gzipCompress(const std::string& bytes);
enum class GunzipResult
{
    ok,         ///< the whole gzip stream, trailer included
    unreadable, ///< the file could not be opened
    truncated,  ///< the data ended early; out holds what could be decoded
    corrupt,    ///< invalid compressed data; out holds what came before it
    tooLarge,   ///< more than maxBytes of content
};
/** Decompresses a gzip file into out (what could be decoded, whatever the result). */
GunzipResult gunzipFile(const juce::File& file, std::string& out, size_t maxBytes);
} // namespace patcher

} // namespace alc
