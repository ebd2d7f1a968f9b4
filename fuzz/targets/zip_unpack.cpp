// The strict zip unpacker on arbitrary bytes, into a fresh empty folder inside the private
// home, beside a file that must never change.
//
// Invariants: nothing appears anywhere in the home outside the folder, nothing inside it is a
// symbolic link, the file beside it is untouched, a refused archive leaves the folder empty, and
// everything unpacked is seen by the framework's directory listing (which the download worker
// moves the files with: what it skips would stay behind in the staging folder).
#include "FuzzSupport.h"

#include "cache/DownloadWorker.h"

#include <cstdio>

using fuzz::require;

namespace
{
constexpr const char* kBeside = "beside the folder";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::initialise(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto scratch = fuzz::freshScratch();
    const auto dest = scratch.getChildFile("staging/dest");
    const auto beside = scratch.getChildFile("staging/beside.txt");
    require(dest.createDirectory().wasOk() && beside.replaceWithText(kBeside), "folders made");
    const auto homeBefore = fuzz::everythingBelow(fuzz::home());

    juce::String reason;
    const bool ok = alc::unpackZipStrictly(juce::MemoryBlock(data, size), dest, reason);
    require(ok || reason.isNotEmpty(), "a refusal says why");

    int insideDest = 0;
    for (const auto& file : fuzz::everythingBelow(fuzz::home()))
    {
        if (!file.isAChildOf(dest))
        {
            if (!homeBefore.contains(file))
            {
                std::fprintf(stderr, "outside the folder: %s\n",
                             file.getFullPathName().toRawUTF8());
                fuzz::fail("nothing lands outside the folder");
            }
            continue;
        }
        ++insideDest;
        require(!file.isSymbolicLink(), "no link is unpacked");
    }
    require(beside.loadFileAsString() == kBeside, "the file beside the folder is untouched");
    if (!ok && insideDest != 0)
        std::fprintf(stderr, "refused (%s) with %d entries left\n", reason.toRawUTF8(), insideDest);
    require(ok || insideDest == 0, "a refused archive leaves the folder empty");
    int listed = 0;
    for (const auto& entry :
         juce::RangedDirectoryIterator(dest, true, "*", juce::File::findFilesAndDirectories))
    {
        (void)entry;
        ++listed;
    }
    require(listed == insideDest, "everything unpacked is listed");
    return 0;
}
