#include "plugin/PluginProcessor.h"

#include "audio/AudioPlayer.h"
#include "audio/KeyMatch.h"
#include "audio/LoopBuffer.h"
#include "audio/PreviewController.h"
#include "audio/StandaloneClock.h"
#include "cache/DownloadWorker.h"
#include "cache/FreeTrackSeeder.h"
#include "core/AudioThread.h"
#include "core/BuildInfo.h"
#include "core/DiagnosticLog.h"
#include "core/ThreadChecks.h"
#include "library/ContentProvider.h"
#include "library/LibraryScanner.h"
#include "library/LocalContentProvider.h"
#include "net/CurlFetcher.h"
#include "net/PrefetchManager.h"
#include "plugin/GlobalSettings.h"
#include "plugin/InstallId.h"
#include "plugin/PluginEditor.h"
#include "plugin/ProcessorState.h"
#include "plugin/SystemInfo.h"
#include "telemetry/TelemetryClient.h"

#include <cxxabi.h>

#include <cmath>

namespace
{
constexpr const char* kVolumeId = "volume";
constexpr const char* kLibraryPathId = "libraryPath";
// The longest a processor's destruction waits for its seeder and for its downloads.
constexpr int kSeederStopTimeoutMs = 5000;
constexpr int kTaskStopTimeoutMs = 2000;

// The preview never reads its input. A host keeps the stereo input bus (an effect slot expects
// one); the Standalone has no track to pass through, and an input there only makes its window
// mute the input and say so at every start.
bool wantsInputBus(juce::AudioProcessor::WrapperType wrapper)
{
    return wrapper != juce::AudioProcessor::wrapperType_Standalone;
}
} // namespace

alc::ContentProvider* CratewellProcessor::getContentProvider() const
{
    ALC_ASSERT_MESSAGE_THREAD();
    return contentProvider.get();
}

juce::AudioProcessorValueTreeState::ParameterLayout CratewellProcessor::createParameterLayout()
{
    return alc::processorState::createParameterLayout();
}

CratewellProcessor::CratewellProcessor()
    : juce::AudioProcessor(
          wantsInputBus(juce::PluginHostType::getPluginLoadedAs())
              ? BusesProperties()
                    .withInput("Input", juce::AudioChannelSet::stereo(), true)
                    .withOutput("Output", juce::AudioChannelSet::stereo(), true)
              : BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "CratewellState", createParameterLayout()),
      audioPlayer(std::make_unique<alc::AudioPlayer>()),
      previewController(std::make_unique<alc::PreviewController>(*audioPlayer)),
      settings(std::make_unique<alc::GlobalSettings>())
{
    // Create the log here, on the message thread, so the audio thread's first message never
    // pays for its construction (folder creation, rotation, header).
    alc::DiagnosticLog::getInstance();
    // curl's process-wide set-up here, on the message thread, never first on a worker.
    alc::initialiseCurlOnce();

    // Prefetched renders are kept at the host's rate, resampled as the player resamples a
    // loop it loads itself, so a prefetched loop plays exactly the same samples.
    prefetch->setResampler([](const juce::AudioBuffer<float>& audio, double fileRate,
                              double rate, int channels)
                           { return alc::resampleWrapPadded(audio, fileRate, rate, channels); });

    parameters.addParameterListener(kVolumeId, this);
    audioPlayer->setVolume(parameters.getRawParameterValue(kVolumeId)->load());
    previewController->setKeepPitch(settings->keepPitch);
    if (wrapperType == wrapperType_Standalone)
    {
        // Without a host the engine follows a clock of its own, at the tempo last set there.
        standaloneClock = std::make_unique<alc::StandaloneClock>();
        standaloneClock->setTempo(settings->standaloneTempo);
        hostBpm = standaloneClock->getTempo();
        currentHostBpm.store(static_cast<int>(std::round(hostBpm)), std::memory_order_relaxed);
        previewController->setHostTempo(currentHostBpm.load(std::memory_order_relaxed));
    }
    previewController->setProjectKey(alc::parseKey(settings->projectKey));

    sessionId = juce::Uuid().toString();
    loadOrCreatePluginInstallId();

    const auto [major, minor] = alc::LibraryScanner::detectAbletonVersion();
    if (major > 0)
        hostVersionText = juce::String(major) + "." + juce::String(minor);

    // Both reports run on threads of their own; construction does not wait for them.
    alc::TelemetryClient::emitPluginScannedAsync(pluginInstallId, sessionId, alc::build::kVersion,
                                                 juce::SystemStats::getOperatingSystemName(),
                                                 alc::build::kCpuName, hostVersionText,
                                                 alc::getHostProcessId());
    alc::TelemetryClient::emitInstallerLogAsync(pluginInstallId, alc::build::kVersion,
                                                alc::build::kPlatformWord);

    // The local library; it is not scanned until someone asks for its content.
    const auto libraryFolder = alc::DiagnosticLog::getCratewellFolder().getChildFile("Library");
    contentProvider =
        std::make_unique<alc::LocalContentProvider>(libraryFolder.getFullPathName().toStdString());

    // Last step of construction: the free tracks are seeded in the background.
    startAsyncSeeder();
}

