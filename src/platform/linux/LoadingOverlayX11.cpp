// Covers the editor with a native X11 window in the background colour, with an image bouncing in a
// child window of it, for as long as the returned object lives. The factory creates the overlay
// and attaches it to the editor's peer window; promoting it later moves it into the web view's
// peer window and to the top, and resizing keeps its area in step. Both store the area in one
// shared frame, from which a timer also places the image. Requests go over JUCE's own display
// connection, under error traps. The macro has to precede the JUCE include to take effect.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_extra/juce_gui_extra.h>

#include "platform/linux/LoadingOverlayX11.h"

#include "core/DiagnosticLog.h"
#include "platform/linux/WindowChromeX11.h"

#include <X11/Xutil.h>

#include <cmath>
#include <vector>

namespace alc
{
namespace
{
// The connection is borrowed from JUCE and must not be closed here. Null when JUCE has no window
// system instance, as asking does not create one.
Display* juceDisplay()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

Window nativeWindowOf(juce::ComponentPeer* peer)
{
    return peer != nullptr ? (Window)(juce::pointer_sized_uint)peer->getNativeHandle() : 0;
}

// Pixels per logical unit: a platform factor of 2 with a global scale of 1.25 gives 2.5.
double physicalScaleOf(juce::ComponentPeer& peer)
{
    return peer.getPlatformScaleFactor() *
           (double)juce::Desktop::getInstance().getGlobalScaleFactor();
}

// A component's area inside its peer's window, in the window's pixels.
juce::Rectangle<int> physicalAreaInPeer(juce::Component& component, juce::ComponentPeer& peer)
{
    const auto logical = peer.getComponent().getLocalArea(&component, component.getLocalBounds());
    // Rounds outwards so that no partly covered pixel at the edge is left out: at scale 1.25 a
    // width of 401 from x 0 is 501.25 pixels and becomes 502.
    return (logical.toDouble() * physicalScaleOf(peer)).getSmallestIntegerContainer();
}

// An X pixel value for an opaque colour in the given visual (TrueColor masks; depth-32 visuals
// get their alpha bits set).
unsigned long pixelFor(juce::Colour colour, const Visual* visual, int depth)
{
    auto channel = [](juce::uint8 value, unsigned long mask) -> unsigned long
    {
        // Without this the search for the lowest set bit would find none and not end.
        if (mask == 0)
            return 0;
        int shift = 0;
        while (((mask >> shift) & 1ul) == 0)
            ++shift;
        int bits = 0;
        while (((mask >> (shift + bits)) & 1ul) != 0)
            ++bits;
        // Fits the 8-bit value to the width of the mask. With a red mask of 0xF800, shift is 11
        // and bits is 5, so 255 becomes 255 >> 3 = 31, and 31 << 11 fills the mask again.
        const unsigned long scaled =
            bits >= 8 ? ((unsigned long)value << (bits - 8)) : ((unsigned long)value >> (8 - bits));
        return (scaled << shift) & mask;
    };
    unsigned long pixel = channel(colour.getRed(), visual->red_mask) |
                          channel(colour.getGreen(), visual->green_mask) |
                          channel(colour.getBlue(), visual->blue_mask);
    // The bits no colour mask claims are the alpha bits: masks covering 0x00ffffff leave
    // 0xff000000, which makes the pixel opaque.
    if (depth == 32)
        pixel |= 0xffffffffUL & ~(visual->red_mask | visual->green_mask | visual->blue_mask);
    return pixel;
}

// Construction only stores its arguments; attach() does the work that can fail. An overlay of 0
// means there is no window, and the destructor, promoteAbove and followFrameOf then leave X alone.
class LoadingOverlayX11 final : public LoadingOverlay, private juce::Timer
{
public:
    LoadingOverlayX11(juce::Component& editorToUse, juce::Colour bg, juce::File folder)
        : editor(&editorToUse), background(bg.withAlpha(1.0f)), imageFolder(std::move(folder))
    {
    }

