// A program on the library as a developer writes one, for the tests that run it: a window and a
// client that takes its database from the server. It tells on standard output, one line per
// step, where it is, so that a test knows when to act.
//
//   library_program --port N [--statement] [--keep] [--throw] [--lock] [--login NAME]
//                   [--interactive] [--core]
//
// --statement    once connected, runs a statement that takes hours
// --keep         handles SIGINT and SIGTERM itself and keeps its connections
//                (nuv::keepDatabaseConnectionsOnSignals): on a signal it says so, uses its
//                database half a second later and says whether that worked, and goes on
// --throw        its OnConnected handler throws "Fehler im Programm"
// --lock         once connected, asks for the lock of the situation map, says whether it got
//                it and ends
// --login NAME   a service application that logs in as NAME (with the password "falsch")
// --interactive  not a service application: logs in as "niemand" with the password "falsch"
// --core         a QCoreApplication without a window, instead of a QApplication and its window
//
// Whenever the library ends it, it says why first ("Programmende: <text>").

#include <nuv/Exceptions.h>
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
#include <memory>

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
    const bool throwing = arguments.contains(QStringLiteral("--throw"));
    const bool lock = arguments.contains(QStringLiteral("--lock"));
    const bool interactive = arguments.contains(QStringLiteral("--interactive"));
    const bool core = arguments.contains(QStringLiteral("--core"));
    const int login = arguments.indexOf(QStringLiteral("--login"));
    const int port = arguments.value(arguments.indexOf(QStringLiteral("--port")) + 1).toInt();
    if (keep) handleSignalsHere();

    const std::unique_ptr<QCoreApplication> app =
        core ? std::make_unique<QCoreApplication>(argc, argv)
             : std::make_unique<QApplication>(argc, argv);
    std::unique_ptr<QWidget> window;
    if (!core) {
        window = std::make_unique<QWidget>();
        window->show();
    }
    QObject owner;
    auto* client = new TNUVClient(window ? static_cast<QObject*>(window.get()) : &owner);
    client->SetServerName(QStringLiteral("127.0.0.1"));
    client->SetServerPort(port);
    client->SetServiceApplication(!interactive);
    client->SetServiceApplicationOhneAnmeldung(!interactive && login < 0);
    if (interactive || login >= 0) {
        client->SetUserName(login >= 0 ? arguments.value(login + 1) : QStringLiteral("niemand"));
        client->SetPasswort(QStringLiteral("falsch"));
    }
    QObject::connect(client, &TNUVClient::applicationEnding, client,
                     [](QObject*, TApplicationEnd, const QString& text) {
                         say(QStringLiteral("Programmende: ") + text);
                     });
    client->OnConnected = [&](QObject*) {
        say(QStringLiteral("verbunden"));
        if (throwing) throw nuv::Exception(QStringLiteral("Fehler im Programm"));
        if (statement) QTimer::singleShot(0, client, [client] { runLongStatement(client); });
        if (lock)
            QTimer::singleShot(0, client, [client] {
                say(client->GetLocking(lmLagekarte) ? QStringLiteral("Sperre: ja")
                                                    : QStringLiteral("Sperre: nein"));
                QCoreApplication::quit();
            });
    };
    if (keep) {
        auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &owner);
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
    const int status = QCoreApplication::exec();
    say(QStringLiteral("Hauptschleife beendet"));
    return status;
}
