#include "audio/PreviewController.h"

#include "audio/AudioPlayer.h"
#include "core/DiagnosticLog.h"
#include "core/ThreadChecks.h"

namespace alc
{
namespace
{
/** One queued request. It is cancelled by a newer request (its generation is no longer the
    newest) and by any stop of the player after it was queued, so a load still running when the
    editor drains the pool may complete, but a stop is never undone by a load that finishes
    after it. */
class PreviewJob final : public juce::ThreadPoolJob
{
public:
    PreviewJob(PreviewController::Job jobToRun, std::atomic<int>& generationCounter, int generation,
               const AudioPlayer& playerToWatch)
        : juce::ThreadPoolJob("preview"), job(std::move(jobToRun)), counter(generationCounter),
          myGeneration(generation), player(playerToWatch), stopsAtQueue(player.getStopCount())
    {
    }

    JobStatus runJob() override
    {
        const auto isCancelled = [this]
        { return counter.load() != myGeneration || player.getStopCount() != stopsAtQueue; };
        try
        {
            job(isCancelled);
        }
        catch (const std::exception& e)
        {
            diagLogf("[PLAY-CHAIN] job exception what=%s", e.what());
        }
        catch (...)
        {
            diagLogf("[PLAY-CHAIN] job exception unknown");
        }
        return jobHasFinished;
    }

private:
    PreviewController::Job job;
    std::atomic<int>& counter;
    const int myGeneration;
    const AudioPlayer& player;
    const std::uint32_t stopsAtQueue;
};
} // namespace

// The preview worker: the pool's one thread, drained by the destructor (docs/threads.md).
PreviewController::PreviewController(AudioPlayer& playerToDrive)
    : player(playerToDrive),
      jobPool(juce::ThreadPoolOptions{}.withNumberOfThreads(1).withThreadName("QuiloPreview"))
{
}

PreviewController::~PreviewController()
{
    // The running job reads jobGeneration, which is destroyed before the pool: supersede it and
    // wait for it here, while every member is still alive.
    jobGeneration.fetch_add(1);
    jobPool.removeAllJobs(true, -1);
}

void PreviewController::addBackgroundJob(Job job)
{
    ALC_ASSERT_MESSAGE_THREAD();
    const int generation = jobGeneration.fetch_add(1) + 1;
    jobPool.removeAllJobs(false, 0);
    jobPool.addJob(new PreviewJob(std::move(job), jobGeneration, generation, player), true);
}

namespace
{
/** Runs one request inside its job: whatever it throws is logged under its name. */
template <typename Request> void runLogged(const char* name, Request&& request)
{
    try
    {
        request();
    }
    catch (const std::exception& e)
    {
        diagLogf("[PLAY-CHAIN] JOB %s EXCEPTION %.200s", name, e.what());
    }
    catch (...)
    {
        diagLogf("[PLAY-CHAIN] JOB %s UNKNOWN EXCEPTION", name);
    }
}
} // namespace

void PreviewController::queueLoadAndPlay(std::map<int, std::string> renders, int hostBpm,
                                         juce::String trackId, std::optional<MusicalKey> elementKey)
{
    ALC_ASSERT_MESSAGE_THREAD();
    playRenders = renders;
    playBpm = hostBpm;
    playTrackId = trackId;
    playKey = elementKey;
    const int semitones = shiftFor(elementKey);
    playShift = semitones;
    playStopCount = player.getStopCount();
    // addBackgroundJob gives the job the next generation (only this thread counts up).
    const int generation = jobGeneration.load() + 1;
    playGeneration.store(generation);
    playOutstanding.store(true);
    addBackgroundJob(
        [this, renders = std::move(renders), hostBpm, trackId = std::move(trackId), generation,
         semitones](std::function<bool()> isCancelled)
        {
            runLogged("loadAndPlay",
                      [&]
                      {
                          diagLogf("[PLAY-CHAIN] JOB loadAndPlay START hostBpm=%d shift=%+d",
                                   hostBpm, semitones);
                          loadAndPlay(renders, hostBpm, isCancelled, trackId, semitones);
                          diagLogf("[PLAY-CHAIN] JOB loadAndPlay END");
                      });
            // Played, failed, superseded or stopped: no longer outstanding, unless a newer
            // play request took over.
            if (playGeneration.load() == generation)
                playOutstanding.store(false);
        });
}

void PreviewController::queueReloadAtBpm(int bpm)
{
    ALC_ASSERT_MESSAGE_THREAD();
    if (playOutstanding.load() && player.getStopCount() == playStopCount)
    {
        // With the pitch kept, every tempo makes another loop, whichever render it comes from;
        // so does another key shift.
        if (AudioPlayer::chooseRenderBpm(playRenders, bpm) !=
                AudioPlayer::chooseRenderBpm(playRenders, playBpm) ||
            (player.getKeepPitch() && bpm != playBpm) || shiftFor(playKey) != playShift)
        {
            diagLogf("[PLAY-CHAIN] tempo %d while a play request loads: the play goes on at it",
                     bpm);
            auto renders = playRenders;
            queueLoadAndPlay(std::move(renders), bpm, playTrackId, playKey);
        }
        else
        {
            playBpm = bpm;
        }
        return;
    }
    addBackgroundJob(
        [this, bpm, trackId = currentTrackId,
         semitones = shiftFor(playKey)](std::function<bool()> isCancelled)
        { runLogged("reloadAtBpm", [&] { reloadAtBpm(bpm, isCancelled, trackId, semitones); }); });
}

void PreviewController::drainBackgroundJobs(int timeoutMs)
{
    ALC_ASSERT_MESSAGE_THREAD();
    jobPool.removeAllJobs(true, timeoutMs);
}

void PreviewController::reportFailure(const std::function<bool()>& isCancelled,
                                      const juce::String& trackId)
{
    if (isCancelled && isCancelled())
        return; // a superseded job fails silently
    {
        const juce::SpinLock::ScopedLockType lock(loadFailedLock);
        loadFailedTrackId = trackId;
    }
    loadFailedPending.store(true);
    player.getNotificationWake().notify();
}

void PreviewController::loadAndPlay(const std::map<int, std::string>& renders, int hostBpm,
                                    const std::function<bool()>& isCancelled,
                                    const juce::String& trackId, int semitones)
{
    // A loop never starts outside the synced range: a tempo that left it while the render
    // loaded (or before the request) supersedes the request, as the processor's stop would.
    bool outOfRange = false;
    const auto cancelledOrOutOfRange = [&]
    {
        outOfRange = outOfRange || !isSyncedTempo(hostTempo.load(std::memory_order_relaxed));
        return outOfRange || (isCancelled && isCancelled());
    };
    if (!player.loadAndPlay(renders, stretchTempoFor(hostBpm), cancelledOrOutOfRange,
                            AudioPlayer::Install::replacing, semitones))
    {
        if (outOfRange)
        {
            diagLogf("[PLAY-CHAIN] play not started: host tempo %d outside %d..%d",
                     hostTempo.load(std::memory_order_relaxed), kMinSyncedBpm, kMaxSyncedBpm);
            notifyBpmMismatch();
            return;
        }
        reportFailure(isCancelled, trackId);
    }
}

void PreviewController::reloadAtBpm(int bpm, const std::function<bool()>& isCancelled,
                                    const juce::String& trackId, int semitones)
{
    const auto renders = player.getCurrentRenders();
    if (renders.empty())
        return;

    // A reload only replaces a loop that still plays: a stop that came after the reload was
    // requested (a tempo out of range in the same poll, the user's stop) supersedes it, even
    // when it came before the reload was queued. Superseded, it fails silently.
    const auto superseded = [this, &isCancelled]
    { return (isCancelled && isCancelled()) || !player.isPlaying() || player.isStopping(); };
    if (superseded())
    {
        diagLogf("[PLAY-CHAIN] reloadAtBpm skipped bpm=%d (stopped or superseded)", bpm);
        return;
    }
    if (!player.loadAndPlay(renders, stretchTempoFor(bpm), superseded,
                            AudioPlayer::Install::intoPlayingLoop, semitones))
        reportFailure(superseded, trackId);
}

void PreviewController::stop()
{
    player.stop();
}

void PreviewController::setKeepPitch(bool on)
{
    player.setKeepPitch(on);
}

bool PreviewController::getKeepPitch() const
{
    return player.getKeepPitch();
}

bool PreviewController::isPlaying() const
{
    return player.isPlaying();
}

double PreviewController::getProgress() const
{
    return player.getProgress();
}

std::vector<float> PreviewController::getWaveformPeaks() const
{
    return player.extractPeaks();
}

void PreviewController::drainPendingDelete()
{
    ALC_ASSERT_MESSAGE_THREAD();
    player.drainPendingDelete();
}

NotificationWake& PreviewController::getNotificationWake()
{
    return player.getNotificationWake();
}

bool PreviewController::consumeFirstBlockNotification()
{
    ALC_ASSERT_MESSAGE_THREAD();
    return player.consumeFirstBlockNotification();
}

bool PreviewController::consumeStopNotification()
{
    ALC_ASSERT_MESSAGE_THREAD();
    return player.consumeStopNotification();
}

bool PreviewController::consumeLoadFailedNotification(juce::String& trackIdOut)
{
    ALC_ASSERT_MESSAGE_THREAD();
    if (!loadFailedPending.exchange(false))
        return false;
    const juce::SpinLock::ScopedLockType lock(loadFailedLock);
    trackIdOut = loadFailedTrackId;
    loadFailedTrackId.clear();
    return true;
}

void PreviewController::notifyBpmChanged(int bpm) noexcept
{
    if (bpm < 1 || bpm > 999)
        return;
    changedBpm.store(bpm, std::memory_order_relaxed);
    bpmChangedPending.store(true, std::memory_order_release);
    player.getNotificationWake().notify();
}

bool PreviewController::consumeBpmChanged(int& bpmOut)
{
    ALC_ASSERT_MESSAGE_THREAD();
    if (!bpmChangedPending.exchange(false, std::memory_order_acq_rel))
        return false;
    bpmOut = changedBpm.load(std::memory_order_relaxed);
    return true;
}

void PreviewController::notifyBpmMismatch() noexcept
{
    bpmMismatchPending.store(true, std::memory_order_release);
    player.getNotificationWake().notify();
}

bool PreviewController::consumeBpmMismatch()
{
    ALC_ASSERT_MESSAGE_THREAD();
    return bpmMismatchPending.exchange(false, std::memory_order_acq_rel);
}

void PreviewController::requestReloadForBpm(int bpm) noexcept
{
    reloadBpm.store(bpm, std::memory_order_relaxed);
    reloadForBpmPending.store(true, std::memory_order_release);
    player.getNotificationWake().notify();
}

bool PreviewController::consumeReloadForBpm(int& bpmOut)
{
    ALC_ASSERT_MESSAGE_THREAD();
    if (!reloadForBpmPending.exchange(false, std::memory_order_acq_rel))
        return false;
    bpmOut = reloadBpm.load(std::memory_order_relaxed);
    return true;
}

} // namespace alc