    ~LoadingOverlayX11() override
    {
        // First, so that no tick can move the image window once it is destroyed.
        stopTimer();
        if (overlay != 0 && display != nullptr)
        {
            x11::ScopedErrorTrap trap(display); // the host may have destroyed the parent
            XDestroyWindow(display, overlay);   // takes the image window with it
            // A pixmap is no child of the window, so destroying the window does not release it.
            if (imagePixmap != 0)
                XFreePixmap(display, imagePixmap);
            XFlush(display);
        }
        diagLogf("[STARTUP] overlay (linux): removed");
    }

    // Creates and maps the overlay over the editor's area; false leaves it without a window. The
    // visual, depth, scale, frame and overlay window must all be set before installKaomoji(),
    // which builds the image from them.
    bool attach()
    {
        auto* peer = editor->getPeer();
        if (peer == nullptr)
        {
            diagLogf("[STARTUP] overlay (linux): editor peer null at construction");
            return false;
        }
        parent = nativeWindowOf(peer);
        display = juceDisplay();
        if (parent == 0 || display == nullptr)
        {
            diagLogf("[STARTUP] overlay (linux): peer X11 window nil");
            return false;
        }

        x11::ScopedErrorTrap trap(display);
        XWindowAttributes parentAttributes{};
        if (XGetWindowAttributes(display, parent, &parentAttributes) == 0)
        {
            diagLogf("[STARTUP] overlay (linux): peer X11 window nil");
            return false;
        }
        visual = parentAttributes.visual;
        depth = parentAttributes.depth;
        scale = physicalScaleOf(*peer);
        frame = physicalAreaInPeer(*editor, *peer);

        XSetWindowAttributes attributes{};
        attributes.background_pixel = pixelFor(background, visual, depth);
        attributes.border_pixel = 0;
        attributes.colormap = parentAttributes.colormap;
        // The window takes its visual, depth and colormap from the parent so that they match one
        // another. Sizes are raised to at least 1 because X rejects a width or height of 0 with
        // BadValue.
        overlay = XCreateWindow(display, parent, frame.getX(), frame.getY(),
                                (unsigned)juce::jmax(1, frame.getWidth()),
                                (unsigned)juce::jmax(1, frame.getHeight()), 0, depth, InputOutput,
                                visual, CWBackPixel | CWBorderPixel | CWColormap, &attributes);
        XStoreName(display, overlay, "quilo-loading-overlay");
        XMapRaised(display, overlay);
        // XCreateWindow returns an id even when the server refuses the request, so success is read
        // from the trap and not from the id. Clearing the id keeps the destructor from destroying
        // a window that was not made.
        if (trap.failed())
        {
            overlay = 0;
            diagLogf("[STARTUP] overlay (linux): peer X11 window nil");
            return false;
        }

        installKaomoji();
        XFlush(display);
        diagLogf("[STARTUP] overlay (linux): attached to peer X11 window");
        return true;
    }

    void promoteAboveWebView(juce::WebBrowserComponent& webView) override { promoteAbove(webView); }
    void resize(juce::WebBrowserComponent& webView) override { followFrameOf(webView); }

    // Does nothing until the web view has a peer window with some child besides the overlay. A
    // repeated call takes the current area again and raises the overlay once more.
    void promoteAbove(juce::Component& webView)
    {
        auto* peer = webView.getPeer();
        const Window webParent = nativeWindowOf(peer);
        if (overlay == 0 || webParent == 0)
            return;

        // Something must be there to cover: the web view's embedded window is a sibling.
        bool hasSibling = false;
        for (auto child : x11::childrenBottomToTop(display, webParent))
            hasSibling = hasSibling || child != overlay;
        if (!hasSibling)
            return;

        x11::ScopedErrorTrap trap(display);
        frame = physicalAreaInPeer(webView, *peer);
        if (webParent != parent)
        {
            // The position is relative to the new parent, and the image window moves along as a
            // child. Only the position changes here; applyFrame() below sets the size.
            XReparentWindow(display, overlay, webParent, frame.getX(), frame.getY());
            parent = webParent;
        }
        applyFrame();
        XRaiseWindow(display, overlay);
        XFlush(display);
        diagLogf("[STARTUP] overlay (linux): promoted above web view window");
    }

