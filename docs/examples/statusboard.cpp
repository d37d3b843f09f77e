// A small status board: the units and their status, live by their change notifications; who
// holds the situation map's lock, live by its telegrams; and a unit's status set here and
// announced to the other workstations.
//   statusboard [--server HOST] [--port PORT] [--user NAME] [--for-seconds N] [--lock]
//               [--set-status RUFNAME=STATUS] [--quit-after-start]
// The password is taken from the environment (NUV_STATUSBOARD_PASSWORD), never from the
// command line. Every change the board shows is also written to standard output as a line.
#include <nuv/Exceptions.h>
#include <nuv/LocalNames.h>     // nuv::localComputerName()
#include <nuv/LockingModule.h>  // nuv::LockingModuleToIdentifier()
#include <nuv/NUVClient.h>

#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <optional>

namespace {

// Standard output is a file or a pipe for a script: each line goes out at once.
void zeige(const QString& zeile) {
    std::printf("%s\n", qUtf8Printable(zeile));
    std::fflush(stdout);
}

// The unit's call sign from outside (a telegram, the command line) is only compared, so it goes
// in as a text of its own type: one too long for the column finds nothing instead of failing.
const QString kRufnameParameter =
    QStringLiteral("CAST(:rufname AS VARCHAR(32765) CHARACTER SET ISO8859_1)");

class Statustafel {
public:
    Statustafel(TNUVClient* client, QWidget* fenster)
        : m_client(client),
          m_verbindung(new QLabel(QStringLiteral("Verbindung: getrennt"), fenster)),
          m_lagekarte(new QLabel(QStringLiteral("Lagekarte: unbekannt"), fenster)),
          m_einheiten(new QTableWidget(0, 2, fenster)),
          m_rufname(new QComboBox(fenster)),
          m_status(new QComboBox(fenster)) {
        m_einheiten->setHorizontalHeaderLabels({QStringLiteral("Rufname"), QStringLiteral("Status")});
        m_einheiten->horizontalHeader()->setStretchLastSection(true);
        m_einheiten->setEditTriggers(QAbstractItemView::NoEditTriggers);
        for (int status = 1; status <= 9; ++status) m_status->addItem(QString::number(status));
        auto* melden = new QPushButton(QStringLiteral("Status melden"), fenster);
        auto* sperren = new QPushButton(QStringLiteral("Lagekarte sperren"), fenster);
        QObject::connect(melden, &QPushButton::clicked, fenster,
                         [this] { setzeStatus(m_rufname->currentText(), m_status->currentText()); });
        QObject::connect(sperren, &QPushButton::clicked, fenster, [this] { sperreLagekarte(); });

        auto* aenderung = new QHBoxLayout;
        aenderung->addWidget(m_rufname, 1);
        aenderung->addWidget(m_status);
        aenderung->addWidget(melden);
        auto* layout = new QVBoxLayout(fenster);
        layout->addWidget(m_verbindung);
        layout->addWidget(m_lagekarte);
        layout->addWidget(sperren);
        layout->addWidget(m_einheiten, 1);
        layout->addLayout(aenderung);

        // Another workstation changed a unit (UPDATE|EMITTEL|<Rufname>): the notification names
        // it only, its state is read from the database.
        QObject::connect(client, &TNUVClient::emStatusUpdate, fenster,
                         [this](QObject*, const QString& rufname) { leseEinheit(rufname); });
        // Every change of a lock, this workstation's own included, with the holder as the
        // telegram names it. The table is not read here: its row may not be written yet.
        QObject::connect(client, &TNUVClient::lockingChanged, fenster,
                         [this](QObject*, const QString& modul,
                                const std::optional<TLockingHolder>& inhaber) {
                             if (modul == lagekarte()) zeigeInhaber(inhaber);
                         });
        QObject::connect(client, &TNUVClient::connectionStateChanged, fenster,
                         [this](QObject*, TConnectionState zustand) { zeigeVerbindung(zustand); });
    }

    // After every (re)connection: the whole board anew, since notifications of the time without
    // a connection are lost.
    void ladeAlles() {
        m_einheiten->setRowCount(0);
        m_rufname->clear();
        TNUVQueryPtr q = m_client->PrepareNewDBQuery(
            QStringLiteral("SELECT RUFNAME, STATUS FROM EINSATZMITTEL ORDER BY RUFNAME"));
        for (q->open(); !q->eof(); q->next())
            zeigeEinheit(q->asString(QStringLiteral("RUFNAME")), q->asString(QStringLiteral("STATUS")));
        zeigeInhaber(m_client->LockingHolder(lagekarte()));
    }

