// URL opening against fake xdg-settings / xdg-open / browser programs placed first on PATH.
#include "platform/UrlOpener.h"
#include "platform/linux/Spawn.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using alc::test::LogCapture;

/** A private bin folder first on PATH; each fake program appends its argv, one argument per
    line after a "--- <name>" header, to calls.txt. */
class FakePrograms
{
public:
    FakePrograms()
    {
        // TemporaryFile only chooses an unused name, so the folder itself has to be created here.
        bin = dir.getFile();
        bin.createDirectory();
        // Copied into a String before setenv, which may invalidate the pointer getenv returned.
        // The destructor puts this value back, as PATH belongs to the whole process.
        savedPath = std::getenv("PATH");
        ::setenv("PATH", (bin.getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
    }
    ~FakePrograms() { ::setenv("PATH", savedPath.toRawUTF8(), 1); }

    // Adding a name again replaces the program, so a test can change its behaviour midway. The
    // call is recorded before body runs, so a body that exits with an error or hangs still leaves
    // its lines: xdg-open with one URL writes "--- xdg-open" and then the URL.
    void add(const juce::String& name, const juce::String& body)
    {
        auto file = bin.getChildFile(name);
        file.replaceWithText("#!/bin/sh\n"
                             "{ echo \"--- " +
                                 name + "\"; for a in \"$@\"; do echo \"$a\"; done; } >> '" +
                                 calls().getFullPathName() + "'\n" + body + "\n",
                             false, false, "\n");
        file.setExecutePermission(true);
    }
    void defaultBrowser(const juce::String& id) { add("xdg-settings", "echo '" + id + "'"); }

    juce::File calls() const { return bin.getChildFile("calls.txt"); }
    // Drops what the default-browser lookup wrote (its header and its two arguments), so the tests
    // compare just the programs that were given a URL, in call order.
    juce::StringArray callLines() const
    {
        juce::StringArray lines;
        lines.addLines(calls().loadFileAsString().trimEnd());
        lines.removeString("--- xdg-settings");
        lines.removeString("get");
        lines.removeString("default-web-browser");
        return lines;
    }

    juce::TemporaryFile dir;
    juce::File bin;
    juce::String savedPath;
};

/** A process whose /proc comm is name (a copy of sleep), so a browser counts as running. */
struct RunningProcess
{
    // The kernel takes comm from the file name given to exec, hence a copy of sleep under the
    // wanted name. It also cuts comm to 15 characters, so a longer name would never be found by
    // isListed(). The 30 seconds bound the process's life should the destructor not run.
    explicit RunningProcess(const juce::String& name)
    {
        folder.getFile().createDirectory();
        auto exe = folder.getFile().getChildFile(name);
        juce::File("/bin/sleep").copyFileTo(exe);
        exe.setExecutePermission(true);
        process.start(juce::StringArray{ exe.getFullPathName(), "30" });
        // On a loaded machine the exec can take a while: wait until the process is really
        // listed under its name, as the browser check will look for it.
        for (int i = 0; i < 500 && !isListed(name); ++i)
            juce::Thread::sleep(10);
    }
    static bool isListed(const juce::String& name)
    {
        for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc"), false, "*",
                                                               juce::File::findDirectories))
            if (entry.getFile().getChildFile("comm").loadFileAsString().trim() == name)
                return true;
        return false;
    }
    ~RunningProcess() { process.kill(); }
    juce::TemporaryFile folder;
    juce::ChildProcess process;
};

// The & and $(...) mean something only to a shell. The tests expect the URL back as one unchanged
// argument, which fails if a shell ever parses it on the way.
const juce::String kUrl = "https://example.test/login?x=1&y=$(touch /tmp/nope)";
} // namespace

