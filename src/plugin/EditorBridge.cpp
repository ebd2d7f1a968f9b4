// The web view's options: initialisation data, the user-script slot, the bridge's entries in
// their fixed order (BridgeNames.h), and the resource provider.
#include "plugin/PluginEditor.h"

#include "core/DiagnosticLog.h"
#include "platform/Colours.h"
#include "platform/HostKeys.h"
#include "platform/PageZoom.h"
#include "platform/WindowChrome.h"
#include "plugin/PluginProcessor.h"

#include <utility>

namespace
{
juce::var makeInitialState(CratewellProcessor& processor)
{
    auto* state = new juce::DynamicObject();
    state->setProperty("currentHostBpm", processor.getCurrentHostBpm());
    // The clip format offered to the host is the Live Clip, not the Live Set.
    state->setProperty("alsFormat", false);
    // No host around the page: Tab is the page's own, with nothing focused too.
    state->setProperty("standalone",
                       processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone);
    // The Standalone's own clock, { bpm, playing }; left out in a host.
    if (const auto clock = alc::Bridge::clockStateVar(processor); !clock.isVoid())
        state->setProperty("clock", clock);
    return state;
}
} // namespace

juce::WebBrowserComponent::Options CratewellEditor::buildWebViewOptions()
{
    using Options = juce::WebBrowserComponent::Options;

    auto options =
        Options{}.withInitialisationData("__quilo__initialState", makeInitialState(processor));

    // Platform seam: the hover polyfill fills this slot; it then runs before the page's scripts.
    if (hoverUserScript.isNotEmpty())
        options = options.withUserScript(hoverUserScript);
    // The colour under the page's content, in place before its first paint (a script run
    // after navigation would come too late for the first load).
    options = options.withUserScript(alc::getUnderPageBackgroundJavaScript(alc::kBgApp));
    // Keys the page does not use go back to the host (key forwarding), whatever page loads.
    options = options.withUserScript(alc::getHostKeysJavaScript());
    // A helper that draws the page larger or smaller than its window on its own (a text
    // resolution or window scale of its own) is matched from the first frame on.
    if (const auto zoom = alc::initialPageZoomScript(*this, uiScale); zoom.isNotEmpty())
        options = options.withUserScript(zoom);

    options = options.withWinWebView2Options(
        Options::WinWebView2{}
            .withUserDataFolder(juce::File::getSpecialLocation(juce::File::tempDirectory)
                                    .getChildFile("QuiloPlugin"))
            .withBackgroundColour(alc::kBgApp)
            .withStatusBarDisabled());
#if JUCE_WINDOWS
    options = options.withBackend(Options::Backend::webview2);
#endif

    options = options.withKeepPageLoadedWhenBrowserIsHidden().withNativeIntegrationEnabled();

    // The listeners run on the message thread and live inside the web view; the bridge they
    // call is declared before the web view, so it outlives them.
    for (const auto& entry : alc::bridge::kPageEntries)
    {
        const juce::String name(entry.name);
        if (entry.kind == alc::bridge::EntryKind::function)
            options = options.withNativeFunction(
                name,
                [this, name](const juce::Array<juce::var>& args, alc::Bridge::Completion completion)
                { bridge.callNativeFunction(name, args, std::move(completion)); });
        else
            options = options.withEventListener(name, [this, name](const juce::var& payload)
                                                { bridge.handlePageEvent(name, payload); });
    }

    return options.withResourceProvider(
        [this, first = true](const juce::String& path) mutable
        {
            if (std::exchange(first, false))
                alc::diagLogf("[STARTUP] first_resource_request rel_ms=%.1f", relMs());
            return resourceProvider.getResource(path);
        });
}
