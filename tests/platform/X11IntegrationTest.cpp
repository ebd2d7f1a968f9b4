// The native pieces against a real X server (Xvfb, no window manager): the loading overlay's
// window, the dark theme variant of the top-level window and the keyboard hand-back. A plain
// child X window stands where the web view's embedded window would be.
// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_extra/juce_gui_extra.h>

#include "platform/Colours.h"
#include "platform/KeyForward.h"
#include "platform/LoadingOverlay.h"
#include "platform/PageZoom.h"
#include "platform/WindowChrome.h"
#include "platform/linux/KeyForwardX11.h"
#include "platform/linux/LoadingOverlayX11.h"
#include "platform/linux/WindowChromeX11.h"

#include "support/LogCapture.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace juce::detail
{
// JUCE's Linux message pump (modal loops are off in this build, so there is no public
// run-for-a-while call).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace alc
{
namespace
{
// A plug-in inherits the host's X error handler (JUCE installs its own only in a standalone
// application); like a host, the test process keeps going on X errors, which JUCE's own queries
// raise on a server without a window manager.
int hostLikeErrorHandler(Display*, XErrorEvent*)
{
    return 0;
}
const auto s_errorHandlerInstalled = XSetErrorHandler(hostLikeErrorHandler);

// Runs the message loop (timers, X events, async calls) for about ms milliseconds.
void pump(int ms = 100)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (!juce::detail::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(2);
}

// A second connection that looks at the server the way a screenshot tool would.
struct Observer
{
    Display* d = XOpenDisplay(nullptr);
    ~Observer()
    {
        if (d != nullptr)
            XCloseDisplay(d);
    }

    juce::Rectangle<int> geometry(Window w)
    {
        Window root = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(d, w, &root, &x, &y, &width, &height, &border, &depth);
        return { x, y, (int)width, (int)height };
    }

    juce::uint32 pixel(Window w, int x, int y)
    {
        XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0xdeadbeef;
        const auto value = (juce::uint32)(XGetPixel(image, 0, 0) & 0xffffff);
        XDestroyImage(image);
        return value;
    }
};

Window windowOf(juce::Component& c)
{
    return (Window)(juce::pointer_sized_uint)c.getPeer()->getNativeHandle();
}

struct DesktopEditor
{
    juce::Component editor;
    juce::Component webStandIn;

    explicit DesktopEditor(int w, int h)
    {
        editor.setBounds(50, 50, w, h);
        editor.addChildComponent(webStandIn);
        webStandIn.setBounds(editor.getLocalBounds());
        editor.addToDesktop(juce::ComponentPeer::windowIsTemporary);
        editor.setVisible(true);
        pump(200);
    }
};

juce::File folderWithKaomoji(const juce::TemporaryFile& temp, juce::Colour colour)
{
    const auto folder = temp.getFile();
    folder.createDirectory();
    juce::Image image(juce::Image::ARGB, kKaomojiWidth, kKaomojiHeight, true);
    image.clear(image.getBounds(), colour);
    juce::FileOutputStream out(folder.getChildFile("kaomoji.png"));
    juce::PNGImageFormat().writeImageToStream(image, out);
    return folder;
}

TEST(LoadingOverlayX11, CoversTheWebViewFollowsItAndLeaves)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run through with-xvfb.sh";
    Observer observer;
    ASSERT_NE(observer.d, nullptr);
    DesktopEditor ui(800, 600);
    const Window peer = windowOf(ui.editor);
    juce::TemporaryFile temp;
    const auto folder = folderWithKaomoji(temp, juce::Colour(0xffff00ff));

    test::LogCapture log;
    auto overlay = createLoadingOverlayWithImages(ui.editor, kBgApp, folder);
    ASSERT_NE(overlay, nullptr);
    pump(100);
    const Window overlayWindow = getLoadingOverlayWindow(*overlay);
    ASSERT_NE(overlayWindow, 0u);
    EXPECT_TRUE(log.text().contains("[STARTUP] overlay (linux): attached to peer X11 window"));

    auto children = x11::childrenBottomToTop(observer.d, peer);
    ASSERT_FALSE(children.empty());
    EXPECT_EQ(children.back(), overlayWindow);
    EXPECT_EQ(observer.geometry(overlayWindow), juce::Rectangle<int>(0, 0, 800, 600));

    auto imageWindows = x11::childrenBottomToTop(observer.d, overlayWindow);
    ASSERT_EQ(imageWindows.size(), 1u);
    auto imageFrame = observer.geometry(imageWindows[0]);
    EXPECT_EQ(imageFrame.getX(), 310);
    EXPECT_EQ(imageFrame.getWidth(), 180);
    EXPECT_EQ(imageFrame.getHeight(), 32);
    EXPECT_TRUE(imageFrame.getY() <= 284 && imageFrame.getY() >= 276) << imageFrame.getY();

    // What a screenshot shows: the app background, and the image where it bounces.
    EXPECT_EQ(observer.pixel(overlayWindow, 5, 5), 0x151517u);
    EXPECT_EQ(observer.pixel(overlayWindow, 790, 590), 0x151517u);
    EXPECT_EQ(observer.pixel(imageWindows[0], 90, 16), 0xff00ffu);

    // The bounce moves the image up and back while the overlay shows.
    int highest = imageFrame.getY(), lowest = imageFrame.getY();
    for (int i = 0; i < 40; ++i)
    {
        pump(30);
        const int y = observer.geometry(imageWindows[0]).getY();
        highest = juce::jmin(highest, y);
        lowest = juce::jmax(lowest, y);
    }
    EXPECT_EQ(lowest, 284);
    EXPECT_LE(highest, 277);
    EXPECT_GE(highest, 276);

    // The web view's embedded window arrives on top; promotion puts the overlay above it.
    const Window embedded = XCreateSimpleWindow(observer.d, peer, 0, 0, 800, 600, 0, 0, 0xffffff);
    XMapWindow(observer.d, embedded);
    XSync(observer.d, False);
    ASSERT_EQ(x11::childrenBottomToTop(observer.d, peer).back(), embedded);
    log.mark();
    promoteLoadingOverlayAbove(*overlay, ui.webStandIn);
    XSync(observer.d, False);
    children = x11::childrenBottomToTop(observer.d, peer);
    EXPECT_EQ(children.back(), overlayWindow);
    EXPECT_EQ(children[children.size() - 2], embedded);
    EXPECT_TRUE(log.text().contains("[STARTUP] overlay (linux): promoted above web view window"));

    // The editor grows; the overlay follows the web view and keeps the image centred.
    ui.editor.setSize(1000, 700);
    ui.webStandIn.setBounds(ui.editor.getLocalBounds());
    XResizeWindow(observer.d, embedded, 1000, 700);
    resizeLoadingOverlayTo(*overlay, ui.webStandIn);
    pump(50);
    XSync(observer.d, False);
    EXPECT_EQ(observer.geometry(overlayWindow), juce::Rectangle<int>(0, 0, 1000, 700));
    imageFrame = observer.geometry(imageWindows[0]);
    EXPECT_EQ(imageFrame.getX(), 410);
    EXPECT_TRUE(imageFrame.getY() <= 334 && imageFrame.getY() >= 326) << imageFrame.getY();
    EXPECT_EQ(observer.pixel(overlayWindow, 995, 695), 0x151517u);

    // Splash dismissed: the overlay leaves; the web view is what shows.
    log.mark();
    overlay.reset();
    XSync(observer.d, False);
    for (auto w : x11::childrenBottomToTop(observer.d, peer))
        EXPECT_NE(w, overlayWindow);
    EXPECT_EQ(observer.pixel(embedded, 5, 5), 0xffffffu);
    EXPECT_TRUE(log.text().contains("[STARTUP] overlay (linux): removed"));
    XDestroyWindow(observer.d, embedded);
    XSync(observer.d, False);
}

TEST(LoadingOverlayX11, NoPeerNoOverlayAndAMissingImageLeavesItPlain)
{
    juce::Component withoutPeer;
    withoutPeer.setSize(400, 300);
    {
        test::LogCapture log;
        EXPECT_EQ(createLoadingOverlay(withoutPeer, kBgApp), nullptr);
        const auto lines = log.linesContaining("[STARTUP] overlay (linux):");
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].contains("editor peer null at construction"));
        EXPECT_TRUE(lines[1].contains("removed"));
    }

    Observer observer;
    DesktopEditor ui(400, 300);
    juce::TemporaryFile temp;
    temp.getFile().createDirectory();
    test::LogCapture log;
    auto overlay = createLoadingOverlayWithImages(ui.editor, kBgApp, temp.getFile());
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(log.text().contains("kaomoji.png not found in bundle Resources"));
    XSync(observer.d, False);
    EXPECT_TRUE(x11::childrenBottomToTop(observer.d, getLoadingOverlayWindow(*overlay)).empty());
    EXPECT_EQ(observer.pixel(getLoadingOverlayWindow(*overlay), 200, 150), 0x151517u);

    // Before the web view has an embedded window there is nothing to be above.
    log.mark();
    promoteLoadingOverlayAbove(*overlay, ui.webStandIn);
    EXPECT_TRUE(log.linesContaining("promoted").isEmpty());
}

