#pragma once

#include "CloseRunStatements.h"
#include "NUVClientGlobal.h"

#include <QWidget>
#include <memory>

class QTimer;
class TLogFile;
class TNUVClient;
class TNUVTransaction;

namespace Ui {
class frmmain;
}

// How a run ended, as the exit status of the program, for the scheduler that starts it.
enum class CloseToolExit : int {
    Complete = 0,          // the close run went through, or storm mode stopped it before any change
    RunFailed = 1,         // an error stopped the close run; what was committed before stays;
                           // or the server did not take every announcement
    NoSession = 2,         // the server or the database never came up before the program ended
    LogFileUnusable = 3,   // the log file could not be opened
    StoppedBySignal = 4,   // SIGTERM or SIGINT ended the program; a run under way finished the
                           // unit or mission in hand first
    SettingsInvalid = 5,   // an installation setting is not valid; nothing was done
};

// The main window of the close tool: connects to the dispatch server on this machine, performs
// one close run as soon as the session is up, and closes itself.
class Tfrmmain : public QWidget {
public:
    explicit Tfrmmain(QWidget* parent = nullptr);
    ~Tfrmmain() override;

    TLogFile* LogFileSys = nullptr;

    CloseToolExit exitStatus() const { return m_exit; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void nuvcConnected(QObject* Sender);
    void closeRun(const closerun::Limits& limits);
    // Logs whether storm mode is on; when it is, closes the client.
    bool stormModeActive();
    void withdrawOverdueUnits(const QString& hours);
    void closeOldMissions(const QString& hours);
    // Commits one unit or mission, then announces and logs it. A commit whose answer was lost
    // with the database connection is announced all the same and logged as uncertain.
    void commitAndAnnounce(TNUVTransaction& transaction, const QString& telegram,
                           const QString& logLine);
    // The run changes nothing it cannot announce: a lost server connection ends it before the
    // next commit, and after an announcement that may not have reached the server, naming it.
    void requireServerConnection(const QString& telegram = QString());
    void announce(const QString& telegram, const QString& logLine);
    // Ends the server connection in order and waits until the server has taken every
    // announcement, at most ServerCloseTimeout seconds after it last took something; if it has
    // not, logs how many bytes and which telegrams may be lost, and the run fails.
    void deliverAnnouncements();
    void windDown();
    // -dryrun: selects and logs what a close run with these limits would change, changes
    // nothing and sends no telegram; ends with the counts.
    void previewRun(const closerun::Limits& limits);
    QStringList previewOverdueUnits(const QString& hours);
    qsizetype previewOldMissions(const QString& hours, const QStringList& withdrawn);
    void nuvcDatabaseFailure(TDatabaseFailure Failure, const QString& Message);
    // Why no close run happens: one entry, the first reason only.
    void logNoRun(const QString& reason);
    void closetimerTimer();
    void bsSkinButton6Click();
    // SIGTERM or SIGINT while no run is under way: ends the program at once.
    void stopRequested(int signal);
    // Ends the run (or the preview) before the next unit or mission once a stop signal has
    // arrived.
    void stopIfSignalled();

    // Every entry goes to the log file and, with its syslog priority, to standard error.
    void log(int level, const QString& text);

    std::unique_ptr<Ui::frmmain> ui;
    TNUVClient* nuvc = nullptr;
    QTimer* closetimer = nullptr;
    CloseToolExit m_exit = CloseToolExit::NoSession;
    bool m_noRunReasonGiven = false;
    bool m_announcementsLost = false;
};
