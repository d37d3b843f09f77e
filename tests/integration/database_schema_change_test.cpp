// A program that runs for days while an administrator changes the database under it: the
// statements it keeps must not go on running against the schema as it was, and must not hold up
// the administrator's change or the other programs.

#include <gtest/gtest.h>
#include <nuv/Exceptions.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <functional>
#include <optional>

#include "ConnectedDatabaseTest.h"
#include "MainLoop.h"
#include "QtPrinters.h"
#include "ScopedInstallationSettings.h"

namespace {

using nuv::test::ConnectedDatabaseTest;

// Seconds: a kept statement's idle time; its longest life is kLifeFactor times as long.
constexpr int kConnectTimeout = 2;
constexpr int kLifeFactor = 6;

// One change of an administrator's: the program's call before and after it.
struct SchemaChange {
    const char* name;
    QString setup;       // isql script: the objects the case works on
    QStringList change;  // the administrator's statements
    // The program's call with a value of its own for each round; what it saw or stored.
    std::function<QString(TNUVDatabase&, const nuv::test::FirebirdTestDatabase&, int round)> call;
    QString before;  // what the call gives before the change
    QString after;   // and after; empty: a clear error
};

QString one(const QStringList& rows) { return rows.value(0); }

QString selectText(TNUVDatabase& db, const QString& sql, const QString& column) {
    TNUVQueryPtr query(db.ExecuteNewDBQuery(sql));
    return query->asString(column);
}

QString stored(TNUVDatabase& db, const nuv::test::FirebirdTestDatabase& fb, const QString& insert,
               const QString& table, int round) {
    TNUVQueryPtr query(db.PrepareNewDBQuery(insert));
    query->setParam(QStringLiteral("i"), qint32(round));
    if (insert.contains(QLatin1String(":t")))
        query->setParam(QStringLiteral("t"), QStringLiteral("neu"));
    query->execute();
    return one(fb.rows(QStringLiteral("SELECT COALESCE(TXT, '<null>') FROM %1 WHERE ID = %2")
                           .arg(table)
                           .arg(round)));
}

// A table whose insert trigger writes 'alt' into TXT, the change of that trigger, and what an
// insert stores after it.
SchemaChange triggerChange(const char* name, const QString& table, const QString& change,
                           const QString& after) {
    return {name,
            QStringLiteral("CREATE TABLE %1 (ID INTEGER, TXT VARCHAR(20));\nSET TERM ^;\n"
                           "CREATE TRIGGER %1_BI FOR %1 BEFORE INSERT AS BEGIN "
                           "NEW.TXT = 'alt'; END^\nSET TERM ;^\n")
                .arg(table),
            {change},
            [table](TNUVDatabase& db, const nuv::test::FirebirdTestDatabase& fb, int round) {
                return stored(db, fb, QStringLiteral("INSERT INTO %1 (ID) VALUES (:i)").arg(table),
                              table, round);
            },
            QStringLiteral("alt"),
            after};
}

QList<SchemaChange> schemaChanges() {
    const QString longText(200, u'x');
    const QString user56(56, u'u');
    return {
        {"a column added",
         QStringLiteral("CREATE TABLE S_ADD (ID INTEGER);\nINSERT INTO S_ADD VALUES (1);\n"),
         {QStringLiteral("ALTER TABLE S_ADD ADD NEUSPALTE VARCHAR(10)"),
          QStringLiteral("UPDATE S_ADD SET NEUSPALTE = 'da'")},
         [](TNUVDatabase& db, const auto&, int) {
             return selectText(db, QStringLiteral("SELECT * FROM S_ADD"),
                               QStringLiteral("NEUSPALTE"));
         },
         QStringLiteral("Fehler: Feld 'NEUSPALTE' nicht gefunden"),
         QStringLiteral("da")},
        {"a column widened, then a longer value stored",
         QStringLiteral("CREATE TABLE S_WIDE (ID INTEGER, STICHWORT VARCHAR(60));\n"
                        "INSERT INTO S_WIDE VALUES (1, 'kurz');\n"),
         {QStringLiteral("ALTER TABLE S_WIDE ALTER STICHWORT TYPE VARCHAR(200)"),
          QStringLiteral("UPDATE S_WIDE SET STICHWORT = '%1'").arg(longText)},
         [](TNUVDatabase& db, const auto&, int) {
             return selectText(db, QStringLiteral("SELECT STICHWORT FROM S_WIDE WHERE ID = 1"),
                               QStringLiteral("STICHWORT"));
         },
         QStringLiteral("kurz"),
         longText},
        {"a column widened for a longer value to store",
         QStringLiteral("CREATE TABLE S_USER (ID INTEGER, ENDE_BENUTZER VARCHAR(40));\n"
                        "INSERT INTO S_USER VALUES (1, NULL);\n"),
         {QStringLiteral("ALTER TABLE S_USER ALTER ENDE_BENUTZER TYPE VARCHAR(100)")},
         [user56](TNUVDatabase& db, const nuv::test::FirebirdTestDatabase& fb, int) {
             TNUVQueryPtr query(db.PrepareNewDBQuery(
                 QStringLiteral("UPDATE S_USER SET ENDE_BENUTZER = :u WHERE ID = 1")));
             query->setParam(QStringLiteral("u"), user56);
             try {
                 query->execute();
             } catch (const nuv::DatabaseError&) {
                 return QStringLiteral("abgelehnt");
             }
             return one(fb.rows(QStringLiteral("SELECT ENDE_BENUTZER FROM S_USER")));
         },
         QStringLiteral("abgelehnt"),
         user56},
        {"a column dropped",
         QStringLiteral("CREATE TABLE S_DROP (ID INTEGER, WEG VARCHAR(10));\n"
                        "INSERT INTO S_DROP VALUES (1, NULL);\n"),
         {QStringLiteral("ALTER TABLE S_DROP DROP WEG")},
         [](TNUVDatabase& db, const auto&, int round) {
             TNUVQueryPtr query(
                 db.PrepareNewDBQuery(QStringLiteral("UPDATE S_DROP SET WEG = :w WHERE ID = 1")));
             query->setParam(QStringLiteral("w"), QString::number(round));
             query->execute();
             return QStringLiteral("gespeichert");
         },
         QStringLiteral("gespeichert"),
         QString()},
        {"a column dropped and added again",
         QStringLiteral("CREATE TABLE S_TXT (ID INTEGER, TXT VARCHAR(20));\n"),
         {QStringLiteral("ALTER TABLE S_TXT DROP TXT"),
          QStringLiteral("ALTER TABLE S_TXT ADD TXT VARCHAR(200)")},
         [](TNUVDatabase& db, const nuv::test::FirebirdTestDatabase& fb, int round) {
             return stored(db, fb, QStringLiteral("INSERT INTO S_TXT (ID, TXT) VALUES (:i, :t)"),
                           QStringLiteral("S_TXT"), round);
         },
         QStringLiteral("neu"),
         QStringLiteral("neu")},
        triggerChange("a trigger recreated", QStringLiteral("S_TRG1"),
                      QStringLiteral("RECREATE TRIGGER S_TRG1_BI FOR S_TRG1 BEFORE INSERT AS "
                                     "BEGIN NEW.TXT = 'neu'; END"),
                      QStringLiteral("neu")),
        triggerChange("a trigger made inactive", QStringLiteral("S_TRG2"),
                      QStringLiteral("ALTER TRIGGER S_TRG2_BI INACTIVE"), QStringLiteral("<null>")),
        triggerChange("a trigger dropped", QStringLiteral("S_TRG3"),
                      QStringLiteral("DROP TRIGGER S_TRG3_BI"), QStringLiteral("<null>")),
        {"a procedure altered",
         QStringLiteral("SET TERM ^;\nCREATE PROCEDURE S_PROC RETURNS (R VARCHAR(10)) AS BEGIN "
                        "R = 'alt'; SUSPEND; END^\nSET TERM ;^\n"),
         {QStringLiteral("ALTER PROCEDURE S_PROC RETURNS (R VARCHAR(10)) AS BEGIN R = 'neu'; "
                         "SUSPEND; END")},
         [](TNUVDatabase& db, const auto&, int) {
             return selectText(db, QStringLiteral("SELECT R FROM S_PROC"), QStringLiteral("R"));
         },
         QStringLiteral("alt"),
         QStringLiteral("neu")},
    };
}

// The script an administrator runs to have the database announce every change of its schema.
QString schemaTriggerScript() {
    QFile script(QStringLiteral(NUV_SOURCE_DIR "/docs/sql/schema-events.sql"));
    EXPECT_TRUE(script.open(QIODevice::ReadOnly)) << script.fileName().toStdString();
    return QString::fromUtf8(script.readAll());
}

// What the call gives; "Fehler: " and the message when it fails.
QString outcome(const SchemaChange& c, TNUVDatabase& db, const nuv::test::FirebirdTestDatabase& fb,
                int round) {
    try {
        return c.call(db, fb, round);
    } catch (const nuv::DatabaseError& e) {
        return QStringLiteral("Fehler: ") + e.message();
    }
}

// Where the administrator's change comes from, and what the program does until it calls again.
enum class Way {
    SecondAttachmentWhileIdle,  // the program sits in its event loop for its statements' idle time
    SecondAttachmentWhileBusy,  // the program calls on and on for its statements' longest life
    OwnConnection,              // the program makes the change itself and calls at once
    SchemaTrigger,  // the database announces every change; the program calls again at once
};

class SchemaChangeTest : public ConnectedDatabaseTest, public ::testing::WithParamInterface<Way> {
protected:
    nuv::test::ScopedInstallationSettings installation{
        [](nuv::InstallationSettings& s) { s.dbConnectTimeoutSeconds = kConnectTimeout; }};
};

// Every case at once, so that the program holds all their statements through every change.
TEST_P(SchemaChangeTest, TheNextCallAfterTheWindowSeesTheChange) {
    if (GetParam() == Way::SchemaTrigger) {
        // The program attaches after the trigger is in place, as every program started later.
        db->CloseDatabase();
        fb.isql(schemaTriggerScript());
        db->OpenDatabase();
    }
    const QList<SchemaChange> changes = schemaChanges();
    for (const SchemaChange& c : changes) fb.isql(c.setup);
    int round = 1;
    for (const SchemaChange& c : changes) ASSERT_EQ(outcome(c, *db, fb, round), c.before) << c.name;

    const std::unique_ptr<TNUVDatabase> admin =
        GetParam() == Way::OwnConnection ? nullptr : nuv::test::openDatabase(fb);
    for (const SchemaChange& c : changes)
        for (const QString& statement : c.change)
            (admin ? *admin : *db).ExecuteDBCommand(statement);

    const auto lifetime = std::chrono::seconds(kConnectTimeout);
    if (GetParam() == Way::SchemaTrigger) {
        // Far less than the idle time: only the event can have freed the statements.
        QElapsedTimer delivery;
        delivery.start();
        nuv::test::runMainLoop([&] { return delivery.elapsed() > 200; });
    } else if (GetParam() == Way::SecondAttachmentWhileIdle) {
        QElapsedTimer idle;
        idle.start();
        nuv::test::runMainLoop([&] { return idle.elapsed() > 1500 * lifetime.count(); });
    } else if (GetParam() == Way::SecondAttachmentWhileBusy) {
        // Used more often than the idle time, so that only the longest life ends them; what they
        // give meanwhile is the window the README names.
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < (kLifeFactor * lifetime.count() + 1) * 1000) {
            ++round;
            for (const SchemaChange& c : changes) outcome(c, *db, fb, round);
            QThread::msleep(100);
        }
    }

