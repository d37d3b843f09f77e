// The close run on its own, against a real dispatch database, without the program, its window or
// the server's port: what it changes, what it announces and when, and how it ends when a stop
// signal comes, the server connection goes or the server does not take its announcements.

#include "CloseRun.h"
#include "ConnectedDatabaseTest.h"
#include "DispatchFixtures.h"
#include "QtPrinters.h"
#include <nuv/Exceptions.h>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <csignal>
#include <functional>

namespace {

using nuv::test::dispatchedUnitSql;

// Stands where the dispatch server is: records what the run announces, as the telegrams the
// client's senders write, and lets a test act at each, as a server would see it arrive.
class RecordingAnnouncer : public closerun::Announcer {
public:
    bool connected() override { return up; }
    QString announceUnit(const QString& rufname) override {
        return send(QStringLiteral("UPDATE|EMITTEL|") + rufname);
    }
    QString announceMission(int einsatznummer) override {
        return send(QStringLiteral("EINSATZ|UPDATE|") + QString::number(einsatznummer));
    }
    QString send(const QString& telegram) {
        sent << telegram;
        if (onSend) onSend(telegram);
        return telegram;
    }
    TCloseDelivery deliver() override {
        ++deliveries;
        up = false;
        return delivery;
    }

    bool up = true;
    QStringList sent;
    std::function<void(const QString&)> onSend;
    TCloseDelivery delivery;  // what the server's taking of the announcements comes to
    int deliveries = 0;
};

struct Entry {
    int level;
    QString text;
};

class CloseRunTest : public nuv::test::ConnectedDatabaseTest {
protected:
    void SetUp() override {
        ConnectedDatabaseTest::SetUp();
        // Two overdue units on young missions that stay open, one unit dispatched just now, two
        // old missions without units and one young one.
        QString sql;
        for (int i = 1; i <= 2; ++i)
            sql += dispatchedUnitSql(i, QStringLiteral("Alarmiert"),
                                     QStringLiteral("DATEADD(-600 MINUTE TO CURRENT_TIMESTAMP)"),
                                     QStringLiteral("RTW %1").arg(i),
                                     QStringLiteral("DATEADD(-180 MINUTE TO CURRENT_TIMESTAMP)"));
        sql += dispatchedUnitSql(3, QStringLiteral("Alarmiert"), QStringLiteral("CURRENT_TIMESTAMP"),
                                 QStringLiteral("HLF 3"), QStringLiteral("CURRENT_TIMESTAMP"));
        sql += QStringLiteral(
            "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF) VALUES (101, 'Erfasst', "
            "DATEADD(-3600 MINUTE TO CURRENT_TIMESTAMP));\n"
            "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF) VALUES (102, 'Beendet', "
            "DATEADD(-3600 MINUTE TO CURRENT_TIMESTAMP));\n"
            "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF) VALUES (103, 'Erfasst', "
            "DATEADD(-60 MINUTE TO CURRENT_TIMESTAMP));\n");
        fb.isql(sql);
    }

    closerun::CloseRun closeRun(int (*stop)() = [] { return 0; }) {
        return closerun::CloseRun(
            *db, server, closerun::Limits{},
            [this](int level, const QString& text) { entries.push_back({level, text}); },
            [this, stop] { return stopAfterTelegrams >= 0 && server.sent.size() >= stopAfterTelegrams
                                      ? SIGTERM
                                      : stop(); });
    }

    QStringList texts() const {
        QStringList all;
        for (const Entry& e : entries) all << e.text;
        return all;
    }

    // The state a workstation reads, on a connection of the test's own.
    QStringList units() const {
        return fb.rows(QStringLiteral(
            "SELECT RUFNAME, EINSATZNUMMER FROM EINSATZMITTEL ORDER BY RUFNAME"));
    }
    QStringList missions() const {
        return fb.rows(QStringLiteral("SELECT EINSATZNUMMER, STATUS FROM EINSAETZE ORDER BY 1"));
    }

