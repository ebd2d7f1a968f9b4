// The web view in the host's own process: WebKit's libraries, which the host-side web view
// opens only to learn whether WebKit is there, bring threads of their own that nothing can end
// (JavaScriptCore's allocator scavenger). What happens when the JUCE inside the plug-in shuts
// down, as at a host's exit or when it unloads the module and goes on.
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>

namespace
{
using alc::test::pumpUntil;

/** The first mapped file of this process whose path holds part ("" when none is). */
std::string mappedLibrary(const std::string& part)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (const auto slash = line.find('/');
            slash != std::string::npos && line.find(part, slash) != std::string::npos)
            return line.substr(slash);
    return {};
}

std::set<std::string> threadIds()
{
    std::set<std::string> ids;
    if (DIR* dir = ::opendir("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ids.insert(entry->d_name);
        ::closedir(dir);
    }
    return ids;
}

TEST(WebKitLifetime, TheCodeOfWebKitsOwnThreadsOutlivesJuceShutdown)
{
    const auto threadsBefore = threadIds();
    {
        CratewellProcessor processor;
        auto editor = std::make_unique<CratewellEditor>(processor);
        editor->addToDesktop(0);
        editor->setVisible(true);
        ASSERT_TRUE(pumpUntil([&] { return editor->isWebViewCreated(); }));
        editor.reset();
    }

    const auto javaScriptCore = mappedLibrary("libjavascriptcoregtk");
    if (javaScriptCore.empty())
        GTEST_SKIP() << "WebKit is not installed: the web view never loaded it";

    std::set<std::string> started;
    for (const auto& id : threadIds())
        if (threadsBefore.count(id) == 0)
            started.insert(id);

    // What JUCE's shutdown does first (the plug-in's module exit): its DeletedAtShutdown
    // objects go, among them the one holding WebKit's libraries.
    juce::DeletedAtShutdown::deleteAll();

    std::set<std::string> stillRunning;
    const auto threadsAfter = threadIds();
    for (const auto& id : started)
        if (threadsAfter.count(id) != 0)
            stillRunning.insert(id);

    // A thread started while the editor was open that still runs now is one of WebKit's (ours
    // are joined when the editor goes): the code it runs must still be there.
    EXPECT_EQ(mappedLibrary("libjavascriptcoregtk"), javaScriptCore)
        << stillRunning.size() << " thread(s) started with the web view still run, and "
        << javaScriptCore << " is gone from under them";
}
} // namespace
