#pragma once

#include "audio/KeyMatch.h"
#include "core/ThreadChecks.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace alc
{
class AudioPlayer;
class NotificationWake;

/**
    Stands between the message thread and the AudioPlayer: runs every loop load on one
    background worker (newest request wins), and carries one-shot notifications from the audio
    thread, the worker and the processor to the editor's poll.

    Each notification is a flag whose value is written before it is raised and consumed by one
    atomic exchange; several raises between two polls report once, with the latest value.
*/
class PreviewController
{
public:
    using Job = std::function<void(std::function<bool()>)>;

    /** Message thread (processor construction). Starts the one-thread pool. */
    explicit PreviewController(AudioPlayer& playerToDrive);

    /** Drops queued jobs, cancels the running one and waits for it. */
    ~PreviewController();

    /** Message thread. Queues job, superseding every earlier job: queued ones never start and
        the running one sees its cancel check turn true. A stop of the player after this call
        (the user's, the processor's for a tempo out of range) supersedes the job as well. */
    void addBackgroundJob(Job job);

    /** Message thread. Queues a job (as addBackgroundJob) that plays trackId from renders at
        hostBpm; it logs its start and end, and an exception thrown inside it is logged, never
        passed on. elementKey: the element's key, transposed to the project's key when one is
        set (none: played in its own key). */
    void queueLoadAndPlay(std::map<int, std::string> renders, int hostBpm, juce::String trackId,
                          std::optional<MusicalKey> elementKey = std::nullopt);

    /** Message thread. Queues a job (as addBackgroundJob) that reloads the loop that plays for
        the host tempo bpm, for the current track as it is now; exceptions as above. While a play
        request still loads (nothing stopped it since), the play itself goes on at the new
        tempo instead: queued again when the tempo chooses another render, left alone when it
        chooses the same (a reload would find nothing playing and end in silence), unless the
        pitch is kept or the key shift changed: then every change makes another loop. */
    void queueReloadAtBpm(int bpm);

    /** Any thread: a play request is queued or loading, and no newer request or stop ended
        it. The processor asks for reloads and stops on tempo changes while this holds, as
        while a loop plays. */
    bool hasPlayRequestOutstanding() const noexcept { return playOutstanding.load(); }

    /** Audio thread (processor): the host tempo rounded, whenever it changes. A play request
        whose load finishes while it lies outside the synced range never starts. */
    void setHostTempo(int bpm) noexcept { hostTempo.store(bpm, std::memory_order_relaxed); }

    /** Audio thread (processor), every block: the host tempo as the host reports it. A stretch
        targets it (not the whole tempo the requests carry) whenever it rounds to theirs. */
    void setExactHostTempo(double bpm) noexcept
    {
        exactHostTempo.store(bpm, std::memory_order_relaxed);
    }
    /** Any thread: the tempo a job for the whole tempo bpm stretches to. */
    double stretchTempoFor(int bpm) const noexcept
    {
        const double exact = exactHostTempo.load(std::memory_order_relaxed);
        return std::lround(exact) == bpm ? exact : static_cast<double>(bpm);
    }
    /** The host tempos a loop plays at; outside them playback stops. */
    static constexpr int kMinSyncedBpm = 60;
    static constexpr int kMaxSyncedBpm = 180;
    static bool isSyncedTempo(int bpm) noexcept
    {
        return bpm >= kMinSyncedBpm && bpm <= kMaxSyncedBpm;
    }

    /** Message thread (editor close). Removes queued jobs, asks the running one to stop and
        waits up to timeoutMs for it. */
    void drainBackgroundJobs(int timeoutMs);

    /** Message thread: jobs queued or running (for the queue diagnostics line). */
    int getNumPoolJobs() const
    {
        ALC_ASSERT_MESSAGE_THREAD();
        return jobPool.getNumJobs();
    }

    /** Preview worker (inside a job). Plays the element; a failure that was not superseded
        raises the load-failed notification with trackId. */
    void loadAndPlay(const std::map<int, std::string>& renders, int hostBpm,
                     const std::function<bool()>& isCancelled, const juce::String& trackId,
                     int semitones = 0);

    /** Preview worker (inside a job). Reloads the loop that plays for a new host tempo; does
        nothing before anything has played, or when the loop has been stopped since. */
    void reloadAtBpm(int bpm, const std::function<bool()>& isCancelled, const juce::String& trackId,
                     int semitones = 0);

    /** Message thread, processor. Stops playback and supersedes every queued or running load
        and reload. */
    void stop();

    /** Message thread (the page's switch, the processor's settings): see
        AudioPlayer::setKeepPitch; the next load or reload follows it. */
    void setKeepPitch(bool on);
    /** Any thread. */
    bool getKeepPitch() const;

    /** Message thread (the page's key picker, the processor's settings): the project's key, or
        none (key match off). Elements with a key are transposed by keyShift to it from the
        next load or reload; the caller reloads what plays. */
    void setProjectKey(std::optional<MusicalKey> key)
    {
        ALC_ASSERT_MESSAGE_THREAD();
        projectKey = key;
    }
    std::optional<MusicalKey> getProjectKey() const
    {
        ALC_ASSERT_MESSAGE_THREAD();
        return projectKey;
    }
    /** Message thread: the shift the element last asked to play is heard with (0: no project
        key, or the element has none). */
    int currentKeyShift() const
    {
        ALC_ASSERT_MESSAGE_THREAD();
        return shiftFor(playKey);
    }
    /** Any thread. */
    bool isPlaying() const;
    /** Message thread. */
    double getProgress() const;
    std::vector<float> getWaveformPeaks() const;
    void drainPendingDelete();
    /** Notified after each notification flag the editor's poll consumes (any thread). */
    NotificationWake& getNotificationWake();

    /** Message thread: the notify/consume pairs. */
    bool consumeFirstBlockNotification();
    bool consumeStopNotification();
    bool consumeLoadFailedNotification(juce::String& trackIdOut);
    bool consumeBpmChanged(int& bpmOut);
    bool consumeBpmMismatch();
    bool consumeReloadForBpm(int& bpmOut);

    /** Audio thread (processor's processBlock): store an int and raise a flag, nothing else. */
    void notifyBpmChanged(int bpm) noexcept;
    void notifyBpmMismatch() noexcept;
    void requestReloadForBpm(int bpm) noexcept;

    /** Message thread: the track the user last asked to play. */
    void setCurrentTrackId(const juce::String& id)
    {
        ALC_ASSERT_MESSAGE_THREAD();
        currentTrackId = id;
    }
    const juce::String& getCurrentTrackId() const
    {
        ALC_ASSERT_MESSAGE_THREAD();
        return currentTrackId;
    }

private:
    int shiftFor(const std::optional<MusicalKey>& elementKey) const
    {
        return elementKey && projectKey ? keyShift(*elementKey, *projectKey) : 0;
    }
    void reportFailure(const std::function<bool()>& isCancelled, const juce::String& trackId);

    AudioPlayer& player;
    juce::ThreadPool jobPool;
    std::atomic<int> jobGeneration{ 0 };
    std::atomic<bool> bpmChangedPending{ false };
    std::atomic<int> changedBpm{ 0 };
    std::atomic<bool> bpmMismatchPending{ false };
    std::atomic<bool> reloadForBpmPending{ false };
    std::atomic<int> reloadBpm{ 0 };
    juce::String currentTrackId;
    // The play request last queued (message thread), and whether it is still outstanding.
    std::map<int, std::string> playRenders;
    int playBpm = 0;
    juce::String playTrackId;
    std::optional<MusicalKey> playKey;
    int playShift = 0;
    std::optional<MusicalKey> projectKey;
    std::atomic<double> exactHostTempo{ 120.0 };
    std::uint32_t playStopCount = 0;
    std::atomic<int> playGeneration{ 0 };
    std::atomic<bool> playOutstanding{ false };
    std::atomic<int> hostTempo{ 120 };
    std::atomic<bool> loadFailedPending{ false };
    juce::String loadFailedTrackId;
    juce::SpinLock loadFailedLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PreviewController)
};

} // namespace alc
