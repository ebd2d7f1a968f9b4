/*
 * Keeps one process-wide map from track id to the record of its current writer, guarded by a
 * single mutex. tryClaim and runOnce add a record when the id is free; if it is taken, the first
 * returns null and the second waits. Finishing a claim stores the answer, removes the record from
 * the map and wakes the waiters, which hold the record themselves and so can still read the
 * answer.
 */
#include "cache/InFlightTracks.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace alc
{
// Shared by the claim, the map and joined callers; done and result are accessed only under the
// registry's mutex.
struct InFlightTracks::Claim::Entry
{
    juce::String trackId;
    bool done = false;
    Result result = Result::failed;
};

namespace
{
struct Registry
{
    std::mutex mutex;
    std::condition_variable finished;
    std::map<juce::String, std::shared_ptr<InFlightTracks::Claim::Entry>> writers;

    // Process-wide and never destroyed: a download thread handed to the reaper may still
    // release its claim after static destruction.
    static Registry& get()
    {
        static auto* registry = new Registry();
        return *registry;
    }
};
} // namespace

InFlightTracks::Claim::Claim(std::shared_ptr<Entry> e) : entry(std::move(e)) {}

InFlightTracks::Claim::~Claim()
{
    // Does nothing after an earlier finish, so waiters see failed only when the writer left
    // without an answer.
    finish(Result::failed);
}

void InFlightTracks::Claim::finish(Result result)
{
    auto& registry = Registry::get();
    {
        const std::lock_guard<std::mutex> lock(registry.mutex);
        // The first answer stands; a later call must not touch the map, where the id may already
        // belong to a new writer.
        if (entry->done)
            return;
        entry->done = true;
        entry->result = result;
        const auto it = registry.writers.find(entry->trackId);
        if (it != registry.writers.end() && it->second == entry)
            registry.writers.erase(it);
    }
    // One condition variable serves every track, so all waiters wake and each checks its own
    // record.
    registry.finished.notify_all();
}

std::unique_ptr<InFlightTracks::Claim> InFlightTracks::tryClaim(const juce::String& trackId)
{
    auto& registry = Registry::get();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.writers.count(trackId) != 0)
        return nullptr;
    auto entry = std::make_shared<Claim::Entry>();
    entry->trackId = trackId;
    registry.writers.emplace(trackId, entry);
    return std::unique_ptr<Claim>(new Claim(std::move(entry)));
}

InFlightTracks::Result InFlightTracks::runOnce(const juce::String& trackId,
                                               const std::function<Result()>& work,
                                               const std::atomic<bool>& stop,
                                               const std::function<void()>& onJoin)
{
    auto& registry = Registry::get();
    for (;;)
    {
        std::shared_ptr<Claim::Entry> joined;
        std::unique_ptr<Claim> claim;
        {
            // Lookup and insertion share one lock, otherwise two callers could both find the id
            // free.
            const std::lock_guard<std::mutex> lock(registry.mutex);
            const auto it = registry.writers.find(trackId);
            if (it != registry.writers.end())
                joined = it->second;
            else
            {
                auto entry = std::make_shared<Claim::Entry>();
                entry->trackId = trackId;
                registry.writers.emplace(trackId, entry);
                claim.reset(new Claim(std::move(entry)));
            }
        }

        if (claim != nullptr)
        {
            Result result = Result::failed;
            try
            {
                // Runs without the mutex, so other tracks proceed meanwhile. Work must not call
                // runOnce for the same id: it would wait for itself until stop is raised.
                result = work();
            }
            catch (...)
            {
                claim->finish(Result::failed);
                throw;
            }
            claim->finish(result);
            return result;
        }

        // Another writer holds the track: its answer is ours. The stop flag is a plain flag
        // (nobody notifies), so the wait looks at it every 50 ms.
        if (onJoin)
            onJoin();
        std::unique_lock<std::mutex> lock(registry.mutex);
        // Testing done before the first wait catches a writer that finished since the lookup.
        while (!joined->done)
        {
            if (stop.load(std::memory_order_relaxed))
                return Result::cancelled;
            registry.finished.wait_for(lock, std::chrono::milliseconds(50));
        }
        // After cancelled, the first waiter back at the lookup claims the id and the others join
        // it, calling their onJoin again.
        if (joined->result != Result::cancelled)
            return joined->result;
        // The writer was stopped (its plug-in instance closing): this caller goes on itself.
    }
}

bool InFlightTracks::isInFlight(const juce::String& trackId)
{
    auto& registry = Registry::get();
    const std::lock_guard<std::mutex> lock(registry.mutex);
    // May be outdated on return; to act on a free id, use tryClaim.
    return registry.writers.count(trackId) != 0;
}
} // namespace alc
