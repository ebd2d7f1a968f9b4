/*
 * Decides what should happen to a key event without acting on it: the result depends only on the
 * event, the responder and the text input flag. The tests run from general to specific, and the
 * first that applies settles the route; dispatchKeyEvent then logs, carries out rerouting and
 * shortcuts, and returns the route to its caller for the rest.
 */
#include "platform/KeyRouting.h"

#include <cstring>

namespace alc
{
bool isWebViewResponderClass(const char* className) noexcept
{
    return className != nullptr && (std::strstr(className, "WebView") != nullptr ||
                                    std::strstr(className, "WKContent") != nullptr);
}

const char* editingSelectorFor(int keyCode, bool shift) noexcept
{
    switch (keyCode)
    {
    case keycode::returnKey:
        return "insertNewline:";
    case keycode::tab:
        return "insertTab:";
    case keycode::deleteBackward:
        return "deleteBackward:";
    case keycode::escape:
        return "cancelOperation:";
    case keycode::deleteForward:
        return "deleteForward:";
    case keycode::left:
        return shift ? "moveLeftAndModifySelection:" : "moveLeft:";
    case keycode::right:
        return shift ? "moveRightAndModifySelection:" : "moveRight:";
    case keycode::down:
        return shift ? "moveDownAndModifySelection:" : "moveDown:";
    case keycode::up:
        return shift ? "moveUpAndModifySelection:" : "moveUp:";
    default:
        return nullptr;
    }
}

KeyRoute routeKeyEvent(const KeyEvent& event, bool responderIsWebView,
                       bool textInputActive) noexcept
{
    KeyRoute route;
    if (event.type == KeyEventType::modifiersChanged)
    {
        // Makes dispatchKeyEvent return before it advances the log counter.
        route.counted = false;
        return route;
    }
    if (!responderIsWebView)
        return route;
    // Covers key-ups as well as key-downs, so this must stay ahead of the key-up test below.
    if (!textInputActive)
    {
        route.kind = KeyRouteKind::rerouteToHost;
        return route;
    }
    if (event.type == KeyEventType::keyUp)
    {
        route.kind = KeyRouteKind::consume;
        return route;
    }

    route.shift = (event.modifierFlags & kShiftModifier) != 0;
    // Checked before the editing keys, so Command with Left goes to the host instead of moving the
    // caret.
    if ((event.modifierFlags & kCommandModifier) != 0)
    {
        switch (event.keyCode)
        {
        case keycode::a:
            route.shortcutKey = 'a';
            break;
        case keycode::z:
            route.shortcutKey = 'z';
            break;
        case keycode::x:
            route.shortcutKey = 'x';
            break;
        case keycode::c:
            route.shortcutKey = 'c';
            break;
        case keycode::v:
            route.shortcutKey = 'v';
            break;
        default:
            break;
        }
        // Command+Shift+Z gives 'z' with shift set and is emitted; a key outside the five leaves 0
        // and goes to the host.
        route.kind =
            route.shortcutKey != 0 ? KeyRouteKind::emitShortcut : KeyRouteKind::passShortcutToHost;
        return route;
    }

    route.selector = editingSelectorFor(event.keyCode, route.shift);
    route.kind =
        route.selector != nullptr ? KeyRouteKind::editingAction : KeyRouteKind::interpretText;
    return route;
}
} // namespace alc
