/*
 * Carries key presses from the web page to the host. The script emits a hostKey event for keys the
 * page does not use itself, parseHostKey() turns its payload into a HostKey, and
 * evdevCodeForDomCode() translates the physical key's name into a Linux key number. The functions
 * share only constant tables, so they depend on no order of calls.
 */
#include "platform/HostKeys.h"

#include <cstring>

namespace alc
{
namespace
{
struct CodeEntry
{
    const char* code;
    int evdev;
};

// linux/input-event-codes.h numbering, by the DOM code of the physical key.
constexpr CodeEntry kNamedCodes[] = {
    { "Escape", 1 },
    { "Minus", 12 },
    { "Equal", 13 },
    { "Backspace", 14 },
    { "Tab", 15 },
    { "BracketLeft", 26 },
    { "BracketRight", 27 },
    { "Enter", 28 },
    { "ControlLeft", 29 },
    { "Semicolon", 39 },
    { "Quote", 40 },
    { "Backquote", 41 },
    { "ShiftLeft", 42 },
    { "Backslash", 43 },
    { "Comma", 51 },
    { "Period", 52 },
    { "Slash", 53 },
    { "ShiftRight", 54 },
    { "NumpadMultiply", 55 },
    { "AltLeft", 56 },
    { "Space", 57 },
    { "CapsLock", 58 },
    { "NumLock", 69 },
    { "ScrollLock", 70 },
    { "Numpad7", 71 },
    { "Numpad8", 72 },
    { "Numpad9", 73 },
    { "NumpadSubtract", 74 },
    { "Numpad4", 75 },
    { "Numpad5", 76 },
    { "Numpad6", 77 },
    { "NumpadAdd", 78 },
    { "Numpad1", 79 },
    { "Numpad2", 80 },
    { "Numpad3", 81 },
    { "Numpad0", 82 },
    { "NumpadDecimal", 83 },
    { "IntlBackslash", 86 },
    { "F11", 87 },
    { "F12", 88 },
    { "NumpadEnter", 96 },
    { "ControlRight", 97 },
    { "NumpadDivide", 98 },
    { "PrintScreen", 99 },
    { "AltRight", 100 },
    { "Home", 102 },
    { "ArrowUp", 103 },
    { "PageUp", 104 },
    { "ArrowLeft", 105 },
    { "ArrowRight", 106 },
    { "End", 107 },
    { "ArrowDown", 108 },
    { "PageDown", 109 },
    { "Insert", 110 },
    { "Delete", 111 },
    { "NumpadEqual", 117 },
    { "Pause", 119 },
    { "MetaLeft", 125 },
    { "MetaRight", 126 },
    { "ContextMenu", 127 },
};

// The letter rows of the keyboard, each numbered from its first key.
constexpr struct
{
    // Keys in physical order from left to right, so a letter's place in the string is its distance
    // from first.
    const char* letters;
    int first;
} kLetterRows[] = { { "QWERTYUIOP", 16 }, { "ASDFGHJKL", 30 }, { "ZXCVBNM", 44 } };

// The window flag keeps a second injection from adding the listeners twice. They sit on window in
// the bubbling phase, so the page's own handlers run first and can claim a key with
// preventDefault(). Key-downs during text entry or composition stay in the page. A key-up is
// forwarded only if its key-down was, even when focus has since moved into a text field, so that
// the host is not left with a key held.
constexpr const char* kScript = R"JS((function () {
  if (window.__quilo_hostKeys) return;
  window.__quilo_hostKeys = true;
  var textTypes = /^(text|search|email|url|tel|password|number|date|datetime-local|month|time|week)$/;
  function editable(el) {
    if (!el) return false;
    if (el.isContentEditable) return true;
    var tag = el.tagName;
    if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
    return tag === 'INPUT' && textTypes.test((el.type || 'text').toLowerCase());
  }
  var sentDown = {}; // codes whose key-down went to the host: their key-up follows it there
  function forward(e) {
    var down = e.type === 'keydown';
    if (!down && !sentDown[e.code]) return;
    if (down && (e.defaultPrevented || e.isComposing || !e.code ||
                 editable(document.activeElement))) return;
    var backend = window.__JUCE__ && window.__JUCE__.backend;
    if (!backend) return;
    if (down) sentDown[e.code] = true; else delete sentDown[e.code];
    backend.emitEvent('hostKey', { type: down ? 'down' : 'up', code: e.code,
      shift: e.shiftKey, ctrl: e.ctrlKey, alt: e.altKey, meta: e.metaKey });
    e.preventDefault();
  }
  window.addEventListener('keydown', forward, false);
  window.addEventListener('keyup', forward, false);
})();
)JS";
} // namespace

// Returns 0 for a code it does not know; no known key has that number. Letters, digits and F1 to
// F10 are calculated, the rest is looked up by exact, case-sensitive name.
int evdevCodeForDomCode(const juce::String& code) noexcept
{
    if (code.length() == 4 && code.startsWith("Key"))
    {
        const auto letter = code[3];
        if (letter < 'A' || letter > 'Z') // a wider character would be cut to a letter's byte
            return 0;
        // KeyS is at index 1 of the row starting at 30, which gives 31; KeyM is at index 6 from
        // 44, which gives 50.
        for (const auto& row : kLetterRows)
            if (const char* at = std::strchr(row.letters, (int)letter); at != nullptr)
                return row.first + (int)(at - row.letters);
        return 0;
    }
    if (code.length() == 6 && code.startsWith("Digit"))
    {
        const auto digit = code[5];
        // Zero follows nine on the keyboard: Digit1 is 2, Digit9 is 10 and Digit0 is 11.
        if (digit == '0')
            return 11;
        if (digit >= '1' && digit <= '9')
            return 2 + (int)(digit - '1');
        return 0;
    }
    if (code.length() >= 2 && code.length() <= 3 && code.startsWithChar('F'))
    {
        // F1 gives 59 and F10 gives 68. The numbering does not go on from there, so F11 and F12
        // fall through to the table, and F13 ends as 0.
        const int n = code.substring(1).getIntValue();
        if (code.substring(1).containsOnly("0123456789") && n >= 1 && n <= 10)
            return 58 + n;
    }
    for (const auto& entry : kNamedCodes)
        if (code == entry.code)
            return entry.evdev;
    return 0;
}

// Accepts only an object with string type and code, where type is exactly down or up. Whether the
// code names a known key is not tested here; that shows when it is translated.
std::optional<HostKey> parseHostKey(const juce::var& payload)
{
    if (!payload.isObject())
        return std::nullopt;
    const auto type = payload.getProperty("type", {});
    const auto code = payload.getProperty("code", {});
    if (!type.isString() || !code.isString())
        return std::nullopt;
    HostKey key;
    if (type.toString() == "down")
        key.down = true;
    else if (type.toString() == "up")
        key.down = false;
    else
        return std::nullopt;
    key.code = code.toString();
    // Bounds the text taken over from the page; the longest name in the table is well below 32
    // characters.
    if (key.code.isEmpty() || key.code.length() > 32)
        return std::nullopt;
    // A modifier missing from the payload counts as not pressed.
    auto flag = [&payload](const char* name) { return (bool)payload.getProperty(name, false); };
    key.shift = flag("shift");
    key.control = flag("ctrl");
    key.alt = flag("alt");
    key.meta = flag("meta");
    return key;
}

// The text has static storage: it stays valid for the whole run and the caller must not free it.
const char* getHostKeysJavaScript() noexcept
{
    return kScript;
}
} // namespace alc
