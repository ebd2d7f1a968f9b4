// The Standalone's own clock seen from the page: its tempo field and play/stop button, and the
// event that tells the page what the clock does. In a host there is no clock: the events are
// ignored (logged) and none is sent.
#include "plugin/Bridge.h"

#include "audio/StandaloneClock.h"
#include "core/DiagnosticLog.h"
#include "core/ThreadChecks.h"
#include "plugin/GlobalSettings.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

namespace alc
{
namespace
{
/** The page's value for the log: short, whatever it sent. */
juce::String shortText(const juce::var& value)
{
    return Bridge::textOf(value).substring(0, 40);
}
} // namespace

juce::var Bridge::clockStateVar(CratewellProcessor& processor)
{
    const auto* clock = processor.getStandaloneClock();
    if (clock == nullptr)
        return {};
    auto* state = new juce::DynamicObject();
    state->setProperty("bpm", clock->getTempo());
    state->setProperty("playing", clock->isPlaying());
    return juce::var(state);
}

void Bridge::handleSetClockTempo(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    auto* clock = processor.getStandaloneClock();
    const auto value = payload.getProperty("bpm", {});
    if (clock == nullptr)
    {
        diagLogf("[CLOCK] setClockTempo ignored: the host's tempo rules");
        return;
    }
    const bool number = value.isInt() || value.isInt64() || value.isDouble();
    const double bpm = number ? static_cast<double>(value) : 0.0;
    // The range is checked before rounding: 59.6 is not a tempo of 60-180 BPM.
    if (!StandaloneClock::isValidTempo(bpm))
    {
        diagLogf("[CLOCK] setClockTempo refused bpm=%s (a number of 60-180 BPM)",
                 shortText(value).toRawUTF8());
        return;
    }
    // Whole BPM, as the page shows it and the engine chooses and stretches renders by it.
    const double whole = std::round(bpm);
    const double before = clock->getTempo();
    clock->setTempo(whole);
    auto& settings = processor.getSettings();
    if (!juce::exactlyEqual(settings.standaloneTempo, whole))
    {
        settings.standaloneTempo = whole;
        settings.save();
    }
    diagLogf("[CLOCK] tempo %d -> %d", static_cast<int>(before), static_cast<int>(whole));
}

void Bridge::handleSetClockPlaying(const juce::var& payload)
{
    ALC_ASSERT_MESSAGE_THREAD();
    auto* clock = processor.getStandaloneClock();
    const auto value = payload.getProperty("playing", {});
    if (clock == nullptr)
    {
        diagLogf("[CLOCK] setClockPlaying ignored: the host's transport rules");
        return;
    }
    if (!value.isBool())
    {
        diagLogf("[CLOCK] setClockPlaying refused playing=%s (true or false)",
                 shortText(value).toRawUTF8());
        return;
    }
    const bool playing = static_cast<bool>(value);
    diagLogf("[CLOCK] transport %s", playing ? "play (bar 1)" : "stop");
    clock->setPlaying(playing);
}

void Bridge::noteClockSent()
{
    if (const auto* clock = processor.getStandaloneClock())
    {
        sentClockBpm = clock->getTempo();
        sentClockPlaying = clock->isPlaying();
    }
}

void Bridge::pollClock()
{
    const auto* clock = processor.getStandaloneClock();
    if (clock == nullptr)
        return;
    if (juce::exactlyEqual(clock->getTempo(), sentClockBpm) &&
        clock->isPlaying() == sentClockPlaying)
        return;
    noteClockSent();
    emit(bridge::kClockChanged, clockStateVar(processor));
}

} // namespace alc