juce::String themeVariantOf(Display* d, Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    juce::String value;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_GTK_THEME_VARIANT", False), 0, 64, False,
                           AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
        data != nullptr)
    {
        value = juce::String::fromUTF8((const char*)data, (int)items);
        XFree(data);
    }
    return value;
}

TEST(WindowChromeX11, DarkVariantOnTheTopLevelWindow)
{
    Observer observer;
    {
        juce::Component withoutPeer;
        test::LogCapture log;
        tintHostWindowChrome(withoutPeer);
        EXPECT_TRUE(log.text().contains("[UI-CHROME] tintHostWindowChrome: peer null"));
    }

    // A host window with the plug-in's window embedded two levels down.
    const Window root = DefaultRootWindow(observer.d);
    const Window host = XCreateSimpleWindow(observer.d, root, 0, 0, 600, 400, 0, 0, 0);
    const Window frame = XCreateSimpleWindow(observer.d, host, 0, 0, 600, 400, 0, 0, 0);
    const Window plugin = XCreateSimpleWindow(observer.d, frame, 0, 0, 600, 400, 0, 0, 0);
    XSync(observer.d, False);
    EXPECT_EQ(x11::findTopLevelWindow(observer.d, plugin), host);
    EXPECT_EQ(x11::findTopLevelWindow(observer.d, host), host);
    // Under a window manager the managed client carries WM_STATE and is the one decorated.
    const Atom wmState = XInternAtom(observer.d, "WM_STATE", False);
    long state[2] = { 1, 0 };
    XChangeProperty(observer.d, frame, wmState, wmState, 32, PropModeReplace, (unsigned char*)state,
                    2);
    XSync(observer.d, False);
    EXPECT_EQ(x11::findTopLevelWindow(observer.d, plugin), frame);
    EXPECT_EQ(x11::findTopLevelWindow(observer.d, 0x7ffffff0), 0u) << "a window that is gone";
    XDestroyWindow(observer.d, host);
    XSync(observer.d, False);

    DesktopEditor ui(300, 200);
    test::LogCapture log;
    tintHostWindowChrome(ui.editor);
    XSync(observer.d, False);
    const Window top = x11::findTopLevelWindow(observer.d, windowOf(ui.editor));
    EXPECT_EQ(themeVariantOf(observer.d, top), "dark");
    EXPECT_TRUE(log.text().contains("[UI-CHROME] tintHostWindowChrome: _GTK_THEME_VARIANT = dark"));
}

