#pragma once

#include "core/TaskThreads.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>

// The shell's header is included by the editor, the bridge and many tests: the engine, the
// library, the settings and the download worker stay behind pointers, so that a change to one
// of them rebuilds only the files that use it.
namespace alc
{
class AudioPlayer;
class ContentProvider;
class GlobalSettings;
class PrefetchManager;
class PreviewController;
class StandaloneClock;
struct TrackDownload;
} // namespace alc

/**
    The plug-in instance the host creates. Owns the parameter state and everything that lives
    as long as the instance; the host's audio thread drives processBlock, everything else runs
    on the message thread unless a member says otherwise.
*/
class CratewellProcessor : public juce::AudioProcessor,
                           public juce::AudioProcessorValueTreeState::Listener
{
public:
    CratewellProcessor();
    ~CratewellProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // --- juce::AudioProcessor ---------------------------------------------------------------
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }

    /** Audio thread. Never blocks, allocates or does I/O. */
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    const juce::String getName() const override;
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    // Hosts list the one program, and the format's validator fails a program without a name.
    const juce::String getProgramName(int index) override
    {
        return index == 0 ? juce::String("Default") : juce::String();
    }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // --- juce::AudioProcessorValueTreeState::Listener -----------------------------------------
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    // --- own operations (message thread) -------------------------------------------------------
    void loadOrCreatePluginInstallId();
    juce::var getSystemInfoVar() const;
    /** The page's persisted state: tokens, filter state, current track and playing flag. */
    juce::var getPersistedStateVar() const;
    /** Sets the onboarding flag and saves the settings at once. */
    void setOnboardingCompleted(bool completed);
    /** Starts (or restarts) the free-track seeder on its own low-priority thread. */
    void startAsyncSeeder();

    /** Message thread. Runs job on the processor's task threads; onFinished (may be empty)
        is called on the download thread with the outcome. False when the processor is
        closing. */
    bool startTrackDownload(const alc::TrackDownload& job, std::function<void(bool ok)> onFinished);

#if QUILO_LIFECYCLE_PROBE
    juce::VST3ClientExtensions* getVST3ClientExtensions() override
    {
        return lifecycleProbe.get();
    }
#endif

    // --- accessors ---------------------------------------------------------------------------
    /** Message thread only. The local library; never null, but replaced by setStateInformation
        when restored state names another folder, so do not keep the pointer across calls. */
    alc::ContentProvider* getContentProvider() const;
    juce::AudioProcessorValueTreeState& getParameters()
    {
        return parameters;
    }
    /** The preview engine; processBlock runs it on the audio thread. */
    alc::AudioPlayer& getAudioPlayer()
    {
        return *audioPlayer;
    }
    /** The Standalone's own transport, which the engine follows there instead of the
        wrapper's play head (that one has no tempo and never plays); null in a host, whose play
        head is followed as it stands. Its setters may be called from any thread. */
    alc::StandaloneClock* getStandaloneClock()
    {
        return standaloneClock.get();
    }
    /** Message thread: preview jobs and the notification flags the editor polls. */
    alc::PreviewController& getPreviewController()
    {
        return *previewController;
    }
    const juce::String& getSessionId() const
    {
        return sessionId;
    }
    const juce::String& getPluginInstallId() const
    {
        return pluginInstallId;
    }
    const juce::String& getHostVersionText() const
    {
        return hostVersionText;
    }
    /** Any thread: the host tempo rounded to whole BPM, as last seen by processBlock. */
    int getCurrentHostBpm() const
    {
        return currentHostBpm.load(std::memory_order_relaxed);
    }
    /** Message thread: true once the free-track seeder has finished (successfully or not). */
    bool isLibraryReady() const
    {
        return seederFlags->libraryReady.load(std::memory_order_relaxed);
    }
    /** Any thread: the owner of this instance's short-lived threads (track downloads, the
        editor's test fetches). They outlive the editor that starts them and are stopped and
        joined by the processor's destructor. */
    alc::TaskThreads& getBackgroundTasks()
    {
        return backgroundTasks;
    }
    /** The process's prefetch cache, held by every processor: what one opening of the editor
        prefetched is still there for the next one. Message thread for its working set. */
    alc::PrefetchManager& getPrefetchManager()
    {
        return *prefetch;
    }
    /** Message thread only. */
    alc::GlobalSettings& getSettings()
    {
        return *settings;
    }
    const alc::GlobalSettings& getSettings() const
    {
        return *settings;
    }

private:
    juce::AudioProcessorValueTreeState parameters;
    /** Before the player, whose loader looks into it, so that it outlives the player's worker;
        the last processor to go ends its workers (docs/threads.md). */
    juce::SharedResourcePointer<alc::PrefetchManager> prefetch;
    std::unique_ptr<alc::AudioPlayer> audioPlayer;
    std::unique_ptr<alc::PreviewController> previewController;

    std::unique_ptr<alc::ContentProvider> contentProvider;
    std::unique_ptr<alc::GlobalSettings> settings;
    std::unique_ptr<alc::StandaloneClock> standaloneClock;
    /** The flags the seeder thread shares with the processor. Shared rather than members, so
        that a seeder the processor stopped waiting for (blocked in the file system) never
        writes into a destroyed processor. */
    struct SeederFlags
    {
        std::atomic<bool> libraryReady{ false };
        std::atomic<bool> shouldExit{ false };
    };
    std::shared_ptr<SeederFlags> seederFlags = std::make_shared<SeederFlags>();
    /** Asks a running seeder to finish and waits for it, at most kSeederStopTimeoutMs after
        the exit flag was raised. Never kills it: a seeder that is still blocked then is handed
        to the process-exit reaper. Leaves the exit flag raised. */
    void stopSeeder();

    /** Seeds the free tracks, then raises libraryReady whatever the outcome. */
    class SeederThread final : public juce::Thread
    {
    public:
        SeederThread(std::shared_ptr<SeederFlags> flags, double startMs);
        void run() override;

    private:
        std::shared_ptr<SeederFlags> flags;
        double startTimeMs;
    };
    std::unique_ptr<SeederThread> seederThread;
    alc::TaskThreads backgroundTasks{ "processor" };
#if QUILO_LIFECYCLE_PROBE
    std::unique_ptr<juce::VST3ClientExtensions> createLifecycleProbe();
    std::unique_ptr<juce::VST3ClientExtensions> lifecycleProbe = createLifecycleProbe();
#endif

    double hostBpm = 120.0;
    // Audio thread: the exact tempo of the last tempo change or pitch-kept re-stretch asked for.
    double stretchRequestBpm = 120.0;
    std::atomic<int> currentHostBpm{ 120 };
    juce::String sessionId;
    juce::String pluginInstallId;
    juce::String hostVersionText;
    juce::int64 lastPerfLogTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(CratewellProcessor)
};
