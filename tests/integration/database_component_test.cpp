/*
 * Runs a TNUVDatabase component against a Firebird test database and checks what a caller can
 * observe: the order of events, the messages of a failed open and the query objects left behind.
 * GoogleTest builds a new fixture for each test; its handlers append to shared lists, which a test
 * compares as a whole after it has opened and used the component. Two kinds of failure are kept
 * apart. The component's own checks throw without OnError and leave the connection open, while
 * errors of the database layer go to OnError first and then to the caller. Tests that need other
 * data change it through isql, outside the component's connection.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <functional>

#include "Deadline.h"
#include "FirebirdTestDatabase.h"
#include <nuv/NUVDatabase.h>
#include "firebird/NUVDatabaseConnection.h"
#include "ScopedInstallationSettings.h"

namespace {

using nuv::test::FirebirdTestDatabase;

// A component set up for the test database, recording its events in order.
class DatabaseComponent : public ::testing::Test {
protected:
    // Only sets values and handlers and opens nothing, so a test can still change a setting or
    // replace a handler before its own OpenDatabase.
    DatabaseComponent() {
        db.SetServerName(fdb.host());
        db.SetServerPort(fdb.port());
        db.SetDatabaseName(fdb.path());
        db.SetUsername(fdb.user());
        db.SetPassword(fdb.password());
        db.OnBeforeConnect = [this](QObject* s) { record(s, QStringLiteral("BeforeConnect")); };
        db.OnAfterConnect = [this](QObject* s) { record(s, QStringLiteral("AfterConnect")); };
        // Connected() is read while the event runs. The suffix shows that the connection is still
        // up when OnBeforeClose is raised; a close of a closed database gives the entry without
        // it.
        db.OnBeforeClose = [this](QObject* s) {
            record(s, db.Connected() ? QStringLiteral("BeforeClose(connected)")
                                     : QStringLiteral("BeforeClose"));
        };
        db.OnAfterClose = [this](QObject* s) { record(s, QStringLiteral("AfterClose")); };
        // Unlike the other events, the sender here is the connection object and not the component.
        // The initiator is the object whose work failed: the connection itself or a query. The
        // error comes by reference, so a handler can change what the caller catches.
        db.OnError = [this](QObject* sender, QObject* initiator, nuv::DatabaseError& e) {
            EXPECT_EQ(sender, static_cast<QObject*>(db.Connection()));
            errors << e.message();
            initiators << initiator;
            events << QStringLiteral("Error");
        };
    }

    // The sender check stands here so that each event recorded through this method is also tested
    // for coming from the component.
    void record(QObject* sender, const QString& event) {
        EXPECT_EQ(sender, &db) << event.toStdString();
        events << event;
    }

    // OpenDatabase's message, or "" when it succeeded.
    QString openMessage() {
        // Catches the component's own check failures as well as layer errors. An exception that is
        // no nuv::Exception passes through and fails the test.
        try {
            db.OpenDatabase();
            return {};
        } catch (const nuv::Exception& e) {
            return e.message();
        }
    }

    // Declared before the component: its destruction still raises OnAfterClose into them.
    FirebirdTestDatabase fdb;
    QStringList events;
    QStringList errors;
    QList<QObject*> initiators;
    TNUVDatabase db{nullptr};
};

TEST_F(DatabaseComponent, OpenChecksAndCloseRaiseEventsInOrder) {
    // Starts without a password, so that the open can succeed only if the settings are read after
    // OnBeforeConnect has returned.
    db.SetPassword({});
    db.OnBeforeConnect = [this](QObject*) {
        events << QStringLiteral("BeforeConnect");
        db.SetPassword(fdb.password());  // still changeable: not connected yet
    };
    EXPECT_EQ(openMessage(), QString());
    EXPECT_TRUE(db.Connected());
    // Compared as a whole list, so the order of the entries counts too. The Password entry stays,
    // with nothing after the equals sign, although a password is set.
    EXPECT_EQ(
        db.ConnectionParams(),
        (QStringList{QStringLiteral("DriverID=FB"), QStringLiteral("Protocol=TCPIP"),
                     QStringLiteral("Database=") + fdb.path(), QStringLiteral("Server=127.0.0.1"),
                     QStringLiteral("Port=3050"), QStringLiteral("User_Name=SYSDBA"),
                     QStringLiteral("Password="), QStringLiteral("CharacterSet=ISO8859_1")}));
    // An empty string is contained in every QString, so the search below tells something only when
    // there is a password to look for.
    ASSERT_FALSE(fdb.password().isEmpty());
    EXPECT_FALSE(db.ConnectionParams().join(u'\n').contains(fdb.password()))
        << "the password is never shown";
    EXPECT_EQ(db.GetDBVersion(), QStringLiteral("4.9.2"));

    db.CloseDatabase();
    EXPECT_FALSE(db.Connected());
    db.CloseDatabase();  // already closed: OnBeforeClose only
    // Five entries from one open and two closes: the first close gives the pair
    // BeforeClose(connected) and AfterClose, the second only BeforeClose.
    EXPECT_EQ(events, (QStringList{QStringLiteral("BeforeConnect"), QStringLiteral("AfterConnect"),
                                   QStringLiteral("BeforeClose(connected)"),
                                   QStringLiteral("AfterClose"), QStringLiteral("BeforeClose")}));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(db.findChildren<TNUVQuery*>().isEmpty()) << "the checks left query objects behind";
}

// The log is declared outside the inner block because OnAfterClose still writes to it while the
// component is being destroyed at the end of that block.
TEST_F(DatabaseComponent, DestructionClosesWithOnAfterCloseOnly) {
    QStringList log;
    {
        TNUVDatabase other(nullptr);
        // Host and port are not set here, so the component's initial values have to reach the test
        // server.
        other.SetDatabaseName(fdb.path());
        other.SetUsername(fdb.user());
        other.SetPassword(fdb.password());
        other.OnBeforeClose = [&](QObject*) { log << QStringLiteral("BeforeClose"); };
        other.OnAfterClose = [&](QObject*) { log << QStringLiteral("AfterClose"); };
        other.OpenDatabase();
        // Without an open connection at the end of the block, the destructor would have nothing to
        // close and the log would prove nothing.
        ASSERT_TRUE(other.Connected());
    }
    EXPECT_EQ(log, QStringList{QStringLiteral("AfterClose")});
}

// One state of the database and the outcome of opening it. The message also decides whether
// OnAfterConnect is expected: an empty one means that the open passes.
struct CheckCase {
    const char* name;
    const char* setup;  // run on a second connection before opening
    // Handed over as it stands, blanks included. An empty or blank text switches the comparison of
    // versions off, but the other checks still run.
    const char* minimum;
    const char* message;  // "" when the open passes
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay in the
// same namespace as CheckCase. Failures then show the case name instead of raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class DatabaseCheck : public DatabaseComponent, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(DatabaseCheck, FailureLeavesConnectionOpenWithoutOnAfterConnect) {
    const CheckCase& c = GetParam();
    // The COMMIT ends the script's transaction, so that the component, which connects afterwards,
    // sees the change.
    if (*c.setup) fdb.isql(QString::fromUtf8(c.setup) + QStringLiteral("\nCOMMIT;\n"));
    db.SetDBVersionCheckMin(QString::fromUtf8(c.minimum));
    const QString expected = QString::fromUtf8(c.message);
    EXPECT_EQ(openMessage(), expected);
    // Holds for passing and failing cases alike: a caller who gets a check failure still has an
    // open connection to close.
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(events.contains(QStringLiteral("AfterConnect")), expected.isEmpty());
    EXPECT_TRUE(errors.isEmpty()) << "the component's own checks are no errors of the layer";
    EXPECT_TRUE(db.findChildren<TNUVQuery*>().isEmpty()) << "the checks left query objects behind";
}

// Versions are compared part by part as numbers. 4.10.1 passes a minimum of 4.8.0 because 10 is
// greater than 8, though as text it would sort before it; 4.7.99 fails because 7 against 8 decides
// before the 99 is looked at. A missing part counts as 0, so 4.8 equals 4.8.0, and a version that
// can't be read, such as 4.8.x, fails. The message repeats the minimum untrimmed, hence the two
// blanks before 4.8.0 in one case.
const CheckCase kChecks[] = {
    {"WrongDbName", "UPDATE OPTIONEN SET WERT='NUVTEST' WHERE NAME='DBNAME';", "",
     "Datenbank fehlerhaft (DBNAME ungültig)"},
    {"NoOptionenTable", "DROP TABLE OPTIONEN;", "",
     "Datenbank fehlerhaft (Tabelle OPTIONEN nicht vorhanden)"},
    {"NoVersionRow", "DELETE FROM OPTIONEN WHERE NAME='DBVERSION';", "",
     "Datenbank fehlerhaft (DBVERSION nicht gefunden)."},
    {"EmptyVersion", "UPDATE OPTIONEN SET WERT='' WHERE NAME='DBVERSION';", "",
     "Datenbank fehlerhaft (DBVERSION fehlerhaft)."},
    {"NullVersion", "UPDATE OPTIONEN SET WERT=NULL WHERE NAME='DBVERSION';", "",
     "Datenbank fehlerhaft (DBVERSION fehlerhaft)."},
    {"BelowMinimum", "", "4.10.0",
     "Die NUV-Datenbank hat die falsche Version\r\n4.9.2 (ist) < 4.10.0 (soll)"},
    {"BelowMinimumMessageKeepsMinimumUntrimmed",
     "UPDATE OPTIONEN SET WERT='4.7.2' WHERE NAME='DBVERSION';", " 4.8.0",
     "Die NUV-Datenbank hat die falsche Version\r\n4.7.2 (ist) <  4.8.0 (soll)"},
    {"MinorBelowMinimum", "UPDATE OPTIONEN SET WERT='4.7.99' WHERE NAME='DBVERSION';", "4.8.0",
     "Die NUV-Datenbank hat die falsche Version\r\n4.7.99 (ist) < 4.8.0 (soll)"},
    {"UnreadableVersion", "UPDATE OPTIONEN SET WERT='4.8.x' WHERE NAME='DBVERSION';", "4.8.0",
     "Die NUV-Datenbank hat die falsche Version\r\n4.8.x (ist) < 4.8.0 (soll)"},
    {"ShortVersionEqualsMinimum", "UPDATE OPTIONEN SET WERT='4.8' WHERE NAME='DBVERSION';", "4.8.0",
     ""},
    {"HigherMinorAsNumber", "UPDATE OPTIONEN SET WERT='4.10.1' WHERE NAME='DBVERSION';", "4.8.0",
     ""},
    {"BlankMinimumMakesNoCheck", "UPDATE OPTIONEN SET WERT='unbekannt' WHERE NAME='DBVERSION';",
     "   ", ""},
};

// The case name becomes part of the test name, so it must be unique in the table and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DatabaseCheck, ::testing::ValuesIn(kChecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseComponent, SettingsAreGuardedWhileConnected) {
    ASSERT_EQ(openMessage(), QString());
    // The common end of the messages that name a setting; in front of it stand the kind and the
    // index of the refused value, such as String2 or Int0. Reset touches no single setting, so its
    // message is written out in full.
    const QString tail =
        QStringLiteral(") kann nicht geändert werden, während die Datenbank verbunden ist.");
    struct Change {
        std::function<void()> call;
        QString message;
    };
    const Change changes[] = {
        {[&] { db.SetUsername(QStringLiteral("anderer")); },
         QStringLiteral("Die Datenbank-Konfiguration (String2") + tail},
        {[&] { db.SetServerPort(3051); },
         QStringLiteral("Die Datenbank-Konfiguration (Int0") + tail},
        {[&] { db.SetString(4, QStringLiteral("x")); },
         QStringLiteral("Die Datenbank-Konfiguration (String4") + tail},
        {[&] { db.SetDBVersionCheckMin(QStringLiteral("9")); },
         QStringLiteral("Die Datenbank-Konfiguration (String5") + tail},
        {[&] {
             // Hands over five values at once and is refused at String0. The getters after the
             // loop show that host, port, database and user kept their old values.
             db.AssignKonfig({QStringLiteral("h"), 1, QStringLiteral("d"), QStringLiteral("u"),
                              QStringLiteral("p")});
         },
         QStringLiteral("Die Datenbank-Konfiguration (String0") + tail},
        {[&] { db.Reset(); }, QStringLiteral("Die Datenbank-Konfiguration kann nicht geändert "
                                             "werden, während die Datenbank verbunden ist.")},
    };
    for (const Change& change : changes) {
        // IndexError has a handler of its own, ahead of the general one, so that a refusal for the
        // wrong reason is reported as such and not just as a differing message.
        try {
            change.call();
            ADD_FAILURE() << "accepted while connected: " << change.message.toStdString();
        } catch (const nuv::IndexError&) {
            ADD_FAILURE() << "index error while connected";
        } catch (const nuv::Exception& e) {
            EXPECT_EQ(e.message(), change.message);
        }
    }
    EXPECT_EQ(db.ServerName(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(db.Username(), fdb.user());
    EXPECT_EQ(db.ServerPort(), 3050);
    EXPECT_EQ(db.DatabaseName(), fdb.path());
    EXPECT_TRUE(db.DBVersionCheckMin().isEmpty());
}

// Port 0 lets the system pick a free port. The number is read while the server still listens;
// afterwards nobody does, so a connect is refused at once instead of running into a timeout.
int refusedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();  // closed again when server goes out of scope
}

struct LayerFailure {
    const char* name;
    // Applied to the fixture's component before the open. It spoils one setting and leaves the
    // others valid, so the error has a single cause.
    std::function<void(TNUVDatabase&)> change;
    const char* textPart;  // a part of the server's own text
};

void PrintTo(const LayerFailure& c, std::ostream* os) { *os << c.name; }

class LayerErrorPassesThrough : public DatabaseComponent,
                                public ::testing::WithParamInterface<LayerFailure> {};

// The recorded message equals the caught one, and it can only have been recorded before the throw
// reached this test. The initiator is the connection because no query is involved yet.
TEST_P(LayerErrorPassesThrough, OnErrorFirstThenTheSameErrorToTheCaller) {
    GetParam().change(db);
    try {
        db.OpenDatabase();
        FAIL() << "opened";
    } catch (const nuv::DatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QString::fromUtf8(GetParam().textPart)))
            << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(fdb.password())) << "the password must never appear";
        EXPECT_FALSE(e.connectionLost()) << "nothing was connected";
        EXPECT_EQ(errors, QStringList{e.message()});
        EXPECT_EQ(initiators, QList<QObject*>{static_cast<QObject*>(db.Connection())});
    }
    EXPECT_FALSE(db.Connected());
    // A failed connect raises neither OnAfterConnect nor a close event.
    EXPECT_EQ(events, (QStringList{QStringLiteral("BeforeConnect"), QStringLiteral("Error")}));
}

// The changes are lambdas, so refusedPort() runs just before the open and not when this table is
// built at program start.
const LayerFailure kLayerFailures[] = {
    {"RefusedServer", [](TNUVDatabase& db) { db.SetServerPort(refusedPort()); },
     "Unable to complete network request"},
    {"WrongPassword", [](TNUVDatabase& db) { db.SetPassword(QStringLiteral("falsch")); },
     "password"},
    {"UnknownDatabase",
     [](TNUVDatabase& db) {
         db.SetDatabaseName(QStringLiteral("/var/lib/firebird/3.0/data/gibtesnicht.fdb"));
     },
     "gibtesnicht.fdb"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LayerErrorPassesThrough, ::testing::ValuesIn(kLayerFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that takes the connection and never answers: the Firebird client alone would wait
// for minutes; the open gives up after the installation's connect timeout. The open has a
// deadline of its own, far beyond that: a bound that does not hold fails here, not the test run.
TEST_F(DatabaseComponent, ServerThatNeverAnswersFailsTheOpenAfterTheConnectTimeout) {
    using namespace std::chrono_literals;
    QTcpServer silent;  // the kernel accepts; nothing is ever read or answered
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const nuv::test::ScopedInstallationSettings shortTimeout(
        [](nuv::InstallationSettings& s) { s.dbConnectTimeoutSeconds = 1; });
    db.SetServerPort(silent.serverPort());
    // The 10 s deadline leaves a wide margin over the 1 s timeout, which also appears as the
    // number in the expected message. FAIL() returns from the lambda only, so the check after the
    // call still runs.
    nuv::test::callWithin(10s, "the open", [&] {
        try {
            db.OpenDatabase();
            FAIL() << "opened";
        } catch (const nuv::DatabaseError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Die Datenbank hat nicht innerhalb von 1 "
                                                  "Sekunden geantwortet."));
            EXPECT_FALSE(e.connectionLost());
        }
    });
    EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseComponent, OnErrorMayReplaceTheError) {
    // Takes the place of the fixture's recorder, so the errors list stays empty in this test.
    // Assigning through the reference is what changes the error thrown to the caller.
    db.OnError = [](QObject*, QObject*, nuv::DatabaseError& e) {
        e = nuv::DatabaseError(QStringLiteral("Ersetzt: ") + e.message());
    };
    db.SetPassword(QStringLiteral("falsch"));
    try {
        db.OpenDatabase();
        FAIL() << "opened";
    } catch (const nuv::DatabaseError& e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Ersetzt: ")))
            << e.message().toStdString();
    }
}

// Firebird stores names written without quotes in upper case, so a name in small or mixed letters
// is found only if case is ignored.
TEST_F(DatabaseComponent, CheckTabelleExistiertIgnoresCaseOfLetters) {
    ASSERT_EQ(openMessage(), QString());
    EXPECT_TRUE(db.CheckTabelleExistiert(QStringLiteral("optionen")));
    EXPECT_TRUE(db.CheckTabelleExistiert(QStringLiteral("Em_Einsaetze")));
    EXPECT_FALSE(db.CheckTabelleExistiert(QStringLiteral("gibtesnicht")));
    EXPECT_TRUE(db.findChildren<TNUVQuery*>().isEmpty());
}

TEST_F(DatabaseComponent, CountRecordsetsSendsDocumentedStatement) {
    ASSERT_EQ(openMessage(), QString());
    // Committed on another connection after the component was opened: the counts must see later
    // commits. Three rows, two of them with the status Erfasst, give 3 without a filter, 2 with it
    // and 0 for a status that no row has.
    fdb.isql(QStringLiteral(
        "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (1, 'Erfasst');\n"
        "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (2, 'Erfasst');\n"
        "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (3, 'Beendet');\nCOMMIT;\n"));
    EXPECT_EQ(db.CountRecordsets(QStringLiteral("EINSAETZE"), {}), 3);
    EXPECT_EQ(db.CountRecordsets(QStringLiteral("EINSAETZE"), QStringLiteral("STATUS='Erfasst'")),
              2);
    EXPECT_EQ(
        db.CountRecordsets(QStringLiteral("EINSAETZE"), QStringLiteral("STATUS='Geschlossen'")), 0);

    // The statement text is seen where the server rejects it: OnError names the query.
    QStringList sent;
    // The text has to be taken inside the handler, because the failed call leaves no query object
    // behind. The cast skips errors whose initiator is not a query.
    db.OnError = [&](QObject*, QObject* initiator, nuv::DatabaseError&) {
        if (auto* query = dynamic_cast<TNUVQuery*>(initiator)) sent << query->sql();
    };
    // The empty filter must leave out the WHERE altogether; a filter that is given goes into the
    // statement unchanged, before the closing semicolon.
    for (const QString& filter : {QString(), QStringLiteral("STATUS='Erfasst'")}) {
        EXPECT_THROW(db.CountRecordsets(QStringLiteral("EINSAETZE_FEHLT"), filter),
                     nuv::DatabaseError);
    }
    EXPECT_EQ(sent,
              (QStringList{
                  QStringLiteral("SELECT COUNT(*) AS result FROM EINSAETZE_FEHLT;"),
                  QStringLiteral(
                      "SELECT COUNT(*) AS result FROM EINSAETZE_FEHLT WHERE STATUS='Erfasst';")}));
    EXPECT_TRUE(db.findChildren<TNUVQuery*>().isEmpty());
}

TEST_F(DatabaseComponent, CheckSQLExecuteReportsInsteadOfThrowing) {
    ASSERT_EQ(openMessage(), QString());
    // A text that no call would produce, to show that success leaves the caller's string
    // untouched.
    QString message = QStringLiteral("unverändert");
    EXPECT_TRUE(db.CheckSQLExecute(QStringLiteral("SELECT * FROM OPTIONEN"), message));
    EXPECT_EQ(message, QStringLiteral("unverändert"));

    EXPECT_FALSE(db.CheckSQLExecute(QStringLiteral("SELECT * FROM GIBTESNICHT"), message));
    // The failure is reported twice with the same text, through OnError and through the caller's
    // string, but not thrown.
    EXPECT_EQ(errors, QStringList{message}) << "the layer's own message";
    EXPECT_TRUE(message.contains(QStringLiteral("GIBTESNICHT"))) << message.toStdString();
    EXPECT_TRUE(db.findChildren<TNUVQuery*>().isEmpty());

    // On a closed database the method returns false with a text of its own instead of throwing.
    db.CloseDatabase();
    EXPECT_FALSE(db.CheckSQLExecute(QStringLiteral("SELECT * FROM OPTIONEN"), message));
    EXPECT_EQ(message, QStringLiteral("Datenbank nicht verbunden"));
}

TEST_F(DatabaseComponent, QueryObjectsAreReleasedOnFailure) {
    ASSERT_EQ(openMessage(), QString());
    // Both ways of running a statement are tried, with and without a result handed out; neither
    // may leave its query behind when the statement fails.
    EXPECT_THROW(db.ExecuteNewDBQuery(QStringLiteral("SELECT * FROM GIBTESNICHT")),
                 nuv::DatabaseError);
    EXPECT_THROW(db.ExecuteDBCommand(QStringLiteral("DELETE FROM GIBTESNICHT")),
                 nuv::DatabaseError);
    EXPECT_TRUE(db.findChildren<TNUVQuery*>().isEmpty());

    // A query handed out stays with the component until the caller releases it.
    TNUVQuery* kept = db.ExecuteNewDBQuery(QStringLiteral("SELECT * FROM OPTIONEN ORDER BY NAME"));
    EXPECT_EQ(db.findChildren<TNUVQuery*>(), QList<TNUVQuery*>{kept});
    // The query comes back open and on its first row. By name DBNAME sorts before DBVERSION, and
    // the column is found although it is written in small letters.
    EXPECT_EQ(kept->asString(QStringLiteral("name")), QStringLiteral("DBNAME"));
    { TNUVQueryPtr release(kept); }
    EXPECT_TRUE(db.findChildren<TNUVQuery*>().isEmpty());
}

// Mended fault: a session rebuilt inside a nested event loop of OnAfterConnect opened the
// database anew, and OpenDatabase destroyed the connection object whose Open was still on the
// call stack below it.
TEST_F(DatabaseComponent, ReopenInsideAfterConnectKeepsTheOpeningConnectionAliveUntilItReturns) {
    // A QPointer becomes null when its object is destroyed, so the test can watch the first
    // connection without owning it or touching freed memory.
    QPointer<TNUVDatabaseConnection> first;
    bool firstAliveAfterReopen = false;
    db.OnAfterConnect = [&](QObject*) {
        // The OpenDatabase below raises this event again. The second pass must stop here, or each
        // open would start another one.
        if (first) return;
        first = static_cast<TNUVDatabaseConnection*>(db.Connection());
        db.CloseDatabase();
        db.OpenDatabase();
        // Read inside the handler, while the outer open is still on the call stack; that is the
        // moment at which the first connection must still exist.
        firstAliveAfterReopen = !first.isNull();
    };
    db.OpenDatabase();
    EXPECT_TRUE(firstAliveAfterReopen);
    EXPECT_TRUE(db.Connected());
    EXPECT_NE(db.Connection(), first.data());
    // Once its Open has returned, the replaced object goes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The test body runs no event loop of its own, so the pending deletion takes place only
    // because the deferred delete events are delivered by hand just above.
    EXPECT_TRUE(first.isNull());
}

}  // namespace