CratewellProcessor::~CratewellProcessor()
{
    parameters.removeParameterListener(kVolumeId, this);
    // Both stop requests go out first, so the two bounded waits overlap.
    seederFlags->shouldExit.store(true, std::memory_order_relaxed);
    backgroundTasks.shutdown(kTaskStopTimeoutMs);
    stopSeeder();
}

bool CratewellProcessor::startTrackDownload(const alc::TrackDownload& job,
                                            std::function<void(bool ok)> onFinished)
{
    ALC_ASSERT_MESSAGE_THREAD();
    // Owned by the processor: the download outlives the editor that asked for it and is
    // stopped and joined by the destructor (docs/threads.md).
    return backgroundTasks.launch("QuiloDownload",
                                  [job, onFinished](const alc::TaskThreads::StopFlag& stop)
                                  {
                                      const bool ok = alc::runTrackDownload(job, *stop);
                                      if (onFinished)
                                          onFinished(ok);
                                  });
}

void CratewellProcessor::stopSeeder()
{
    if (seederThread == nullptr)
        return;
    seederFlags->shouldExit.store(true, std::memory_order_relaxed);
    seederThread->signalThreadShouldExit();
    // The seeder checks its flag between files and between the chunks of a copy; only a call
    // blocked in the kernel (a hung disk) can keep it longer. Such a thread is never killed
    // (a cancelled thread unwinding through a catch-all aborts the host): it is left to the
    // reaper, and since it holds only shared flags, it touches nothing of this processor.
    if (seederThread->waitForThreadToExit(kSeederStopTimeoutMs))
    {
        seederThread.reset();
        return;
    }
    alc::diagLogf("[SEED] seeder still running %d ms after the stop request; joined at "
                  "process exit",
                  kSeederStopTimeoutMs);
    alc::adoptStrayThread(std::move(seederThread));
}

void CratewellProcessor::startAsyncSeeder()
{
    const double startMs = juce::Time::getMillisecondCounterHiRes();
    // Replacing a running seeder stops it first; the new one gets flags of its own, so a
    // stray old one can never raise the new one's ready flag.
    stopSeeder();
    seederFlags = std::make_shared<SeederFlags>();
    // Owned by the processor, stopped and joined by its destructor (docs/threads.md).
    seederThread = std::make_unique<SeederThread>(seederFlags, startMs);
    seederThread->startThread(juce::Thread::Priority::low);
}

CratewellProcessor::SeederThread::SeederThread(std::shared_ptr<SeederFlags> flagsToUse,
                                               double startMs)
    : juce::Thread("QuiloSeeder"), flags(std::move(flagsToUse)), startTimeMs(startMs)
{
}

