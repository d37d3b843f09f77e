#include "XDesktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

std::unique_ptr<nuv::test::XDesktop> desktop;
int dpi = 96;

}  // namespace

nuv::test::XDesktop& nuv::test::currentDesktop() { return *desktop; }
int nuv::test::currentDpi() { return dpi; }

// The desktop tests run on a real X server of their own with a window manager, at the font DPI
// given as --dpi=N (96 unless given), instead of the offscreen platform of the other tests.
int main(int argc, char** argv) {
    // Never the machine's /etc/nuv/nuv.ini, nor for the programs a test runs.
    qputenv("NUV_SETTINGS_FILE", "");
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--dpi=", 6) == 0) dpi = std::atoi(argv[i] + 6);
    if (dpi <= 0) {
        std::fprintf(stderr, "bad --dpi\n");
        return 2;
    }
    desktop = std::make_unique<nuv::test::XDesktop>(dpi);
    if (!desktop->error().isEmpty()) {
        std::fprintf(stderr, "no desktop: %s\n", qPrintable(desktop->error()));
        return 1;
    }
    qputenv("DISPLAY", desktop->display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    // The DPI comes from the desktop alone.
    for (const char* name : {"QT_FONT_DPI", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY"})
        qunsetenv(name);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    desktop.reset();
    return result;
}
