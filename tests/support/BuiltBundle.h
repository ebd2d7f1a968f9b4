#pragma once

// The plug-in bundle this build tree made, and bundles of one's own around its binary, for the
// tests and benchmarks that load the plug-in with another ui folder. Needs QUILO_BINARY_DIR.
#include <juce_core/juce_core.h>

#include <unistd.h>

namespace alc::test
{

/** The freshly built VST3 bundle (an invalid File when none was built). */
inline juce::File findBuiltBundle()
{
    for (const auto& entry : juce::RangedDirectoryIterator(
             juce::File(QUILO_BINARY_DIR).getChildFile("src/QuiloPlugin_artefacts"), true,
             "Quilo Plugin.vst3", juce::File::findDirectories))
        return entry.getFile();
    return {};
}

/** Makes where/"Quilo Plugin.vst3" holding the built plug-in binary and returns its Contents
    folder. The binary is a hard link (or a copy), not a symbolic link: the plug-in finds its
    folder from its own file with symbolic links resolved. */
inline juce::File makeBundleAround(const juce::File& built, const juce::File& where)
{
    const auto contents = where.getChildFile("Quilo Plugin.vst3/Contents");
    contents.getChildFile("x86_64-linux").createDirectory();
    const auto so = built.getChildFile("Contents/x86_64-linux/Quilo Plugin.so");
    const auto soHere = contents.getChildFile("x86_64-linux/Quilo Plugin.so");
    if (::link(so.getFullPathName().toRawUTF8(), soHere.getFullPathName().toRawUTF8()) != 0)
        so.copyFileTo(soHere);
    return contents;
}

/** Makes where/"Quilo Plugin.vst3" around the built plug-in binary (see makeBundleAround) whose
    resources are symbolic links to the built bundle's, all but its ui folder, and returns the
    new bundle. A caller that wants a page puts it into Contents/Resources/ui. */
inline juce::File makeBundleWithoutUi(const juce::File& built, const juce::File& where)
{
    const auto contents = makeBundleAround(built, where);
    const auto resources = contents.getChildFile("Resources");
    resources.createDirectory();
    for (const auto& entry :
         juce::RangedDirectoryIterator(built.getChildFile("Contents/Resources"), false, "*",
                                       juce::File::findFilesAndDirectories))
        if (entry.getFile().getFileName() != "ui")
            entry.getFile().createSymbolicLink(
                resources.getChildFile(entry.getFile().getFileName()), true);
    return contents.getParentDirectory();
}

} // namespace alc::test
