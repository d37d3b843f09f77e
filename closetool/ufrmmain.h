#pragma once

#include "CommandLine.h"
#include <nuv/NUVClientGlobal.h>

#include <QWidget>
#include <memory>

class QTimer;
class TLogFile;
class TNUVClient;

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
    StoppedBySignal = 4,   // SIGTERM or SIGINT ended the program; a run under way rolled the
                           // unit or mission in hand back unless its commit had begun
    SettingsInvalid = 5,   // an installation setting is not valid; nothing was done
    LogWriteFailed = 6,    // an entry could not be written to the log; a run stopped before its
                           // next unit or mission. Wins over every status but 3
};

// The main window of the close tool: connects to the dispatch server on this machine, hands the
// close run (or its preview) to the run as soon as the session is up, and closes itself.
class Tfrmmain : public QWidget {
public:
    explicit Tfrmmain(const CommandLine& commandLine, QWidget* parent = nullptr);
    ~Tfrmmain() override;

    TLogFile* LogFileSys = nullptr;

    CloseToolExit exitStatus() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    void nuvcConnected(QObject* Sender);
    void nuvcDatabaseFailure(TDatabaseFailure Failure, const QString& Message);
    // Why no close run happens: one entry, the first reason only.
    void logNoRun(const QString& reason);
    void closetimerTimer();
    void bsSkinButton6Click();
    // SIGTERM or SIGINT while no run is under way: ends the program at once.
    void stopRequested(int signal);
    // The entry for a signal that ended the program before its run; once only.
    void logStop(int signal);

    // Every entry goes to the log file and, with its syslog priority, to standard error.
    void log(int level, const QString& text);

    std::unique_ptr<Ui::frmmain> ui;
    const CommandLine m_commandLine;
    TNUVClient* nuvc = nullptr;
    QTimer* closetimer = nullptr;
    CloseToolExit m_exit = CloseToolExit::NoSession;
    bool m_noRunReasonGiven = false;
    bool m_ending = false;
};
