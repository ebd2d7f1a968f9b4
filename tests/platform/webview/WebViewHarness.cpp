// End to end with a real WebKitGTK web view (JUCE's embedded helper process) under Xvfb: a
// top-level window plays the host, a component in it plays the editor, and the pieces are
// driven the way the editor drives them. Pointer and keys come from xdotool through the X
// server. Prints one line per check and exits non-zero when any failed.
//
//   quilo_platform_webview_harness [screenshot folder]
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_extra/juce_gui_extra.h>

#include "core/DiagnosticLog.h"
#include "platform/Colours.h"
#include "platform/HostKeys.h"
#include "platform/HoverBridge.h"
#include "platform/HoverPolyfill.h"
#include "platform/KeyForward.h"
#include "platform/LoadingOverlay.h"
#include "platform/PageZoom.h"
#include "platform/WebViewHelper.h"
#include "platform/WindowChrome.h"
#include "platform/linux/LoadingOverlayX11.h"
#include "platform/linux/WindowChromeX11.h"

#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace
{
// The helper processes this run started, checked after the framework has shut down.
int g_usedHelper = 0, g_spareAtExit = 0;

// This process's direct children (every thread's list).
int countChildProcesses()
{
    int count = 0;
    for (const auto& entry : juce::RangedDirectoryIterator(juce::File("/proc/self/task"), false,
                                                           "*", juce::File::findDirectories))
        count += juce::StringArray::fromTokens(
                     entry.getFile().getChildFile("children").loadFileAsString(), true)
                     .size();
    return count;
}

/** A process's environment as it was started, one NAME=value per line, each line framed by
    line breaks. */
juce::String environmentOf(int pid)
{
    juce::MemoryBlock bytes;
    juce::File("/proc/" + juce::String(pid) + "/environ").loadFileAsData(bytes);
    juce::String env = "\n";
    for (size_t i = 0; i < bytes.getSize(); ++i)
        env << (bytes[i] == 0 ? '\n' : static_cast<char>(bytes[i]));
    return env;
}

bool processIsGone(int pid)
{
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>
  body { margin: 0; background: rgb(40, 120, 200); }
  .box { position: absolute; }
  #cellA { left: 195px; top: 75px; width: 10px; height: 10px; background: #0c0; }
  #cellB { left: 245px; top: 95px; width: 10px; height: 10px; background: #cc0; }
  #cellA:hover, #cellB:hover { outline: 2px solid red; }
  #field { left: 20px; top: 300px; width: 200px; height: 30px; }
  #blank { left: 400px; top: 300px; width: 200px; height: 100px; background: rgb(60, 60, 60); }
</style></head><body>
  <div class="box" id="cellA"></div><div class="box" id="cellB"></div>
  <input class="box" id="field"><div class="box" id="blank"></div>
<script>
  const backend = window.__JUCE__.backend;
  const field = document.getElementById('field');
  field.addEventListener('focus', () => backend.emitEvent('textInputFocused', {}));
  field.addEventListener('blur', () => backend.emitEvent('textInputBlurred', {}));
  window.addEventListener('load', () => backend.emitEvent('pageReady', {}));
  document.addEventListener('keydown', (e) => backend.emitEvent('pageKey', { key: e.key }), true);
  // A key the page uses itself: never the host's.
  document.addEventListener('keydown', (e) => { if (e.code === 'KeyK') e.preventDefault(); });
</script></body></html>)HTML";

// The host's window: it records the keys that reach it.
class HostWindow final : public juce::Component
{
public:
    HostWindow()
    {
        setWantsKeyboardFocus(true);
        setOpaque(true);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkgrey); }
    bool keyPressed(const juce::KeyPress& key) override
    {
        keysSeen.add(key.getTextDescription());
        return true;
    }
    juce::StringArray keysSeen;
};