void CratewellProcessor::SeederThread::run()
{
    alc::diagLogf("[STARTUP] seed_started rel_to_proc_ctor_ms=%.1f",
                  juce::Time::getMillisecondCounterHiRes() - startTimeMs);

    const double seedStartMs = juce::Time::getMillisecondCounterHiRes();
    bool ok = false;
    try
    {
        ok = alc::FreeTrackSeeder::seedIfNeededCooperative(flags->shouldExit);
    }
    catch (abi::__forced_unwind&)
    {
        throw; // never swallow a thread's forced unwind
    }
    catch (...)
    {
        alc::diagLogf("[SEED] failed: exception during seeding");
    }
    const double seedEndMs = juce::Time::getMillisecondCounterHiRes();

    // Whatever the outcome: the editor never waits for a seeder that failed.
    flags->libraryReady.store(true, std::memory_order_relaxed);

    alc::diagLogf("[STARTUP] seed_completed rel_to_proc_ctor_ms=%.1f duration_ms=%.1f ok=%d",
                  seedEndMs - startTimeMs, seedEndMs - seedStartMs, ok ? 1 : 0);
}

void CratewellProcessor::setOnboardingCompleted(bool completed)
{
    settings->onboardingCompleted = completed;
    settings->save();
}

juce::var CratewellProcessor::getPersistedStateVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty("at", settings->accessToken);
    object->setProperty("rt", settings->refreshToken);
    object->setProperty("filterState", settings->filterStateJson);
    object->setProperty("currentTrackId", previewController->getCurrentTrackId());
    object->setProperty("isPlaying", previewController->isPlaying());
    // Rounded: the float parameter would otherwise read 0.800000011920929 on the page.
    const double volume = parameters.getRawParameterValue(kVolumeId)->load();
    object->setProperty("volume", std::round(volume * 1000.0) / 1000.0);
    return juce::var(object);
}

const juce::String CratewellProcessor::getName() const
{
    return alc::build::kProductName;
}

void CratewellProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    audioPlayer->prepare(sampleRate, samplesPerBlock);
    audioPlayer->setVolume(parameters.getRawParameterValue(kVolumeId)->load());
}

void CratewellProcessor::releaseResources()
{
    // No block renders until the next prepare, so nothing could fade: playback ends now.
    audioPlayer->release();
}

void CratewellProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The whole block, not just the player's part, counts as the audio thread for the checks.
    const alc::audioThread::Scope audioThreadScope;
    juce::ScopedNoDenormals noDenormals;
    const auto t0 = juce::Time::getHighResolutionTicks();

    // The host's play head; in the Standalone our own clock (the wrapper's knows no tempo),
    // counted at the rate the engine was prepared with, the one its loops are swept at.
    auto* positionSource = getPlayHead();
    if (standaloneClock != nullptr)
    {
        standaloneClock->beginBlock(buffer.getNumSamples(), audioPlayer->getHostSampleRate());
        positionSource = standaloneClock.get();
    }
    if (positionSource != nullptr)
        if (const auto position = positionSource->getPosition())
            if (const auto bpm = position->getBpm();
                bpm && alc::AudioPlayer::isPlausibleTempo(*bpm))
                hostBpm = *bpm; // a tempo that cannot be played is the last one that could

    // The output carries the preview only; the input is never passed through.
    buffer.clear();
    audioPlayer->processBlock(buffer, positionSource, hostBpm);

    const int rounded = static_cast<int>(std::round(hostBpm));
    const int previous = currentHostBpm.load(std::memory_order_relaxed);
    previewController->setExactHostTempo(hostBpm);
    if (rounded == previous && previewController->getKeepPitch() &&
        !alc::AudioPlayer::isSameStretchTempo(hostBpm, stretchRequestBpm) &&
        alc::PreviewController::isSyncedTempo(rounded) &&
        (audioPlayer->isPlaying() || previewController->hasPlayRequestOutstanding()))
    {
        // A pitch-kept loop follows the exact tempo: a move within the same whole tempo
        // stretches it again (the reload is skipped when the loop already has that tempo).
        stretchRequestBpm = hostBpm;
        previewController->requestReloadForBpm(rounded);
    }
    if (rounded != previous)
    {
        stretchRequestBpm = hostBpm;
        // A play request that still loads counts as playing: its tempo follows the host's,
        // and a tempo out of range stops it before it starts.
        const bool wasPlaying =
            audioPlayer->isPlaying() || previewController->hasPlayRequestOutstanding();
        const bool inRange = alc::PreviewController::isSyncedTempo(rounded);
        alc::diagLogf("[BPM] processBlock: host %d -> %d, inRange=%d, wasPlaying=%d", previous,
                      rounded, inRange ? 1 : 0, wasPlaying ? 1 : 0);
        currentHostBpm.store(rounded, std::memory_order_relaxed);
        previewController->setHostTempo(rounded);

        if (inRange)
        {
            previewController->notifyBpmChanged(rounded);
            if (wasPlaying)
                previewController->requestReloadForBpm(rounded);
        }
        else
        {
            previewController->notifyBpmMismatch();
            if (wasPlaying)
                audioPlayer->stop();
        }
    }

    const double sampleRate = getSampleRate();
    if (sampleRate > 0.0 && buffer.getNumSamples() > 0) // an empty block has no budget
    {
        const int numSamples = buffer.getNumSamples();
        const double budget = numSamples / sampleRate;
        const auto now = juce::Time::getHighResolutionTicks();
        const double elapsed = juce::Time::highResolutionTicksToSeconds(now - t0);
        const auto ticksPerSecond = juce::Time::getHighResolutionTicksPerSecond();

        if (elapsed > 0.7 * budget && now - lastPerfLogTicks > 2 * ticksPerSecond)
        {
            lastPerfLogTicks = now;
            alc::diagLogf("[PERF] processBlock %.0fus / budget %.0fus (%.0f%%) samples=%d sr=%.0f",
                          elapsed * 1.0e6, budget * 1.0e6, 100.0 * elapsed / budget, numSamples,
                          sampleRate);
        }
    }
}

