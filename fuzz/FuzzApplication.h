#pragma once

#include <QApplication>

// The one application object of a fuzz target, on the offscreen platform: no display needed,
// and the client's widgets (which a fuzzed session may create) work as in the tests.
inline QApplication& fuzzApplication() {
    static int argc = 1;
    static char name[] = "fuzzer";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}