    void followFrameOf(juce::Component& webView)
    {
        auto* peer = webView.getPeer();
        // The area is measured in the web view's peer window, so it is valid only while the
        // overlay is a child of that same window. Changing the parent is left to promoteAbove().
        if (overlay == 0 || peer == nullptr || nativeWindowOf(peer) != parent)
            return;
        x11::ScopedErrorTrap trap(display);
        frame = physicalAreaInPeer(webView, *peer);
        applyFrame();
        // JUCE restacks the embedded window when it is shown again; stay on top.
        XRaiseWindow(display, overlay);
        XFlush(display);
    }

    Window getWindow() const noexcept { return overlay; }

private:
    // Sends the stored frame to the server and places the image anew within it. Callers hold the
    // error trap and flush afterwards.
    void applyFrame()
    {
        XMoveResizeWindow(display, overlay, frame.getX(), frame.getY(),
                          (unsigned)juce::jmax(1, frame.getWidth()),
                          (unsigned)juce::jmax(1, frame.getHeight()));
        placeImage();
    }

    // The image frame in the overlay's pixels, before the bounce.
    juce::Rectangle<int> imageFrame() const
    {
        // The layout is computed in logical units and scaled back: a frame of 1200 by 800 pixels
        // at scale 2 is laid out as 600 by 400, and the result is doubled.
        const auto logical = kaomojiFrameFor((int)std::lround(frame.getWidth() / scale),
                                             (int)std::lround(frame.getHeight() / scale));
        return (logical.toDouble() * scale).toNearestInt();
    }