    RecordingAnnouncer server;
    std::vector<Entry> entries;
    qsizetype stopAfterTelegrams = -1;
};

const QStringList kRunTelegrams = {
    QStringLiteral("UPDATE|EMITTEL|RTW 1"), QStringLiteral("UPDATE|EMITTEL|RTW 2"),
    QStringLiteral("EINSATZ|UPDATE|101"), QStringLiteral("EINSATZ|UPDATE|102")};

TEST_F(CloseRunTest, EachChangeIsAnnouncedOnlyOnceItIsCommitted) {
    // At each telegram a workstation re-reads the unit or mission it names, on a connection of
    // its own: it must find the change.
    QStringList seen;
    server.onSend = [&](const QString& telegram) {
        const QString name = telegram.section(u'|', 2);
        seen << (telegram.startsWith(QLatin1String("UPDATE|EMITTEL|"))
                     ? fb.rows(QStringLiteral("SELECT IIF(EINSATZNUMMER IS NULL, 'frei', 'besetzt') "
                                              "FROM EINSATZMITTEL WHERE RUFNAME = '%1'")
                                   .arg(name))
                           .join(u',')
                     : fb.rows(QStringLiteral("SELECT STATUS FROM EINSAETZE WHERE EINSATZNUMMER = %1")
                                   .arg(name))
                           .join(u','));
    };

    EXPECT_EQ(closeRun().run(), closerun::Outcome::Complete);

    EXPECT_EQ(server.sent, kRunTelegrams);
    EXPECT_EQ(seen, QStringList({QStringLiteral("frei"), QStringLiteral("frei"),
                                 QStringLiteral("Geschlossen"), QStringLiteral("Geschlossen")}));
    EXPECT_EQ(server.deliveries, 1);
    EXPECT_EQ(units(), QStringList({QStringLiteral("HLF 3|3"), QStringLiteral("RTW 1|<null>"),
                                    QStringLiteral("RTW 2|<null>")}));
    EXPECT_EQ(missions(), QStringList({QStringLiteral("1|Alarmiert"), QStringLiteral("2|Alarmiert"),
                                       QStringLiteral("3|Alarmiert"),
                                       QStringLiteral("101|Geschlossen"),
                                       QStringLiteral("102|Geschlossen"),
                                       QStringLiteral("103|Erfasst")}));
    EXPECT_EQ(texts(),
              QStringList({QStringLiteral("Verbunden mit NUV-Server."),
                           QStringLiteral("Unwettermodus nicht aktiv."),
                           QStringLiteral("EM <RTW 1> aus Einsatz #1 entfernt."),
                           QStringLiteral("EM <RTW 2> aus Einsatz #2 entfernt."),
                           QStringLiteral("Einsatzmittelprüfung erfolgt."),
                           QStringLiteral("Prüfe Einsätze: 2"),
                           QStringLiteral("Einsatz #101 geschlossen."),
                           QStringLiteral("Einsatz #102 geschlossen."),
                           QStringLiteral("Closetool wird beendet.")}));
}

// Every unit and mission runs the same statement texts with other values, so the server prepares
// each statement once per run, not once per unit or mission.
TEST_F(CloseRunTest, EachStatementIsPreparedOnceForAllUnitsAndMissions) {
    EXPECT_EQ(closeRun().run(), closerun::Outcome::Complete);

    TNUVQueryPtr held(db->ExecuteNewDBQuery(
        QStringLiteral("SELECT MON$SQL_TEXT AS T FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = "
                       "CURRENT_CONNECTION")));
    QStringList onServer;
    for (; !held->eof(); held->next()) onServer << held->asString(QStringLiteral("T"));
    QStringList statements = closerun::closeMission();
    statements << closerun::releaseUnit() << closerun::endAssignment();
    for (const QString& statement : statements) {
        const QString beforeValues = statement.section(u':', 0, 0);
        EXPECT_EQ(onServer.filter(beforeValues).size(), 1) << beforeValues.toStdString();
    }
}

// Values are bound, never written into the statements: a call sign with quotes or what looks
// like a parameter is withdrawn like any other, and nothing else is touched.
TEST_F(CloseRunTest, CallSignsThatLookLikeSqlAreWithdrawnAsTheyStand) {
    const QString rufname = QStringLiteral("RTW 'Süd' :rufname -- 4");
    fb.isql(QStringLiteral(
        "INSERT INTO EINSATZMITTEL (RUFNAME, STATUS, EINSATZ, EINSATZNUMMER) VALUES "
        "('RTW ''Süd'' :rufname -- 4', '2', 'Stichwort', 1);\n"
        "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV, DISPONIERT) VALUES "
        "('RTW ''Süd'' :rufname -- 4', 1, 1, DATEADD(-180 MINUTE TO CURRENT_TIMESTAMP));\n"));

    EXPECT_EQ(closeRun().run(), closerun::Outcome::Complete);

    EXPECT_TRUE(server.sent.contains(QStringLiteral("UPDATE|EMITTEL|") + rufname));
    EXPECT_EQ(units(), QStringList({QStringLiteral("HLF 3|3"), QStringLiteral("RTW 'Süd' :rufname -- 4|<null>"),
                                    QStringLiteral("RTW 1|<null>"), QStringLiteral("RTW 2|<null>")}));
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(*) FROM EM_EINSAETZE WHERE AKTIV = 1")),
              QStringList{QStringLiteral("1")});
}

