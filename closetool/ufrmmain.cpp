#include "ufrmmain.h"

#include "CloseRunStatements.h"
#include "Exceptions.h"
#include "InstallationSettings.h"
#include "JournalLine.h"
#include "LogFile.h"
#include "NUVClient.h"
#include "NUVDatabase.h"
#include "StopSignals.h"
#include "ui_ufrmmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMessageBox>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int kCloseTimerMs = 9000;

// The wait cursor while the run works on the database, restored on every path.
class BusyCursor {
public:
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

void pause(unsigned long ms) { QThread::msleep(ms); }

// The entry for announcements that may not have reached the server.
QString undeliveredEntry(const TCloseDelivery& delivery) {
    QString entry = QStringLiteral("Fehler: Der NUV-Server hat %1 Bytes nicht bestätigt")
                        .arg(delivery.UndeliveredBytes);
    const QStringList& lost = delivery.MaybeLost;
    if (lost.size() == 1)
        entry += QStringLiteral("; möglicherweise nicht angekommen ist das letzte Telegramm: ") +
                 lost.first();
    else if (lost.size() > 1)
        entry += QStringLiteral("; möglicherweise nicht angekommen sind die letzten %1 "
                                "Telegramme, von %2 bis %3")
                     .arg(lost.size())
                     .arg(lost.first(), lost.last());
    return entry + u'.';
}

// Thrown by the run when a stop signal has arrived; carries the signal.
struct RunStopped {
    int signal;
};

}  // namespace

Tfrmmain::Tfrmmain(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::frmmain>()) {
    ui->setupUi(this);
    auto* stopSignals = new StopSignals(this);
    connect(stopSignals, &StopSignals::stopRequested, this,
            [this](int signal) { stopRequested(signal); });
    connect(ui->bsSkinButton6, &QPushButton::clicked, this, [this] { bsSkinButton6Click(); });

    nuvc = new TNUVClient(this);
    nuvc->SetServerName(QStringLiteral("127.0.0.1"));
    nuvc->SetServerPort(2200);
    nuvc->SetServiceApplication(true);
    nuvc->SetServiceApplicationOhneAnmeldung(true);
    nuvc->SetDbVersionMin(QStringLiteral("4.8.0"));
    nuvc->OnConnected = [this](QObject* Sender) { nuvcConnected(Sender); };
    nuvc->OnDatabaseFailure = [this](QObject*, TDatabaseFailure Failure, const QString& Message) {
        nuvcDatabaseFailure(Failure, Message);
    };

    closetimer = new QTimer(this);
    closetimer->setInterval(kCloseTimerMs);
    connect(closetimer, &QTimer::timeout, this, [this] { closetimerTimer(); });
    closetimer->start();

    FormCreate();
}

Tfrmmain::~Tfrmmain() = default;

void Tfrmmain::FormCreate() {
    LogFileSys = new TLogFile(this);
    // Beside the program unless the installation names a folder the service user owns: a
    // program folder that user may write is one it could plant code in.
    const QString logDir =
        nuv::InstallationSettings::logFolder(QCoreApplication::applicationDirPath()) +
        QLatin1Char('/');
    // A folder that cannot be made here is reported by the opening below.
    QDir().mkpath(logDir + QStringLiteral("Logs/"));
    LogFileSys->SetFolderOldLogFiles(logDir + QStringLiteral("Logs/"));
    LogFileSys->SetRotateLogFileDaily(true);
    LogFileSys->SetRotateLogFileAtStart(false);
    try {
        LogFileSys->Open(logDir + QStringLiteral("nuvcloseeinsatz.log"), 9);
        log(5, QStringLiteral("Close-Tool wird gestartet, bitte warten..."));
    } catch (const nuv::Exception& e) {
        // Without its log the tool does not touch the database; the close timer ends it.
        m_exit = CloseToolExit::LogFileUnusable;
        std::fputs(qPrintable(journalLine(3, e.message())), stderr);
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), e.message(),
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
        return;
    }
    try {
        nuv::installationSettings();
    } catch (const nuv::Exception& e) {
        // An invalid setting stops the tool before it connects: a wrong scramble key or code
        // page would only show later, as a failed login or garbled telegrams.
        m_exit = CloseToolExit::SettingsInvalid;
        log(3, QStringLiteral("Fehler: ") + e.message());
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    // A signal that came before the window existed is reported from the event loop; no session
    // is begun for it.
    if (StopSignals::received()) return;
    nuvc->Open();
}

