#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace alc::spawn
{
/** The time limits of a spawned helper: a poll at once, then one after each pause, at most
    maxPolls pauses; then SIGTERM, a grace pause, one more poll and SIGKILL. */
struct Limits
{
    int pollIntervalMs = 50;
    int maxPolls = 100;
    int termGraceMs = 200;
};

enum class Outcome
{
    notStarted, // the program could not be spawned
    exited,     // exited on its own within the limits (see exitCode)
    signalled,  // ended by a signal it did not get from us
    timedOut,   // still running after the limits: terminated (SIGTERM, then SIGKILL)
    waitFailed, // waitpid reported an error
};

struct Result
{
    Outcome outcome = Outcome::notStarted;
    int exitCode = -1;
    bool killed = false;     // SIGKILL was needed
    juce::String stdoutText; // only when captureStdout was asked for
    bool succeeded() const { return outcome == Outcome::exited && exitCode == 0; }
};

struct Options
{
    Limits limits;
    bool captureStdout = false;
};

/** Any thread except the audio thread; blocks for at most the limits (plus the kill). Runs
    program (an absolute path) with args, no shell, the process's own environment. */
Result run(const juce::String& program, const std::vector<juce::String>& args,
           const Options& options = {});

/** What a launched program did in its first moments. */
enum class LaunchOutcome
{
    notStarted,   // no process could be made
    exited,       // ended within the watch time (see exitCode; 127: it could not be executed)
    signalled,    // ended by a signal within the watch time
    stillRunning, // still running at the end of the watch time: left running, never ended
    cancelled,    // the caller's cancel flag was raised while watching: left running
};

struct LaunchResult
{
    LaunchOutcome outcome = LaunchOutcome::notStarted;
    int exitCode = -1;
    bool succeeded() const { return outcome == LaunchOutcome::exited && exitCode == 0; }
    /** Known not to have done its work: it could not start or it ended unsuccessfully. A
        program still running may well be doing it (a browser opening its window). */
    bool failed() const
    {
        return outcome == LaunchOutcome::notStarted || outcome == LaunchOutcome::signalled ||
               (outcome == LaunchOutcome::exited && exitCode != 0);
    }
};

struct LaunchLimits
{
    int watchMs = 3000;
    int pollIntervalMs = 20;
};

/** Starts program (an absolute path) with args, no shell, and lets it go: a double fork
    re-parents it (to init or the session's subreaper), in a session of its own, with the
    default signal handling and none of this process's file descriptors beyond 0 to 2. The
    intermediate process watches it for watchMs and reports through a pipe whether it ended
    and how; it is never terminated, and no thread of ours waits for it afterwards.

    Blocks the calling thread for at most watchMs plus one fork; a raised cancel flag (checked
    every pollIntervalMs) ends the watch early. Any thread except the audio thread. */
LaunchResult launch(const juce::String& program, const std::vector<juce::String>& args,
                    const LaunchLimits& limits = {}, const std::atomic<bool>* cancel = nullptr);

/** The absolute path of name found on PATH (an executable regular file), or empty. A name that
    contains a slash is returned as it is when executable. */
juce::String findOnPath(const juce::String& name);
} // namespace alc::spawn