    ++round;
    for (const SchemaChange& c : changes) {
        const QString seen = outcome(c, *db, fb, round);
        if (c.after.isEmpty())
            EXPECT_TRUE(seen.startsWith(QLatin1String("Fehler: ")))
                << c.name << ": " << seen.toStdString();
        else
            EXPECT_EQ(seen, c.after) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, SchemaChangeTest,
                         ::testing::Values(Way::SecondAttachmentWhileIdle,
                                           Way::SecondAttachmentWhileBusy, Way::OwnConnection,
                                           Way::SchemaTrigger));

}  // namespace

namespace {

class IdleProgramTest : public ConnectedDatabaseTest {
protected:
    nuv::test::ScopedInstallationSettings installation{
        [](nuv::InstallationSettings& s) { s.dbConnectTimeoutSeconds = kConnectTimeout; }};

    // isql on an attachment of its own, not waited for: the program's event loop runs meanwhile.
    void startAdministrator(QProcess& isql, const QString& script) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ISC_USER"), fb.user());
        env.insert(QStringLiteral("ISC_PASSWORD"), fb.password());
        isql.setProcessEnvironment(env);
        isql.setProcessChannelMode(QProcess::MergedChannels);
        isql.start(QStringLiteral("isql-fb"),
                   {QStringLiteral("-q"), QStringLiteral("-bail"),
                    QStringLiteral("%1/%2:%3").arg(fb.host()).arg(fb.port()).arg(fb.path())});
        ASSERT_TRUE(isql.waitForStarted());
        isql.write(script.toUtf8());
        isql.closeWriteChannel();
    }
};

