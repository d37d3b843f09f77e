#include "ufrmmain.h"

#include "ClientAnnouncer.h"
#include "CloseRun.h"
#include <nuv/Exceptions.h>
#include <nuv/InstallationSettings.h>
#include "JournalLine.h"
#include <nuv/LogFile.h>
#include <nuv/NUVClient.h>
#include <nuv/NUVDatabase.h>
#include <nuv/StopSignals.h>
#include "ui_ufrmmain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMessageBox>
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

}  // namespace

Tfrmmain::Tfrmmain(const CommandLine& commandLine, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::frmmain>()), m_commandLine(commandLine) {
    ui->setupUi(this);
    auto* stopSignals = new nuv::StopSignalNotifier(this);
    connect(stopSignals, &nuv::StopSignalNotifier::activated, this,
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
    closetimer->setSingleShot(true);
    connect(closetimer, &QTimer::timeout, this, [this] { closetimerTimer(); });
    closetimer->start();

    FormCreate();
}

Tfrmmain::~Tfrmmain() = default;

CloseToolExit Tfrmmain::exitStatus() const {
    // A run that lost part of its record must not look like one that went through: the
    // administrator has only standard error to see what was done.
    if (m_exit != CloseToolExit::LogFileUnusable && LogFileSys->WriteFailed())
        return CloseToolExit::LogWriteFailed;
    return m_exit;
}

void Tfrmmain::FormCreate() {
    LogFileSys = new TLogFile(this);
    // Beside the program unless the installation names a folder the service user owns: a
    // program folder that user may write is one it could plant code in.
    const QString logDir =
        nuv::InstallationSettings::logFolder(QCoreApplication::applicationDirPath()) +
        QLatin1Char('/');
    // The opening makes Logs/ inside the folder; nothing there is followed.
    LogFileSys->SetFolderOldLogFiles(logDir + QStringLiteral("Logs/"));
    LogFileSys->SetRotateLogFileDaily(true);
    LogFileSys->SetRotateLogFileAtStart(false);
    try {
        LogFileSys->Open(logDir + QStringLiteral("nuvcloseeinsatz.log"), 9);
        log(5, QStringLiteral("Close-Tool wird gestartet, bitte warten..."));
    } catch (const nuv::Exception& e) {
        // Without its log the tool does not touch the database, and ends at once.
        m_exit = CloseToolExit::LogFileUnusable;
        std::fputs(qPrintable(journalLine(3, e.message())), stderr);
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            auto* box = new QMessageBox(QMessageBox::Critical, windowTitle(), e.message(),
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            // On a screen the message stays until the close timer ends the tool.
            return;
        }
        QTimer::singleShot(0, this, [this] { close(); });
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
    if (nuv::StopSignals::received()) return;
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
    // A session that comes after the timer gave up on it gets no run: the program is ending.
    if (m_ending) return;
    // From here the run ends the program; the timer is only for a session that never comes.
    closetimer->stop();
    m_exit = CloseToolExit::RunFailed;
    ClientAnnouncer announcer(*nuvc);
    closerun::CloseRun run(
        *nuvc->NUVDB(), announcer, m_commandLine.limits,
        [this](int level, const QString& text) { log(level, text); }, &nuv::StopSignals::received,
        [this] { return LogFileSys->WriteFailed(); });
    closerun::Outcome outcome;
    {
        BusyCursor busy;
        outcome = m_commandLine.preview ? run.preview() : run.run();
    }
    switch (outcome) {
    case closerun::Outcome::Complete: m_exit = CloseToolExit::Complete; break;
    case closerun::Outcome::Failed: m_exit = CloseToolExit::RunFailed; break;
    case closerun::Outcome::Stopped: m_exit = CloseToolExit::StoppedBySignal; break;
    case closerun::Outcome::LogLost: m_exit = CloseToolExit::LogWriteFailed; break;
    }
    close();
}

void Tfrmmain::stopRequested(int signal) {
    // A run under way stops by itself (it polls, and its database call is cancelled); after a
    // run, or with invalid settings, the program is ending anyway.
    if (m_exit != CloseToolExit::NoSession && m_exit != CloseToolExit::LogFileUnusable) return;
    logStop(signal);
    try {
        nuvc->Close();
    } catch (...) {
        // The program ends anyway; a client that cannot close is of no further concern.
    }
    close();
}

void Tfrmmain::logStop(int signal) {
    if (m_exit != CloseToolExit::NoSession) return;
    m_exit = CloseToolExit::StoppedBySignal;
    log(4, QStringLiteral("Close-Tool durch %1 beendet.").arg(nuv::StopSignals::name(signal)));
}

void Tfrmmain::nuvcDatabaseFailure(TDatabaseFailure Failure, const QString& Message) {
    // The client ends the program next; the reason is all that is left to say. An attach given
    // up for a stop signal failed for the signal, which the event loop would report too late.
    if (const int signal = nuv::StopSignals::received()) {
        logStop(signal);
        return;
    }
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
    m_ending = true;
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
    // The original's pause after the close, with the event loop running.
    QTimer::singleShot(200, this, [this] { close(); });
}

void Tfrmmain::bsSkinButton6Click() { close(); }
