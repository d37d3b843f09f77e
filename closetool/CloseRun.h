#pragma once

#include "CloseRunStatements.h"
#include <nuv/NUVClientGlobal.h>
#include <nuv/NUVQuery.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

class TNUVDatabase;
class TNUVTransaction;

namespace closerun {

// Where the run's announcements go: the dispatch server, which relays them to every workstation.
class Announcer {
public:
    virtual ~Announcer() = default;
    // Whether the server connection still stands; a peer that has closed it counts as gone.
    virtual bool connected() = 0;
    // Tells the workstations that a unit was withdrawn, or a mission closed; each returns the
    // telegram as it was sent.
    virtual QString announceUnit(const QString& rufname) = 0;
    virtual QString announceMission(int einsatznummer) = 0;
    // Ends the connection in order and waits until the server has taken every announcement, or
    // has given up taking them.
    virtual TCloseDelivery deliver() = 0;
};

enum class Outcome {
    Complete,  // done, or storm mode stopped it before any change
    Failed,    // an error ended it, or an announcement may not have reached the server
    Stopped,   // a stop signal ended it; the unit or mission in hand was committed only if its
               // commit had begun
    LogLost,   // an entry could not be written to the log: the run stopped before the next unit
               // or mission
};

// One close run, or its preview, on an open dispatch database: withdraws the overdue units and
// closes the old missions, each in a transaction of its own, and announces each change once it is
// committed. Every entry goes to the log sink; the stop flag, and whether the log lost an entry,
// are asked before each statement and commit, and a database call that fails once a stop signal
// is set counts as stopped by it.
// Each statement is set up once per run and then only given the next unit's or mission's values:
// its query object keeps the text as it goes to the server and finds the statement that the
// database's statement cache keeps for it, so that no text is looked up twice.
class CloseRun {
public:
    using LogSink = std::function<void(int level, const QString& text)>;
    // The signal that asks the run to stop (SIGTERM, SIGINT), or 0.
    using StopFlag = std::function<int()>;
    // Whether an entry given to the log sink could not be recorded; empty: never.
    using LogLostFlag = std::function<bool()>;

    CloseRun(TNUVDatabase& database, Announcer& announcer, Limits limits, LogSink log,
             StopFlag stop, LogLostFlag logLost = {});

    Outcome run();
    // Selects and logs what a run with these limits would change, changes nothing and sends no
    // telegram; ends with the counts.
    Outcome preview();

private:
    Outcome perform(bool preview);
    void closeRun();
    void previewRun();
    // Logs whether storm mode is on; when it is, ends the server connection.
    bool stormModeActive();
    void withdrawOverdueUnits();
    void closeOldMissions();
    // One unit's or mission's announcement on the announcer; returns the telegram sent.
    using Announcement = std::function<QString()>;
    // Commits one unit or mission, then announces and logs it. A commit whose answer was lost
    // with the database connection is announced all the same and logged as uncertain.
    void commitAndAnnounce(TNUVTransaction& transaction, const Announcement& announcement,
                           const QString& logLine);
    // The run changes nothing it cannot announce: a lost server connection ends it before the
    // next commit, and after an announcement that may not have reached the server, naming it.
    void requireServerConnection(const QString& telegram = QString());
    void announce(const Announcement& announcement, const QString& logLine);
    // Ends the server connection in order; if the server has not taken every announcement, logs
    // how many bytes and which telegrams may be lost, and the run fails.
    void deliverAnnouncements();
    void windDown();
    QStringList previewOverdueUnits();
    qsizetype previewOldMissions(const QStringList& withdrawn);
    void stopIfSignalled();
    // The parameters' names and their values.
    using Values = std::initializer_list<std::pair<QString, QString>>;
    // Runs the statement of query, set up from its text at its first use.
    void execute(TNUVQueryPtr& query, const QString& statement, const Values& values);

    TNUVDatabase& m_database;
    Announcer& m_announcer;
    const Limits m_limits;
    const LogSink m_log;
    const StopFlag m_stop;
    const LogLostFlag m_logLost;
    bool m_announcementsLost = false;
    // The run's statements, each from its first use to the end of the run.
    TNUVQueryPtr m_releaseUnit;
    TNUVQueryPtr m_endAssignment;
    std::vector<TNUVQueryPtr> m_closeMission;  // closeMission()'s, in their order
};

}  // namespace closerun