bool CratewellProcessor::hasEditor() const
{
    return true;
}

juce::AudioProcessorEditor* CratewellProcessor::createEditor()
{
    return new CratewellEditor(*this);
}

void CratewellProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    const auto rootPath = contentProvider->getRootPath();
    state.setProperty(kLibraryPathId, juce::String::fromUTF8(rootPath.c_str()), nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void CratewellProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // A chunk of another plug-in (or any tree that is not ours) would reset every parameter
    // to its default; keep the current state instead.
    const auto tree =
        alc::processorState::parseChunk(data, sizeInBytes, parameters.state.getType());
    if (!tree.isValid())
        return;

    alc::processorState::restoreParameters(parameters, tree);
    audioPlayer->setVolume(parameters.getRawParameterValue(kVolumeId)->load());

    // A different folder gets a new provider; an equal one keeps the existing provider and
    // the library it may already have scanned.
    const auto libraryPath = tree.getProperty(kLibraryPathId).toString().toStdString();
    if (!libraryPath.empty() && libraryPath != contentProvider->getRootPath())
        contentProvider = std::make_unique<alc::LocalContentProvider>(libraryPath);
}

void CratewellProcessor::parameterChanged(const juce::String& parameterID, float newValue)
{
    if (parameterID == kVolumeId)
        audioPlayer->setVolume(newValue);
}

void CratewellProcessor::loadOrCreatePluginInstallId()
{
    pluginInstallId = alc::loadOrCreateInstallId(alc::DiagnosticLog::getCratewellFolder());
}

juce::var CratewellProcessor::getSystemInfoVar() const
{
    auto* object = new juce::DynamicObject();
    const auto [major, minor] = alc::LibraryScanner::detectAbletonVersion();
    object->setProperty("abletonVersion", major >= 1
                                              ? juce::String(major) + "." + juce::String(minor)
                                              : juce::String("unknown"));
    object->setProperty("os", juce::SystemStats::getOperatingSystemName());
    object->setProperty("cpu", alc::build::kCpuName);
    object->setProperty("pluginVersion", alc::build::kVersion);
    object->setProperty("buildSha", alc::build::kBuildHash);
    object->setProperty("buildDirty", alc::build::kBuildDirty);
    object->setProperty("sessionId", sessionId);
    object->setProperty("hostPid", alc::getHostProcessId());
    object->setProperty("pluginInstallId", pluginInstallId);
    return juce::var(object);
}