    void leseEinheit(const QString& rufname) {
        try {
            TNUVQueryPtr q = m_client->PrepareNewDBQuery(
                QStringLiteral("SELECT STATUS FROM EINSATZMITTEL WHERE RUFNAME = ") + kRufnameParameter);
            q->setParam(QStringLiteral("rufname"), rufname);
            q->open();
            if (q->eof())
                entferneEinheit(rufname);
            else
                zeigeEinheit(rufname, q->asString(QStringLiteral("STATUS")));
        } catch (const nuv::Exception& e) {
            zeige(QStringLiteral("Fehler: %1").arg(e.message()));
        }
    }

    // Sets the status in the database, then tells the other workstations; this client does not
    // hear its own announcement, so it reads the unit itself.
    bool setzeStatus(const QString& rufname, const QString& status) {
        try {
            TNUVQueryPtr q = m_client->PrepareNewDBQuery(
                QStringLiteral("UPDATE EINSATZMITTEL SET STATUS = :status WHERE RUFNAME = ") +
                kRufnameParameter);
            q->setParam(QStringLiteral("status"), status);
            q->setParam(QStringLiteral("rufname"), rufname);
            q->execute();
            zeige(QStringLiteral("Gemeldet: %1").arg(m_client->AnnounceEmittelStatus(rufname)));
        } catch (const nuv::Exception& e) {
            zeige(QStringLiteral("Fehler: %1").arg(e.message()));
            return false;
        }
        leseEinheit(rufname);
        return true;
    }

    // Takes the map's lock only when it is free or already this workstation's; never asks.
    bool sperreLagekarte() {
        try {
            if (m_client->TryLocking(lagekarte())) return true;
            zeige(QStringLiteral("Lagekarte nicht gesperrt: sie gehört einem anderen Arbeitsplatz"));
        } catch (const nuv::Exception& e) {
            zeige(QStringLiteral("Fehler: %1").arg(e.message()));
        }
        return false;
    }

private:
    static QString lagekarte() { return nuv::LockingModuleToIdentifier(lmLagekarte); }

    int zeileVon(const QString& rufname) const {
        for (int zeile = 0; zeile < m_einheiten->rowCount(); ++zeile)
            if (m_einheiten->item(zeile, 0)->text() == rufname) return zeile;
        return -1;
    }

    void zeigeEinheit(const QString& rufname, const QString& status) {
        int zeile = zeileVon(rufname);
        if (zeile < 0) {
            zeile = m_einheiten->rowCount();
            m_einheiten->insertRow(zeile);
            m_einheiten->setItem(zeile, 0, new QTableWidgetItem(rufname));
            m_einheiten->setItem(zeile, 1, new QTableWidgetItem);
            m_rufname->addItem(rufname);
        }
        m_einheiten->item(zeile, 1)->setText(status);
        zeige(QStringLiteral("Einsatzmittel %1: Status %2").arg(rufname, status));
    }

    void entferneEinheit(const QString& rufname) {
        const int zeile = zeileVon(rufname);
        if (zeile < 0) return;
        m_einheiten->removeRow(zeile);
        m_rufname->removeItem(m_rufname->findText(rufname));
        zeige(QStringLiteral("Einsatzmittel %1: entfernt").arg(rufname));
    }

    void zeigeInhaber(const std::optional<TLockingHolder>& inhaber) {
        QString text = QStringLiteral("Lagekarte: frei");
        if (inhaber) {
            text = QStringLiteral("Lagekarte: gesperrt von %1 an %2").arg(inhaber->Benutzer, inhaber->Computer);
            // The lock is this workstation's when user and computer are its own, exactly.
            if (inhaber->Benutzer == m_client->UserName() &&
                inhaber->Computer == nuv::localComputerName())
                text += QStringLiteral(" (dieser Arbeitsplatz)");
        }
        m_lagekarte->setText(inhaber && inhaber->Zeit.isValid()
                                 ? QStringLiteral("%1 seit %2").arg(text, inhaber->Zeit.toString(QStringLiteral("HH:mm:ss")))
                                 : text);
        zeige(text);
    }

    void zeigeVerbindung(TConnectionState zustand) {
        const QString text = zustand == csConnected ? QStringLiteral("Verbindung: verbunden")
                             : zustand == csWaiting ? QStringLiteral("Verbindung: wartet")
                                                    : QStringLiteral("Verbindung: getrennt");
        m_verbindung->setText(text);
        zeige(text);
    }