// The false rows are near misses: text after ".desktop", a capital letter, another channel of a
// listed browser. They rule out matching by prefix or without regard to case.
TEST(UrlOpener, ChromiumFamilyTable)
{
    struct Case
    {
        const char* id;
        bool chromium;
    } cases[] = {
        { "google-chrome.desktop", true },
        { "google-chrome-beta.desktop", true },
        { "brave-browser.desktop", true },
        { "microsoft-edge-dev.desktop", true },
        { "opera.desktop", true },
        { "vivaldi-stable.desktop", true },
        { "vivaldi-stable.desktop.old", false },
        { "vivaldi-snapshot.desktop", false },
        { "Google-chrome.desktop", false },
        { "firefox-esr.desktop", false },
        { "chromium.desktop", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(alc::urlopen::isChromiumFamily(c.id), c.chromium) << c.id;

    EXPECT_EQ(alc::urlopen::executableForDesktopId("google-chrome-beta.desktop"),
              "google-chrome-beta");
}

TEST(UrlOpener, ArgumentVectorsPerBrowserState)
{
    struct Case
    {
        const char* name;
        const char* defaultId;
        const char* runningProcess; // empty: no browser process
        juce::StringArray expectedCalls;
    };
    const Case cases[] = {
        { "cold chromium starts a new instance",
          "google-chrome-beta.desktop",
          "",
          { "--- google-chrome-beta", kUrl } },
        { "warm chromium goes through xdg-open",
          "google-chrome-beta.desktop",
          "chrome",
          { "--- xdg-open", kUrl } },
        { "other browser goes through xdg-open",
          "firefox-esr.desktop",
          "",
          { "--- xdg-open", kUrl } },
        { "vivaldi with a suffix is not chromium",
          "vivaldi-stable.desktop.old",
          "",
          { "--- xdg-open", kUrl } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so calls.txt starts empty and PATH is restored before the next one.
        FakePrograms fakes;
        fakes.defaultBrowser(c.defaultId);
        fakes.add("xdg-open", "exit 0");
        // Present in every case, so a call that goes to xdg-open instead shows a choice and not a
        // missing program.
        fakes.add("google-chrome-beta", "exit 0");
        std::unique_ptr<RunningProcess> running;
        if (juce::String(c.runningProcess).isNotEmpty())
            running = std::make_unique<RunningProcess>(c.runningProcess);

        LogCapture log;
        EXPECT_TRUE(alc::urlopen::openUrlBlocking(kUrl));
        // Comparing the whole list also proves that no second program was started after the first
        // succeeded.
        EXPECT_EQ(fakes.callLines(), c.expectedCalls);

        const bool chromium = alc::urlopen::isChromiumFamily(c.defaultId);
        // For the first case this gives "chromium=true warm=false urlLen=51": the log is expected
        // to carry the length of the URL.
        const auto start = juce::String("[LOGIN] open_url_native_start bundleId=") + c.defaultId +
                           " chromium=" + (chromium ? "true" : "false") +
                           " warm=" + (running ? "true" : "false") +
                           " urlLen=" + juce::String(kUrl.length());
        EXPECT_EQ(log.linesContaining(start).size(), 1) << log.text();
        EXPECT_EQ(log.linesContaining("[LOGIN] open_url_native_done ok=true").size(), 1);
    }
}

TEST(UrlOpener, FallsBackToPlainXdgOpen)
{
    {
        SCOPED_TRACE("no default browser");
        FakePrograms fakes;
        // A failing lookup that prints nothing must count as no default browser, logged as
        // "(none)", and not stop the opening.
        fakes.add("xdg-settings", "exit 2");
        fakes.add("xdg-open", "exit 0");
        LogCapture log;
        EXPECT_TRUE(alc::urlopen::openUrlBlocking(kUrl));
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(fakes.callLines(), (juce::StringArray{ "--- xdg-open", kUrl }));
        EXPECT_EQ(log.linesContaining("bundleId=(none) chromium=false warm=false").size(), 1);
    }
    {
        SCOPED_TRACE("browser-specific run fails, then the fallback fails too");
        FakePrograms fakes;
        fakes.defaultBrowser("brave-browser.desktop");
        fakes.add("brave-browser", "exit 3");
        fakes.add("xdg-open", "exit 4");
        LogCapture log;
        EXPECT_FALSE(alc::urlopen::openUrlBlocking(kUrl));
        // Both programs get the same URL, the browser first. The result is false only because
        // xdg-open failed as well.
        EXPECT_EQ(fakes.callLines(),
                  (juce::StringArray{ "--- brave-browser", kUrl, "--- xdg-open", kUrl }));
        EXPECT_EQ(log.linesContaining("[LOGIN] open_url_native_done ok=false").size(), 1);
    }
    {
        SCOPED_TRACE("cold chromium not installed");
        FakePrograms fakes;
        // No fake microsoft-edge is added. The real PATH still follows the fake folder, so this
        // case needs a machine without a program of that name.
        fakes.defaultBrowser("microsoft-edge.desktop");
        fakes.add("xdg-open", "exit 0");
        EXPECT_TRUE(alc::urlopen::openUrlBlocking(kUrl));
        EXPECT_EQ(fakes.callLines(), (juce::StringArray{ "--- xdg-open", kUrl }));
    }
}

TEST(UrlOpener, DefaultBrowserIdIsTheTrimmedDesktopId)
{
    FakePrograms fakes;
    // The spaces on both sides must go, while the second program's output, which does not end in
    // ".desktop", must give an empty id.
    fakes.add("xdg-settings", "printf '  firefox-esr.desktop  \\n'");
    EXPECT_EQ(alc::getDefaultBrowserBundleId(), "firefox-esr.desktop");
    fakes.add("xdg-settings", "echo 'not a desktop id'");
    EXPECT_EQ(alc::getDefaultBrowserBundleId(), "");
}

TEST(Spawn, TimeLimitsTerminateThenKill)
{
    alc::spawn::Options quick;
    quick.limits = { 10, 5, 100 };

    const auto sh = alc::spawn::findOnPath("sh");
    ASSERT_TRUE(sh.isNotEmpty());

    // A non-zero exit code is still the outcome "exited"; succeeded() is what tells it from
    // success.
    auto exited = alc::spawn::run(sh, { "-c", "exit 7" }, quick);
    EXPECT_EQ(exited.outcome, alc::spawn::Outcome::exited);
    EXPECT_EQ(exited.exitCode, 7);
    EXPECT_FALSE(exited.succeeded());

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    // exec replaces the shell with sleep, so the terminate signal reaches sleep itself, which dies
    // of it. No kill is needed, and killed stays false.
    auto terminated = alc::spawn::run(sh, { "-c", "exec sleep 30" }, quick);
    EXPECT_EQ(terminated.outcome, alc::spawn::Outcome::timedOut);
    EXPECT_FALSE(terminated.killed);

    // The shell ignores TERM, and so do the sleeps it starts, since ignored signals are inherited.
    // Only a kill ends the loop; the short sleeps keep a leftover child from lasting.
    auto killed =
        alc::spawn::run(sh, { "-c", "trap '' TERM; while :; do sleep 0.05; done" }, quick);
    EXPECT_EQ(killed.outcome, alc::spawn::Outcome::timedOut);
    EXPECT_TRUE(killed.killed);
    // Covers both timed-out runs together: without the limits the first would take 30 seconds and
    // the second would never end.
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - t0, 2000.0);

    // A program that cannot be executed has its own outcome and is not reported as an exit code.
    EXPECT_EQ(alc::spawn::run("/nonexistent/program", {}, quick).outcome,
              alc::spawn::Outcome::notStarted);
}

TEST(UrlOpener, HungXdgOpenIsKilledAfterTheLimit)
{
    FakePrograms fakes;
    // Without a default browser the URL goes straight to xdg-open, so the time measured is that of
    // a single hung run.
    fakes.add("xdg-settings", "exit 1");
    fakes.add("xdg-open", "trap '' TERM; while :; do sleep 0.05; done");
    LogCapture log;
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE(alc::urlopen::openUrlBlocking("https://example.test/"));
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - t0;
    // The lower bound shows that a slow xdg-open is given more than 5 seconds under the limits
    // openUrlBlocking() uses by itself; the upper one shows that ignoring TERM does not hold the
    // caller much longer.
    EXPECT_GT(elapsed, 5000.0);
    EXPECT_LT(elapsed, 8000.0);
    EXPECT_EQ(log.linesContaining("[LOGIN] open_url_native_done ok=false").size(), 1);
}
