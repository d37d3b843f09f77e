#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <ostream>

#include "FirebirdTestDatabase.h"
#include <nuv/InstallationSettings.h>
#include <nuv/LocalNames.h>
#include <nuv/NUVClient.h>
#include "NuvServerSim.h"
#include "StandInWithDatabase.h"

// Readable failures: texts as text, not as code units.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

using nuv::test::FirebirdTestDatabase;

// The apostrophe and the umlaut end up in the ADD_USER column, so a mistake in quoting or in the
// code page shows in the row comparisons.
const QString kUser = QStringLiteral("Dispo O'Brien Ärger");
// The same text is used for each call, which works only because sentBy clears the server's records
// first.
const QString kMarke = QStringLiteral("TEST|MARKE");

// A service client without login on the server stand-in, which hands out a fresh dispatch
// database.
class ClientTasks : public ::testing::Test {
protected:
    // Only prepares the client; opening is left to the tests, because some change the server's
    // database account before it.
    void SetUp() override {
        server.setEnqInterval(0);
        standIn.aim(client);
        client.SetServiceApplication(true);
        client.SetServiceApplicationOhneAnmeldung(true);
        client.SetUserName(kUser);
        // Matters where the subscription test drops the connection: the client has to come back by
        // itself within that test's wait of 10 seconds.
        client.SetReconnectTickInterval(10);
    }

    void TearDown() override { client.Close(); }

    // Up to the user telegram the client sends once its database is open, the last of the set-up.
    // Up to the user telegram the client sends once its database is open, the last of the set-up.
    void connectClient() {
        client.Open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return client.Connected(); }, 20000));
        // The client sends its user telegram twice during set-up, and Connected() may already be
        // true before the server has the second. Without this wait the second could fall into the
        // records of the first sentBy and look like the work of its operation.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return server.telegramme(1).count(QStringLiteral("KONFIG|USER|") + kUser) == 2; },
            5000));
        // Removes the set-up telegrams, so a test starts with an empty record.
        server.clearRecords();
    }

    // What the server received on the connection while op ran: the client's marker telegram is
    // sent after it, so everything before the marker came from op.
    QStringList sentBy(const std::function<void()>& op, int connection = 1) {
        // Needed for the fixed marker: an earlier one still on record would end the wait at once.
        server.clearRecords();
        op();
        client.SendTelegramm(kMarke);
        // The fatal assertions need a void function, so a timeout is recorded as a failure and an
        // empty list is returned.
        if (!QTest::qWaitFor([&] { return server.telegramme(connection).contains(kMarke); },
                             5000)) {
            ADD_FAILURE() << "marker not received";
            return {};
        }
        QStringList received = server.telegramme(connection);
        // One connection keeps the order of what is sent, so the marker is the last entry and
        // everything ahead of it is the answer.
        received.removeLast();
        return received;
    }

    // One text per row, columns separated by "|" and in order of ID, that is in the order the
    // tasks were added. A time within the last minute is turned into "now" so that rows can be
    // compared with fixed texts; any other time is shown as it is, which makes a failure readable.
    QStringList aufgaben() const {
        return fb.rows(QStringLiteral(
            "SELECT ANST_ID, TEXT, ADD_USER, ADD_PROG, ADD_DNS, EINSATZNUMMER, WERT, ALARM, FREE, "
            "IIF(ADD_TIME BETWEEN DATEADD(-1 MINUTE TO CURRENT_TIMESTAMP) AND CURRENT_TIMESTAMP, "
            "'now', CAST(ADD_TIME AS VARCHAR(30))) FROM AUFGABEN ORDER BY ID"));
    }

    // ADD_USER, ADD_PROG, ADD_DNS as every task row of this client holds them.
    static QString identity() {
        // Joined with the same separator as the rows, so that one %1 in an expected row stands for
        // three columns.
        return QStringList{kUser, nuv::localProgramName(), nuv::localComputerName()}.join('|');
    }

    // Declared ahead of the references into it and of the client, which is therefore destroyed
    // first.
    nuv::test::StandInWithDatabase standIn;
    FirebirdTestDatabase& fb = standIn.db;
    nuv::NuvServerSim& server = standIn.server;
    TNUVClient client{nullptr};
};

