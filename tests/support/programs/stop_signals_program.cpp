// A program on the stop signals of core alone, for the tests that signal it. Its main thread
// waits, as a program's thread waits inside a database call that does not return by itself,
// until the calls in flight are cancelled; it tells on standard output, one line per step,
// where it is.
//
//   stop_signals_program --library | --own [--stay] [--late]
//
// --library  the library's policy (nuv::kEndInOrder), put in place as the library does it
// --own      the close tool's: the handler taken over, the calls cancelled, the end its own: it
//            ends with status 0 once told of the signal
// --stay     once cancelled, the main thread never goes back to its event loop
// --late     its notifier is made only once the call is cancelled

#include <nuv/StopSignals.h>

#include <QCoreApplication>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace {

std::mutex g_mutex;
std::condition_variable g_cancelledChanged;
bool g_cancelled = false;
std::thread::id g_mainThread;

void say(const QString& line) {
    std::fputs((line + u'\n').toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void cancel() {
    const std::lock_guard lock(g_mutex);
    g_cancelled = true;
    g_cancelledChanged.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool own = arguments.contains(QStringLiteral("--own"));
    g_mainThread = std::this_thread::get_id();
    if (own)
        nuv::StopSignals::takeOver({.cancelCalls = true, .quit = false, .end = false});
    else
        nuv::StopSignals::installDefault(nuv::kEndInOrder);
    nuv::StopSignals::addCanceller([] {
        say(std::this_thread::get_id() == g_mainThread
                ? QStringLiteral("abgebrochen auf dem Hauptthread")
                : QStringLiteral("abgebrochen auf eigenem Thread"));
        cancel();
    });

    std::unique_ptr<nuv::StopSignalNotifier> notifier;
    const auto notify = [&] {
        notifier = std::make_unique<nuv::StopSignalNotifier>();
        QObject::connect(notifier.get(), &nuv::StopSignalNotifier::activated, &app,
                         [own](int signal) {
                             say(QStringLiteral("gemeldet: ") + nuv::StopSignals::name(signal));
                             if (own) QCoreApplication::quit();
                         });
    };
    if (!arguments.contains(QStringLiteral("--late"))) notify();

    say(QStringLiteral("wartet"));
    {
        std::unique_lock lock(g_mutex);
        g_cancelledChanged.wait(lock, [] { return g_cancelled; });
    }
    if (arguments.contains(QStringLiteral("--stay"))) {
        say(QStringLiteral("bleibt"));
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (!notifier) notify();
    app.exec();
    say(QStringLiteral("Hauptschleife beendet"));
    return 0;
}