// Real key presses (xdotool, through the X server) land where the focus hand-back put them.
struct KeyWindows
{
    Display* d = XOpenDisplay(nullptr);
    Window host = 0, pluginWindow = 0, page = 0;

    KeyWindows()
    {
        const Window root = DefaultRootWindow(d);
        host = XCreateSimpleWindow(d, root, 0, 0, 400, 300, 0, 0, 0);
        pluginWindow = XCreateSimpleWindow(d, host, 0, 0, 400, 300, 0, 0, 0);
        page = XCreateSimpleWindow(d, pluginWindow, 0, 0, 400, 300, 0, 0, 0);
        for (Window w : { host, pluginWindow, page })
        {
            XSelectInput(d, w, KeyPressMask | KeyReleaseMask);
            XMapWindow(d, w);
        }
        XSync(d, False);
    }
    ~KeyWindows()
    {
        XDestroyWindow(d, host);
        XCloseDisplay(d);
    }

    Window focus()
    {
        Window w = 0;
        int revert = 0;
        XGetInputFocus(d, &w, &revert);
        return w;
    }

    // The window that received the space bar press, 0 when none did.
    Window pressSpace()
    {
        XSync(d, False);
        while (XPending(d) > 0)
        {
            XEvent skipped;
            XNextEvent(d, &skipped);
        }
        if (std::system("xdotool key space") != 0)
            return 0;
        for (int i = 0; i < 50; ++i)
        {
            while (XPending(d) > 0)
            {
                XEvent e;
                XNextEvent(d, &e);
                if (e.type == 2 /* KeyPress, a macro JUCE undefines */ &&
                    XLookupKeysym(&e.xkey, 0) == XK_space)
                    return e.xkey.window;
            }
            juce::Thread::sleep(10);
        }
        return 0;
    }
};

