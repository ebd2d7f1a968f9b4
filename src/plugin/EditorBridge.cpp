// The web view's options: initialisation data, the user-script slot, the bridge entries in
// their fixed order, and the resource provider.
#include "plugin/PluginEditor.h"

#include "platform/Colours.h"
#include "platform/KeyForward.h"
#include "platform/WindowChrome.h"
#include "plugin/DiagnosticLog.h"
#include "plugin/PluginProcessor.h"

#include <utility>

namespace
{
juce::var makeInitialState(const CratewellProcessor& processor)
{
    auto* state = new juce::DynamicObject();
    state->setProperty("currentHostBpm", processor.getCurrentHostBpm());
    // The clip format offered to the host is the Live Clip, not the Live Set.
    state->setProperty("alsFormat", false);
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

    // The listeners run on the message thread and live inside the web view, which this editor
    // owns and destroys first: capturing this is safe.
    auto event = [this](void (CratewellEditor::*handler)(const juce::var&))
    { return [this, handler](const juce::var& payload) { (this->*handler)(payload); }; };

    options =
        options.withEventListener("startDrag", event(&CratewellEditor::handleStartDrag))
            .withEventListener("downloadTrackToCache",
                               event(&CratewellEditor::handleDownloadTrackToCache))
            .withEventListener("startDragCached", event(&CratewellEditor::handleStartDragCached))
            .withEventListener("playElement", event(&CratewellEditor::handlePlayElement))
            .withEventListener("stopPlayback", [this](const juce::var&) { handleStopPlayback(); })
            .withEventListener("setVolume", event(&CratewellEditor::handleSetVolume))
            .withEventListener("completeOnboarding",
                               [this](const juce::var&) { handleCompleteOnboarding(); })
            .withEventListener("saveTokens", event(&CratewellEditor::handleSaveTokens))
            .withEventListener("saveFilterState", event(&CratewellEditor::handleSaveFilterState))
            .withEventListener("setEditorSize", event(&CratewellEditor::handleSetEditorSize))
            .withEventListener("uiLog", event(&CratewellEditor::handleUiLog))
            .withEventListener("openUrl",
                               [](const juce::var& payload) { handleOpenUrlStatic(payload); })
            .withEventListener("textInputFocused", event(&CratewellEditor::handleTextInputFocused))
            .withEventListener("textInputBlurred",
                               [this](const juce::var&) { handleTextInputBlurred(); })
            .withNativeFunction("getWaveformPeaks",
                                [this](const juce::Array<juce::var>& args, Completion completion)
                                { nativeGetWaveformPeaks(args, std::move(completion)); })
            .withNativeFunction("posTestFetch",
                                [this](const juce::Array<juce::var>& args, Completion completion)
                                { nativePosTestFetch(args, std::move(completion)); })
            .withEventListener("setWorkingSet", event(&CratewellEditor::handleSetWorkingSet))
            .withEventListener(alc::kHostKeyEvent,
                               [](const juce::var& payload) { alc::forwardKeyToHost(payload); });

    return options.withResourceProvider(
        [this, first = true](const juce::String& path) mutable
        {
            if (std::exchange(first, false))
                alc::diagLogf("[STARTUP] first_resource_request rel_ms=%.1f", relMs());
            return resourceProvider.getResource(path);
        });
}
