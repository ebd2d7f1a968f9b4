// quilo_freetracks <output folder>: writes the bundled free tracks into the folder (replacing
// what it held). Run by the build; see FreeTrackGenerator.h for the layout.
#include "FreeTrackGenerator.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: quilo_freetracks <output folder>\n";
        return 2;
    }
    const juce::File out(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    if (out.exists() && !out.deleteRecursively())
    {
        std::cerr << "cannot clear " << out.getFullPathName() << "\n";
        return 1;
    }
    return alc::freetracks::generateFreeTracks(out) ? 0 : 1;
}
