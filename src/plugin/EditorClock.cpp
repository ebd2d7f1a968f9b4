#include "plugin/EditorClock.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace
{
// Read by log lines on the message thread; an atomic so that a line formatted elsewhere is
// never a data race.
std::atomic<double> s_editorCtorMs{ 0.0 };
} // namespace

void alc::editorClock::restart()
{
    s_editorCtorMs.store(juce::Time::getMillisecondCounterHiRes());
}

double alc::editorClock::relMs()
{
    return juce::Time::getMillisecondCounterHiRes() - s_editorCtorMs.load();
}
