#include "core/ModuleFile.h"

#include <dlfcn.h>

namespace alc
{

juce::File runningModuleFile()
{
    // The address of this very function names the module it was linked into.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&runningModuleFile), &info) != 0 &&
        info.dli_fname != nullptr && info.dli_fname[0] == '/')
        return juce::File(juce::String::fromUTF8(info.dli_fname));
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile);
}

} // namespace alc
