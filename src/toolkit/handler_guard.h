#pragma once

#include "dialog_services.h"

#include <QObject>
#include <functional>
#include <type_traits>
#include <utility>

namespace orvanta {

// Qt forbids exceptions crossing its event loop: every handler runs through this guard, which
// shows an escaping error in the error box and lets the loop go on.
void RunGuarded(DialogServices& dialogs, const std::function<void()>& handler) noexcept;

// Calls a handler with the signal's arguments, or with none when it takes none.
template <typename Handler, typename... Args>
void InvokeHandler(const Handler& handler, Args&&... args) {
    if constexpr (std::is_invocable_v<const Handler&, Args...>)
        handler(std::forward<Args>(args)...);
    else
        handler();
}

// Connects a signal to a handler through the guard. The handler may ignore the signal's arguments.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection ConnectGuarded(Sender* sender, Signal signal, QObject* context,
                                       DialogServices& dialogs, Handler handler) {
    return QObject::connect(sender, signal, context,
                            [&dialogs, handler = std::move(handler)](auto&&... args) {
                                RunGuarded(dialogs, [&] { InvokeHandler(handler, args...); });
                            });
}

} // namespace orvanta
