#include <gtest/gtest.h>

#include <QApplication>

// Every test program runs with a real application object on the offscreen platform, so that
// sockets, timers and widgets behave as in the programs.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never the machine's /etc/nuv/nuv.ini, nor for the programs a test runs.
    qputenv("NUV_SETTINGS_FILE", "");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