// A dispatch database whose column behind one of the close run's comparisons is narrower than the
// mission number: a mission number of seven digits against a SMALLINT or a short text was refused
// before the statement ran, the mission rolled back, and every later run stopped at it again. It
// must find no row there, as a literal does. Each narrow table holds what a number cut to fit
// would wrongly find: the largest SMALLINT, or the number's first digits.
TEST(CloseRunNarrowColumns, AMissionNumberANarrowColumnCannotHoldFindsNoRowAndTheMissionCloses) {
    const struct {
        const char* name;
        const char* schema;  // isql: the table recreated narrow, with its rows
        const char* select;  // the narrow table, as the run must leave it
        QStringList after;
    } cases[] = {
        {"EinsatzmittelEinsatznummerSmallint",
         "RECREATE TABLE EINSATZMITTEL (RUFNAME VARCHAR(45) NOT NULL PRIMARY KEY, STATUS "
         "VARCHAR(2), EINSATZ VARCHAR(60), EINSATZNUMMER SMALLINT, ABSCHNITT VARCHAR(60), AUFTRAG "
         "VARCHAR(200));\n"
         "COMMIT;\n"
         "CREATE INDEX EINSATZMITTEL_EINSATZNUMMER ON EINSATZMITTEL (EINSATZNUMMER);\n"
         "INSERT INTO EINSATZMITTEL (RUFNAME, STATUS, EINSATZNUMMER) VALUES ('HLF 2', '3', "
         "32767);\n",
         "SELECT RUFNAME, EINSATZNUMMER FROM EINSATZMITTEL ORDER BY RUFNAME",
         {QStringLiteral("HLF 2|32767")}},
        // Narrow in both of its compared columns; its call sign also behind the withdrawal of a
        // unit, which still works.
        {"EmEinsaetzeRufnameOfFiveAndEinsatznummerSmallint",
         "RECREATE TABLE EM_EINSAETZE (ID INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
         "RUFNAME VARCHAR(5) NOT NULL, EINSATZNUMMER SMALLINT NOT NULL, AKTIV SMALLINT DEFAULT 1 "
         "NOT NULL, DISPONIERT TIMESTAMP);\n"
         "COMMIT;\n"
         "CREATE INDEX EM_EINSAETZE_EINSATZNUMMER ON EM_EINSAETZE (EINSATZNUMMER);\n"
         "CREATE INDEX EM_EINSAETZE_RUFNAME ON EM_EINSAETZE (RUFNAME);\n"
         "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV, DISPONIERT) VALUES ('HLF 2', "
         "32767, 1, CURRENT_TIMESTAMP);\n"
         "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF) VALUES (12, 'Alarmiert', "
         "CURRENT_TIMESTAMP);\n"
         "INSERT INTO EINSATZMITTEL (RUFNAME, STATUS, EINSATZ, EINSATZNUMMER) VALUES ('RTW 1', "
         "'2', 'Stichwort', 12);\n"
         "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV, DISPONIERT) VALUES ('RTW 1', "
         "12, 1, DATEADD(-3 HOUR TO CURRENT_TIMESTAMP));\n",
         "SELECT RUFNAME, EINSATZNUMMER, AKTIV FROM EM_EINSAETZE ORDER BY RUFNAME",
         {QStringLiteral("HLF 2|32767|1"), QStringLiteral("RTW 1|12|0")}},
        {"ErinnerungenEinsatznummerSmallint",
         "RECREATE TABLE ERINNERUNGEN (ID INTEGER GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
         "EINSATZNUMMER SMALLINT, TEXT VARCHAR(200), QUITTUNG_TIMESTAMP TIMESTAMP, QUITTUNG_USER "
         "VARCHAR(40), AKTIVIERUNG_SERVER TIMESTAMP);\n"
         "COMMIT;\n"
         "CREATE INDEX ERINNERUNGEN_EINSATZNUMMER ON ERINNERUNGEN (EINSATZNUMMER);\n"
         "INSERT INTO ERINNERUNGEN (EINSATZNUMMER, TEXT) VALUES (32767, 'Rückruf');\n",
         "SELECT EINSATZNUMMER, TEXT, QUITTUNG_USER FROM ERINNERUNGEN",
         {QStringLiteral("32767|Rückruf|<null>")}},
        // Six characters hold the database's own name and version.
        {"OptionenWertOfSix",
         "RECREATE TABLE OPTIONEN (NAME VARCHAR(100) NOT NULL PRIMARY KEY, WERT VARCHAR(6));\n"
         "COMMIT;\n"
         "CREATE INDEX OPTIONEN_WERT ON OPTIONEN (WERT);\n"
         "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('DBNAME', 'NUVNET');\n"
         "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('DBVERSION', '4.9.2');\n"
         "INSERT INTO OPTIONEN (NAME, WERT) VALUES ('EINSATZANZEIGE1', '123456');\n",
         "SELECT NAME, WERT FROM OPTIONEN ORDER BY NAME",
         {QStringLiteral("DBNAME|NUVNET"), QStringLiteral("DBVERSION|4.9.2"),
          QStringLiteral("EINSATZANZEIGE1|123456")}},
        {"AbschnittsverwaltungBezeichnungOfFive",
         "RECREATE TABLE ABSCHNITTSVERWALTUNG (ID INTEGER GENERATED BY DEFAULT AS IDENTITY "
         "PRIMARY KEY, TYP VARCHAR(20), BEZEICHNUNG VARCHAR(5), CLOSE_TIME TIMESTAMP, CLOSE_USER "
         "VARCHAR(40));\n"
         "COMMIT;\n"
         "CREATE INDEX ABSCHNITTSVERW_BEZEICHNUNG ON ABSCHNITTSVERWALTUNG (BEZEICHNUNG);\n"
         "INSERT INTO ABSCHNITTSVERWALTUNG (TYP, BEZEICHNUNG) VALUES ('Einsatz', '12345');\n",
         "SELECT TYP, BEZEICHNUNG, CLOSE_USER FROM ABSCHNITTSVERWALTUNG",
         {QStringLiteral("Einsatz|12345|<null>")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Narrowed before the program attaches, as an administrator would have built it.
        nuv::test::FirebirdTestDatabase fb;
        fb.isql(QString::fromUtf8(c.schema) +
                QStringLiteral("INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF) VALUES "
                               "(1234567, 'Erfasst', DATEADD(-3 DAY TO CURRENT_TIMESTAMP));\n"));
        TNUVDatabase db(nullptr,
                        TNUVDatabaseConnectionInfo{fb.host(), fb.port(), fb.path(), fb.user(),
                                                   fb.password()},
                        QString());
        db.OpenDatabase();
        ASSERT_TRUE(db.Connected());
        RecordingAnnouncer server;
        QStringList log;
        closerun::CloseRun run(
            db, server, closerun::Limits{},
            [&](int level, const QString& text) { log << QString::number(level) + u' ' + text; },
            [] { return 0; });

        EXPECT_EQ(run.run(), closerun::Outcome::Complete) << log.join(u'\n').toStdString();

        EXPECT_TRUE(log.contains(QStringLiteral("6 Einsatz #1234567 geschlossen.")))
            << log.join(u'\n').toStdString();
        EXPECT_TRUE(server.sent.contains(QStringLiteral("EINSATZ|UPDATE|1234567")));
        EXPECT_EQ(fb.rows(QStringLiteral(
                      "SELECT STATUS, ENDE_BENUTZER FROM EINSAETZE WHERE EINSATZNUMMER = 1234567")),
                  QStringList{QStringLiteral("Geschlossen|Close-Tool")});
        EXPECT_EQ(fb.rows(QLatin1String(c.select)), c.after);
    }
}

TEST_F(CloseRunTest, PreviewNamesWhatTheRunChangesAndChangesNothing) {
    const QStringList unitsBefore = units();
    const QStringList missionsBefore = missions();

    EXPECT_EQ(closeRun().preview(), closerun::Outcome::Complete);

    EXPECT_EQ(server.sent, QStringList());
    EXPECT_EQ(units(), unitsBefore);
    EXPECT_EQ(missions(), missionsBefore);
    EXPECT_EQ(texts().filter(QStringLiteral("Vorschau: ")),
              QStringList({QStringLiteral("Vorschau: EM <RTW 1> aus Einsatz #1 entfernt."),
                           QStringLiteral("Vorschau: EM <RTW 2> aus Einsatz #2 entfernt."),
                           QStringLiteral("Vorschau: Einsatzmittelprüfung erfolgt."),
                           QStringLiteral("Vorschau: Prüfe Einsätze: 2"),
                           QStringLiteral("Vorschau: Einsatz #101 geschlossen."),
                           QStringLiteral("Vorschau: Einsatz #102 geschlossen.")}));
    EXPECT_EQ(texts().last(), QStringLiteral("Vorschau beendet, nichts wurde geändert: ein "
                                             "Schließlauf hätte 2 Einsatzmittel entzogen und 2 "
                                             "Einsätze geschlossen."));
}

TEST_F(CloseRunTest, StormModeChangesAndAnnouncesNothing) {
    fb.isql(QStringLiteral("INSERT INTO OPTIONEN (NAME, WERT) VALUES ('UNWETTERMODUS', '1');\n"));
    const QStringList unitsBefore = units();

    EXPECT_EQ(closeRun().run(), closerun::Outcome::Complete);

    EXPECT_EQ(server.sent, QStringList());
    EXPECT_EQ(server.deliveries, 1);
    EXPECT_EQ(units(), unitsBefore);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].level, 1);
    EXPECT_EQ(entries[1].text, QStringLiteral("Unwettermodus aktiv, weiterer Vorgang wird beendet."));
}