    TNUVClient* m_client;
    QLabel* m_verbindung;
    QLabel* m_lagekarte;
    QTableWidget* m_einheiten;
    QComboBox* m_rufname;
    QComboBox* m_status;
};

void meldung(const QString& text) { std::fprintf(stderr, "statusboard: %s\n", qUtf8Printable(text)); }

}  // namespace

int main(int argc, char** argv) {
    // A window, shown on Qt's offscreen platform where there is no display (CI).
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption server(QStringLiteral("server"), QStringLiteral("NUV-Server"),
                                    QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port"),
                                  QStringLiteral("port"), QStringLiteral("2200"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Benutzername"),
                                  QStringLiteral("name"));
    const QCommandLineOption forSeconds(QStringLiteral("for-seconds"),
                                        QStringLiteral("Nach N Sekunden beenden"),
                                        QStringLiteral("N"));
    const QCommandLineOption lock(QStringLiteral("lock"),
                                  QStringLiteral("Nach dem Verbindungsaufbau die Lagekarte sperren"));
    const QCommandLineOption setStatus(QStringLiteral("set-status"),
                                       QStringLiteral("Nach dem Verbindungsaufbau den Status setzen "
                                                      "und melden"),
                                       QStringLiteral("RUFNAME=STATUS"));
    const QCommandLineOption quitAfterStart(QStringLiteral("quit-after-start"),
                                            QStringLiteral("Nach dem Verbindungsaufbau beenden"));
    parser.addOptions({server, port, user, forSeconds, lock, setStatus, quitAfterStart});
    parser.process(app);
    const int sekunden = parser.value(forSeconds).toInt();
    const QString aenderung = parser.value(setStatus);
    const qsizetype gleich = aenderung.lastIndexOf(u'=');
    if ((parser.isSet(forSeconds) && sekunden <= 0) || (parser.isSet(setStatus) && gleich <= 0)) {
        meldung(QStringLiteral("--for-seconds braucht eine Zahl über 0, --set-status RUFNAME=STATUS."));
        return 2;
    }

    QWidget fenster;
    fenster.setWindowTitle(QStringLiteral("Statustafel"));
    auto* client = new TNUVClient(&fenster);
    client->SetProgrammName(QStringLiteral("Statustafel"));
    client->SetServerName(parser.value(server));
    client->SetServerPort(parser.value(port).toInt());
    client->SetUserName(parser.value(user));
    client->SetPasswort(qEnvironmentVariable("NUV_STATUSBOARD_PASSWORD"));
    Statustafel tafel(client, &fenster);

    bool sitzung = false;
    int status = 0;
    const auto beende = [client, &sitzung, &status] {
        client->Close();
        if (!client->WaitForCloseDelivery().Delivered)
            meldung(QStringLiteral("nicht alle Meldungen haben den NUV-Server erreicht"));
        QCoreApplication::exit(sitzung ? status : 1);
    };
    // An exception out of this handler would end the program: the board's own failures are
    // caught where they happen.
    QObject::connect(client, &TNUVClient::connected, &fenster, [&](QObject*) {
        try {
            tafel.ladeAlles();
        } catch (const nuv::Exception& e) {
            meldung(e.message());
            status = 1;
        }
        if (!sitzung) {
            sitzung = true;
            if (parser.isSet(lock) && !tafel.sperreLagekarte()) status = 1;
            if (parser.isSet(setStatus) &&
                !tafel.setzeStatus(aenderung.left(gleich), aenderung.mid(gleich + 1)))
                status = 1;
            // Ended from the event loop, once this event has reached every handler.
            if (parser.isSet(quitAfterStart)) QTimer::singleShot(0, &fenster, beende);
        }
    });
    QObject::connect(client, &TNUVClient::applicationEnding, &fenster,
                     [](QObject*, TApplicationEnd, const QString& text) { meldung(text); });
    QObject::connect(client, &TNUVClient::error, &fenster,
                     [](QObject*, const QString& typ, const QString& text) {
                         meldung(QStringLiteral("Fehler %1: %2").arg(typ, text));
                     });
    if (sekunden > 0)
        QTimer::singleShot(sekunden * 1000, &fenster, [&] {
            if (!sitzung) meldung(QStringLiteral("keine Sitzung nach %1 Sekunden").arg(sekunden));
            beende();
        });

    fenster.show();
    client->Open();
    return app.exec();
}
