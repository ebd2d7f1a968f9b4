#pragma once

#include <juce_core/juce_core.h>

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
    notStarted,  // the program could not be spawned
    exited,      // exited on its own within the limits (see exitCode)
    signalled,   // ended by a signal it did not get from us
    timedOut,    // still running after the limits: terminated (SIGTERM, then SIGKILL)
    leftRunning, // still running after the limits and left alone (detach was asked for)
    waitFailed,  // waitpid reported an error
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
    /** A program that is still running at the limit is left running (in its own session, reaped
        by a detached waiter) instead of being terminated. For launching a browser itself. */
    bool leaveRunningAtLimit = false;
};

/** Any thread except the audio thread; blocks for at most the limits (plus the kill). Runs
    program (an absolute path) with args, no shell, the process's own environment. */
Result run(const juce::String& program, const std::vector<juce::String>& args,
           const Options& options = {});

/** The absolute path of name found on PATH (an executable regular file), or empty. A name that
    contains a slash is returned as it is when executable. */
juce::String findOnPath(const juce::String& name);
} // namespace alc::spawn
