// A program on the library as a developer writes one, for the tests that run it: a window and a
// client that takes its database from the server. It tells on standard output, one line per
// step, where it is, so that a test knows when to act.
//
//   library_program --port N [--statement] [--keep]
//
// --statement  once connected, runs a statement that takes hours
// --keep       handles SIGINT and SIGTERM itself and keeps its connections
//              (nuv::keepDatabaseConnectionsOnSignals): on a signal it says so, uses its
//              database half a second later and says whether that worked, and goes on

#include <nuv/NUVClient.h>
#include <nuv/NUVDatabase.h>
#include <nuv/NUVQuery.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

int g_signalPipe[2] = {-1, -1};

void say(const QString& line) {
    std::fputs((line + u'\n').toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

void noteSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// As a program that handles the signals itself does it: its handlers and the library's choice
// before the first connection.
void handleSignalsHere() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT}) sigaction(signal, &action, nullptr);
    nuv::keepDatabaseConnectionsOnSignals();
}

void useDatabaseAfterSignal(TNUVClient* client) {
    try {
        TNUVQueryPtr query(client->ExecuteNewDBQuery(QStringLiteral("SELECT 1 FROM RDB$DATABASE")));
        say(QStringLiteral("weiter verbunden"));
    } catch (const nuv::Exception& e) {
        say(QStringLiteral("Fehler: ") + e.message());
    }
}

void runLongStatement(TNUVClient* client) {
    say(QStringLiteral("Anweisung läuft"));
    try {
        client->ExecuteDBCommand(QStringLiteral(
            "EXECUTE BLOCK AS DECLARE I BIGINT = 0; BEGIN WHILE (I < 100000000000) DO I = I + 1; "
            "END"));
        say(QStringLiteral("Anweisung beendet"));
    } catch (const nuv::Exception& e) {
        say(QStringLiteral("Anweisung abgebrochen: ") + e.message());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const bool keep = arguments.contains(QStringLiteral("--keep"));
    const bool statement = arguments.contains(QStringLiteral("--statement"));
    const int port = arguments.value(arguments.indexOf(QStringLiteral("--port")) + 1).toInt();
    if (keep) handleSignalsHere();

    QApplication app(argc, argv);
    QWidget window;
    window.show();
    auto* client = new TNUVClient(&window);
    client->SetServerName(QStringLiteral("127.0.0.1"));
    client->SetServerPort(port);
    client->SetServiceApplication(true);
    client->SetServiceApplicationOhneAnmeldung(true);
    client->OnConnected = [&](QObject*) {
        say(QStringLiteral("verbunden"));
        if (statement) QTimer::singleShot(0, client, [client] { runLongStatement(client); });
    };
    if (keep) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &window);
        QObject::connect(notifier, &QSocketNotifier::activated, client, [client] {
            char buffer[16];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            say(QStringLiteral("Signal erhalten"));
            QTimer::singleShot(500, client, [client] { useDatabaseAfterSignal(client); });
        });
    }
    try {
        client->Open();
    } catch (const nuv::Exception& e) {
        say(QStringLiteral("Fehler: ") + e.message());
        return 1;
    }
    const int status = app.exec();
    say(QStringLiteral("Hauptschleife beendet"));
    return status;
}
