#include "CloseRun.h"

#include <nuv/Exceptions.h>
#include <nuv/NUVDatabase.h>
#include <nuv/StopSignals.h>
#include <nuv/StrToInt.h>

#include <QEventLoop>
#include <QSet>
#include <QTimer>
#include <utility>

namespace closerun {

namespace {

// The original's pauses after the close, kept as they were, with the event loop running.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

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

// Thrown inside the run when a stop signal has arrived; carries the signal.
struct RunStopped {
    int signal;
};

// Thrown inside the run once the log has lost an entry: nothing more is changed unrecorded.
struct LogLost {};

}  // namespace

CloseRun::CloseRun(TNUVDatabase& database, Announcer& announcer, Limits limits, LogSink log,
                   StopFlag stop, LogLostFlag logLost)
    : m_database(database),
      m_announcer(announcer),
      m_limits(std::move(limits)),
      m_log(std::move(log)),
      m_stop(std::move(stop)),
      m_logLost(std::move(logLost)) {}

Outcome CloseRun::run() { return perform(false); }

Outcome CloseRun::preview() { return perform(true); }

Outcome CloseRun::perform(bool preview) {
    Outcome outcome = Outcome::Failed;
    int stopSignal = 0;
    try {
        if (preview)
            previewRun();
        else
            closeRun();
        outcome = Outcome::Complete;
    } catch (const RunStopped& stopped) {
        stopSignal = stopped.signal;
    } catch (const LogLost&) {
        // What was announced still reaches the server; the entry below may be lost as well, and
        // standard error has it either way.
        windDown();
        m_log(3, preview ? QStringLiteral("Vorschau angehalten, da die Log-Datei nicht "
                                          "geschrieben werden kann.")
                         : QStringLiteral("Close-Lauf angehalten, da die Log-Datei nicht "
                                          "geschrieben werden kann; was noch offen ist, folgt "
                                          "im nächsten Lauf."));
        return Outcome::LogLost;
    } catch (const nuv::Exception& e) {
        // A database call that failed after a stop signal came was cancelled by it (a row-lock
        // wait), or failed on a run that stops anyway; its unit or mission is rolled back. A lost
        // connection stays an error: its commit may have been lost, and said so.
        const auto* database = dynamic_cast<const nuv::DatabaseError*>(&e);
        if (database && !database->connectionLost()) stopSignal = m_stop();
        if (!stopSignal) {
            m_log(3, QStringLiteral("Fehler: ") + e.message());
            // What was announced before the error still reaches the server.
            deliverAnnouncements();
        }
    }
    if (stopSignal) {
        outcome = Outcome::Stopped;
        // The server connection ends in order, as after a complete run.
        windDown();
        const QString signalName = nuv::StopSignals::name(stopSignal);
        m_log(4, preview ? QStringLiteral("Vorschau durch %1 angehalten.").arg(signalName)
                         : QStringLiteral("Close-Lauf durch %1 angehalten; was noch offen ist, "
                                          "folgt im nächsten Lauf.")
                               .arg(signalName));
    }
    return m_announcementsLost ? Outcome::Failed : outcome;
}

void CloseRun::stopIfSignalled() {
    if (const int signal = m_stop()) throw RunStopped{signal};
    if (m_logLost && m_logLost()) throw LogLost{};
}

void CloseRun::execute(TNUVQueryPtr& query, const QString& statement, const Values& values) {
    // A unit or mission whose commit has not begun is left for the next run.
    stopIfSignalled();
    if (!query) query = m_database.PrepareNewDBQuery(statement);
    for (const auto& [name, value] : values) query->setParam(name, value);
    query->execute();
}

void CloseRun::closeRun() {
    m_log(5, QStringLiteral("Verbunden mit NUV-Server."));
    if (stormModeActive()) return;
    withdrawOverdueUnits();
    closeOldMissions();
    windDown();
    m_log(6, QStringLiteral("Closetool wird beendet."));
}

bool CloseRun::stormModeActive() {
    {
        TNUVQueryPtr storm(m_database.PrepareNewDBQuery(stormModeQuery()));
        storm->open();
        if (!storm->eof()) {
            m_log(1, QStringLiteral("Unwettermodus aktiv, weiterer Vorgang wird beendet."));
            deliverAnnouncements();
            settle(200);
            return true;
        }
    }
    m_log(5, QStringLiteral("Unwettermodus nicht aktiv."));
    return false;
}

void CloseRun::withdrawOverdueUnits() {
    TNUVQueryPtr units(m_database.PrepareNewDBQuery(overdueUnitsQuery(m_limits.unitHours)));
    for (units->open(); !units->eof(); units->next()) {
        stopIfSignalled();
        const QString rufname = units->asString(QStringLiteral("RUFNAME"));
        const QString einsatznummer = units->asString(QStringLiteral("EINSATZNUMMER"));
        // A unit is withdrawn as a whole or not at all; the workstations hear of it only once
        // the change is committed.
        TNUVTransaction transaction(&m_database);
        execute(m_releaseUnit, releaseUnit(), {{QStringLiteral("rufname"), rufname}});
        execute(m_endAssignment, endAssignment(),
                {{QStringLiteral("rufname"), rufname},
                 {QStringLiteral("einsatznummer"), einsatznummer}});
        commitAndAnnounce(
            transaction, [&] { return m_announcer.announceUnit(rufname); },
            unitLogLine(rufname, einsatznummer));
    }
    m_log(5, QStringLiteral("Einsatzmittelprüfung erfolgt."));
}

void CloseRun::closeOldMissions() {
    TNUVQueryPtr missions(m_database.PrepareNewDBQuery(oldMissionsQuery(m_limits.missionHours)));
    missions->open();
    m_log(5, QStringLiteral("Prüfe Einsätze: ") + QString::number(missions->recordCount()));
    for (; !missions->eof(); missions->next()) {
        stopIfSignalled();
        const QString einsatznummer = missions->asString(0);
        // Announced as the workstations read it, a 32-bit number: one that is not is refused
        // before anything of its mission changes.
        const int nummer = nuv::integerOrThrow(nuv::strToInt(einsatznummer), einsatznummer);
        // A mission closed without its assignments, reminders and sections would never be
        // selected again, so all six statements stand or fall together.
        TNUVTransaction transaction(&m_database);
        const QStringList statements = closeMission();
        m_closeMission.resize(std::size_t(statements.size()));
        for (qsizetype i = 0; i < statements.size(); ++i)
            execute(m_closeMission[std::size_t(i)], statements[i],
                    {{QStringLiteral("einsatznummer"), einsatznummer}});
        commitAndAnnounce(
            transaction, [&] { return m_announcer.announceMission(nummer); },
            missionLogLine(einsatznummer));
    }
}

void CloseRun::commitAndAnnounce(TNUVTransaction& transaction, const Announcement& announcement,
                                 const QString& logLine) {
    requireServerConnection();
    stopIfSignalled();
    try {
        transaction.commit();
    } catch (const nuv::DatabaseError& e) {
        if (!e.connectionLost()) throw;
        // The connection went with the commit's answer: the change may be in the database or
        // not. A workstation that re-reads an unchanged unit or mission loses nothing, one that
        // misses a change shows a stale one, so it is announced all the same, and said so. With
        // the server connection gone too nothing can be sent, and the entry must not claim it.
        if (m_announcer.connected()) {
            announcement();
            m_log(3, QStringLiteral("Ungewiss, Verbindung beim Abschluss verloren, vorsorglich "
                                    "gemeldet: ") +
                         logLine);
        } else {
            m_log(3, QStringLiteral("Ungewiss, Verbindung beim Abschluss verloren, nicht "
                                    "gemeldet, da auch die Verbindung zum NUV-Server verloren "
                                    "ist: ") +
                         logLine);
        }
        throw;
    }
    announce(announcement, logLine);
}

void CloseRun::requireServerConnection(const QString& telegram) {
    if (m_announcer.connected()) return;
    throw nuv::Exception(
        telegram.isEmpty()
            ? QStringLiteral("Verbindung zum NUV-Server verloren.")
            : QStringLiteral("Verbindung zum NUV-Server verloren; nicht sicher gemeldet: ") + telegram);
}

void CloseRun::announce(const Announcement& announcement, const QString& logLine) {
    QString telegram;
    try {
        telegram = announcement();
    } catch (const nuv::ConversionError& e) {
        // A call sign the workstations would read as another text: the change is committed and
        // stays logged, the announcement is refused, and the run goes on and ends failed.
        m_log(6, logLine);
        m_log(3, QStringLiteral("Nicht gemeldet: ") + e.message());
        m_announcementsLost = true;
        return;
    }
    m_log(6, logLine);
    // A server that went away as this telegram left may never have read it: the change stays
    // committed, and the run ends naming it.
    requireServerConnection(telegram);
}

void CloseRun::deliverAnnouncements() {
    const TCloseDelivery delivery = m_announcer.deliver();
    if (delivery.Delivered) return;
    m_announcementsLost = true;
    m_log(3, undeliveredEntry(delivery));
}

void CloseRun::windDown() {
    deliverAnnouncements();
    settle(400);
}

void CloseRun::previewRun() {
    m_log(5, QStringLiteral("Verbunden mit NUV-Server."));
    qsizetype units = 0;
    qsizetype missions = 0;
    if (!stormModeActive()) {
        stopIfSignalled();
        const QStringList withdrawn = previewOverdueUnits();
        units = withdrawn.size();
        stopIfSignalled();
        missions = previewOldMissions(withdrawn);
        windDown();
    }
    m_log(5, previewSummary(int(units), int(missions)));
}

QStringList CloseRun::previewOverdueUnits() {
    QStringList withdrawn;
    TNUVQueryPtr units(m_database.PrepareNewDBQuery(overdueUnitsQuery(m_limits.unitHours)));
    for (units->open(); !units->eof(); units->next()) {
        const QString rufname = units->asString(QStringLiteral("RUFNAME"));
        withdrawn << rufname;
        m_log(6, previewLogLine(
                     unitLogLine(rufname, units->asString(QStringLiteral("EINSATZNUMMER")))));
    }
    m_log(5, previewLogLine(QStringLiteral("Einsatzmittelprüfung erfolgt.")));
    return withdrawn;
}

qsizetype CloseRun::previewOldMissions(const QStringList& withdrawn) {
    // A real run selects the missions after it has withdrawn the units: a mission whose every
    // unit is withdrawn then has none and is closed too. Nothing is withdrawn here, so the
    // missions that keep a unit are worked out from the units on them.
    const QSet<QString> gone(withdrawn.cbegin(), withdrawn.cend());
    QSet<QString> keepAUnit;
    TNUVQueryPtr units(m_database.PrepareNewDBQuery(unitsOnMissionsQuery()));
    for (units->open(); !units->eof(); units->next()) {
        if (!gone.contains(units->asString(QStringLiteral("RUFNAME"))))
            keepAUnit.insert(units->asString(QStringLiteral("EINSATZNUMMER")));
    }
    QStringList closed;
    TNUVQueryPtr missions(
        m_database.PrepareNewDBQuery(oldMissionsWithOrWithoutUnitsQuery(m_limits.missionHours)));
    for (missions->open(); !missions->eof(); missions->next()) {
        const QString einsatznummer = missions->asString(0);
        if (!keepAUnit.contains(einsatznummer)) closed << einsatznummer;
    }
    m_log(5, previewLogLine(QStringLiteral("Prüfe Einsätze: ") + QString::number(closed.size())));
    for (const QString& einsatznummer : closed)
        m_log(6, previewLogLine(missionLogLine(einsatznummer)));
    return closed.size();
}

}  // namespace closerun
