/*
 * Gives a test harness a way to start downloads and previews without the editor. A host's
 * interface query reaches the probe, which answers to one id with a pointer to itself; calls
 * through that pointer go straight to the processor it was built with. The probe keeps no state of
 * its own beyond that reference.
 */
#if QUILO_LIFECYCLE_PROBE
#include "plugin/LifecycleProbe.h"

#include "audio/PreviewController.h"
#include "cache/DownloadWorker.h"
#include "cache/TrackCache.h"
#include "core/DiagnosticLog.h"
#include "core/DirectoryWalk.h"
#include "plugin/PluginProcessor.h"

namespace
{
class Probe final : public juce::VST3ClientExtensions, public alc::ILifecycleProbe
{
public:
    explicit Probe(CratewellProcessor& p) : processor(p) {}

    int32_t queryIAudioProcessor(const Steinberg::TUID requested, void** obj) override
    {
        // The cast matters: Probe has two bases, and the caller reads the void pointer as an
        // ILifecycleProbe, so it must point at that base's part of the object.
        if (Steinberg::FUnknownPrivate::iidEqual(requested, alc::kLifecycleProbeIid))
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
        // The folder comes first because track.alc is to be written inside it.
        if (const auto created = alc::ensureDirectory(dir); created.failed())
        {
            alc::diagLogf("[PROBE] no track folder %s: %s",
                          juce::String(dir.getFullPathName()).toRawUTF8(),
                          juce::String(created.getErrorMessage()).toRawUTF8());
            return Steinberg::kInvalidArgument;
        }
        const alc::TrackDownload job{ juce::String::fromUTF8(url), id, dir,
                                      dir.getChildFile("track.alc") };
        // kResultFalse means the processor turned the job down, as distinct from kInvalidArgument
        // for a folder that could not be made.
        return processor.startTrackDownload(job, {}) ? Steinberg::kResultOk
                                                     : Steinberg::kResultFalse;
    }

    Steinberg::tresult PLUGIN_API startPreview(const char* url) override
    {
        // The one render is listed under 120 and requested at 120. The result below reports only
        // that the call was made, not that the load succeeded.
        processor.getPreviewController().queueLoadAndPlay({ { 120, url } }, 120, "probe");
        return Steinberg::kResultOk;
    }

private:
    // Not owned; must outlive the probe.
    CratewellProcessor& processor;
};
} // namespace

std::unique_ptr<juce::VST3ClientExtensions> CratewellProcessor::createLifecycleProbe()
{
    return std::make_unique<Probe>(*this);
}
#endif
