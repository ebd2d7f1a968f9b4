#pragma once

#include "HostSession.h"

namespace quilo::host
{
/**
    "editor" mode: shows the plug-in's editor in a window at the screen's top-left corner, runs
    the plug-in in real time on an audio thread of its own under the scripted transport, and
    follows commands appended to a control file, one per line:

      tempo <bpm>   play   stop   report   quit

    "report" (and the end of the run) rewrites the report file with one line of key=value
    pairs: blocks, playing, tempo, ppq, peak (output peak since the previous report), volume
    (the parameter's value as the host sees it), automation (parameter changes the plug-in
    announced to the host) and lastAutomation (the last announced value).

    Options: --seconds S (run at most S seconds, default 60), --control <file>, --report <file>,
    --tempo, --playing, --rate, --block as for "process", --onsets <file> (a line
    "onset <wall-clock µs>" each time the output turns non-silent), --editor-after MS (open the
    editor MS milliseconds after the plug-in, as a user does some time after inserting it),
    --reopen-after MS (close the editor MS milliseconds after it opened and open a new one a
    second later).
*/
int runEditorSession(HostSession& session, const juce::StringArray& args);
} // namespace quilo::host
