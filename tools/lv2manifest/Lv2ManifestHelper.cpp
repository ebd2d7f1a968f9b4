// Writes an LV2 bundle's Turtle files (manifest.ttl, dsp.ttl, ui.ttl) beside its freshly linked
// module. It stands in for JUCE's own helper of the same target name and does what that helper
// does (the module's "turtle recall" extension describes one plug-in instance), with one
// difference: the instance is made in a child process whose home is a private temporary folder.
// Describing the plug-in constructs its processor, which reads and writes per-user files
// (settings, the install id, the diagnostics log, the free tracks' seeding): a build must not
// leave them in the builder's home.
#include <dlfcn.h>
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// The parts of LV2's descriptor this helper reads (lv2/core/lv2.h: URI, five functions, then
// extension_data).
struct Lv2Descriptor
{
    const char* uri;
    const void* functions[6];
    const void* (*extensionData)(const char* uri);
};

struct RecallFeature
{
    int (*doRecall)(const char* libraryPath);
};

int describe(const char* libraryPath)
{
    void* handle = ::dlopen(libraryPath, RTLD_LAZY);
    if (handle == nullptr)
    {
        std::fprintf(stderr, "lv2 manifest: %s\n", ::dlerror());
        return 1;
    }
    using GetDescriptor = const Lv2Descriptor* (*)(std::uint32_t);
    auto getDescriptor = reinterpret_cast<GetDescriptor>(::dlsym(handle, "lv2_descriptor"));
    const auto* descriptor = getDescriptor != nullptr ? getDescriptor(0) : nullptr;
    const auto* recall = descriptor != nullptr && descriptor->extensionData != nullptr
                             ? static_cast<const RecallFeature*>(descriptor->extensionData(
                                   "https://lv2-extensions.juce.com/turtle_recall"))
                             : nullptr;
    if (recall == nullptr || recall->doRecall == nullptr)
    {
        std::fprintf(stderr, "lv2 manifest: %s has no turtle recall extension\n", libraryPath);
        return 1;
    }
    return recall->doRecall(libraryPath);
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <module.so>\n", argv[0]);
        return 1;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string home =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quilo-lv2-manifest-XXXXXX";
    if (::mkdtemp(home.data()) == nullptr)
    {
        std::perror("lv2 manifest: mkdtemp");
        return 1;
    }

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        // A describing instance that does not end within two minutes fails the build.
        ::alarm(120);
        std::exit(describe(argv[1]));
    }
    int status = 1;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        status = 1;
    ::nftw(home.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    std::fprintf(stderr, "lv2 manifest: the describing process ended by signal %d\n",
                 WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return 1;
}