// AddAufgabe only writes its row, while ExecuteAufgabe writes one and also tells the server to run
// the tasks.
TEST_F(ClientTasks, GeneralTasksWriteRowsAndExecuteAnnouncesThem) {
    connectClient();
    EXPECT_EQ(sentBy([&] {
                  client.AddAufgabe(3, QStringLiteral("Sirene 'Süd'"), -1, QStringLiteral("d'ä"));
              }),
              QStringList{});
    EXPECT_EQ(sentBy([&] { client.AddAufgabe(4, QStringLiteral("t"), 0, QString()); }),
              QStringList{});
    EXPECT_EQ(
        sentBy([&] { client.ExecuteAufgabe(5, QStringLiteral("t5"), 4711, QStringLiteral("x")); }),
        QStringList{QStringLiteral("ALARM|AUSLOESEN")});

    // Mission number -1 is stored as NULL, but 0 stays 0, and an empty value is stored as an empty
    // text and not as NULL. The apostrophes have to come back single. The two ones before "now"
    // are ALARM and FREE.
    EXPECT_EQ(aufgaben(),
              (QStringList{
                  QStringLiteral("3|Sirene 'Süd'|%1|<null>|d'ä|1|1|now").arg(identity()),
                  QStringLiteral("4|t|%1|0||1|1|now").arg(identity()),
                  QStringLiteral("5|t5|%1|4711|x|1|1|now").arg(identity()),
              }));
}

// Unlike AddAufgabe, AddAufgabeFunk already announces its task; ExecuteAufgabeFunk adds a second
// announcement of the same text.
TEST_F(ClientTasks, RadioTasksWriteHexTypeAndAnnounceOnceOrTwice) {
    connectClient();
    EXPECT_EQ(sentBy([&] { client.AddAufgabeFunk(255, 12, QStringLiteral("abc")); }),
              QStringList{QStringLiteral("ALARM|AUSLOESEN")});
    EXPECT_EQ(sentBy([&] { client.ExecuteAufgabeFunk(10, 4, QStringLiteral("X 'ö'")); }),
              (QStringList{QStringLiteral("ALARM|AUSLOESEN"), QStringLiteral("ALARM|AUSLOESEN")}));
    // Announces without writing anything: the table below holds just the two rows from the calls
    // before.
    EXPECT_EQ(sentBy([&] { client.ExecuteAufgaben(); }),
              QStringList{QStringLiteral("ALARM|AUSLOESEN")});

    // The value column itself contains separators: "$FF|12|abc" is a single WERT, made of the type
    // in hex with at least two digits (255 gives $FF, 10 gives $0A), the second number and the
    // text. The mission number stays -1 here, whereas AddAufgabe turns it into NULL.
    EXPECT_EQ(aufgaben(),
              (QStringList{
                  QStringLiteral("<null>|<null>|%1|-1|$FF|12|abc|1|1|now").arg(identity()),
                  QStringLiteral("<null>|<null>|%1|-1|$0A|4|X 'ö'|1|1|now").arg(identity()),
              }));
}

