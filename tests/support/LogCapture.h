#pragma once

#include "core/DiagnosticLog.h"

#include <juce_core/juce_core.h>

namespace alc::test
{
/** Reads what the process-wide diagnostics log wrote after this object was created. */
class LogCapture
{
public:
    LogCapture();

    /** Flushes the log and returns the text appended since construction (or the last mark). */
    juce::String text();

    /** Flushed lines since construction that contain needle. */
    juce::StringArray linesContaining(const juce::String& needle);

    void mark();

private:
    juce::int64 start = 0;
};
} // namespace alc::test
