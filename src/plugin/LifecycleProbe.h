#pragma once

// A private VST3 interface of the plug-in's audio component, for the load/unload harness
// (tests/lifecycle): it starts what otherwise only the editor's page can start, so that a
// host without a web view can release the plug-in while a track download and a preview load
// are in flight. Only built with QUILO_LIFECYCLE_PROBE (on with the test suite). Needs only
// the VST3 SDK's base interface, so the harness includes it without the framework.
#include "pluginterfaces/base/funknown.h"

namespace alc
{

class ILifecycleProbe : public Steinberg::FUnknown
{
public:
    /** Message thread, as the page's "downloadTrackToCache" would: downloads url into the
        track cache as trackId's "track.alc", on the processor's task threads. */
    virtual Steinberg::tresult PLUGIN_API startTrackDownload(const char* url,
                                                             const char* trackId) = 0;
    /** Message thread, as the page's "playElement" would: queues a preview load of url (one
        render at 120 BPM) on the processor's preview worker. */
    virtual Steinberg::tresult PLUGIN_API startPreview(const char* url) = 0;
};

/** The interface's id for queryInterface on the component. */
inline const Steinberg::TUID kLifecycleProbeIid =
    INLINE_UID(0x5175696C, 0x6F50726F, 0x62654C69, 0x66650001);

} // namespace alc