// A stop signal ends the run before the next unit or mission: what was done is complete and
// announced, the rest stays for the next run, and the server connection still ends in order.
TEST_F(CloseRunTest, StopSignalEndsTheRunBetweenUnitsAndMissions) {
    for (const qsizetype after : {0, 1, 2, 3}) {
        SCOPED_TRACE(after);
        fb.isql(QStringLiteral(
            "UPDATE EINSATZMITTEL SET EINSATZNUMMER = CAST(SUBSTRING(RUFNAME FROM 5) AS INTEGER) "
            "WHERE RUFNAME STARTING WITH 'RTW';\n"
            "UPDATE EM_EINSAETZE SET AKTIV = 1;\n"
            "UPDATE EINSAETZE SET STATUS = 'Erfasst' WHERE EINSATZNUMMER > 100;\n"));
        server = RecordingAnnouncer();
        entries.clear();
        stopAfterTelegrams = after;

        EXPECT_EQ(closeRun().run(), closerun::Outcome::Stopped);

        EXPECT_EQ(server.sent, kRunTelegrams.mid(0, after));
        EXPECT_EQ(server.deliveries, 1);
        EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(*) FROM EINSATZMITTEL WHERE EINSATZNUMMER "
                                         "IS NULL"))
                      .first()
                      .toInt(),
                  std::min<qsizetype>(after, 2));
        EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(*) FROM EINSAETZE WHERE STATUS = "
                                         "'Geschlossen'"))
                      .first()
                      .toInt(),
                  std::max<qsizetype>(after - 2, 0));
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().level, 4);
        EXPECT_EQ(entries.back().text, QStringLiteral("Close-Lauf durch SIGTERM angehalten; was "
                                                      "noch offen ist, folgt im nächsten Lauf."));
    }
}