// The socket is up but the session is not: the server never sends the database account.
TEST_F(ClientTasks, TasksWhileNotConnectedFailAndWriteAndSendNothing) {
    server.setDbAccount(QString(), QString());
    client.Open();
    // A first telegram at the server proves that the socket is up. The test needs that, because
    // sentBy sends its marker over this unfinished session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.telegramme(1).isEmpty(); }, 5000));
    ASSERT_FALSE(client.Connected());

    const std::pair<const char*, std::function<void()>> operations[] = {
        {"AddAufgabe", [&] { client.AddAufgabe(1, QStringLiteral("t"), 1, QStringLiteral("d")); }},
        {"ExecuteAufgabe",
         [&] { client.ExecuteAufgabe(1, QStringLiteral("t"), 1, QStringLiteral("d")); }},
        {"AddAufgabeFunk", [&] { client.AddAufgabeFunk(1, 2, QStringLiteral("d")); }},
        {"ExecuteAufgabeFunk", [&] { client.ExecuteAufgabeFunk(1, 2, QStringLiteral("d")); }},
        {"ExecuteAufgaben", [&] { client.ExecuteAufgaben(); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        // The error is caught inside the operation so that sentBy still sends its marker and can
        // show that nothing went out before the refusal.
        const QStringList sent = sentBy([&] {
            try {
                operation();
                ADD_FAILURE() << "no error";
            } catch (const nuv::Exception& e) {
                EXPECT_EQ(e.message(), QStringLiteral("NUV-Server nicht verbunden"));
            }
        });
        EXPECT_EQ(sent, QStringList{});
    }
    // Checked once after all five operations, so a row left by one of them would be found even
    // though it had thrown.
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(*) FROM AUFGABEN")), QStringList{"0"});
}

TEST_F(ClientTasks, ControlRequestAndAnnouncementTelegramme) {
    connectClient();
    // The numbers go into the telegram unchecked by sign, 0 and negative ones included. The value
    // 3 lies outside the three named actions: such a call sends nothing and does not throw either,
    // as an exception would end the test with a failure.
    const struct {
        const char* name;
        std::function<void()> op;
        QStringList expected;
    } cases[] = {
        {"Schnittstelle start",
         [&] { client.SendControlMessageSchnittstelle(1, actionStart); },
         {"SCHN|RUN|1|START"}},
        {"Schnittstelle stop",
         [&] { client.SendControlMessageSchnittstelle(7, actionStop); },
         {"SCHN|RUN|7|STOP"}},
        {"Schnittstelle reload",
         [&] { client.SendControlMessageSchnittstelle(-2, actionReload); },
         {"SCHN|RUN|-2|RELOAD"}},
        {"Schnittstelle unknown action",
         [&] { client.SendControlMessageSchnittstelle(1, TAktionSchnittstelle(3)); },
         {}},
        {"Ansteuerung start",
         [&] { client.SendControlMessageAnsteuerung(0, actionStart); },
         {"ANST|RUN|0|START"}},
        {"Ansteuerung stop",
         [&] { client.SendControlMessageAnsteuerung(12, actionStop); },
         {"ANST|RUN|12|STOP"}},
        {"Ansteuerung reload",
         [&] { client.SendControlMessageAnsteuerung(5, actionReload); },
         {"ANST|RUN|5|RELOAD"}},
        {"Ansteuerung unknown action",
         [&] { client.SendControlMessageAnsteuerung(5, TAktionSchnittstelle(3)); },
         {}},
        {"read Schnittstellen", [&] { client.SendReadDataSchnittstellen(); }, {"SCHN|INFO?"}},
        {"read Ansteuerungen", [&] { client.SendReadDataAnsteuerungen(); }, {"ANST|INFO?"}},
        {"read user info", [&] { client.SendReadUserInfo(); }, {"INFO|USERS?"}},
        {"layer update",
         [&] { client.SendLagekarteLayerUpdateTelegramm(42); },
         {"MAP|UPDATE|LAYER|42"}},
        {"Abschnitt update",
         [&] { client.SendEinsatzabschnittUpdateTelegramm(-7); },
         {"UPDATE|ABSCHNITT|-7"}},
    };
    // The cases share one connection; sentBy clears the records for each, so their order does not
    // matter.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sentBy(c.op), c.expected);
    }
}

TEST_F(ClientTasks, SubscriptionsSentOnChangeWhileConnectedAndAgainAtSetUp) {
    connectClient();
    // One switch covers two subscriptions, so a change sends two telegrams, SCHN before ANST.
    // Setting the value it already has sends none.
    EXPECT_EQ(sentBy([&] { client.SetSubscriptionInterfaces(true); }),
              (QStringList{"SCHN|SUBSCRIBE|1", "ANST|SUBSCRIBE|1"}));
    EXPECT_EQ(sentBy([&] { client.SetSubscriptionInterfaces(true); }), QStringList{});
    EXPECT_EQ(sentBy([&] { client.SetSubscriptionUserInfo(true); }),
              QStringList{"INFO|USERS|SUBSCRIBE|1"});
    EXPECT_EQ(sentBy([&] { client.SetSubscriptionUserInfo(false); }),
              QStringList{"INFO|USERS|SUBSCRIBE|0"});
    EXPECT_EQ(sentBy([&] { client.SetSubscriptionInterfaces(false); }),
              (QStringList{"SCHN|SUBSCRIBE|0", "ANST|SUBSCRIBE|0"}));
    EXPECT_FALSE(client.SubscriptionInterfaces());
    EXPECT_FALSE(client.SubscriptionUserInfo());

    // Changed while the connection is down: nothing can be sent, the next set-up sends what is on.
    server.setDbAccount(QString(), QString());  // the next session stays short of connected
    // Comes after the account has been changed, because the client reconnects by itself and could
    // otherwise complete its next session.
    server.dropConnection(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !client.Connected(); }, 5000));
    // Set while the connection is down: the getters have to give the new values at once although
    // the server does not know them yet.
    client.SetSubscriptionInterfaces(true);
    client.SetSubscriptionUserInfo(true);
    EXPECT_TRUE(client.SubscriptionInterfaces());
    EXPECT_TRUE(client.SubscriptionUserInfo());
    // Four is the user telegram plus three subscriptions. The user telegram is expected once here
    // and not twice as in connectClient, since the second one follows the opening of the database.
    // The subscriptions go out in the set-up's own order, user info first, although the interfaces
    // were switched on first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.telegramme(2).size() >= 4; }, 10000));
    EXPECT_EQ(server.telegramme(2),
              (QStringList{QStringLiteral("KONFIG|USER|") + kUser, "INFO|USERS|SUBSCRIBE|1",
                           "SCHN|SUBSCRIBE|1", "ANST|SUBSCRIBE|1"}));

    // While the session is not up a change is only stored.
    EXPECT_EQ(sentBy([&] { client.SetSubscriptionUserInfo(false); }, 2), QStringList{});
    EXPECT_FALSE(client.SubscriptionUserInfo());
}

