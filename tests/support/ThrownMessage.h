#pragma once

#include <nuv/Exceptions.h>

#include <QString>
#include <utility>

namespace nuv::test {

// The message of the E that f throws, or "<nothing thrown>"; an exception of another kind
// passes through and fails the test.
template <class E = nuv::Exception, class F>
QString thrownMessage(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const E& e) {
        return e.message();
    }
    return QStringLiteral("<nothing thrown>");
}

}  // namespace nuv::test