TEST_F(CloseRunTest, StopSignalEndsThePreview) {
    EXPECT_EQ(closeRun([] { return SIGINT; }).preview(), closerun::Outcome::Stopped);
    EXPECT_EQ(texts().last(), QStringLiteral("Vorschau durch SIGINT angehalten."));
    EXPECT_EQ(texts().filter(QStringLiteral("Vorschau beendet")), QStringList());
}

// The server connection goes as the first telegram leaves: that change stays committed and is
// named as not surely announced, and nothing further is changed.
TEST_F(CloseRunTest, LostServerConnectionEndsTheRunNamingTheTelegram) {
    server.onSend = [&](const QString&) { server.up = false; };

    EXPECT_EQ(closeRun().run(), closerun::Outcome::Failed);

    EXPECT_EQ(server.sent, kRunTelegrams.mid(0, 1));
    EXPECT_EQ(units(), QStringList({QStringLiteral("HLF 3|3"), QStringLiteral("RTW 1|<null>"),
                                    QStringLiteral("RTW 2|2")}));
    EXPECT_EQ(entries.back().level, 3);
    EXPECT_EQ(entries.back().text, QStringLiteral("Fehler: Verbindung zum NUV-Server verloren; "
                                                  "nicht sicher gemeldet: UPDATE|EMITTEL|RTW 1"));
}