TEST(KeyForwardX11, SpaceReachesTheHostUnlessAnInputHasFocus)
{
    if (std::system("command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "xdotool missing (apt install xdotool)";
    KeyWindows windows;
    double now = 1000.0;
    keyforward::setClockForTesting([&] { return now; });
    X11KeyFocusSeam::Hooks hooks;
    hooks.peerWindow = [&] { return windows.pluginWindow; };
    keyforward::install(std::make_unique<X11KeyFocusSeam>(windows.d, hooks), false);

    // A click into the page gives it the keyboard; no input has focus.
    XSetInputFocus(windows.d, windows.page, RevertToParent, CurrentTime);
    XSync(windows.d, False);
    test::LogCapture log;
    keyforward::checkKeyboardFocus(now);
    keyforward::checkKeyboardFocus(now + keyforward::kFocusGraceMs + 1);
    EXPECT_EQ(windows.focus(), windows.host);
    EXPECT_TRUE(log.text().contains("[KEY_FWD] re-routed responder to host (was=X11 window 0x"));
    EXPECT_EQ(windows.pressSpace(), windows.host);

    // The click focused an input: the page's event hands the keyboard back, and it stays.
    now += 200;
    setTextInputFocused(true);
    EXPECT_EQ(windows.focus(), windows.page);
    keyforward::checkKeyboardFocus(now + 1000);
    keyforward::checkKeyboardFocus(now + 2000);
    EXPECT_EQ(windows.focus(), windows.page);
    EXPECT_EQ(windows.pressSpace(), windows.page);

    restoreWebViewKeyEvents();
    keyforward::setClockForTesting({});
}

TEST(KeyForwardX11, AFocusedInputLeavesTheKeyboardInAnotherWindow)
{
    KeyWindows windows;
    const Window other =
        XCreateSimpleWindow(windows.d, DefaultRootWindow(windows.d), 500, 0, 200, 200, 0, 0, 0);
    XMapWindow(windows.d, other);
    // The web view's own window inside the embedding, where a hand-back puts the keys.
    const Window client = XCreateSimpleWindow(windows.d, windows.page, 0, 0, 400, 300, 0, 0, 0);
    XMapWindow(windows.d, client);
    XSync(windows.d, False);
    X11KeyFocusSeam::Hooks hooks;
    hooks.peerWindow = [&] { return windows.pluginWindow; };
    keyforward::install(std::make_unique<X11KeyFocusSeam>(windows.d, hooks), false);
    XSetInputFocus(windows.d, client, RevertToParent, CurrentTime);
    setTextInputFocused(true);

    // The user clicks into another program: the input stays focused in the page, and the
    // polls leave the keyboard where the user put it.
    XSetInputFocus(windows.d, other, RevertToParent, CurrentTime);
    XSync(windows.d, False);
    test::LogCapture log;
    for (double t = 0; t < 500; t += keyforward::kFocusPollMs)
        keyforward::checkKeyboardFocus(t);
    EXPECT_EQ(windows.focus(), other);
    EXPECT_EQ(log.linesContaining("[KEY_FWD] keyboard is in another window").size(), 1);

    // Back in the editor's own window (its top-level), the page's input gets the keys again.
    XSetInputFocus(windows.d, windows.host, RevertToParent, CurrentTime);
    XSync(windows.d, False);
    keyforward::checkKeyboardFocus(600);
    EXPECT_EQ(windows.focus(), client);

    restoreWebViewKeyEvents();
    XDestroyWindow(windows.d, other);
}
// A host window made with JUCE: it records the keys its peer receives.
struct JuceHostWindow final : juce::Component
{
    JuceHostWindow()
    {
        setWantsKeyboardFocus(true);
        setBounds(0, 0, 400, 300);
        addToDesktop(juce::ComponentPeer::windowIsTemporary);
        setVisible(true);
    }
    bool keyPressed(const juce::KeyPress& key) override
    {
        keys.add(key.getTextDescription());
        return true;
    }
    juce::StringArray keys;
};

/** A plug-in's window docked in a JUCE host's window, the page's window inside it, both mapped,
    and the keyboard on the host's window. The plug-in's window goes with the fixture. */
struct DockedInJuceHost
{
    DockedInJuceHost()
    {
        pump(200);
        d = juce::XWindowSystem::getInstance()->getDisplay();
        hostWindow = windowOf(host);
        plugin = XCreateSimpleWindow(d, hostWindow, 0, 0, 300, 200, 0, 0, 0);
        page = XCreateSimpleWindow(d, plugin, 0, 0, 300, 200, 0, 0, 0);
        XMapWindow(d, plugin);
        XMapWindow(d, page);
        XSetInputFocus(d, hostWindow, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    ~DockedInJuceHost() { XDestroyWindow(d, plugin); }

    JuceHostWindow host;
    Display* d = nullptr;
    Window hostWindow = 0, plugin = 0, page = 0;
};

TEST(KeyForwardX11, KeysThePageDidNotUseReachAJuceHostWindow)
{
    DockedInJuceHost docked;
    auto& host = docked.host;
    Display* d = docked.d;
    const Window hostWindow = docked.hostWindow, plugin = docked.plugin;

    X11KeyFocusSeam::Hooks hooks;
    hooks.peerWindow = [&] { return plugin; };
    keyforward::install(std::make_unique<X11KeyFocusSeam>(d, hooks), false);
    auto key = [](const char* type, const char* code)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("type", type);
        o->setProperty("code", code);
        return juce::var(o);
    };
    test::LogCapture log;
    forwardKeyToHost(key("down", "Space"));
    forwardKeyToHost(key("up", "Space"));
    forwardKeyToHost(key("down", "KeyA"));
    forwardKeyToHost(key("down", "NoSuchKey"));
    for (int i = 0; i < 1000 && host.keys.size() < 2; ++i)
        pump(10);
    EXPECT_EQ(host.keys, (juce::StringArray{ "spacebar", "A" }));
    EXPECT_TRUE(log.text().contains("[KEY_FWD] host key DOWN code=Space sent to X11 window 0x"));

    // A focused input keeps its keys; so does another program that has the keyboard.
    host.keys.clear();
    setTextInputFocused(true);
    forwardKeyToHost(key("down", "KeyB"));
    setTextInputFocused(false);
    const Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 500, 0, 50, 50, 0, 0, 0);
    XMapWindow(d, other);
    XSetInputFocus(d, other, RevertToParent, CurrentTime);
    XSync(d, False);
    forwardKeyToHost(key("down", "KeyC"));
    XSetInputFocus(d, hostWindow, RevertToParent, CurrentTime);
    XSync(d, False);
    forwardKeyToHost(key("down", "KeyD"));
    for (int i = 0; i < 1000 && host.keys.isEmpty(); ++i)
        pump(10);
    pump(50);
    EXPECT_EQ(host.keys, (juce::StringArray{ "D" }));

    restoreWebViewKeyEvents();
    XDestroyWindow(d, other);
}
// An idle editor's focus check: while the focus stays where it is, one focus query per check goes
// to the server, not a walk up the window tree (about 280 round trips a second before).
TEST(KeyForwardX11, AnIdleFocusCheckIsOneRequest)
{
    DockedInJuceHost docked;
    Display* d = docked.d;
    const Window hostWindow = docked.hostWindow, plugin = docked.plugin, page = docked.page;

    X11KeyFocusSeam::Hooks hooks;
    hooks.peerWindow = [&] { return plugin; };
    X11KeyFocusSeam seam(d, hooks);
    for (const Window focus : { hostWindow, page })
    {
        XSetInputFocus(d, focus, RevertToParent, CurrentTime);
        XSync(d, False);
        const bool inPage = focus == page;
        EXPECT_EQ(seam.pageHoldsKeyboardFocus(), inPage); // the first look walks the tree
        const auto before = seam.requestsSent();
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(seam.pageHoldsKeyboardFocus(), inPage);
        EXPECT_EQ(seam.requestsSent() - before, 20u) << "focus on " << (inPage ? "page" : "host");
    }
}

// The monitor looks when X reports a focus change, not on a clock: an idle editor sends nothing,
// and a click that takes the keyboard into the page still has it handed back after the grace.
TEST(KeyForwardX11, TheMonitorWaitsForFocusEvents)
{
    DockedInJuceHost docked;
    Display* d = docked.d;
    const Window plugin = docked.plugin, page = docked.page;

    X11KeyFocusSeam::Hooks hooks;
    hooks.peerWindow = [&] { return plugin; };
    auto seam = std::make_unique<X11KeyFocusSeam>(d, hooks);
    auto* watched = seam.get();
    keyforward::install(std::move(seam), true);
    pump(100);
    const auto before = watched->requestsSent();
    pump(8 * (int)keyforward::kFocusPollMs); // eight ticks of the old poll
    EXPECT_EQ(watched->requestsSent() - before, 0u) << "an idle editor asked the server";

    XSetInputFocus(d, page, RevertToParent, CurrentTime); // a click into the page
    XSync(d, False);
    auto focusNow = [&]
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        return focus;
    };
    for (int i = 0; i < 500 && focusNow() == page; ++i)
        pump(10);
    EXPECT_NE(focusNow(), page) << "the keyboard stayed in the page";

    restoreWebViewKeyEvents();
}

// Two editors docked in one host window: while the keyboard is in editor A's page (a window of
// A's helper process), a key that B's page hands to the host goes to the host's window, never
// into A's page.
TEST(KeyForwardX11, AKeyOfOneEditorNeverGoesIntoAnotherEditorsPage)
{
    JuceHostWindow host;
    pump(200);
    Display* d = juce::XWindowSystem::getInstance()->getDisplay();
    const Window hostWindow = windowOf(host);
    const Window pluginA = XCreateSimpleWindow(d, hostWindow, 0, 0, 150, 200, 0, 0, 0);
    const Window pageA = XCreateSimpleWindow(d, pluginA, 0, 0, 150, 200, 0, 0, 0);
    const Window pluginB = XCreateSimpleWindow(d, hostWindow, 200, 0, 150, 200, 0, 0, 0);
    for (const Window w : { pluginA, pageA, pluginB })
        XMapWindow(d, w);
    XSync(d, False);
    XSetInputFocus(d, pageA, RevertToParent, CurrentTime);
    XSync(d, False);

    X11KeyFocusSeam::Hooks hooks;
    hooks.peerWindow = [&] { return pluginB; };
    keyforward::install(std::make_unique<X11KeyFocusSeam>(d, hooks), false);
    auto* o = new juce::DynamicObject();
    o->setProperty("type", "down");
    o->setProperty("code", "Space");
    test::LogCapture log;
    forwardKeyToHost(juce::var(o));
    for (int i = 0; i < 1000 && host.keys.isEmpty(); ++i)
        pump(10);
    EXPECT_EQ(host.keys, (juce::StringArray{ "spacebar" }));
    EXPECT_FALSE(log.text().contains("sent to X11 window 0x" +
                                     juce::String::toHexString((juce::int64)pageA) + "\n"));

    restoreWebViewKeyEvents();
    XDestroyWindow(d, pluginB);
    XDestroyWindow(d, pluginA);
}

// A GTK 3 host keeps the keyboard focus on a hidden child of its window (GDK's focus window),
// where a window manager's focus request puts it; GTK reads keys through XInput 2 and ignores
// sent ones. Handed back there, the keys bypass the page even with the pointer over it.
TEST(KeyForwardX11, TheHandBackReturnsTheKeyboardWhereAGtkHostHadIt)
{
    if (std::system("command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "xdotool missing (apt install xdotool)";
    juce::TemporaryFile output;
    juce::ChildProcess gtk;
    ASSERT_TRUE(gtk.start(juce::StringArray{ "/usr/bin/python3",
                                             juce::File(QUILO_SOURCE_DIR)
                                                 .getChildFile("tests/platform/gtk_key_target.py")
                                                 .getFullPathName(),
                                             output.getFile().getFullPathName() }));
    auto lines = [&] { return juce::StringArray::fromLines(output.getFile().loadFileAsString()); };
    for (int i = 0; i < 3000 && !lines()[0].startsWith("ready"); ++i)
        juce::Thread::sleep(10);
    ASSERT_TRUE(lines()[0].startsWith("ready")) << "the GTK window did not appear";
    const auto top = (Window)lines()[0].fromFirstOccurrenceOf(" ", false, false).getLargeIntValue();

    Display* d = XOpenDisplay(nullptr);
    Window gdkFocus = 0;
    for (auto child : x11::childrenBottomToTop(d, top))
    {
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, child, &a) != 0 && a.c_class == InputOnly)
            gdkFocus = child;
    }
    ASSERT_NE(gdkFocus, 0u) << "GDK's focus window";
    const Window plugin = XCreateSimpleWindow(d, top, 0, 0, 300, 200, 0, 0, 0);
    const Window page = XCreateSimpleWindow(d, plugin, 0, 0, 300, 200, 0, 0, 0);
    XMapWindow(d, plugin);
    XMapWindow(d, page);
    XSetInputFocus(d, gdkFocus, RevertToParent, CurrentTime); // as for a WM_TAKE_FOCUS
    XSync(d, False);

    X11KeyFocusSeam::Hooks hooks;
    hooks.peerWindow = [&] { return plugin; };
    keyforward::install(std::make_unique<X11KeyFocusSeam>(d, hooks), false);
    keyforward::checkKeyboardFocus(0); // the host has the keyboard

    // A click into the page takes the keyboard; no input has focus: it goes back to the host.
    XSetInputFocus(d, page, RevertToParent, CurrentTime);
    XSync(d, False);
    keyforward::checkKeyboardFocus(100);
    keyforward::checkKeyboardFocus(100 + keyforward::kFocusGraceMs + 1);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    EXPECT_EQ(focus, gdkFocus);

    // The pointer rests over the page; the space bar is the host's.
    const auto move = "xdotool mousemove --window " + juce::String((juce::int64)page) + " 50 50";
    ASSERT_EQ(std::system(move.toRawUTF8()), 0);
    ASSERT_EQ(std::system("xdotool key space"), 0);
    for (int i = 0; i < 1000 && !lines().contains("key space"); ++i)
        juce::Thread::sleep(10);
    EXPECT_TRUE(lines().contains("key space")) << lines().joinIntoString("|");

    restoreWebViewKeyEvents();
    XDestroyWindow(d, plugin);
    XCloseDisplay(d);
    gtk.kill();
}
} // namespace

