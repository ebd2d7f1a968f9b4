// quilo_testhost: loads a VST3 bundle with JUCE's hosting code and reports what it finds.
//
//   quilo_testhost describe <bundle>
//   quilo_testhost process  <bundle> [--rate 48000] [--block 512] [--seconds 2] [--tempo 120]
//                           [--tempos 120,128.4,200] [--playing] [--noise]
//
// --tempos splits the run into equal parts, one per tempo, as a host whose tempo changes.
//
//   quilo_testhost editor <bundle> [--seconds S] [--control <file>] [--report <file>] ...
//                                  (EditorWindow.h: the editor in a window, real-time audio)
//                                  [--ignore-sigchld] [--stall-report] [--memory-report]
//                                  [--editors N] (N instances, their editors opened and closed
//                                  together); control lines: tempo <bpm>, play, stop,
//                                  report, quit, fork-child, close, open
#include "EditorWindow.h"
#include "HostSession.h"

#include <iostream>

namespace
{
// Prints to stderr and hands back exit code 2, so callers can write `return usage()`; that keeps
// bad arguments apart from the 1 used for a failed load or non-finite output.
int usage()
{
    std::cerr << "usage: quilo_testhost describe <bundle>\n"
                 "       quilo_testhost process <bundle> [--rate R] [--block N] [--seconds S]"
                 " [--tempo BPM] [--playing] [--noise]\n";
    return 2;
}

// Looks up the first occurrence of name and returns the token right after it, unchecked and as
// text. A missing option, or one that is the last argument with no value behind it, gives the
// fallback.
juce::String option(const juce::StringArray& args, const juce::String& name,
                    const juce::String& fallback)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}
} // namespace

int main(int argc, char** argv)
{
    // Declared before the session so that it is destroyed after it: the plug-in needs JUCE's
    // message manager alive until it has been torn down.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));
    if (args.size() < 2)
        return usage();

    const auto command = args[0];
    // An absolute path passes through getChildFile unchanged; a relative one resolves against the
    // working directory.
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile(args[1]);
    const double rate = option(args, "--rate", "48000").getDoubleValue();
    const int block = option(args, "--block", "512").getIntValue();

    juce::String error;
    auto session = quilo::host::HostSession::load(bundle, rate, block, error);
    if (session == nullptr)
    {
        std::cerr << "quilo_testhost: " << error << "\n";
        return 1;
    }

    // Printed before the command is examined, so every command starts with this report, even an
    // unknown one that then ends in usage().
    std::cout << "bundle: " << bundle.getFullPathName() << "\n" << session->describe();

    if (command == "describe")
        return 0;
    if (command == "editor")
        return quilo::host::runEditorSession(*session, args);
    if (command != "process")
        return usage();

    const double seconds = option(args, "--seconds", "2").getDoubleValue();
    session->transport.bpm = option(args, "--tempo", "120").getDoubleValue();
    session->transport.playing = args.contains("--playing");
    // Rounds up so the run covers at least the requested time: 2 s at 48000 Hz in blocks of 512 is
    // 187.5, hence 188 blocks. The floor of 1 keeps a zero duration from processing nothing.
    const int blocks = juce::jmax(1, (int)std::ceil(seconds * rate / block));
    const auto tempos = juce::StringArray::fromTokens(option(args, "--tempos", ""), ",", "");
    const auto stats = session->processBlocks(
        blocks, block,
        args.contains("--noise") ? quilo::host::InputSignal::noise
                                 : quilo::host::InputSignal::silence,
        [&](quilo::host::Transport& t, int index)
        {
            // Integer division picks the tempo: with 188 blocks and 3 tempos, blocks 0-62 use the
            // first, 63-125 the second and 126-187 the third. Without a list, the --tempo value
            // stays.
            if (!tempos.isEmpty())
                t.bpm = tempos[juce::jmin(tempos.size() - 1, index * tempos.size() / blocks)]
                            .getDoubleValue();
        });
    std::cout << "processed: " << stats.blocks << " blocks of " << block << " frames at " << rate
              << " Hz (" << stats.frames << " frames), transport "
              << (session->transport.playing ? "playing" : "stopped") << " at "
              << session->transport.bpm << " BPM\n"
              << "output peak: " << stats.peak << ", non-finite samples: " << stats.nonFinite
              << ", subnormal samples: " << stats.subnormals << "\n";
    // Only NaN or Inf output fails the run; subnormals and the peak are just reported.
    return stats.nonFinite == 0 ? 0 : 1;
}
