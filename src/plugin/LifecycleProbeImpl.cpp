#if QUILO_LIFECYCLE_PROBE
#include "plugin/LifecycleProbe.h"

#include "cache/TrackCache.h"
#include "plugin/DiagnosticLog.h"
#include "plugin/DownloadWorker.h"
#include "plugin/PluginProcessor.h"

namespace
{
class Probe final : public juce::VST3ClientExtensions, public alc::ILifecycleProbe
{
public:
    explicit Probe(CratewellProcessor& p) : processor(p) {}

    int32_t queryIAudioProcessor(const Steinberg::TUID iid, void** obj) override
    {
        if (Steinberg::FUnknownPrivate::iidEqual(iid, alc::kLifecycleProbeIid))
        {
            *obj = static_cast<alc::ILifecycleProbe*>(this);
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNotImplemented;
    }

    // Lives exactly as long as the processor; the host's references count for nothing.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API startTrackDownload(const char* url, const char* trackId) override
    {
        const auto id = juce::String::fromUTF8(trackId);
        const auto dir = alc::TrackCache::getTrackDir(id);
        // Checked by the outcome, and tried again: a seeder creating the cache root at the
        // same moment makes the framework's createDirectory fail half way (EEXIST).
        juce::Result created = juce::Result::ok();
        for (int attempt = 0; attempt < 3 && dir != juce::File() && !dir.isDirectory(); ++attempt)
            created = dir.createDirectory();
        if (dir == juce::File() || !dir.isDirectory())
        {
            alc::diagLog("[PROBE] no track folder " + dir.getFullPathName() + ": " +
                         created.getErrorMessage());
            return Steinberg::kInvalidArgument;
        }
        const alc::TrackDownload job{ juce::String::fromUTF8(url), id, dir,
                                      dir.getChildFile("track.alc") };
        return processor.startTrackDownload(job, {}) ? Steinberg::kResultOk
                                                     : Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API startPreview(const char* url) override
    {
        auto* controller = &processor.getPreviewController();
        std::map<int, std::string> renders{ { 120, url } };
        controller->addBackgroundJob(
            [controller, renders](std::function<bool()> isCancelled)
            {
                try
                {
                    controller->loadAndPlay(renders, 120, isCancelled, "probe");
                }
                catch (...)
                {
                }
            });
        return Steinberg::kResultOk;
    }

private:
    CratewellProcessor& processor;
};
} // namespace

std::unique_ptr<juce::VST3ClientExtensions> CratewellProcessor::createLifecycleProbe()
{
    return std::make_unique<Probe>(*this);
}
#endif
