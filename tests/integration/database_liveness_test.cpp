// What the database says when it is asked whether it still works on a call decides how long the
// call is waited for: a server that refuses the question is alive and is waited for longer; a
// server that answers it but does not count the call as worked on may hold the call behind a
// lock on the database's structure, which ends with a text of its own and keeps the connection.

#include <gtest/gtest.h>
#include <nuv/Exceptions.h>
#include <nuv/NUVDatabase.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QThread>
#include <future>
#include <memory>

#include "ConnectedDatabaseTest.h"
#include "Deadline.h"
#include "QtPrinters.h"
#include "ScopedInstallationSettings.h"

namespace {

using nuv::test::Deadline;
using nuv::test::FirebirdTestDatabase;
using nuv::test::openDatabase;
using namespace std::chrono_literals;

constexpr int kConnectTimeout = 1;  // the look-up after 1 s, the cut after 2 s
constexpr int kLockTimeout = 10;

class DatabaseLiveness : public ::testing::Test {
protected:
    nuv::test::ScopedInstallationSettings settings{[](nuv::InstallationSettings& s) {
        s.dbConnectTimeoutSeconds = kConnectTimeout;
        s.dbLockTimeoutSeconds = kLockTimeout;
    }};
    FirebirdTestDatabase fb;
};

// A workstation holds a row for longer than twice the connect timeout, while the server refuses
// every new attachment (one session per user): the update waits for the row as long as the
// server's lock timeout allows, and the refusal is reported once with the server's reason.
TEST_F(DatabaseLiveness, ARefusedLookUpLetsAHealthyLockWaitGoOn) {
    fb.isql(QStringLiteral(
        "CREATE EXCEPTION E_EINE_SITZUNG 'Nur eine Sitzung je Benutzer';\n"
        "CREATE TABLE EINE_SITZUNG (AN INTEGER);\n"
        "CREATE TABLE GESPERRT (ID INTEGER, V INTEGER);\nINSERT INTO GESPERRT VALUES (1, 0);\n"
        "SET TERM ^;\nCREATE TRIGGER T_EINE_SITZUNG ON CONNECT AS BEGIN "
        "IF (EXISTS (SELECT 1 FROM EINE_SITZUNG)) THEN EXCEPTION E_EINE_SITZUNG; END^\n"
        "SET TERM ;^\n"));
    const auto db = openDatabase(fb);
    QStringList reported;
    db->OnError = [&](QObject*, QObject*, nuv::DatabaseError& e) { reported << e.message(); };

    std::promise<void> held;
    std::unique_ptr<QThread> workstation(QThread::create([&] {
        const auto locker = openDatabase(fb);
        locker->ExecuteDBCommand(QStringLiteral("INSERT INTO EINE_SITZUNG VALUES (1)"));
        locker->StartTransaction();
        locker->ExecuteDBCommand(QStringLiteral("UPDATE GESPERRT SET V = 10 WHERE ID = 1"));
        held.set_value();
        std::this_thread::sleep_for(std::chrono::seconds(2 * kConnectTimeout + 1));
        locker->Rollback();
        // Lets the test's own attachments in again, also for dropping the database.
        locker->ExecuteDBCommand(QStringLiteral("DELETE FROM EINE_SITZUNG"));
    }));
    workstation->start();
    const auto joined = qScopeGuard([&] { workstation->wait(); });
    held.get_future().wait();

    {
        const Deadline deadline(std::chrono::seconds(kLockTimeout + 4 * kConnectTimeout),
                                "the update of a locked row");
        EXPECT_NO_THROW(db->ExecuteDBCommand(QStringLiteral("UPDATE GESPERRT SET V = V + 1")));
    }
    EXPECT_TRUE(db->Connected());
    ASSERT_EQ(reported.size(), 1) << reported.join(u'\n').toStdString();
    EXPECT_TRUE(reported.first().contains(QLatin1String("Nur eine Sitzung je Benutzer")))
        << reported.first().toStdString();
    EXPECT_TRUE(reported.first().contains(QLatin1String("Die Datenbank lehnt die Nachfrage ab")))
        << reported.first().toStdString();
}

// A program that keeps a statement on an index without ever letting it go (no event loop on
// its thread), and an administrator's program that drops the index: the drop's commit waits for
// a lock on the structure, which the server does not count as work on the call. It is cancelled
// with a text of its own, and its connection stays for the next statement.
TEST_F(DatabaseLiveness, AWaitForTheStructureEndsWithItsOwnTextAndKeepsTheConnection) {
    std::promise<void> keeping;
    std::promise<void> letGo;
    std::promise<void> created;
    std::unique_ptr<QThread> holder(QThread::create([&] {
        const auto program = openDatabase(fb);
        created.get_future().wait();
        TNUVQueryPtr(program->ExecuteNewDBQuery(
            QStringLiteral("SELECT ID FROM S_IDX WHERE NAME = 'a' AND ID > 0")));
        keeping.set_value();
        letGo.get_future().wait();
    }));
    holder->start();
    const auto released = qScopeGuard([&] {
        letGo.set_value();
        holder->wait();
    });
    QThread::msleep(500);
    fb.isql(
        QStringLiteral("CREATE TABLE S_IDX (ID INTEGER, NAME VARCHAR(20));\n"
                       "CREATE INDEX S_IDX_NAME ON S_IDX (NAME);\n"
                       "INSERT INTO S_IDX VALUES (1, 'a');\n"));
    created.set_value();
    keeping.get_future().wait();

    // A program of the administrator's own drops the index: its commit waits for the holder.
    const auto db = openDatabase(fb);
    nuv::DatabaseError error{QString()};
    {
        const Deadline deadline(std::chrono::seconds(6 * kConnectTimeout),
                                "a change of the structure behind a kept statement");
        try {
            db->ExecuteDBCommand(QStringLiteral("DROP INDEX S_IDX_NAME"));
        } catch (const nuv::DatabaseError& e) {
            error = e;
        }
    }
    EXPECT_EQ(error.message(),
              QStringLiteral("Die Anweisung hat 2 Sekunden auf eine Sperre der Datenbankstruktur "
                             "gewartet (eine Änderung des Schemas ist im Gange) und wurde "
                             "abgebrochen; die Verbindung besteht weiter."));
    EXPECT_FALSE(error.connectionLost());
    EXPECT_TRUE(db->Connected());
    TNUVQueryPtr rows(db->ExecuteNewDBQuery(QStringLiteral("SELECT COUNT(*) AS N FROM S_IDX")));
    EXPECT_EQ(rows->asInteger(QStringLiteral("N")), 1);
}

}  // namespace
