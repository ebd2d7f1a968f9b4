#pragma once

#include <juce_core/juce_core.h>

namespace alc
{
/**
    Removes web-view helper executables that a crashed host left behind. In a plug-in the
    framework writes its helper program into the temporary folder for each helper it starts
    ("temp_<random>_juce_linux_subprocess") and deletes it when that helper ends; a host that
    crashed or was killed leaves one per live helper.

    A file is removed only when it is a regular file of that name, owned by this user, older than
    minAgeSeconds (a helper being written right now by another process is younger) and no
    running process executes it (/proc/<pid>/exe). Returns how many were removed. Any thread;
    one directory listing and one /proc scan.
*/
int sweepStaleHelperExecutables(const juce::File& folder, double minAgeSeconds = 60.0);
} // namespace alc
