#include "platform/linux/Spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace alc::spawn
{
namespace
{
void drainPipe(int fd, juce::MemoryOutputStream& into)
{
    if (fd < 0)
        return;
    char chunk[4096];
    for (;;)
    {
        const auto n = ::read(fd, chunk, sizeof(chunk));
        if (n <= 0)
            return;
        into.write(chunk, (size_t)n);
    }
}

/** One non-blocking wait. Returns 1 when the child has ended (status filled), 0 while it runs,
    -1 on a wait error. */
int pollChild(pid_t pid, int& status)
{
    for (;;)
    {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return 1;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

Result finish(int status, Result result)
{
    if (WIFEXITED(status))
    {
        result.outcome = Outcome::exited;
        result.exitCode = WEXITSTATUS(status);
    }
    else
    {
        result.outcome = Outcome::signalled;
    }
    return result;
}
} // namespace

juce::String findOnPath(const juce::String& name)
{
    auto isExecutableFile = [](const juce::String& path)
    {
        struct stat st
        {
        };
        return ::stat(path.toRawUTF8(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::access(path.toRawUTF8(), X_OK) == 0;
    };

    if (name.isEmpty())
        return {};
    if (name.containsChar('/'))
        return isExecutableFile(name) ? name : juce::String();

    const char* path = std::getenv("PATH");
    juce::StringArray dirs;
    dirs.addTokens(path != nullptr ? juce::String::fromUTF8(path) : juce::String("/usr/bin:/bin"),
                   ":", "");
    for (const auto& dir : dirs)
    {
        if (dir.isEmpty())
            continue; // an empty entry would mean the working directory: never trusted here
        const auto candidate = dir.trimCharactersAtEnd("/") + "/" + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

Result run(const juce::String& program, const std::vector<juce::String>& args,
           const Options& options)
{
    Result result;

    // The argument vector is built from copies that outlive the spawn: no shell, one element
    // per argument, so nothing in a URL can change what runs.
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.emplace_back(program.toStdString());
    for (const auto& a : args)
        storage.emplace_back(a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int pipeFds[2] = { -1, -1 };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.captureStdout)
    {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        {
            posix_spawn_file_actions_destroy(&actions);
            return result;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    }

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.leaveRunningAtLimit)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, storage.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);
    if (pipeFds[0] >= 0)
        ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);

    juce::MemoryOutputStream captured;
    auto closePipe = [&]
    {
        drainPipe(pipeFds[0], captured);
        if (pipeFds[0] >= 0)
            ::close(pipeFds[0]);
        pipeFds[0] = -1;
        result.stdoutText = captured.toUTF8();
    };

    if (rc != 0)
    {
        closePipe();
        return result;
    }

    int status = 0;
    for (int pause = 0;; ++pause)
    {
        const int state = pollChild(pid, status);
        drainPipe(pipeFds[0], captured);
        if (state < 0)
        {
            closePipe();
            result.outcome = Outcome::waitFailed;
            return result;
        }
        if (state > 0)
        {
            closePipe();
            return finish(status, std::move(result));
        }
        if (pause >= options.limits.maxPolls)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(options.limits.pollIntervalMs));
    }

    if (options.leaveRunningAtLimit)
    {
        closePipe();
        std::thread(
            [pid]
            {
                int ignored = 0;
                while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR)
                {
                }
            })
            .detach();
        result.outcome = Outcome::leftRunning;
        return result;
    }

    ::kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(options.limits.termGraceMs));
    if (pollChild(pid, status) == 0)
    {
        ::kill(pid, SIGKILL);
        result.killed = true;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    closePipe();
    result.outcome = Outcome::timedOut;
    return result;
}
} // namespace alc::spawn
