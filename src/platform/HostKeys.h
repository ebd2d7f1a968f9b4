#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace alc
{
/** A key that the page did not use while none of its text inputs had focus, reported by the
    page script below so that the host gets it (its transport and shortcut keys). On X11 the
    keys reach the web view's own window whenever the pointer rests over it, whoever has the
    keyboard focus; this puts them back on the host's side. */
struct HostKey
{
    bool down = true;  // key press, else key release
    juce::String code; // the DOM "code": the physical key ("Space", "KeyA", "ArrowLeft")
    bool shift = false, control = false, alt = false, meta = false;
};

/** The page event that carries a HostKey: {"type": "down"|"up", "code", "shift", "ctrl",
    "alt", "meta"}. */
constexpr const char* kHostKeyEvent = "hostKey";

/** A HostKey from the event's payload; empty when the type or code is missing or malformed
    (the page is outside input). Pure. */
std::optional<HostKey> parseHostKey(const juce::var& payload);

/** The Linux input-event code of a physical key named by its DOM code (the X keycode is this
    plus 8 on evdev and libinput servers), or 0 for a key outside the table. Pure. */
int evdevCodeForDomCode(const juce::String& code) noexcept;

/** The page script: a key-down that reaches the window unused (not cancelled by the page's
    own handlers) while no editable element has focus is sent as kHostKeyEvent and cancelled,
    so the page neither scrolls nor moves its focus on it; the key-up of a key sent so follows
    it. Install as a user script. Constant, null-terminated; any thread. */
const char* getHostKeysJavaScript() noexcept;
} // namespace alc
