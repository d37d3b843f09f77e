// Database work that does not block the GUI thread: a slow read and typed operations run on
// worker attachments through TNUVDatabase::RunQuery and Run, while a timer on the GUI thread
// goes on ticking; their results and errors come back on the GUI thread.
//   async [--server HOST] [--port PORT]
// Ends with status 0 when every result came as expected and the timer ticked while the slow
// read worked, 1 otherwise.
#include <nuv/NUVClient.h>
#include <nuv/NUVDatabase.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

namespace {

void meldung(const QString& text) { std::fprintf(stderr, "async: %s\n", qUtf8Printable(text)); }

// Stands in for a report that works two seconds on the server.
const QString kLangsameAbfrage = QStringLiteral(
    "EXECUTE BLOCK RETURNS (ANZAHL INTEGER) AS DECLARE T0 TIMESTAMP; BEGIN "
    "T0 = CAST('NOW' AS TIMESTAMP); "
    "WHILE (DATEDIFF(MILLISECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < 2000) DO ANZAHL = 0; "
    "ANZAHL = (SELECT COUNT(*) FROM EINSAETZE); SUSPEND; END");

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("NUV-Server"),
                                    QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port"),
                                  QStringLiteral("port"), QStringLiteral("2200"));
    parser.addOptions({server, port});
    parser.process(app);

    TNUVClient client(nullptr);
    client.SetProgrammName(QStringLiteral("Beispiel async"));
    client.SetServerName(parser.value(server));
    client.SetServerPort(parser.value(port).toInt());
    client.SetUserName(QStringLiteral("async"));
    client.SetServiceApplication(true);
    client.SetServiceApplicationOhneAnmeldung(true);

    // What a window would redraw: it must go on ticking while the database works.
    int ticks = 0;
    QTimer uhr;
    uhr.setInterval(50);
    QObject::connect(&uhr, &QTimer::timeout, [&ticks] { ++ticks; });

    int offen = 3;
    bool allesRichtig = true;
    const auto erledigt = [&](bool richtig) {
        allesRichtig = allesRichtig && richtig;
        if (--offen > 0) return;
        client.Close();
        QCoreApplication::exit(allesRichtig ? 0 : 1);
    };

    client.OnConnected = [&](QObject*) {
        TNUVDatabase* db = client.NUVDB();
        uhr.start();
        const int ticksVorher = ticks;

        // An own statement: the rows come as TNUVQueryResult, delivered on this thread to the
        // context (&client here, your window in a program): a context that is gone gets nothing.
        db->RunQuery(kLangsameAbfrage)
            .then(&client,
                  [&, ticksVorher](const TNUVQueryResult& result) {
                      const int waehrenddessen = ticks - ticksVorher;
                      meldung(QStringLiteral("%1 Einsätze; der Zeitgeber tickte %2 Mal, während "
                                             "die Abfrage lief")
                                  .arg(result.Rows.value(0).value(0).toInt())
                                  .arg(waehrenddessen));
                      erledigt(waehrenddessen > 0);
                  })
            .onFailed(&client, [&](const nuv::Exception& e) {
                meldung(e.message());
                erledigt(false);
            });

        // A typed operation on the worker component: its result as the blocking call returns it.
        db->Run([](TNUVDatabase& worker) {
              return worker.CountEinsatzInStatus({esErfasst, esDisponiert, esAlarmiert});
          })
            .then(&client,
                  [&](qint32 anzahl) {
                      meldung(QStringLiteral("%1 offene Einsätze").arg(anzahl));
                      erledigt(true);
                  })
            .onFailed(&client, [&](const nuv::Exception& e) {
                meldung(e.message());
                erledigt(false);
            });

        // Its error the blocking call would have thrown, the same exception with its kind.
        db->Run([](TNUVDatabase& worker) { return worker.EinsatzGetStatus(4711); })
            .then(
                &client,
                [&](TEinsatzstatus) {
                    meldung(QStringLiteral("Einsatz 4711 gibt es nicht, und doch kam sein Status"));
                    erledigt(false);
                })
            .onFailed(&client, [&](const nuv::Exception& e) {
                meldung(QStringLiteral("Einsatz 4711: %1").arg(e.message()));
                erledigt(e.message() == QStringLiteral("Einsatz konnte nicht gefunden werden"));
            });
    };
    client.OnDatabaseFailure = [](QObject*, TDatabaseFailure, const QString& message) {
        meldung(message);
    };
    QTimer::singleShot(30000, &app, [] {
        meldung(QStringLiteral("keine Antwort nach 30 Sekunden"));
        QCoreApplication::exit(1);
    });

    client.Open();
    return app.exec();
}
