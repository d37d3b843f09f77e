#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

namespace nuv::test {

// The child of a form by its object name (as the .ui file names it); a missing one fails the test.
template <typename T>
T* control(const QWidget& form, const char* name) {
    T* w = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

}  // namespace nuv::test
