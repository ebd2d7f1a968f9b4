#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace alc
{
/**
    The track ids whose folders are being written right now (a download, the seeder), process
    wide: two writers of one track's folder at once race in its files, and the page would get
    two answers for one request. Any thread; no thread of its own.
*/
class InFlightTracks
{
public:
    enum class Result
    {
        ok,
        failed,
        cancelled, // the writer's stop flag was raised: no answer about the track itself
    };

    /** Held by the one writer of a track; released (with the answer failed unless finish was
        called) when it goes. */
    class Claim
    {
    public:
        ~Claim();
        /** The answer handed to the callers that joined this writer. */
        void finish(Result result);

        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        struct Entry; // the registry's record of one writer

    private:
        friend class InFlightTracks;
        explicit Claim(std::shared_ptr<Entry> entry);
        std::shared_ptr<Entry> entry;
    };

    /** The claim on trackId, or null when another writer holds it. */
    static std::unique_ptr<Claim> tryClaim(const juce::String& trackId);

    /** One writer per track: runs work when no writer holds trackId; otherwise waits for that
        writer's answer and returns it. A writer that was stopped gives no answer, so the
        waiting caller then claims the track and runs work itself. Returns cancelled without
        running work once stop is raised (checked at least every 50 ms while waiting). onJoin is
        called (on the caller's thread) when the caller starts waiting for another writer. */
    static Result runOnce(const juce::String& trackId, const std::function<Result()>& work,
                          const std::atomic<bool>& stop, const std::function<void()>& onJoin = {});

    /** Whether a writer holds trackId at this moment. */
    static bool isInFlight(const juce::String& trackId);
};
} // namespace alc