// The row's ID is not known beforehand, so it is read from the stored row and then expected in the
// telegram.
TEST_F(ClientTasks, SystemmeldungWritesRowAndAnnouncesItsId) {
    connectClient();
    const QString meldung = QStringLiteral("Schnittstelle 'FMS' gestört: Übertragung");
    const QStringList sent = sentBy([&] { client.AddSystemmeldung(2, 3, 4, meldung); });

    const QStringList rows = fb.rows(
        QStringLiteral("SELECT ID, \"LEVEL\", TYP, SUBID, MELDUNG, ADD_USER FROM SYSTEMMELDUNGEN"));
    ASSERT_EQ(rows.size(), 1);
    const QString id = rows[0].section('|', 0, 0);
    // The user name is cut to 20 characters for this table. kUser has 19, so it is stored whole
    // here; a longer test name would be shortened on both sides of the comparison.
    EXPECT_EQ(rows[0], QStringLiteral("%1|2|3|4|%2|%3").arg(id, meldung, kUser.left(20)));
    EXPECT_EQ(sent, QStringList{QStringLiteral("UPDATE|SYSMESSAGE|") + id});
}

// Unlike the task operations, a system message does not fail without a database: it writes no row,
// and its telegram ends after SYSMESSAGE because there is no ID to name.
TEST_F(ClientTasks, SystemmeldungWithoutDatabaseAnnouncesWithoutId) {
    server.setDbAccount(QString(), QString());
    client.Open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.telegramme(1).isEmpty(); }, 5000));
    EXPECT_EQ(sentBy([&] { client.AddSystemmeldung(1, 1, 1, QStringLiteral("m")); }),
              QStringList{"UPDATE|SYSMESSAGE"});
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(*) FROM SYSTEMMELDUNGEN")), QStringList{"0"});
}

// Before Open the two operations differ: the system message is dropped without an error, while the
// lookup, which has a result to return, throws.
TEST(ClientTasksBeforeOpen, DatabaseOperationsNeitherCrashNorSend) {
    TNUVClient client(nullptr);
    EXPECT_NO_THROW(client.AddSystemmeldung(1, 1, 1, QStringLiteral("m")));
    // Written out instead of EXPECT_THROW because the text of the message is checked too.
    try {
        client.GetISSI4Rufname(QStringLiteral("Florian 1"));
        ADD_FAILURE() << "no error";
    } catch (const nuv::Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Datenbank nicht initalisiert"));
    }
}

// Each call sign stands for one case. "Florian 1" has two terminals and only the one with PRIMAER
// 1 counts; its 15 digits exceed 32 bits, so the result must be a 64-bit number. "Florian 2" has
// no primary terminal, "Florian 3" has a NULL number and "Florian 9" has no row: all three give
// -1. "Florian 4" has "12a", which is not a number and throws instead of giving -1.
TEST_F(ClientTasks, ISSIOfThePrimaryTerminal) {
    fb.isql(QStringLiteral(
        "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, PRIMAER) VALUES ('1234567', 'Florian 1', "
        "0);\n"
        "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, PRIMAER) VALUES ('262100198765432', 'Florian "
        "1', 1);\n"
        "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, PRIMAER) VALUES ('7654321', 'Florian ''Ä''', "
        "1);\n"
        "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, PRIMAER) VALUES ('2345678', 'Florian 2', "
        "0);\n"
        "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, PRIMAER) VALUES (NULL, 'Florian 3', 1);\n"
        "INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, PRIMAER) VALUES ('12a', 'Florian 4', 1);\n"
        "COMMIT;\n"));
    connectClient();
    // The lookups run inside sentBy to show that they are answered from the database alone and
    // send the server nothing.
    EXPECT_EQ(sentBy([&] {
                  EXPECT_EQ(client.GetISSI4Rufname(QStringLiteral("Florian 1")), 262100198765432LL);
                  EXPECT_EQ(client.GetISSI4Rufname(QStringLiteral("Florian 'Ä'")), 7654321);
                  EXPECT_EQ(client.GetISSI4Rufname(QStringLiteral("Florian 2")), -1);
                  EXPECT_EQ(client.GetISSI4Rufname(QStringLiteral("Florian 3")), -1);
                  EXPECT_EQ(client.GetISSI4Rufname(QStringLiteral("Florian 9")), -1);
                  EXPECT_THROW(client.GetISSI4Rufname(QStringLiteral("Florian 4")),
                               nuv::ConversionError);
              }),
              QStringList{});
}

}  // namespace
