#pragma once

#include <gtest/gtest.h>
#include <nuv/NUVDatabase.h>

#include <QElapsedTimer>
#include <QFuture>
#include <QThread>
#include <chrono>
#include <functional>
#include <type_traits>

#include "Deadline.h"
#include "MainLoop.h"

// Calls of TNUVDatabase::Run and RunQuery as the tests watch them: a statement that works on
// the server for a while, where it is seen, and the outcome of a call as one text.
namespace nuv::test {

using namespace std::chrono_literals;

inline constexpr auto kDeadline = 60s;

// Works on the server for the given time and then returns its attachment's id; the marker
// finds it in MON$STATEMENTS.
inline QString busyStatement(std::chrono::seconds duration) {
    return QStringLiteral(
               "EXECUTE BLOCK RETURNS (C BIGINT) AS DECLARE T0 TIMESTAMP; BEGIN /* NUVBUSY */ "
               "T0 = CAST('NOW' AS TIMESTAMP); "
               "WHILE (DATEDIFF(SECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < %1) DO "
               "C = CURRENT_CONNECTION; C = CURRENT_CONNECTION; SUSPEND; END")
        .arg(duration.count());
}

inline qint64 ownConnection(TNUVDatabase& db) {
    TNUVQueryPtr query(
        db.ExecuteNewDBQuery(QStringLiteral("SELECT CURRENT_CONNECTION AS C FROM RDB$DATABASE")));
    return query->asInt64(QStringLiteral("C"));
}

// The busy statements the server is running on other attachments than db's.
inline int activeBusyStatements(TNUVDatabase& db) {
    TNUVQueryPtr query(db.ExecuteNewDBQuery(QStringLiteral(
        "SELECT COUNT(*) AS N FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
        "MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND MON$SQL_TEXT CONTAINING 'NUVBUSY' AND "
        "MON$SQL_TEXT NOT CONTAINING 'MON$STATEMENTS'")));
    return query->asInteger(QStringLiteral("N"));
}

// Until the busy statement runs on the server, asked on this thread (the call runs elsewhere).
inline void waitUntilBusy(TNUVDatabase& db) {
    QElapsedTimer clock;
    clock.start();
    while (activeBusyStatements(db) == 0) {
        ASSERT_LT(clock.elapsed(), 10000) << "the statement never ran on the server";
        QThread::msleep(50);
    }
}

// What an operation gave, or the exception it threw with its kind, as one text.
inline QString described(const std::function<QString()>& operation) {
    try {
        return QStringLiteral("= ") + operation();
    } catch (const nuv::DatabaseError& e) {
        return QStringLiteral("DatabaseError(lost=%1): %2")
            .arg(int(e.connectionLost()))
            .arg(e.message());
    } catch (const nuv::ConversionError& e) {
        return QStringLiteral("ConversionError: ") + e.message();
    } catch (const nuv::Exception& e) {
        return QStringLiteral("Exception: ") + e.message();
    } catch (const std::exception& e) {
        return QStringLiteral("std::exception: ") + QString::fromUtf8(e.what());
    }
}

// Runs the main loop until the future has finished, under a deadline.
template <class T>
void waitFor(const QFuture<T>& future, std::chrono::milliseconds limit = kDeadline) {
    const LoopEnd end = callWithin(limit + 5s, "the main loop until the call ends", [&] {
        return runMainLoop([&] { return future.isFinished(); }, int(limit.count()));
    });
    ASSERT_EQ(end, LoopEnd::Reached) << "the call did not end";
}

// The result of a QString's future, nothing of another's; or its exception.
template <class T>
QString outcome(const QFuture<T>& future) {
    return described([&] {
        if constexpr (std::is_same_v<T, QString>) {
            return QFuture<T>(future).result();
        } else {
            QFuture<T>(future).result();
            return QString();
        }
    });
}

}  // namespace nuv::test
