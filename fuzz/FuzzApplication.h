#pragma once

#include <QApplication>

#include <vector>

// The one application object of a fuzz target, on the offscreen platform: no display needed,
// and the client's widgets (which a fuzzed session may create) work as in the tests. Qt's own
// event dispatcher instead of GLib's: the code under test runs the same on both, and GLib's
// wake-up writes and extra polls took a fifth of a socket target's time.
inline QApplication& fuzzApplication() {
    static int argc = 1;
    static char name[] = "fuzzer";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_NO_GLIB", "1");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// For a target that keeps its application, sockets and peers from one input to the next: Qt
// keeps buffers and deferred deletions across inputs, so an input's allocations do not match
// its frees, and libFuzzer would take each such input for a leak and run the whole leak check on
// it (tens of milliseconds, for up to a thousand inputs). Leaks are still checked once, when the
// run ends. Called from LLVMFuzzerInitialize; a -detect_leaks given on the command line wins.
inline void leakCheckAtExitOnly(int* argc, char*** argv) {
    static std::vector<char*> args;
    static char flag[] = "-detect_leaks=0";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, flag);
    args.push_back(nullptr);
    *argc = int(args.size()) - 1;
    *argv = args.data();
}
