/*
 * Bookmarks the end of the shared log file and later reads from that offset. Both steps flush
 * first, so that pending lines land on the right side of the mark.
 */
#include "support/LogCapture.h"

namespace alc::test
{
LogCapture::LogCapture()
{
    mark();
}

void LogCapture::mark()
{
    auto& log = DiagnosticLog::getInstance();
    log.flush();
    start = log.getLogFile().getSize();
}

juce::String LogCapture::text()
{
    auto& log = DiagnosticLog::getInstance();
    log.flush();
    juce::FileInputStream in(log.getLogFile());
    // A log that cannot be opened reads as empty text.
    if (!in.openedOk())
        return {};
    in.setPosition(start);
    return in.readEntireStreamAsString();
}

juce::StringArray LogCapture::linesContaining(const juce::String& needle)
{
    juce::StringArray out;
    for (const auto& line : juce::StringArray::fromLines(text()))
        if (line.contains(needle))
            out.add(line);
    return out;
}
} // namespace alc::test
