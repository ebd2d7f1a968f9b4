#pragma once

#include <juce_core/juce_core.h>

namespace alc
{

/** The file of the module this code runs in: the plug-in's binary inside the VST3 bundle, or
    the Standalone's (or a test's) executable. Any thread. */
juce::File runningModuleFile();

} // namespace alc