    // Moves the image window without resizing it, so it keeps the size of its pixmap. There is
    // nothing to move when no image was installed.
    void placeImage()
    {
        if (image == 0)
            return;
        const auto base = imageFrame();
        const double seconds = (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
        // The offset depends on the time elapsed, not on the number of ticks, so late or dropped
        // ticks do not slow the bounce. An offset of 3 at scale 1.5 is 4.5 and rounds to 5 pixels.
        const int offset = (int)std::lround(kaomojiBounceOffsetAt(seconds) * scale);
        XMoveWindow(display, image, base.getX(), base.getY() + offset);
    }

    void timerCallback() override
    {
        x11::ScopedErrorTrap trap(display);
        placeImage();
        // Sends the move now instead of leaving it in Xlib's output buffer until some later
        // request.
        XFlush(display);
    }

    // The 2x file when the window's pixels are denser than points, else the 1x file; drawn over
    // the background into the image window's own background pixmap, so the X server repaints
    // it by itself while the window moves.
    void installKaomoji()
    {
        const auto oneX = imageFolder.getChildFile("kaomoji.png");
        if (imageFolder == juce::File() || !oneX.existsAsFile())
        {
            diagLogf("[STARTUP] overlay (linux): kaomoji.png not found in bundle Resources");
            return;
        }
        const auto twoX = imageFolder.getChildFile("kaomoji@2x.png");
        juce::Image source;
        if (scale > 1.0 && twoX.existsAsFile())
            source = juce::ImageFileFormat::loadFrom(twoX);
        // Also reached when the 2x file exists but cannot be decoded. If the 1x file fails too,
        // the overlay stays a plain coloured window.
        if (!source.isValid())
            source = juce::ImageFileFormat::loadFrom(oneX);
        if (!source.isValid())
            return;

        const auto size = imageFrame();
        const int w = juce::jmax(1, size.getWidth()), h = juce::jmax(1, size.getHeight());
        juce::Image composed(juce::Image::ARGB, w, h, true);
        {
            juce::Graphics g(composed);
            // An opaque base leaves every composed pixel opaque, which pixelFor() relies on since
            // it ignores the colour's alpha.
            g.fillAll(background);
            g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
            g.drawImage(source, juce::Rectangle<float>(0, 0, (float)w, (float)h),
                        juce::RectanglePlacement::centred);
        }

        // X requires a background pixmap to have the depth of the window that uses it, hence the
        // overlay's depth.
        imagePixmap = XCreatePixmap(display, overlay, (unsigned)w, (unsigned)h, (unsigned)depth);
        GC gc = XCreateGC(display, imagePixmap, 0, nullptr);
        // Converted here and sent in one request: a request per pixel took tens of thousands
        // of round trips through the X connection at every editor opening.
        if (XImage* converted = XCreateImage(display, visual, (unsigned)depth, ZPixmap, 0, nullptr,
                                             (unsigned)w, (unsigned)h, 32, 0))
        {
            // Xlib worked out the row length, with rows padded to 32 bits: 3 pixels of 16 bits
            // need 6 bytes but take 8. The buffer therefore goes by bytes_per_line and not by the
            // width.
            std::vector<char> data((size_t)converted->bytes_per_line * (size_t)h);
            converted->data = data.data();
            juce::Image::BitmapData pixels(composed, juce::Image::BitmapData::readOnly);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    XPutPixel(converted, x, y,
                              pixelFor(pixels.getPixelColour(x, y), visual, depth));
            XPutImage(display, imagePixmap, gc, converted, 0, 0, 0, 0, (unsigned)w, (unsigned)h);
            converted->data = nullptr; // the vector owns it
            XDestroyImage(converted);
        }
        XFreeGC(display, gc);

        XSetWindowAttributes attributes{};
        attributes.background_pixmap = imagePixmap;
        attributes.border_pixel = 0;
        const auto base = imageFrame();
        image =
            XCreateWindow(display, overlay, base.getX(), base.getY(), (unsigned)w, (unsigned)h, 0,
                          depth, InputOutput, visual, CWBackPixmap | CWBorderPixel, &attributes);
        XMapWindow(display, image);
        // Time zero of the bounce, set before the timer starts.
        startMs = juce::Time::getMillisecondCounterHiRes();
        startTimerHz(60);
    }

    juce::Component::SafePointer<juce::Component> editor;
    juce::Colour background;
    juce::File imageFolder;
    Display* display = nullptr;
    Visual* visual = nullptr;
    int depth = 24;
    double scale = 1.0;
    Window parent = 0, overlay = 0, image = 0;
    Pixmap imagePixmap = 0;
    // The overlay's area in the parent's pixels, stored as measured; the minimum size of 1 is
    // applied only in the X calls.
    juce::Rectangle<int> frame;
    double startMs = 0.0;
};
} // namespace

std::unique_ptr<LoadingOverlay> createLoadingOverlayWithImages(juce::Component& editor,
                                                               juce::Colour background,
                                                               const juce::File& imageFolder)
{
    // Callers get null when the editor has no peer window, there is no display, or X refuses the
    // window.
    auto overlay = std::make_unique<LoadingOverlayX11>(editor, background, imageFolder);
    if (!overlay->attach())
        return {}; // destroying the viewless overlay logs "removed"
    return overlay;
}

std::unique_ptr<LoadingOverlay> createLoadingOverlay(juce::Component& editor,
                                                     juce::Colour background)
{
    return createLoadingOverlayWithImages(editor, background, findKaomojiFolder());
}

void promoteLoadingOverlayAbove(LoadingOverlay& overlay, juce::Component& webView)
{
    // An overlay of another implementation is left untouched.
    if (auto* x = dynamic_cast<LoadingOverlayX11*>(&overlay))
        x->promoteAbove(webView);
}

void resizeLoadingOverlayTo(LoadingOverlay& overlay, juce::Component& webView)
{
    if (auto* x = dynamic_cast<LoadingOverlayX11*>(&overlay))
        x->followFrameOf(webView);
}

unsigned long getLoadingOverlayWindow(const LoadingOverlay& overlay)
{
    if (auto* x = dynamic_cast<const LoadingOverlayX11*>(&overlay))
        return x->getWindow();
    return 0;
}
} // namespace alc
