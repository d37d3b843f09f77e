// A program without a window: sets up a user to test with and checks its login.
//   testuser [--server HOST] [--port PORT] NAME
// The password is taken from the environment (NUV_TESTUSER_PASSWORD), never from the command
// line. Ends with status 0 when the user can log in, 1 otherwise.
#include <nuv/InstallationSettings.h>  // nuv::installationSettings()
#include <nuv/NUVClient.h>
#include <nuv/NUVQuery.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

namespace {

void meldung(const QString& text) { std::fprintf(stderr, "testuser: %s\n", qUtf8Printable(text)); }

// Adds the user, or gives an existing one the new password. The table holds the name as given
// and, in passwort, nuv::loginDigest(name, password): the hex MD5 over the installation's
// LoginHashPrefix + the name in lower case + ":" + the password + LoginHashSuffix.
void legeBenutzerAn(TNUVDatabase* db, const QString& name, const QString& passwort, int rechte) {
    TNUVTransaction transaction(db);
    TNUVQueryPtr q = db->PrepareNewDBQuery(
        QStringLiteral("SELECT COUNT(*) AS N FROM BENUTZER WHERE LOWER(BENUTZERNAME) = LOWER(:name)"));
    q->setParam(QStringLiteral("name"), name);
    q->open();
    const bool vorhanden = q->asInteger(QStringLiteral("N")) > 0;
    q->setSql(vorhanden ? QStringLiteral("UPDATE BENUTZER SET PASSWORT = :digest, ADMINRECHTE = "
                                         ":rechte WHERE LOWER(BENUTZERNAME) = LOWER(:name)")
                        : QStringLiteral("INSERT INTO BENUTZER (BENUTZERNAME, PASSWORT, "
                                         "ADMINRECHTE) VALUES (:name, :digest, :rechte)"));
    q->setParam(QStringLiteral("name"), name);
    q->setParam(QStringLiteral("digest"), nuv::loginDigest(name, passwort));
    q->setParam(QStringLiteral("rechte"), qint32(rechte));
    q->execute();
    transaction.commit();
}

}  // namespace

int main(int argc, char** argv) {
    // Even without a window the client needs a QApplication (its dialogs and message boxes are
    // widgets). Without a display (cron, systemd, CI) Qt's offscreen platform stands in;
    // QT_QPA_PLATFORM=offscreen in the environment does the same.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("NUV-Server"),
                                    QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port"),
                                  QStringLiteral("port"), QStringLiteral("2200"));
    parser.addOptions({server, port});
    parser.addPositionalArgument(QStringLiteral("name"), QStringLiteral("Benutzername"));
    parser.process(app);
    const QString name = parser.positionalArguments().value(0);
    const QString passwort = qEnvironmentVariable("NUV_TESTUSER_PASSWORD");
    if (name.isEmpty() || passwort.isEmpty()) {
        meldung(QStringLiteral("Name und NUV_TESTUSER_PASSWORD angeben."));
        return 2;
    }

    // Invalid installation settings throw, naming the setting: check them at start.
    try {
        nuv::installationSettings();
    } catch (const nuv::Exception& e) {
        meldung(e.message());
        return 2;
    }

    TNUVClient client(nullptr);
    client.SetProgrammName(QStringLiteral("Testbenutzer"));
    client.SetServerName(parser.value(server));
    client.SetServerPort(parser.value(port).toInt());
    client.SetUserName(QStringLiteral("testuser"));
    // No login dialog, no message box: a service program, here one that needs no login itself.
    client.SetServiceApplication(true);
    client.SetServiceApplicationOhneAnmeldung(true);

    int status = 1;
    client.OnConnected = [&](QObject*) {
        try {
            legeBenutzerAn(client.NUVDB(), name, passwort, 1);
            if (client.NUVDB()->CheckNUVBenutzerAnmeldung(name, passwort)) {
                meldung(QStringLiteral("%1 kann sich anmelden, Rechte %2")
                            .arg(name)
                            .arg(client.NUVDB()->GetNUVBenutzerRechte(name)));
                status = 0;
            } else {
                meldung(QStringLiteral("Anmeldung von %1 abgelehnt").arg(name));
            }
        } catch (const nuv::Exception& e) {
            meldung(e.message());
        }
        client.Close();
        QCoreApplication::exit(status);
    };
    client.OnDatabaseFailure = [](QObject*, TDatabaseFailure, const QString& message) {
        meldung(message);  // the client ends the application next
    };
    client.OnError = [](QObject*, const QString& type, const QString& description) {
        meldung(QStringLiteral("Fehler %1: %2").arg(type, description));
    };
    // The client reconnects for ever; this program gives up after half a minute.
    QTimer::singleShot(30000, &app, [] {
        meldung(QStringLiteral("keine Sitzung nach 30 Sekunden"));
        QCoreApplication::exit(1);
    });

    client.Open();
    const int result = app.exec();
    return result == 0 ? status : result;
}