TEST_F(CloseRunTest, AnnouncementsTheServerDidNotTakeFailTheRunAndAreNamed) {
    const struct {
        QStringList maybeLost;
        QString entry;
    } cases[] = {
        {{QStringLiteral("EINSATZ|UPDATE|102")},
         QStringLiteral("Fehler: Der NUV-Server hat 57 Bytes nicht bestätigt; möglicherweise "
                        "nicht angekommen ist das letzte Telegramm: EINSATZ|UPDATE|102.")},
        {kRunTelegrams.mid(1),
         QStringLiteral("Fehler: Der NUV-Server hat 57 Bytes nicht bestätigt; möglicherweise "
                        "nicht angekommen sind die letzten 3 Telegramme, von UPDATE|EMITTEL|RTW 2 "
                        "bis EINSATZ|UPDATE|102.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        fb.isql(QStringLiteral("UPDATE EINSAETZE SET STATUS = 'Erfasst' WHERE EINSATZNUMMER > 100;\n"));
        server = RecordingAnnouncer();
        server.delivery = TCloseDelivery{false, 57, c.maybeLost};
        entries.clear();

        EXPECT_EQ(closeRun().run(), closerun::Outcome::Failed);

        EXPECT_TRUE(texts().contains(c.entry)) << texts().join(u'\n').toStdString();
    }
}

}  // namespace