// An administrator drops an index and changes the table while a program that read through the
// index sits idle, and another program prepares a statement on the table meanwhile: the change
// goes through once the idle program has let its statements go, and the other program waits for
// it without being cut as if the server had fallen silent.
TEST_F(IdleProgramTest, LetsAnAdministratorsChangeThroughAndNobodyIsCut) {
    fb.isql(
        QStringLiteral("CREATE TABLE S_IDX (ID INTEGER, NAME VARCHAR(20));\n"
                       "CREATE INDEX S_IDX_NAME ON S_IDX (NAME);\n"
                       "INSERT INTO S_IDX VALUES (1, 'a');\n"));
    EXPECT_EQ(selectText(*db, QStringLiteral("SELECT ID FROM S_IDX WHERE NAME = 'a'"),
                         QStringLiteral("ID")),
              QStringLiteral("1"));

    QProcess isql;
    startAdministrator(isql, QStringLiteral("DROP INDEX S_IDX_NAME;\nCOMMIT;\n"
                                            "ALTER TABLE S_IDX ADD X INTEGER;\nCOMMIT;\n"));
    // Whether the other program was cut from the database, and what it saw.
    bool otherCut = false;
    std::optional<QString> otherSaw;
    std::unique_ptr<QThread> other(QThread::create([this, &otherCut, &otherSaw] {
        QThread::msleep(500);  // the administrator's change is waiting by now
        try {
            const auto program = nuv::test::openDatabase(fb);
            otherSaw = selectText(
                *program, QStringLiteral("SELECT COUNT(*) AS N FROM S_IDX WHERE NAME = 'a'"),
                QStringLiteral("N"));
        } catch (const nuv::DatabaseError& e) {
            // Firebird may refuse a plan on the index dropped under it: the program may try
            // again, on the connection it keeps.
            otherCut = e.connectionLost();
            otherSaw = e.message();
        }
    }));
    other->start();

    // The idle time, the administrator's own statements and the other program's, with room.
    const int deadlineMs = (2 * kConnectTimeout + 5) * 1000;
    EXPECT_EQ(nuv::test::runMainLoop(
                  [&] { return isql.state() == QProcess::NotRunning && other->isFinished(); },
                  deadlineMs),
              nuv::test::LoopEnd::Reached)
        << "the administrator's change is still waiting";
    if (!other->wait(std::chrono::seconds(4 * kConnectTimeout)))
        FAIL() << "the other program is still waiting";
    EXPECT_EQ(isql.exitCode(), 0) << isql.readAll().toStdString();
    EXPECT_FALSE(otherCut) << otherSaw.value_or(QString()).toStdString();
    EXPECT_TRUE(otherSaw == QStringLiteral("1") ||
                otherSaw == QStringLiteral("index unexpectedly deleted"))
        << otherSaw.value_or(QString()).toStdString();
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = "
                                     "'S_IDX_NAME'")),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(selectText(*db, QStringLiteral("SELECT ID FROM S_IDX WHERE NAME = 'a'"),
                         QStringLiteral("ID")),
              QStringLiteral("1"));
    // Nothing was cut and attached again: the server holds the idle program's attachment only
    // (beside the one that asks).
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE "
                                     "MON$SYSTEM_FLAG = 0")),
              QStringList{QStringLiteral("2")});
}

}  // namespace
