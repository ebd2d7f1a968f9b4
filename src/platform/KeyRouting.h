#pragma once

#include <cstdint>

namespace alc
{
/** Key events in the vocabulary of the routing rules: event types, virtual key codes and
    modifier bits as macOS numbers them. A platform adapter translates its own events into
    these (on Linux, Control plays Command's part: it is the shortcut modifier there). */
enum class KeyEventType
{
    keyDown = 10,
    keyUp = 11,
    modifiersChanged = 12
};

struct KeyEvent
{
    KeyEventType type = KeyEventType::keyDown;
    int keyCode = 0;
    std::uint32_t modifierFlags = 0;
};

constexpr std::uint32_t kShiftModifier = 0x20000;
constexpr std::uint32_t kCommandModifier = 0x100000;

namespace keycode
{
constexpr int a = 0, s = 1, z = 6, x = 7, c = 8, v = 9;
constexpr int returnKey = 36, tab = 48, space = 49, deleteBackward = 51, escape = 53;
constexpr int deleteForward = 117, left = 123, right = 124, down = 125, up = 126;
} // namespace keycode

enum class KeyRouteKind
{
    passThrough,        // not ours: normal delivery goes on
    rerouteToHost,      // page holds the keys but no input has focus: give them to the host
    consume,            // key-up while an input has focus: swallowed
    emitShortcut,       // shortcut modifier + A/Z/X/C/V: page event "quilo_kbshortcut"
    passShortcutToHost, // other shortcut-modifier combinations: the host's
    editingAction,      // mapped editing key: send `selector`, fall back to text input
    interpretText       // everything else: the responder's text input
};

struct KeyRoute
{
    KeyRouteKind kind = KeyRouteKind::passThrough;
    bool counted = true;            // counts towards the key log (modifier changes do not)
    const char* selector = nullptr; // editingAction
    char shortcutKey = 0;           // emitShortcut: 'a', 'z', 'x', 'c' or 'v'
    bool shift = false;
};

/** Whether a responder class name is the web view's ("WebView" or "WKContent" in it). */
bool isWebViewResponderClass(const char* className) noexcept;

/** The editing action for a key code, or null when the key has none. */
const char* editingSelectorFor(int keyCode, bool shift) noexcept;

/** The routing decision. Pure; any thread. */
KeyRoute routeKeyEvent(const KeyEvent& event, bool responderIsWebView,
                       bool textInputActive) noexcept;

/** Log thinning for key events: the first 50, then every 10th. */
constexpr bool shouldLogKeyEvent(int counter) noexcept
{
    return counter <= 50 || counter % 10 == 0;
}
} // namespace alc
