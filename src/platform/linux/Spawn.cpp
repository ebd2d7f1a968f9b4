#include "platform/linux/Spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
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

/** The program and its arguments as copies that outlive the spawn, with the null-terminated
    argv pointing into them. Neither copied nor moved, so the pointers stay valid. */
struct ArgumentVector
{
    ArgumentVector(const juce::String& program, const std::vector<juce::String>& args)
    {
        storage.reserve(args.size() + 1);
        storage.emplace_back(program.toStdString());
        for (const auto& a : args)
            storage.emplace_back(a.toStdString());
        for (auto& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    std::vector<std::string> storage;
    std::vector<char*> argv;
};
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

    // No shell, one element per argument, so nothing in a URL can change what runs.
    ArgumentVector command(program, args);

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

    // After the dup2: the program gets its standard streams only, whatever a host or library
    // left inheritable.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, command.storage.front().c_str(), &actions, nullptr,
                                 command.argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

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

namespace
{
// What the intermediate process writes to its parent: one fixed-size record.
struct LaunchReport
{
    int kind = 0; // 1 ended (status valid), 2 still running, 3 the second fork failed
    int status = 0;
};

double monotonicMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1.0e6;
}

void sleepMs(int ms)
{
    timespec t{ ms / 1000, (long)(ms % 1000) * 1000000L };
    while (::nanosleep(&t, &t) != 0 && errno == EINTR)
    {
    }
}

// Between fork and exec only async-signal-safe calls: the process may have been forked from a
// host with many threads, whose locks (the allocator's among them) are in any state.
[[noreturn]] void execDetached(const char* path, char* const* argv, char* const* envp)
{
    ::setsid();
    struct sigaction dflt
    {
    };
    dflt.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            ::sigaction(sig, &dflt, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The host's sockets, devices and pipes are not the browser's.
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        for (int fd = 3; fd < 4096; ++fd)
            ::close(fd);
    ::execve(path, argv, envp);
    ::_exit(127);
}

[[noreturn]] void watchGrandchild(int reportFd, const char* path, char* const* argv,
                                  char* const* envp, const LaunchLimits& limits)
{
    LaunchReport report;
    // A host that ignores SIGCHLD would have the browser reaped unseen: waitpid would fail at
    // once and a quick failure read as "still running".
    struct sigaction defaultChild
    {
    };
    defaultChild.sa_handler = SIG_DFL;
    ::sigaction(SIGCHLD, &defaultChild, nullptr);
    const pid_t grandchild = ::_Fork();
    if (grandchild == 0)
        execDetached(path, argv, envp);
    if (grandchild < 0)
    {
        report.kind = 3;
    }
    else
    {
        const double end = monotonicMs() + limits.watchMs;
        report.kind = 2;
        for (;;)
        {
            int status = 0;
            const pid_t r = ::waitpid(grandchild, &status, WNOHANG);
            if (r == grandchild)
            {
                report = { 1, status };
                break;
            }
            if ((r < 0 && errno != EINTR) || monotonicMs() >= end)
                break;
            sleepMs(limits.pollIntervalMs);
        }
    }
    [[maybe_unused]] const auto written = ::write(reportFd, &report, sizeof(report));
    ::_exit(0);
}
} // namespace

LaunchResult launch(const juce::String& program, const std::vector<juce::String>& args,
                    const LaunchLimits& limits, const std::atomic<bool>* cancel)
{
    LaunchResult result;

    // Everything the children need is built before the fork: they must not allocate.
    ArgumentVector command(program, args);

    int fds[2] = { -1, -1 };
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return result;

    // _Fork: no atfork handlers of the host's libraries run in a child that only execs.
    const pid_t intermediate = ::_Fork();
    if (intermediate == 0)
    {
        ::close(fds[0]);
        watchGrandchild(fds[1], command.storage.front().c_str(), command.argv.data(), environ,
                        limits);
    }
    ::close(fds[1]);
    if (intermediate < 0)
    {
        ::close(fds[0]);
        return result;
    }

    LaunchReport report;
    bool haveReport = false;
    // The intermediate writes its record within watchMs; the extra second covers a loaded
    // machine's scheduling, not the program.
    const double end = monotonicMs() + limits.watchMs + 1000.0;
    while (!haveReport)
    {
        if (cancel != nullptr && cancel->load())
        {
            result.outcome = LaunchOutcome::cancelled;
            break;
        }
        const double left = end - monotonicMs();
        if (left <= 0.0)
            break;
        pollfd p{ fds[0], POLLIN, 0 };
        const int ready = ::poll(&p, 1, (int)juce::jmin(left, (double)limits.pollIntervalMs) + 1);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0)
        {
            const auto n = ::read(fds[0], &report, sizeof(report));
            if (n == (ssize_t)sizeof(report))
                haveReport = true;
            else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                break; // the intermediate is gone without a record
        }
    }
    ::close(fds[0]);

    // Ending the intermediate early (a cancel) leaves the program itself alone: it has been
    // re-parented or will be the moment the intermediate is gone.
    if (!haveReport)
        ::kill(intermediate, SIGKILL);
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR)
    {
    }

    if (!haveReport)
    {
        if (result.outcome != LaunchOutcome::cancelled)
            result.outcome = LaunchOutcome::stillRunning; // no word from the watch: unknown
        return result;
    }
    switch (report.kind)
    {
    case 1:
        if (WIFEXITED(report.status))
        {
            result.outcome = LaunchOutcome::exited;
            result.exitCode = WEXITSTATUS(report.status);
        }
        else
        {
            result.outcome = LaunchOutcome::signalled;
        }
        break;
    case 2:
        result.outcome = LaunchOutcome::stillRunning;
        break;
    default:
        result.outcome = LaunchOutcome::notStarted;
        break;
    }
    return result;
}
} // namespace alc::spawn