class Harness final : public juce::JUCEApplicationBase,
                      private juce::Timer,
                      private juce::ComponentListener
{
public:
    const juce::String getApplicationName() override { return "quilo-webview-harness"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}
    void suspended() override {}
    void resumed() override {}
    void systemRequestedQuit() override { quit(); }
    void unhandledException(const std::exception*, const juce::String&, int) override {}

    void initialise(const juce::String& commandLine) override
    {
        screenshotFolder = commandLine.unquoted().trim();
        // The host's own area is the strip right of the editor.
        host.setBounds(100, 100, 900, 600);
        host.addAndMakeVisible(editor);
        editor.setBounds(0, 0, 800, 600);
        host.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        host.setVisible(true);
        // The web view takes a helper process started ahead of time; the whole scenario then
        // runs on it.
        alc::prepareWebViewHelperNow();
        g_usedHelper = alc::getWaitingWebViewHelperId();
        check("a helper process waits for the web view", g_usedHelper > 0);
        startTimer(50);
        juce::Timer::callAfterDelay(60000, [this] { finish("timed out"); });
    }

    void shutdown() override
    {
        alc::restoreWebViewKeyEvents();
        alc::uninstallHoverEventBridge();
        overlay.reset();
        webView.reset();
        alc::DiagnosticLog::getInstance().flush();
    }

private:
    // ---- the editor's part ---------------------------------------------------------------
    void timerCallback() override
    {
        if (editor.getPeer() == nullptr)
            return;
        stopTimer();
        // The host's window has the keyboard, as a window manager gives it to the window the
        // user works in (a bare X server leaves the focus with the pointer).
        XSetInputFocus(display(), peerWindow(), RevertToParent, CurrentTime);
        overlay = alc::createLoadingOverlay(editor, alc::kBgApp);
        check("overlay created with a peer", overlay != nullptr);
        createWebView();
    }

    void createWebView()
    {
        auto options =
            juce::WebBrowserComponent::Options{}
                .withUserScript(alc::getHoverPolyfillJavaScript())
                .withUserScript(alc::getUnderPageBackgroundJavaScript(alc::kBgApp))
                .withUserScript(alc::getHostKeysJavaScript())
                .withEventListener(alc::kHostKeyEvent,
                                   [](const juce::var& v) { alc::forwardKeyToHost(v); })
                .withKeepPageLoadedWhenBrowserIsHidden()
                .withNativeIntegrationEnabled()
                .withEventListener("textInputFocused",
                                   [](const juce::var&) { alc::setTextInputFocused(true); })
                .withEventListener("textInputBlurred",
                                   [](const juce::var&) { alc::setTextInputFocused(false); })
                .withEventListener("pageReady", [this](const juce::var&) { pageReady(); })
                .withEventListener("pageKey", [this](const juce::var& v)
                                   { pageKeys.add(v["key"].toString()); })
                .withResourceProvider(
                    [](const juce::String& path)
                        -> std::optional<juce::WebBrowserComponent::Resource>
                    {
                        if (path != "/")
                            return std::nullopt;
                        const juce::String page(kPage);
                        juce::WebBrowserComponent::Resource r;
                        r.mimeType = "text/html";
                        const auto* bytes = reinterpret_cast<const std::byte*>(page.toRawUTF8());
                        r.data.assign(bytes, bytes + page.getNumBytesAsUTF8());
                        return r;
                    });
        const int childrenBefore = countChildProcesses();
        webView = std::make_unique<juce::WebBrowserComponent>(options);
        check("the web view took the waiting helper and started no process of its own",
              g_usedHelper > 0 && alc::getWaitingWebViewHelperId() == 0 &&
                  countChildProcesses() == childrenBefore,
              "children before " + juce::String(childrenBefore) + ", after " +
                  juce::String(countChildProcesses()));
        webView->setWantsKeyboardFocus(false);
        // As the editor does: the helper's window arrives after the constructor has returned.
        webView->addComponentListener(this);
        editor.addAndMakeVisible(*webView);
        webView->setBounds(editor.getLocalBounds());
        if (overlay != nullptr)
            overlay->promoteAboveWebView(*webView);
        alc::tintWebViewUnderPageBackground(*webView, alc::kBgApp);
        webView->goToURL(juce::WebBrowserComponent::getResourceProviderRoot());
        alc::forwardWebViewKeyEvents(*webView);
        alc::installHoverEventBridge(*webView);
        alc::tintHostWindowChrome(editor);
    }

    void componentChildrenChanged(juce::Component& component) override
    {
        if (webView != nullptr && &component == webView.get() && overlay != nullptr)
            overlay->promoteAboveWebView(*webView);
    }

    // ---- the scenario --------------------------------------------------------------------
    void pageReady()
    {
        if (pageWasReady)
            return;
        pageWasReady = true;
        // Without a GPU, WebKit setting up OpenGL compositing that the web view never uses
        // cost the first page tens of milliseconds. (Read once the helper runs its page: until
        // it executes, a forked child still shows this process's environment.)
        check("the helper runs WebKit without accelerated compositing",
              environmentOf(g_usedHelper).contains("\nWEBKIT_DISABLE_COMPOSITING_MODE=1\n"));
        after(500, [this] { checkOverlayCovers(); });
    }

    void checkOverlayCovers()
    {
        Display* d = display();
        const Window peer = peerWindow();
        const auto children = alc::x11::childrenBottomToTop(d, peer);
        const auto overlayWindow =
            overlay != nullptr ? alc::getLoadingOverlayWindow(*overlay) : 0ul;
        check("overlay is the topmost child of the editor's window, above the web view",
              overlayWindow != 0 && children.size() >= 2 && children.back() == overlayWindow,
              juce::String((int)children.size()) + " children");
        check("screen shows the overlay colour where the page is",
              screenPixel(150, 150) == 0x151517u, hex(screenPixel(150, 150)));
        screenshot("1-overlay");

        // "T8 splash_dismissed": the overlay goes.
        overlay.reset();
        waitUntil([this] { return screenPixel(150, 150) == 0x2878c8u; }, 3000,
                  [this]
                  {
                      check("page shows once the overlay is gone",
                            screenPixel(150, 150) == 0x2878c8u, hex(screenPixel(150, 150)));
                      screenshot("2-page");
                      checkHover();
                  });
    }

    void checkHover()
    {
        alc::setWebViewPageZoom(*webView, 1.25);
        after(300,
              [this]
              {
                  move(240, 90);
                  move(250, 100);
                  pollPage(
                      "Array.from(document.querySelectorAll('.box.quilo-hover'), e => "
                      "e.id).join(',')",
                      [](const juce::String& v) { return v == "cellA"; }, 3000,
                      [this](const juce::String& hovered)
                      {
                          check("zoom 1.25: the pointer at (250,100) hovers the cell laid out at "
                                "(200,80)",
                                hovered == "cellA", "hovered=" + hovered);
                          checkKeysGoToHost();
                      });
              });
    }

    void checkKeysGoToHost()
    {
        // A click on a plain part of the page (zoomed: #blank spans 500..750 x 375..500).
        click(600, 430);
        waitUntil(
            [this] { return !focusIsInsideEditor(); }, 3000,
            [this]
            {
                check("no input focused: the keyboard left the editor's window",
                      !focusIsInsideEditor(), focusDescription());
                // The pointer stays over the page, where X hands the keys to the web view's
                // window: the page passes on the keys it does not use.
                host.keysSeen.clear();
                pageKeys.clear();
                xdotool("key k space");
                waitUntil(
                    [this] { return host.keysSeen.contains("spacebar"); }, 3000,
                    [this]
                    {
                        check("no input focused, pointer over the page: the space bar reaches "
                              "the host window, the key the page uses does not",
                              host.keysSeen == juce::StringArray{ "spacebar" },
                              "host=" + host.keysSeen.joinIntoString(",") +
                                  " page=" + pageKeys.joinIntoString(","));
                        // And with the pointer over the host's own area, as always.
                        move(850, 300);
                        after(200,
                              [this]
                              {
                                  host.keysSeen.clear();
                                  pageKeys.clear();
                                  xdotool("key space");
                                  waitUntil(
                                      [this] { return host.keysSeen.contains("spacebar"); }, 3000,
                                      [this]
                                      {
                                          // Once: straight from X, or passed on by the
                                          // page while the web view briefly held the keys.
                                          check("no input focused, pointer over the host: the "
                                                "space bar reaches the host window once",
                                                host.keysSeen == juce::StringArray{ "spacebar" },
                                                "host=" + host.keysSeen.joinIntoString(",") +
                                                    " page=" + pageKeys.joinIntoString(","));
                                          checkKeysGoToInput();
                                      });
                              });
                    });
            });
    }

    void checkKeysGoToInput()
    {
        click(100, 393); // #field spans 25..275 x 375..412
        // The page's focus event, then the keyboard in the web view's own window.
        waitUntil([this] { return alc::keyforward::isTextInputActive() && focusIsInsideEditor(); },
                  3000, [this] { after(300, [this] { typeIntoInput(); }); });
    }

    void typeIntoInput()
    {
        check("input focused: the keyboard is in the web view", focusIsInsideEditor(),
              focusDescription());
        host.keysSeen.clear();
        move(850, 300);
        xdotool("key space");
        xdotool("type q");
        pollPage(
            "document.getElementById('field').value",
            [](const juce::String& v) { return v == " q"; }, 3000,
            [this](const juce::String& value)
            {
                check("input focused: the keys reach the input", value == " q",
                      "value='" + value + "'");
                check("input focused: the host does not see them", host.keysSeen.isEmpty(),
                      host.keysSeen.joinIntoString(","));
                finish({});
            });
    }

    // ---- helpers -------------------------------------------------------------------------
    void check(const juce::String& name, bool ok, const juce::String& detail = {})
    {
        std::printf("%s %s%s\n", ok ? "ok:  " : "FAIL:", name.toRawUTF8(),
                    detail.isEmpty() ? "" : (" (" + detail + ")").toRawUTF8());
        std::fflush(stdout);
        failures += ok ? 0 : 1;
        passes += ok ? 1 : 0;
    }

    void finish(const juce::String& reason)
    {
        if (finished)
            return;
        finished = true;
        if (reason.isNotEmpty())
            check(reason, false);
        std::printf("%d passed, %d failed\n", passes, failures);
        std::fflush(stdout);
        setApplicationReturnValue(failures == 0 ? 0 : 1);
        // One left waiting: the framework's shutdown must end it (checked in main()).
        alc::prepareWebViewHelperNow();
        g_spareAtExit = alc::getWaitingWebViewHelperId();
        quit();
    }

    void after(int ms, std::function<void()> fn) { juce::Timer::callAfterDelay(ms, std::move(fn)); }

    // Runs then once ready() holds, or after timeoutMs: waits that stretch on a loaded machine.
    void waitUntil(std::function<bool()> ready, int timeoutMs, std::function<void()> then)
    {
        if (ready() || timeoutMs <= 0)
        {
            then();
            return;
        }
        after(25, [this, ready, timeoutMs, then] { waitUntil(ready, timeoutMs - 25, then); });
    }

    // Evaluates the script until accept() likes its value, or until timeoutMs.
    void pollPage(const juce::String& script, std::function<bool(const juce::String&)> accept,
                  int timeoutMs, std::function<void(const juce::String&)> then)
    {
        evaluate(script,
                 [=](const juce::String& value)
                 {
                     if (accept(value) || timeoutMs <= 0)
                         then(value);
                     else
                         after(50, [=] { pollPage(script, accept, timeoutMs - 50, then); });
                 });
    }

    void move(int x, int y)
    {
        xdotool("mousemove --window " + juce::String((juce::int64)peerWindow()) + " " +
                juce::String(x) + " " + juce::String(y));
    }

    void evaluate(const juce::String& script, std::function<void(const juce::String&)> then)
    {
        webView->evaluateJavascript(script,
                                    [then](juce::WebBrowserComponent::EvaluationResult r) {
                                        then(r.getResult() != nullptr ? r.getResult()->toString()
                                                                      : juce::String("<error>"));
                                    });
    }

    static void xdotool(const juce::String& args)
    {
        const auto command = "xdotool " + args;
        if (std::system(command.toRawUTF8()) != 0)
            std::printf("xdotool failed: %s\n", command.toRawUTF8());
    }

    Window focusWindow()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display(), &focus, &revert);
        return focus;
    }

    bool focusIsInsideEditor()
    {
        return alc::x11::isStrictDescendant(display(), focusWindow(), peerWindow());
    }

    juce::String focusDescription()
    {
        return "focus=0x" + juce::String::toHexString((juce::int64)focusWindow()) + " editor=0x" +
               juce::String::toHexString((juce::int64)peerWindow());
    }

    void click(int x, int y)
    {
        xdotool("mousemove --window " + juce::String((juce::int64)peerWindow()) + " " +
                juce::String(x) + " " + juce::String(y) + " click 1");
    }

    static Display* display() { return juce::XWindowSystem::getInstance()->getDisplay(); }
    Window peerWindow() const
    {
        return (Window)(juce::pointer_sized_uint)editor.getPeer()->getNativeHandle();
    }

    // The colour on screen at a point of the editor (the root window's pixels, as a screenshot).
    juce::uint32 screenPixel(int x, int y)
    {
        Display* d = display();
        Window child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(d, peerWindow(), DefaultRootWindow(d), x, y, &rx, &ry, &child);
        XImage* image = XGetImage(d, DefaultRootWindow(d), rx, ry, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0xdeadbeef;
        const auto value = (juce::uint32)(XGetPixel(image, 0, 0) & 0xffffff);
        XDestroyImage(image);
        return value;
    }

    static juce::String hex(juce::uint32 v) { return "0x" + juce::String::toHexString((int)v); }

    void screenshot(const juce::String& name)
    {
        if (screenshotFolder.isEmpty())
            return;
        const auto file = juce::File(screenshotFolder).getChildFile(name + ".png");
        const auto command = "import -window root '" + file.getFullPathName() + "'";
        if (std::system(command.toRawUTF8()) != 0)
            std::printf("screenshot failed: %s\n", command.toRawUTF8());
    }

    HostWindow host;
    juce::Component editor;
    std::unique_ptr<juce::WebBrowserComponent> webView;
    std::unique_ptr<alc::LoadingOverlay> overlay;
    juce::String screenshotFolder;
    juce::StringArray pageKeys;
    bool pageWasReady = false, finished = false;
    int passes = 0, failures = 0;
};

