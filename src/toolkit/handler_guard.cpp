#include "handler_guard.h"

#include "full_stop.h"
#include "toolkit_texts.h"

#include <exception>

namespace orvanta {

void RunGuarded(DialogServices& dialogs, const std::function<void()>& handler) noexcept {
    QString message;
    try {
        handler();
        return;
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QString::fromUtf8(UnknownErrorMessage);
    }
    try {
        dialogs.showError(WithFullStop(message));
    } catch (...) {
        // An error box that cannot be shown has nowhere left to report to.
    }
}

} // namespace orvanta
