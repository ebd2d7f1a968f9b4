#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace alc::test
{
/** Permissions do not bind root: a test that needs an unreadable entry runs the code under
    test with the effective user "nobody" while this object lives (a no-op for other users). */
class UnprivilegedScope
{
public:
    UnprivilegedScope() : dropped(::geteuid() == 0 && ::seteuid(kNobody) == 0) {}
    ~UnprivilegedScope()
    {
        if (dropped && ::seteuid(0) != 0)
            std::abort();
    }

private:
    static constexpr uid_t kNobody = 65534;
    bool dropped;
};

/** A fresh folder below the system's temporary folder, deleted with its contents at the end. */
class TempFolder
{
public:
    // mkdtemp, not a "nonexistent" name: each case runs in its own process, several at once,
    // and two of them must never pick the same folder.
    TempFolder() : folder(makeFolder()) {}
    ~TempFolder()
    {
        // Give back permissions a test took away (symbolic links are not followed), then
        // remove everything.
        const auto quoted = "'" + path() + "'";
        const auto command = "chmod -R u+rwx " + quoted + " 2>/dev/null; rm -rf " + quoted;
        if (std::system(command.c_str()) != 0)
            folder.deleteRecursively(false);
    }

    const juce::File& file() const { return folder; }
    std::string path() const { return folder.getFullPathName().toStdString(); }
    std::string path(const std::string& relative) const { return path() + "/" + relative; }

    /** Creates the file (and its folders) below the temporary folder; returns its path. */
    std::string touch(const std::string& relative) const
    {
        const auto target = path(relative);
        makeFolders(target.substr(0, target.rfind('/')));
        if (auto* f = std::fopen(target.c_str(), "wb"))
            std::fclose(f);
        return target;
    }

    std::string mkdirs(const std::string& relative) const
    {
        const auto target = path(relative);
        makeFolders(target);
        return target;
    }

private:
    static juce::File makeFolder()
    {
        auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getChildFile("quilo-library-test-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        // Readable by others as a plain new folder is: some cases read it as "nobody".
        if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0)
            std::abort();
        return juce::File(pattern);
    }

    // Byte paths, so that names which are not UTF-8 can be created too.
    static void makeFolders(const std::string& target)
    {
        for (std::size_t i = 1; i <= target.size(); ++i)
            if (i == target.size() || target[i] == '/')
                ::mkdir(target.substr(0, i).c_str(), 0755);
    }

    juce::File folder;
};
} // namespace alc::test