juce::JUCEApplicationBase* createHarness()
{
    return new Harness();
}

int hostLikeErrorHandler(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    // The helper process is this executable again (JUCE's standalone path). The harness itself
    // gets a private HOME, so its diagnostics log never lands in the real music folder.
    const bool isWebViewHelper = argc >= 2 && juce::String(argv[1]) == "--juce-gtkwebkitfork-child";
    juce::File privateHome;
    if (!isWebViewHelper && std::getenv("QUILO_TEST_KEEP_HOME") == nullptr)
    {
        char pattern[] = "/tmp/quilo-webview-home-XXXXXX";
        if (char* dir = ::mkdtemp(pattern))
        {
            ::setenv("HOME", dir, 1);
            privateHome = juce::File(juce::String(dir));
            // WebKit's folders go below the private home, where they can be looked for.
            ::setenv("XDG_CACHE_HOME", (juce::String(dir) + "/.cache").toRawUTF8(), 1);
            ::setenv("XDG_DATA_HOME", (juce::String(dir) + "/.local/share").toRawUTF8(), 1);
        }
    }
    XSetErrorHandler(hostLikeErrorHandler);
    juce::JUCEApplicationBase::createInstance = &createHarness;
    int status = juce::JUCEApplicationBase::main(argc, (const char**)argv);
    if (isWebViewHelper)
        return status;

    // Once the framework has shut down, no helper process of ours is left: neither the web
    // view's (ended with it) nor the one still waiting at the end.
    const bool ended = processIsGone(g_usedHelper) && processIsGone(g_spareAtExit);
    std::printf("%s the helper processes ended with the web view and at shutdown (web view's "
                "%d, waiting %d)\n",
                ended ? "ok:  " : "FAIL:", g_usedHelper, g_spareAtExit);

    // The web view keeps no caches or website data on disk (a plug-in's helper has a new random
    // program name each time, so such folders would pile up unread).
    bool leftFolders = false;
    if (privateHome != juce::File())
    {
        for (const auto& entry :
             juce::RangedDirectoryIterator(privateHome, true, "*", juce::File::findDirectories))
            leftFolders = leftFolders || entry.getFile().getFileName().startsWith("WebKit") ||
                          entry.getFile().getFileName() == "CacheStorage";
        std::printf("%s the web view left no WebKit folders in the cache and data folders\n",
                    leftFolders ? "FAIL:" : "ok:  ");
        privateHome.deleteRecursively();
    }
    return ended && !leftFolders ? status : 1;
}
