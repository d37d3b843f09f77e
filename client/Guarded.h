#pragma once

#include <QtGlobal>
#include <exception>
#include <utility>

namespace nuv {

// Runs a handler that a Qt signal, a timer or the event loop calls: no exception may cross the
// event loop, so one is written as a warning under the handler's name.
template <typename F>
void guarded(const char* what, F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        qWarning("TNUVClient: %s failed: %s", what, e.what());
    } catch (...) {
        qWarning("TNUVClient: %s failed", what);
    }
}

}  // namespace nuv