// The sources of the web view helper's own scale as GTK finds them on the X server: the Xft.dpi
// resource that xrdb loads into the root window, and the X settings a desktop's settings
// daemon publishes on the window that owns _XSETTINGS_S0.
TEST(PageZoomX11, TheHelpersScaleIsReadWhereGtkReadsIt)
{
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window root = DefaultRootWindow(d);
    const auto setResources = [&](const std::string& text)
    {
        XChangeProperty(d, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), (int)text.size());
        XSync(d, False);
    };
    setResources("Xft.antialias:\t1\nXft.dpi:\t192\n");
    EXPECT_DOUBLE_EQ(readHelperScaleSources().resourceDpi, 192.0);
    setResources("*dpi:\t144\n");
    EXPECT_DOUBLE_EQ(readHelperScaleSources().resourceDpi, 144.0);
    XDeleteProperty(d, root, XA_RESOURCE_MANAGER);
    XSync(d, False);
    EXPECT_DOUBLE_EQ(readHelperScaleSources().resourceDpi, 0.0);

    // Little-endian XSETTINGS: a string first (skipped), then the three integers.
    std::string settings;
    const auto u16 = [&](unsigned v) { settings += char(v & 0xff), settings += char(v >> 8); };
    const auto u32 = [&](std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            settings += char((v >> (8 * i)) & 0xff);
    };
    const auto name = [&](const std::string& n)
    {
        u16((unsigned)n.size());
        settings += n + std::string((4 - n.size() % 4) % 4, '\0');
        u32(0); // last-change serial
    };
    settings += std::string("l\0\0\0", 4);
    u32(1); // serial
    u32(4); // settings
    settings += std::string("\1\0", 2), name("Net/ThemeName"), u32(7), settings += "Adwaita";
    settings += '\0';
    settings += std::string("\0\0", 2), name("Gdk/WindowScalingFactor"), u32(2);
    settings += std::string("\0\0", 2), name("Xft/DPI"), u32(192 * 1024);
    settings += std::string("\0\0", 2), name("Gdk/UnscaledDPI"), u32(96 * 1024);
    const Window owner = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = XInternAtom(d, "_XSETTINGS_S0", False);
    const Atom property = XInternAtom(d, "_XSETTINGS_SETTINGS", False);
    XChangeProperty(d, owner, property, property, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(settings.data()), (int)settings.size());
    XSetSelectionOwner(d, selection, owner, CurrentTime);
    XSync(d, False);
    const auto sources = readHelperScaleSources();
    EXPECT_EQ(sources.settingsWindowScale, 2);
    EXPECT_EQ(sources.settingsDpi, 192 * 1024);
    EXPECT_EQ(sources.settingsUnscaledDpi, 96 * 1024);
    EXPECT_DOUBLE_EQ(helperPageScale(sources), 2.0);

    // A property cut short is read as far as it goes, nothing beyond.
    XChangeProperty(d, owner, property, property, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(settings.data()), 60);
    XSync(d, False);
    EXPECT_EQ(readHelperScaleSources().settingsUnscaledDpi, 0);
    XDestroyWindow(d, owner);
    XCloseDisplay(d);
}

} // namespace alc
