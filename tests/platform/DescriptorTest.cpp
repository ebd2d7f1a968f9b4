// Every descriptor of the process is close-on-exec: each one that is not leaks into every helper,
// browser and program the plug-in (or its host) starts, and a pipe held by such a child never
// reaches end of file.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{
/** The process's descriptors above stderr that are not close-on-exec, with what they are. */
juce::StringArray inheritableDescriptors()
{
    juce::StringArray found;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc/self/fd"), false, "*",
                                                           juce::File::findFilesAndDirectories |
                                                               juce::File::ignoreHiddenFiles))
    {
        const int fd = entry.getFile().getFileName().getIntValue();
        const int flags = ::fcntl(fd, F_GETFD);
        if (fd > 2 && flags >= 0 && (flags & FD_CLOEXEC) == 0)
            found.add(juce::String(fd) + " -> " +
                      entry.getFile().getLinkedTarget().getFullPathName());
    }
    return found;
}

TEST(Descriptors, TheFrameworksFilesPipesAndQueueAreCloseOnExec)
{
    // What the process inherited from whoever started it is not the framework's.
    const auto inherited = inheritableDescriptors();
    juce::MessageManager::getInstance(); // its queue's socket pair
    juce::TemporaryFile temp;
    const auto file = temp.getFile();
    ASSERT_TRUE(file.replaceWithText("0123456789"));

    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    juce::FileInputStream in(file);
    ASSERT_TRUE(in.openedOk());
    juce::MemoryMappedFile mapped(file, juce::MemoryMappedFile::readOnly);
    ASSERT_NE(mapped.getData(), nullptr);
    juce::ChildProcess child; // its pipe, while the child runs
    ASSERT_TRUE(child.start("sleep 5"));

    auto opened = inheritableDescriptors();
    for (const auto& d : inherited)
        opened.removeString(d);
    EXPECT_EQ(opened.joinIntoString("; "), "");
    child.kill();
}
} // namespace