void Tfrmmain::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
    QCoreApplication::quit();
}

void Tfrmmain::FormClose() {
    try {
        LogFileSys->Close();
    } catch (const nuv::Exception&) {
        // Nothing is left to report it to: the file itself is what failed.
    }
}

void Tfrmmain::log(int level, const QString& text) {
    std::fputs(journalLine(level, text).toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    LogFileSys->Add(level, text);
}

void Tfrmmain::nuvcConnected(QObject* /*Sender*/) {
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const auto limits = closerun::limitsFromArguments(arguments);
    const bool preview = closerun::previewFromArguments(arguments);
    m_exit = CloseToolExit::RunFailed;
    try {
        if (preview)
            previewRun(limits);
        else
            closeRun(limits);
        m_exit = CloseToolExit::Complete;
    } catch (const nuv::Exception& e) {
        log(3, QStringLiteral("Fehler: ") + e.message());
        // What was announced before the error still reaches the server.
        deliverAnnouncements();
    } catch (const RunStopped& stopped) {
        m_exit = CloseToolExit::StoppedBySignal;
        // The server connection ends in order, as after a complete run.
        windDown();
        const QString signalName = StopSignals::name(stopped.signal);
        log(4, preview ? QStringLiteral("Vorschau durch %1 angehalten.").arg(signalName)
                       : QStringLiteral("Close-Lauf durch %1 angehalten; was noch offen ist, "
                                        "folgt im nächsten Lauf.")
                             .arg(signalName));
    }
    if (m_announcementsLost) m_exit = CloseToolExit::RunFailed;
    close();
}

void Tfrmmain::stopIfSignalled() {
    if (const int signal = StopSignals::received()) throw RunStopped{signal};
}

void Tfrmmain::stopRequested(int signal) {
    // A run under way stops by itself after the unit or mission in hand (it polls); after a
    // run, or with invalid settings, the program is ending anyway.
    if (m_exit != CloseToolExit::NoSession && m_exit != CloseToolExit::LogFileUnusable) return;
    if (m_exit == CloseToolExit::NoSession) {
        m_exit = CloseToolExit::StoppedBySignal;
        log(4, QStringLiteral("Close-Tool durch %1 beendet.").arg(StopSignals::name(signal)));
    }
    try {
        nuvc->Close();
    } catch (...) {
        // The program ends anyway; a client that cannot close is of no further concern.
    }
    close();
}

void Tfrmmain::closeRun(const closerun::Limits& limits) {
    log(5, QStringLiteral("Verbunden mit NUV-Server."));
    if (stormModeActive()) return;
    withdrawOverdueUnits(limits.unitHours);
    closeOldMissions(limits.missionHours);
    windDown();
    log(6, QStringLiteral("Closetool wird beendet."));
}

bool Tfrmmain::stormModeActive() {
    {
        BusyCursor busy;
        TNUVQueryPtr storm(nuvc->PrepareNewDBQuery(closerun::stormModeQuery()));
        storm->open();
        if (!storm->eof()) {
            log(1, QStringLiteral("Unwettermodus aktiv, weiterer Vorgang wird beendet."));
            deliverAnnouncements();
            pause(200);
            return true;
        }
    }
    log(5, QStringLiteral("Unwettermodus nicht aktiv."));
    return false;
}

void Tfrmmain::withdrawOverdueUnits(const QString& hours) {
    BusyCursor busy;
    TNUVQueryPtr units(nuvc->PrepareNewDBQuery(closerun::overdueUnitsQuery(hours)));
    for (units->open(); !units->eof(); units->next()) {
        stopIfSignalled();
        const QString rufname = units->asString(QStringLiteral("RUFNAME"));
        const QString einsatznummer = units->asString(QStringLiteral("EINSATZNUMMER"));
        // A unit is withdrawn as a whole or not at all; the workstations hear of it only once
        // the change is committed.
        TNUVTransaction transaction(nuvc->NUVDB());
        nuvc->ExecuteDBCommand(closerun::releaseUnit(rufname));
        nuvc->ExecuteDBCommand(closerun::endAssignment(rufname, einsatznummer));
        commitAndAnnounce(transaction, closerun::unitTelegram(rufname),
                          closerun::unitLogLine(rufname, einsatznummer));
    }
    log(5, QStringLiteral("Einsatzmittelprüfung erfolgt."));
}

void Tfrmmain::closeOldMissions(const QString& hours) {
    BusyCursor busy;
    TNUVQueryPtr missions(nuvc->PrepareNewDBQuery(closerun::oldMissionsQuery(hours)));
    missions->open();
    log(5, QStringLiteral("Prüfe Einsätze: ") + QString::number(missions->recordCount()));
    for (; !missions->eof(); missions->next()) {
        stopIfSignalled();
        const QString einsatznummer = missions->asString(0);
        // A mission closed without its assignments, reminders and sections would never be
        // selected again, so all six statements stand or fall together.
        TNUVTransaction transaction(nuvc->NUVDB());
        for (const QString& statement : closerun::closeMission(einsatznummer))
            nuvc->ExecuteDBCommand(statement);
        commitAndAnnounce(transaction, closerun::missionTelegram(einsatznummer),
                          closerun::missionLogLine(einsatznummer));
    }
}

void Tfrmmain::commitAndAnnounce(TNUVTransaction& transaction, const QString& telegram,
                                 const QString& logLine) {
    requireServerConnection();
    try {
        transaction.commit();
    } catch (const nuv::DatabaseError& e) {
        if (!e.connectionLost()) throw;
        // The connection went with the commit's answer: the change may be in the database or
        // not. A workstation that re-reads an unchanged unit or mission loses nothing, one that
        // misses a change shows a stale one, so it is announced all the same, and said so. With
        // the server connection gone too nothing can be sent, and the entry must not claim it.
        if (nuvc->CheckServerConnection()) {
            nuvc->SendTelegramm(telegram);
            log(3, QStringLiteral("Ungewiss, Verbindung beim Abschluss verloren, vorsorglich "
                                  "gemeldet: ") +
                       logLine);
        } else {
            log(3, QStringLiteral("Ungewiss, Verbindung beim Abschluss verloren, nicht gemeldet, "
                                  "da auch die Verbindung zum NUV-Server verloren ist: ") +
                       logLine);
        }
        throw;
    }
    announce(telegram, logLine);
}

void Tfrmmain::requireServerConnection(const QString& telegram) {
    if (nuvc->CheckServerConnection()) return;
    throw nuv::Exception(
        telegram.isEmpty()
            ? QStringLiteral("Verbindung zum NUV-Server verloren.")
            : QStringLiteral("Verbindung zum NUV-Server verloren; nicht sicher gemeldet: ") + telegram);
}

void Tfrmmain::announce(const QString& telegram, const QString& logLine) {
    nuvc->SendTelegramm(telegram);
    log(6, logLine);
    // A server that went away as this telegram left may never have read it: the change stays
    // committed, and the run ends naming it.
    requireServerConnection(telegram);
}

void Tfrmmain::deliverAnnouncements() {
    nuvc->Close();
    const TCloseDelivery delivery = nuvc->WaitForCloseDelivery();
    if (delivery.Delivered) return;
    m_announcementsLost = true;
    log(3, undeliveredEntry(delivery));
}

void Tfrmmain::windDown() {
    deliverAnnouncements();
    // The original's pauses after the close, kept as they were.
    for (int i = 0; i < 3; ++i) {
        pause(100);
        QCoreApplication::processEvents();
    }
    pause(100);
}

void Tfrmmain::previewRun(const closerun::Limits& limits) {
    log(5, QStringLiteral("Verbunden mit NUV-Server."));
    qsizetype units = 0;
    qsizetype missions = 0;
    if (!stormModeActive()) {
        stopIfSignalled();
        const QStringList withdrawn = previewOverdueUnits(limits.unitHours);
        units = withdrawn.size();
        stopIfSignalled();
        missions = previewOldMissions(limits.missionHours, withdrawn);
        windDown();
    }
    log(5, closerun::previewSummary(int(units), int(missions)));
}

QStringList Tfrmmain::previewOverdueUnits(const QString& hours) {
    BusyCursor busy;
    QStringList withdrawn;
    TNUVQueryPtr units(nuvc->PrepareNewDBQuery(closerun::overdueUnitsQuery(hours)));
    for (units->open(); !units->eof(); units->next()) {
        const QString rufname = units->asString(QStringLiteral("RUFNAME"));
        withdrawn << rufname;
        log(6, closerun::previewLogLine(closerun::unitLogLine(
                   rufname, units->asString(QStringLiteral("EINSATZNUMMER")))));
    }
    log(5, closerun::previewLogLine(QStringLiteral("Einsatzmittelprüfung erfolgt.")));
    return withdrawn;
}

qsizetype Tfrmmain::previewOldMissions(const QString& hours, const QStringList& withdrawn) {
    BusyCursor busy;
    // A real run selects the missions after it has withdrawn the units: a mission whose every
    // unit is withdrawn then has none and is closed too. Nothing is withdrawn here, so the
    // missions that keep a unit are worked out from the units on them.
    const QSet<QString> gone(withdrawn.cbegin(), withdrawn.cend());
    QSet<QString> keepAUnit;
    TNUVQueryPtr units(nuvc->PrepareNewDBQuery(closerun::unitsOnMissionsQuery()));
    for (units->open(); !units->eof(); units->next()) {
        if (!gone.contains(units->asString(QStringLiteral("RUFNAME"))))
            keepAUnit.insert(units->asString(QStringLiteral("EINSATZNUMMER")));
    }
    QStringList closed;
    TNUVQueryPtr missions(
        nuvc->PrepareNewDBQuery(closerun::oldMissionsWithOrWithoutUnitsQuery(hours)));
    for (missions->open(); !missions->eof(); missions->next()) {
        const QString einsatznummer = missions->asString(0);
        if (!keepAUnit.contains(einsatznummer)) closed << einsatznummer;
    }
    log(5, closerun::previewLogLine(QStringLiteral("Prüfe Einsätze: ") +
                                    QString::number(closed.size())));
    for (const QString& einsatznummer : closed)
        log(6, closerun::previewLogLine(closerun::missionLogLine(einsatznummer)));
    return closed.size();
}

void Tfrmmain::nuvcDatabaseFailure(TDatabaseFailure Failure, const QString& Message) {
    // The client ends the program next; the reason is all that is left to say.
    logNoRun(Failure == dbfCheck
                 ? QStringLiteral("Datenbankprüfung fehlgeschlagen, kein Schließlauf: ") + Message
                 : QStringLiteral("Datenbank kann nicht geöffnet werden, kein Schließlauf: ") +
                       Message);
}

void Tfrmmain::logNoRun(const QString& reason) {
    if (m_noRunReasonGiven) return;
    m_noRunReasonGiven = true;
    log(3, reason);
}

void Tfrmmain::closetimerTimer() {
    if (m_exit == CloseToolExit::NoSession) {
        try {
            logNoRun(QStringLiteral("Keine Antwort vom NUV-Server innerhalb von %1 Sekunden, kein "
                                    "Schließlauf.")
                         .arg(kCloseTimerMs / 1000));
        } catch (const nuv::Exception&) {
            // The log that cannot be written was already reported on standard error.
        }
    }
    try {
        nuvc->Close();
    } catch (...) {
        // The program ends anyway; a client that cannot close is of no further concern.
    }
    pause(200);
    close();
}

void Tfrmmain::bsSkinButton6Click() { close(); }
