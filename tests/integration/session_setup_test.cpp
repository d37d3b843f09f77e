/*
 * Drives a TNUVClient through whole sessions against a simulated NUV server on a real socket and a
 * real Firebird database: greeting, database settings, login, reconnect, failures and the end of
 * the application. A test prepares simulator and client, calls Open() and runs the main loop until
 * a condition holds or the application ends; meanwhile the client's callbacks fill fixture members
 * that the checks read. newClient() replaces the client and zeroes the counters, so options,
 * handlers and the NUVDB() pointer belong to one client and must be set or fetched again. The
 * simulator counts connections from 1 and goes on counting across clients.
 */
#include <gtest/gtest.h>
#include <nuv/InstallationSettings.h>
#include <nuv/NUVClient.h>
#include <nuv/NUVClientUfrmAnmeldung.h>

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "FirebirdTestDatabase.h"
#include "MainLoop.h"
#include "NuvServerSim.h"
#include "ScopedInstallationSettings.h"
#include "StandInWithDatabase.h"

namespace {

using nuv::test::LoopEnd;
using nuv::test::ModalAnswers;
using nuv::test::runMainLoop;

// A key from 128 to 159 keeps scrambled printable ASCII within Latin-1 letters on the wire.
constexpr quint8 kScrambleKey = 0x8D;

// The digest as the user administration stores it, built here byte by byte.
QString digestOf(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// XOR with the key is its own inverse, so the same operation scrambles and unscrambles: "A" (0x41)
// becomes 0xCC with the key 0x8D, and 0xCC becomes "A" again. Tests need it for account telegrams
// they write by hand.
QString scrambled(const QString& password) {
    QString out = password;
    for (QChar& c : out) c = QChar(char16_t(c.unicode() ^ kScrambleKey));
    return out;
}

// A client on a real Firebird database and the server stand-in over a real socket.
class SessionTest : public ::testing::Test {
protected:
    // The counters and lists are declared after owner and would be destroyed before it. The
    // client's callbacks write into them, so the client has to go first, while they still exist.
    ~SessionTest() override { owner.reset(); }

    void SetUp() override {
        newClient();
    }

    // A fresh client (the previous one, with its socket and database, is destroyed first).
    TNUVClient* newClient() {
        owner.reset();
        owner = std::make_unique<QObject>();
        client = standIn.newClient(owner.get());
        // The tests answer the dialogs and message boxes themselves, on the offscreen platform.
        client->SetUnattended(false);
        // A reconnect waits for a countdown of five ticks, so a short tick keeps the tests that
        // drop the connection quick.
        client->SetReconnectTickInterval(20);
        // Reset after the old client is gone, so that events it raised while being destroyed do
        // not count for the new one.
        connected = 0;
        reconnects = 0;
        shutdowns = 0;
        received.clear();
        client->OnConnected = [this](QObject*) { ++connected; };
        client->OnReconnect = [this](QObject*) {
            ++reconnects;
            // Recorded at the moment of the event. By the time a test looks, the rebuilt session
            // has opened the database again and the state at the reconnect can no longer be seen.
            databaseOpenAtReconnect = client->NUVDB()->Connected();
        };
        client->OnServerShutdown = [this](QObject*) { ++shutdowns; };
        client->OnTelegrammRX = [this](QObject*, const QString& text) { received.append(text); };
        ends.clear();
        // With the client as context object the connection ends together with the client, so a
        // replaced client cannot add to the list of its successor.
        QObject::connect(client, &TNUVClient::applicationEnding, client,
                         [this](QObject* Sender, TApplicationEnd End, const QString& Message) {
                             EXPECT_EQ(Sender, client);
                             ends.append({End, Message});
                         });
        return client;
    }

    // Once the client has ended the application: it said why, once, and the main loop returned
    // the cause's exit value, the documented one.
    void expectEnded(TApplicationEnd end, int status, const QString& message) {
        // Guards the calls of first() below against an empty list. A failed ASSERT leaves only
        // this helper, and the calling test goes on.
        ASSERT_EQ(ends.size(), 1);
        EXPECT_EQ(ends.first().first, end);
        EXPECT_EQ(ends.first().second, message);
        EXPECT_EQ(nuv::test::applicationExitCode(), status);
        // Both the exit code of the finished loop and the static mapping are compared with the
        // caller's literal. If the two changed together, a comparison between them would still
        // pass, but this one fails.
        EXPECT_EQ(TNUVClient::ExitStatus(end), status);
    }

    // With both switches on the client connects without credentials, so tests that use this need
    // no addUsers().
    void serviceWithoutLogin() {
        client->SetServiceApplication(true);
        client->SetServiceApplicationOhneAnmeldung(true);
    }

    void addUsers() {
        // The hashed text is prefix, user name in lower case, colon, password, suffix: "#p1" +
        // "dispo" + ":" + "Leitstelle 112" + "s2!". The name is stored as "Dispo" but hashed as
        // "dispo". The second user's password is "Grüße " with a trailing blank, which stays in
        // the hash, while ü and ß each become a question mark.
        db.isql(QStringLiteral("INSERT INTO BENUTZER (BENUTZERNAME, PASSWORT, ADMINRECHTE) "
                               "VALUES ('Dispo', '%1', 7);\n"
                               "INSERT INTO BENUTZER (BENUTZERNAME, PASSWORT, ADMINRECHTE) "
                               "VALUES ('umlaut', '%2', NULL);\nCOMMIT;\n")
                    .arg(digestOf("#p1dispo:Leitstelle 112s2!"), digestOf("#p1umlaut:Gr??e s2!")));
    }

    // Waits on the main loop until the client has received `count` telegrams in all.
    LoopEnd untilReceived(qsizetype count) {
        return runMainLoop([&] { return received.size() >= count; });
    }

    QStringList userTelegramme(int connection) const {
        return sim.telegramme(connection).filter(QStringLiteral("KONFIG|USER|"));
    }

    // Declared first because the three references below point into it. Members are initialised in
    // order of declaration and destroyed in reverse, so it is there before them and outlives them
    // and the client.
    nuv::test::StandInWithDatabase standIn{[](nuv::InstallationSettings& s) {
        s.scrambleKey = kScrambleKey;
        s.loginHashPrefix = QStringLiteral("#p1");
        s.loginHashSuffix = QStringLiteral("s2!");
    }};
    nuv::test::ScopedInstallationSettings& installation = standIn.installation;
    nuv::test::FirebirdTestDatabase& db = standIn.db;
    nuv::NuvServerSim& sim = standIn.server;
    std::unique_ptr<QObject> owner;
    TNUVClient* client = nullptr;
    int connected = 0;
    int reconnects = 0;
    int shutdowns = 0;
    // Starts as true so that a test expecting false also fails when OnReconnect never came.
    // newClient() does not set it back.
    bool databaseOpenAtReconnect = true;
    QStringList received;
    QList<std::pair<TApplicationEnd, QString>> ends;
};

TEST_F(SessionTest, ServiceApplicationWithoutLoginConnectsWithServersSettings) {
    serviceWithoutLogin();
    sim.setVersion(QStringLiteral("5.2.1"));
    // Before a login the rights read -1. That differs from any stored value used here, such as the
    // 7 of the user Dispo.
    EXPECT_EQ(client->Benutzerrechte(), -1);

    client->Open();
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(client->ConnectionState(), csConnected);
    EXPECT_EQ(client->ServerVersion(), QStringLiteral("5.2.1"));

    TNUVDatabase* database = client->NUVDB();
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(database->ServerName(), db.host());
    EXPECT_EQ(database->DatabaseName(), db.path());
    EXPECT_EQ(database->ServerPort(), db.port());
    EXPECT_EQ(database->Username(), db.user());
    EXPECT_EQ(database->Password(), db.password());
    EXPECT_EQ(database->DBVersionCheckMin(), QStringLiteral("4.8.0"));

    // The user telegram once in the greeting answer, once more after the login with the empty
    // name as a third field.
    ASSERT_EQ(runMainLoop([&] { return sim.telegramme(1).size() >= 2; }), LoopEnd::Reached);
    // No user name was set, so the greeting answer carries "___" in its place; with a name set, as
    // in the next test, both telegrams carry that name.
    EXPECT_EQ(sim.telegramme(1),
              (QStringList{QStringLiteral("KONFIG|USER|___"), QStringLiteral("KONFIG|USER|")}));
}

TEST_F(SessionTest, GreetingAnswerCarriesTheSubscriptionsThatAreOn) {
    struct Case {
        const char* name;
        bool userInfo;
        bool interfaces;
        QStringList afterUser;
    };
    const Case cases[] = {
        {"none", false, false, {}},
        {"user information", true, false, {QStringLiteral("INFO|USERS|SUBSCRIBE|1")}},
        {"interfaces",
         false,
         true,
         {QStringLiteral("SCHN|SUBSCRIBE|1"), QStringLiteral("ANST|SUBSCRIBE|1")}},
        {"both",
         true,
         true,
         {QStringLiteral("INFO|USERS|SUBSCRIBE|1"), QStringLiteral("SCHN|SUBSCRIBE|1"),
          QStringLiteral("ANST|SUBSCRIBE|1")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newClient();
        serviceWithoutLogin();
        client->SetUserName(QStringLiteral("Leitstelle"));
        client->SetSubscriptionUserInfo(c.userInfo);
        client->SetSubscriptionInterfaces(c.interfaces);
        // The client made in SetUp() never opens, so the first case gets connection 1 and the
        // fourth gets connection 4. The number is worked out before Open(), as the count changes
        // once the client connects.
        const int connection = sim.connectionCount() + 1;
        client->Open();
        ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
        // The subscriptions stand between the two user telegrams. With both switched on that makes
        // five: user, INFO|USERS, SCHN, ANST, user.
        const QStringList expected = QStringList{QStringLiteral("KONFIG|USER|Leitstelle")} +
                                     c.afterUser +
                                     QStringList{QStringLiteral("KONFIG|USER|Leitstelle")};
        // Connected() can be true before the simulator has read the client's last telegram, so the
        // test waits for the expected number first. The comparison then covers just that many, and
        // later telegrams would not disturb it.
        ASSERT_EQ(runMainLoop([&] { return sim.telegramme(connection).size() >= expected.size(); }),
                  LoopEnd::Reached);
        EXPECT_EQ(sim.telegramme(connection).mid(0, expected.size()), expected);
    }
}

TEST_F(SessionTest, DatabaseHostIsTheServersOrTheClientsOrTheOverride) {
    struct Case {
        const char* name;
        QString sent;
        QString override;
        QString expected;
    };
    const Case cases[] = {
        {"server's own machine", QStringLiteral("~NUVSRVLOKAL~"), {}, QStringLiteral("127.0.0.1")},
        {"server's machine, lower case",
         QStringLiteral("~nuvsrvlokal~"),
         {},
         QStringLiteral("127.0.0.1")},
        {"server's machine, mixed case",
         QStringLiteral("~NuvSrvLokal~"),
         {},
         QStringLiteral("127.0.0.1")},
        {"named host", QStringLiteral("localhost"), {}, QStringLiteral("localhost")},
        {"override over the server's machine", QStringLiteral("~NUVSRVLOKAL~"),
         QStringLiteral("localhost"), QStringLiteral("localhost")},
        {"override over a named host", QStringLiteral("db.invalid"), QStringLiteral("127.0.0.1"),
         QStringLiteral("127.0.0.1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the client opens, because the simulator sends the path while the session is
        // being set up.
        sim.setDbPath(c.sent, db.path(), db.port());
        newClient();
        serviceWithoutLogin();
        client->SetDBServerOverride(c.override);
        client->Open();
        ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
        EXPECT_EQ(client->NUVDB()->ServerName(), c.expected);
    }
}

TEST_F(SessionTest, DatabaseOpensOnlyWithTheAccountTelegram) {
    serviceWithoutLogin();
    // Holding back the account splits the set-up into two visible steps. After KONFIG|DBPATH the
    // path is stored, but the database stays closed and the client stays in csWaiting; the account
    // telegram sent by hand further down completes the settings and opens it.
    sim.setDbAccount(QString(), QString());
    client->Open();
    ASSERT_EQ(
        runMainLoop([&] { return received.filter(QStringLiteral("KONFIG|DBPATH|")).size() == 1; }),
        LoopEnd::Reached);
    TNUVDatabase* database = client->NUVDB();
    EXPECT_EQ(database->DatabaseName(), db.path());
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(client->ConnectionState(), csWaiting);

    // sendTelegramm() is given the finished text, so the password has to be scrambled here with
    // the key the client uses to read it.
    sim.sendTelegramm(
        1, QStringLiteral("KONFIG|DBACCOUNT|%1|%2").arg(db.user(), scrambled(db.password())));
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
    EXPECT_EQ(database->Password(), db.password());
}

TEST_F(SessionTest, KonfigTelegramsAfterTheOpenChangeNothing) {
    serviceWithoutLogin();
    int disconnects = 0;
    client->OnDisconnected = [&](QObject*) { ++disconnects; };
    client->Open();
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
    const qsizetype before = received.size();

    sim.sendTelegramm(1, QStringLiteral("KONFIG|DBPATH|anderer-host|/tmp/anders.fdb|3051"));
    sim.sendTelegramm(1, QStringLiteral("KONFIG|DBACCOUNT|ANDERER|%1").arg(scrambled("x")));
    // Both telegrams must have reached the client before the checks. Otherwise "nothing changed"
    // would also hold simply because nothing had arrived yet.
    ASSERT_EQ(untilReceived(before + 2), LoopEnd::Reached);

    TNUVDatabase* database = client->NUVDB();
    EXPECT_TRUE(database->Connected());
    EXPECT_EQ(database->ServerName(), db.host());
    EXPECT_EQ(database->DatabaseName(), db.path());
    EXPECT_EQ(database->ServerPort(), db.port());
    EXPECT_EQ(database->Username(), db.user());
    EXPECT_EQ(database->Password(), db.password());
    EXPECT_TRUE(client->Connected());
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(disconnects, 0);
}

TEST_F(SessionTest, MalformedKonfigTelegramsStoreWhatTheyReachAndOpenNothing) {
    // With the default password configured, the reset settings lack nothing: any KONFIG
    // telegram that reaches the open check opens the database.
    installation.set([&](nuv::InstallationSettings& s) { s.defaultDbPassword = db.password(); });
    // With path and account withheld, the KONFIG telegrams that matter are the ones sent by hand
    // below, and each step can be judged on its own.
    sim.setDbPath(QString(), QString(), 0);
    sim.setDbAccount(QString(), QString());
    serviceWithoutLogin();
    client->Open();
    ASSERT_EQ(runMainLoop([&] { return sim.telegramme(1).size() >= 1; }), LoopEnd::Reached);
    TNUVDatabase* database = client->NUVDB();

    const auto send = [&](const QString& telegramm) {
        // received holds the telegrams since newClient(), including those of the set-up, so the
        // wait is for one more than before. Returning only after the client has the telegram gives
        // the checks for "still closed" their meaning.
        const qsizetype before = received.size();
        sim.sendTelegramm(1, telegramm);
        return untilReceived(before + 1);
    };

    ASSERT_EQ(send(QStringLiteral("KONFIG|DBPATH|db.invalid|/tmp/anders.fdb")), LoopEnd::Reached);
    EXPECT_EQ(database->ServerName(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(database->DatabaseName(), QStringLiteral("nuvdb"));
    EXPECT_FALSE(database->Connected());

    // "30x50" is not a number. The path is already stored when the port is read, so the path
    // changes, the port stays 3050, and the telegram does not get as far as opening the database.
    ASSERT_EQ(send(QStringLiteral("KONFIG|DBPATH|%1|%2|30x50").arg(db.host(), db.path())),
              LoopEnd::Reached);
    EXPECT_EQ(database->DatabaseName(), db.path());
    EXPECT_EQ(database->ServerPort(), 3050);
    EXPECT_FALSE(database->Connected());

    // The password field is missing: the user name is stored, yet the database stays closed,
    // although the configured default password would complete the settings.
    ASSERT_EQ(send(QStringLiteral("KONFIG|DBACCOUNT|SYSDBA")), LoopEnd::Reached);
    EXPECT_EQ(database->Username(), QStringLiteral("SYSDBA"));
    EXPECT_FALSE(database->Connected());

    ASSERT_EQ(send(QStringLiteral("KONFIG|DBACCOUNT")), LoopEnd::Reached);
    EXPECT_FALSE(database->Connected());
    EXPECT_EQ(client->ConnectionState(), csWaiting);

    // A well-formed telegram of another kind stores nothing but reaches the open check.
    ASSERT_EQ(send(QStringLiteral("KONFIG|NEUIGKEIT")), LoopEnd::Reached);
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
    EXPECT_TRUE(database->Connected());
}

TEST_F(SessionTest, SystemTelegrams) {
    serviceWithoutLogin();
    // Without the automatic greeting the test sends each SYSTEM telegram itself and decides when
    // the session really starts.
    sim.setGreeting(false);
    client->Open();
    ASSERT_EQ(runMainLoop([&] { return !sim.connections().isEmpty(); }), LoopEnd::Reached);
    const int id = sim.connections().constFirst();

    const auto send = [&](const QString& telegramm) {
        const qsizetype before = received.size();
        sim.sendTelegramm(id, telegramm);
        return untilReceived(before + 1);
    };
    // These are a greeting in the wrong case, greetings and a version cut short, and an unknown
    // kind. The client must receive them without answering; an answer would turn up in the list of
    // telegrams compared further down.
    for (const char* ignored : {"SYSTEM|WELCOME|nuvserver", "SYSTEM", "SYSTEM|WELCOME",
                                "SYSTEM|WELCOME|VERSION", "SYSTEM|UNBEKANNT"})
        ASSERT_EQ(send(QString::fromLatin1(ignored)), LoopEnd::Reached) << ignored;
    EXPECT_EQ(client->ServerVersion(), QString());
    EXPECT_EQ(shutdowns, 0);

    // The version is the fourth field alone; what follows it, here "beta", is dropped.
    ASSERT_EQ(send(QStringLiteral("SYSTEM|WELCOME|VERSION|7.1.0|beta")), LoopEnd::Reached);
    EXPECT_EQ(client->ServerVersion(), QStringLiteral("7.1.0"));

    // The greeting proper, answered once; the answers before it would stand first.
    ASSERT_EQ(send(QStringLiteral("SYSTEM|WELCOME|NUVServer|weitere Felder")), LoopEnd::Reached);
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
    ASSERT_EQ(runMainLoop([&] { return sim.telegramme(id).size() >= 2; }), LoopEnd::Reached);
    EXPECT_EQ(sim.telegramme(id),
              (QStringList{QStringLiteral("KONFIG|USER|___"), QStringLiteral("KONFIG|USER|")}));

    // The shutdown notice is only passed on; the connection stays.
    ASSERT_EQ(send(QStringLiteral("SYSTEM|SHUTDOWN")), LoopEnd::Reached);
    EXPECT_EQ(shutdowns, 1);
    EXPECT_TRUE(client->Connected());
    EXPECT_TRUE(client->NUVDB()->Connected());
    EXPECT_EQ(sim.connections(), QList<int>{id});
}

TEST_F(SessionTest, DropWhileConnectedBuildsUpTheWholeSessionAgain) {
    serviceWithoutLogin();
    client->Open();
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
    ASSERT_EQ(sim.connections(), QList<int>{1});

    sim.dropConnection(1);
    // Connected() alone would not do: right after the drop the client may not have noticed it and
    // would still report true. The second OnConnected proves that a new session was built.
    ASSERT_EQ(runMainLoop([&] { return connected == 2 && client->Connected(); }), LoopEnd::Reached);
    EXPECT_EQ(reconnects, 1);
    EXPECT_FALSE(databaseOpenAtReconnect);
    EXPECT_TRUE(client->NUVDB()->Connected());
    EXPECT_EQ(sim.connections(), QList<int>{2});
    ASSERT_EQ(runMainLoop([&] { return sim.telegramme(2).size() >= 2; }), LoopEnd::Reached);
    EXPECT_EQ(sim.telegramme(2),
              (QStringList{QStringLiteral("KONFIG|USER|___"), QStringLiteral("KONFIG|USER|")}));
    // received is not cleared on a reconnect, so it holds one account telegram for each of the two
    // sessions. The client has taken the settings from the server again instead of reusing the old
    // ones.
    EXPECT_EQ(received.filter(QStringLiteral("KONFIG|DBACCOUNT|")).size(), 2);
}

// ConnectionState is reported at every change, with the state the client then has, over a
// whole session: connect, a drop the server makes, the session built up again, Close.
TEST_F(SessionTest, ConnectionStateChangedFollowsTheSession) {
    serviceWithoutLogin();
    QStringList seen;
    // The enum value is the index into the array, so the names must stand in the order of
    // TConnectionState.
    const auto name = [](TConnectionState state) {
        static const char* const names[] = {"csConnected", "csDisconnected", "csWaiting"};
        return QString::fromLatin1(names[state]);
    };
    // The signal and the two callbacks write into one list, so their order relative to each other
    // is checked as well as the states themselves.
    QObject::connect(client, &TNUVClient::connectionStateChanged, client,
                     [&](QObject* sender, TConnectionState state) {
                         EXPECT_EQ(sender, client);
                         EXPECT_EQ(client->ConnectionState(), state);
                         seen << name(state);
                     });
    // This replaces the fixture's handler and therefore has to count connected itself; the wait
    // after the drop depends on it.
    client->OnConnected = [&](QObject*) {
        ++connected;
        seen << QStringLiteral("OnConnected");
    };
    client->OnReconnect = [&](QObject*) { seen << QStringLiteral("OnReconnect"); };

    client->Open();
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
    EXPECT_EQ(seen, (QStringList{"csWaiting", "csConnected", "OnConnected"}));

    seen.clear();
    sim.dropConnection(1);
    ASSERT_EQ(runMainLoop([&] { return connected == 2; }), LoopEnd::Reached);
    // OnReconnect comes after csWaiting, and the new session repeats csConnected and OnConnected
    // in the order of the first. A csWaiting that came before csDisconnected would fail here.
    EXPECT_EQ(seen, (QStringList{"csDisconnected", "csWaiting", "OnReconnect", "csConnected",
                                 "OnConnected"}));

    seen.clear();
    client->Close();
    // The second Close() finds the session already ended and must not report csDisconnected again:
    // the list below has it once.
    client->Close();
    EXPECT_EQ(seen, QStringList{"csDisconnected"});
    EXPECT_EQ(client->ConnectionState(), csDisconnected);
}

// A listener that ends the session when it stands: OnConnected is not raised for a session that
// is gone, so a program's handler never works on a closed database (whose failure would end the
// application).
TEST_F(SessionTest, ListenerClosingAtConnectedKeepsOnConnectedFromAGoneSession) {
    serviceWithoutLogin();
    bool closed = false;
    QObject::connect(client, &TNUVClient::connectionStateChanged, client,
                     [&](QObject*, TConnectionState state) {
                         // Close() runs inside this signal and raises csDisconnected while the
                         // slot is still active. The first condition lets that nested call pass
                         // without effect; the flag keeps a later csConnected from closing again.
                         if (state != csConnected || closed) return;
                         closed = true;
                         client->Close();
                     });
    client->Open();
    ASSERT_EQ(runMainLoop([&] { return closed; }), LoopEnd::Reached);
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(client->ConnectionState(), csDisconnected);
    EXPECT_FALSE(client->NUVDB()->Connected());
    EXPECT_TRUE(ends.isEmpty());
}

// The client follows its database component through signals: a caller who assigns the
// component's own events (NUVDB()) neither cuts the session off nor loses those events, and every
// event reaches any number of listeners through its signal, beside its member.
TEST_F(SessionTest, CallerAssigningTheDatabaseEventsKeepsTheSession) {
    serviceWithoutLogin();
    QSignalSpy connectedFirst(client, &TNUVClient::connected);
    QSignalSpy connectedSecond(client, &TNUVClient::connected);
    QStringList order;
    client->OnDisconnected = [&](QObject*) { order << QStringLiteral("member"); };
    QObject::connect(client, &TNUVClient::disconnected, client,
                     [&] { order << QStringLiteral("signal"); });

    client->Open();
    TNUVDatabase* database = client->NUVDB();
    int afterConnect = 0;
    int beforeClose = 0;
    int errors = 0;
    // The component's events are taken over after Open() but before the main loop runs, so the
    // first connect already finds them assigned and counts as 1 below.
    database->OnAfterConnect = [&](QObject*) { ++afterConnect; };
    database->OnBeforeClose = [&](QObject*) { ++beforeClose; };
    database->OnError = [&](QObject*, QObject*, nuv::DatabaseError&) { ++errors; };
    QSignalSpy databaseConnected(database, &TNUVDatabase::afterConnect);
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
    EXPECT_EQ(afterConnect, 1);
    EXPECT_EQ(databaseConnected.count(), 1);
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(connectedFirst.count(), 1);
    EXPECT_EQ(connectedSecond.count(), 1);
    // The same count again as an ASSERT, because first() on an empty spy is not allowed and a
    // failed EXPECT would carry on to it.
    ASSERT_EQ(connectedFirst.count(), 1);
    EXPECT_EQ(connectedFirst.first().first().value<QObject*>(), client);

    // The drop closes the database through the caller's OnBeforeClose and the client's own
    // handling alike, and the session is built up again.
    order.clear();
    sim.dropConnection(1);
    ASSERT_EQ(runMainLoop([&] { return connected == 2 && client->Connected(); }), LoopEnd::Reached);
    EXPECT_EQ(beforeClose, 1);
    EXPECT_EQ(afterConnect, 2);
    EXPECT_EQ(connectedFirst.count(), 2);
    EXPECT_EQ(connectedSecond.count(), 2);
    // The member is called before the signal. Only the first two entries are compared, which are
    // those of the drop, since order was cleared just before it.
    EXPECT_EQ(order.mid(0, 2), (QStringList{QStringLiteral("member"), QStringLiteral("signal")}));

    // A lost database connection still ends the session although the caller took OnError.
    // A listener of error may replace the error, so it takes it by reference, which a spy cannot.
    int errorSignals = 0;
    QObject::connect(database, &TNUVDatabase::error, client, [&] { ++errorSignals; });
    // Deleting rows from MON$ATTACHMENTS makes Firebird close those connections. Leaving out
    // CURRENT_CONNECTION spares isql's own, so the client's connection to this database is cut
    // without the client being told.
    db.isql(
        QStringLiteral("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> "
                       "CURRENT_CONNECTION;\nCOMMIT;\n"));
    // The client learns of the loss with its next command. That command throws to the caller, and
    // the error goes once to the member and once to the signal; after that the session is rebuilt
    // for the third OnConnected.
    EXPECT_THROW(database->ExecuteDBCommand(QStringLiteral("DELETE FROM BENUTZER")),
                 nuv::DatabaseError);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(errorSignals, 1);
    ASSERT_EQ(runMainLoop([&] { return connected == 3 && client->Connected(); }), LoopEnd::Reached);
}

// --- login

TEST_F(SessionTest, ServiceApplicationWithLogin) {
    addUsers();
    struct Case {
        const char* name;
        QString user;
        QString password;
        bool connects;
    };
    // The name may be typed in another case because the digest uses it in lower case. The wrong
    // password differs from the right one in the last digit only, and the unknown user brings a
    // password that is valid for someone else.
    const Case cases[] = {
        {"right password, name in capitals", QStringLiteral("DISPO"),
         QStringLiteral("Leitstelle 112"), true},
        {"non-ASCII hashed as question marks", QStringLiteral("umlaut"), QStringLiteral("Grüße "),
         true},
        {"wrong password", QStringLiteral("dispo"), QStringLiteral("Leitstelle 110"), false},
        {"unknown user", QStringLiteral("niemand"), QStringLiteral("Leitstelle 112"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        newClient();
        client->SetServiceApplication(true);
        client->SetUserName(c.user);
        client->SetPasswort(c.password);
        const int connection = sim.connectionCount() + 1;
        ModalAnswers modals;
        client->Open();
        // The result is kept rather than asserted, since refused logins end the application while
        // the others reach the connection.
        const LoopEnd end = runMainLoop([&] { return client->Connected(); });
        EXPECT_EQ(modals.shown(), 0);
        if (c.connects) {
            ASSERT_EQ(end, LoopEnd::Reached);
            ASSERT_EQ(runMainLoop([&] { return userTelegramme(connection).size() >= 2; }),
                      LoopEnd::Reached);
            // The name goes to the server as it was typed, "DISPO", not as the table has it.
            EXPECT_EQ(userTelegramme(connection),
                      QStringList(2, QStringLiteral("KONFIG|USER|") + c.user));
        } else {
            // Refused: the session is closed and the application ends.
            ASSERT_EQ(end, LoopEnd::ApplicationEnded);
            expectEnded(aeLoginRefused, 77, QStringLiteral("Benutzeranmeldung fehlgeschlagen"));
            EXPECT_EQ(connected, 0);
            EXPECT_EQ(client->ConnectionState(), csDisconnected);
            EXPECT_FALSE(client->NUVDB()->Connected());
            // The client's side is already closed here, but the simulator notices that only when
            // it handles its socket, so the loop has to run on. After that no second user telegram
            // can follow, and the single one from the greeting answer remains.
            ASSERT_EQ(runMainLoop([&] { return !sim.connections().contains(connection); }),
                      LoopEnd::Reached);
            EXPECT_EQ(userTelegramme(connection),
                      QStringList{QStringLiteral("KONFIG|USER|") + c.user});
        }
    }
    // Rights belong to the client that logged in; a fresh one starts again at -1.
    EXPECT_EQ(newClient()->Benutzerrechte(), -1);
}

// With ScrambleKey 0 the account telegram carries the database password itself: the member and
// the signal of the reception see "***" in its place, and the session opens the database with
// the real one and logs the user in on it.
TEST_F(SessionTest, ListenersSeeTheDatabaseAccountWithoutItsPasswordAndTheSessionLogsIn) {
    // XOR with 0 leaves each character as it is, so the password travels readable and the text
    // passed to listeners is the place where it must be masked.
    installation.set([](nuv::InstallationSettings& s) { s.scrambleKey = 0; });
    addUsers();
    client->SetServiceApplication(true);
    client->SetUserName(QStringLiteral("dispo"));
    client->SetPasswort(QStringLiteral("Leitstelle 112"));
    QStringList signalled;
    QObject::connect(client, &TNUVClient::telegrammRX, client,
                     [&](QObject*, const QString& daten) { signalled.append(daten); });
    client->Open();
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
    EXPECT_TRUE(client->NUVDB()->Connected());
    EXPECT_EQ(client->NUVDB()->Password(), db.password());
    EXPECT_EQ(client->Benutzerrechte(), 7);

    const QStringList account{QStringLiteral("KONFIG|DBACCOUNT|%1|***").arg(db.user())};
    EXPECT_EQ(received.filter(QStringLiteral("DBACCOUNT")), account);
    EXPECT_EQ(signalled.filter(QStringLiteral("DBACCOUNT")), account);
    // filter() finds the password anywhere in a telegram, so this also catches it outside the
    // account telegram.
    EXPECT_EQ(received.filter(db.password()), QStringList());
    EXPECT_EQ(signalled.filter(db.password()), QStringList());
}

TEST_F(SessionTest, RightsOfTheLoggedInUser) {
    addUsers();
    client->SetServiceApplication(true);
    client->SetUserName(QStringLiteral("dispo"));
    client->SetPasswort(QStringLiteral("Leitstelle 112"));
    client->Open();
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
    // The 7 is the ADMINRECHTE value that addUsers() stores for this user.
    EXPECT_EQ(client->Benutzerrechte(), 7);
}

// Fills the login dialog and presses "Anmelden"; checks what the dialog showed first.
ModalAnswers::Answer loginWith(const QString& user, const QString& password, bool errorShown,
                               const QString& userShown) {
    // Captures by copy, because the answer runs later, inside the dialog's own event loop, when
    // the arguments of loginWith() are gone.
    return [=](QWidget* widget) {
        auto* dialog = qobject_cast<TfrmAnmeldung*>(widget);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("lblFehler"))->isVisible(), errorShown);
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("txtBenutzername"));
        EXPECT_EQ(name->text(), userShown);
        name->setText(user);
        dialog->findChild<QLineEdit*>(QStringLiteral("txtPasswort"))->setText(password);
        dialog->findChild<QAbstractButton*>(QStringLiteral("cmdAnmelden"))->click();
    };
}

TEST_F(SessionTest, InteractiveClientAsksUntilTheLoginPasses) {
    addUsers();
    client->SetProgrammName(QStringLiteral("Vorelis"));
    client->SetUserName(QStringLiteral("dispo"));
    client->SetPasswort(QStringLiteral("veraltet"));
    // The stored password "veraltet" is tried without a window, so the first dialog shows no error
    // line. Its wrong entry leads to the second dialog, which does show the line and offers the
    // name typed last, "dispo".
    ModalAnswers modals({loginWith(QStringLiteral("dispo"), QStringLiteral("immer noch falsch"),
                                   false, QStringLiteral("dispo")),
                         loginWith(QStringLiteral("Dispo"), QStringLiteral("Leitstelle 112"), true,
                                   QStringLiteral("dispo"))});
    client->Open();
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
    EXPECT_EQ(modals.shown(), 2);
    EXPECT_EQ(client->UserName(), QStringLiteral("Dispo"));
    EXPECT_EQ(client->Passwort(), QStringLiteral("Leitstelle 112"));
    ASSERT_EQ(runMainLoop([&] { return userTelegramme(1).size() >= 2; }), LoopEnd::Reached);
    // The greeting is answered before the login and carries the configured name. The telegram
    // after the login carries the name that passed, here with a capital D.
    EXPECT_EQ(userTelegramme(1), (QStringList{QStringLiteral("KONFIG|USER|dispo"),
                                              QStringLiteral("KONFIG|USER|Dispo")}));
}

TEST_F(SessionTest, InteractiveClientWithPassingCredentialsShowsNoDialog) {
    addUsers();
    client->SetUserName(QStringLiteral("Dispo"));
    client->SetPasswort(QStringLiteral("Leitstelle 112"));
    ModalAnswers modals;
    client->Open();
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
    EXPECT_EQ(modals.shown(), 0);
}

TEST_F(SessionTest, CancelledLoginEndsSessionAndApplication) {
    addUsers();
    client->SetUserName(QStringLiteral("dispo"));
    client->SetPasswort(QStringLiteral("veraltet"));
    ModalAnswers modals({[](QWidget* widget) {
        widget->findChild<QAbstractButton*>(QStringLiteral("cmdAbbrechen"))->click();
    }});
    client->Open();
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::ApplicationEnded);
    expectEnded(aeLoginCancelled, 67, QStringLiteral("Benutzeranmeldung abgbrochen"));
    EXPECT_EQ(modals.shown(), 1);
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(client->ConnectionState(), csDisconnected);
    EXPECT_FALSE(client->NUVDB()->Connected());
    ASSERT_EQ(runMainLoop([&] { return sim.connections().isEmpty(); }), LoopEnd::Reached);
    // The telegram that follows a login must not appear, since nobody logged in: the one entry is
    // from the greeting answer.
    EXPECT_EQ(userTelegramme(1), QStringList{QStringLiteral("KONFIG|USER|dispo")});
}

// Mended fault: where nobody can answer, the login dialog and the database's message box waited
// for ever (the program hung without a word). Unattended, neither is shown; the login counts as
// cancelled, and the end comes with its cause.
TEST_F(SessionTest, UnattendedInteractiveClientShowsNoWindowAndEndsWithTheCause) {
    addUsers();
    struct Case {
        const char* name;
        bool databaseReachable;
        TApplicationEnd end;
        int status;
        QString message;  // the start of the text of the end
    };
    const Case cases[] = {
        {"login that does not pass", true, aeLoginCancelled, 67,
         QStringLiteral("Benutzeranmeldung abgbrochen: Benutzername oder Passwort falsch; im "
                        "unbeaufsichtigten Betrieb wird kein Anmeldedialog gezeigt (Host: "
                        "127.0.0.1  Port: %1).")
             .arg(sim.serverPort())},
        {"database that cannot be opened", false, aeDatabaseFailure, 69,
         QStringLiteral("Fehler bei der Verbindung zur Datenbank\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Port 1 in place of the database's own makes the open fail while the NUV server itself
        // stays reachable, so the two cases end for different causes.
        sim.setDbPath(db.host(), db.path(), c.databaseReachable ? db.port() : 1);
        newClient();
        // Turns back the setting made by newClient(), which otherwise lets the tests answer
        // windows themselves.
        client->SetUnattended(true);
        client->SetUserName(QStringLiteral("dispo"));
        client->SetPasswort(QStringLiteral("veraltet"));
        ModalAnswers modals;
        client->Open();
        ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::ApplicationEnded);
        EXPECT_EQ(modals.shown(), 0) << modals.titles().join(u',').toStdString();
        EXPECT_EQ(connected, 0);
        ASSERT_EQ(ends.size(), 1);
        EXPECT_EQ(ends.first().first, c.end);
        // Only the start is compared, because after the heading the database case goes on with
        // text from the database layer.
        EXPECT_TRUE(ends.first().second.startsWith(c.message)) << ends.first().second.toStdString();
        EXPECT_EQ(nuv::test::applicationExitCode(), c.status);
    }
}

// Mended fault: a session that dropped while the login dialog was open used to be "logged in"
// on its closed database, which refused the right credentials with the error line and asked
// again. The entered credentials now go to the rebuilt session.
TEST_F(SessionTest, LoginDialogOutlivingItsSessionLogsInTheRebuiltOne) {
    addUsers();
    // Ten times the fixture's tick, so that the reconnect countdown leaves time to fill in the
    // dialog before the new session asks for a login.
    client->SetReconnectTickInterval(200);
    client->SetUserName(QStringLiteral("dispo"));
    client->SetPasswort(QStringLiteral("veraltet"));
    ModalAnswers modals({[&](QWidget* widget) {
        sim.dropConnection(1);
        // Runs the event loop from within the open dialog until the client has noticed the drop
        // and closed its database. Without this wait the credentials could still be checked on the
        // old session, and the case under test would not occur.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !client->NUVDB()->Connected(); }, 10000));
        loginWith(QStringLiteral("Dispo"), QStringLiteral("Leitstelle 112"), false,
                  QStringLiteral("dispo"))(widget);
    }});
    client->Open();
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);
    EXPECT_EQ(modals.shown(), 1);
    EXPECT_EQ(connected, 1);
    // Connection 1 ended before a login passed and so has just the greeting answer with the old
    // name. On connection 2 both telegrams carry the typed name, which shows that the entry was
    // kept for the new session and not asked for twice.
    EXPECT_EQ(userTelegramme(1), QStringList{QStringLiteral("KONFIG|USER|dispo")});
    ASSERT_EQ(runMainLoop([&] { return userTelegramme(2).size() >= 2; }), LoopEnd::Reached);
    EXPECT_EQ(userTelegramme(2), QStringList(2, QStringLiteral("KONFIG|USER|Dispo")));
}

TEST_F(SessionTest, ExceptionOutOfOnConnectedEndsSessionAndApplication) {
    serviceWithoutLogin();
    client->OnConnected = [this](QObject*) {
        ++connected;
        throw nuv::Exception(QStringLiteral("Fehler im Programm"));
    };
    client->Open();
    // The condition never holds, so the loop can end here only through the application's end or
    // its own time limit, and the comparison tells the two apart.
    ASSERT_EQ(runMainLoop([] { return false; }), LoopEnd::ApplicationEnded);
    expectEnded(aeConnectedFailed, 70, QStringLiteral("Fehler im Programm"));
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(client->ConnectionState(), csDisconnected);
    EXPECT_FALSE(client->NUVDB()->Connected());
}

// --- database failing its check

struct FailingDatabase {
    // The cases fill these fields by position. A new field belongs at the end and needs a default,
    // or the existing cases would put their values into the wrong places.
    const char* name;
    const char* sql;         // run on the database before the session
    const char* versionMin;  // the client's DbVersionMin
    int port;                // 0: the database's port
    QString message;         // empty: the database layer's own text
    TDatabaseFailure failure;
    int serverScrambleKey = -1;          // -1: the installation's, as the client's
    bool serverWithoutPassword = false;  // the server hands out the account with an empty password
    // The server's password has a character that the key turns into "|", here; -1: none.
    int barInPassword = -1;
    QString messageEnd = QString();  // when set: the end of a message after the layer's own text
};

// Without this GoogleTest prints the parameter as a dump of its bytes; with it, a failing case
// shows its name.
void PrintTo(const FailingDatabase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the fixture of the session tests, so a case has the client, simulator and
// database of SessionTest and reads its values through GetParam().
class FailingDatabaseTest : public SessionTest,
                            public ::testing::WithParamInterface<FailingDatabase> {};

TEST_P(FailingDatabaseTest, EndsTheApplicationWithMessageBoxOnlyWhenInteractive) {
    const FailingDatabase& c = GetParam();
    // Runs before a client exists, so the session meets the changed content from its first open.
    // Cases with empty SQL leave the database as it was created.
    if (*c.sql) db.isql(QString::fromUtf8(c.sql));
    sim.setDbPath(db.host(), db.path(), c.port ? c.port : db.port());
    if (c.serverScrambleKey >= 0)
        sim.passwordScrambler = [key = c.serverScrambleKey](const QString& password) {
            // With the key 0 the password leaves the server unchanged. The client still applies
            // 0x8D, which sets the top bit of each ASCII character: "a" (0x61) becomes 0xEC, and
            // the result is no longer the password.
            QString out = password;
            for (QChar& ch : out) ch = QChar(char16_t(ch.unicode() ^ key));
            return out;
        };
    if (c.serverWithoutPassword) sim.setDbAccount(db.user(), QString());
    if (c.barInPassword >= 0) {
        QString password = db.password();
        // For the position 2 this asks for at least four characters, so that something is left
        // behind the bar and the password really falls into two parts.
        ASSERT_GT(password.size(), c.barInPassword + 1);
        // Scrambling is undone in advance: "|" (0x7C) XOR 0x8D is 0xF1, and the simulator's XOR
        // turns 0xF1 back into "|" on the wire. The client then sees a password field of two
        // characters and one field more than expected.
        password[c.barInPassword] = QChar(char16_t(u'|' ^ kScrambleKey));
        sim.setDbAccount(db.user(), password);
    }

    for (const bool service : {true, false}) {
        SCOPED_TRACE(service ? "service application" : "interactive");
        newClient();
        client->SetServiceApplication(service);
        client->SetServiceApplicationOhneAnmeldung(true);
        client->SetDbVersionMin(QString::fromUtf8(c.versionMin));
        // The reason reaches the program also when no message box may show it.
        QList<std::pair<TDatabaseFailure, QString>> failures;
        client->OnDatabaseFailure = [&](QObject* Sender, TDatabaseFailure Failure,
                                        const QString& Message) {
            EXPECT_EQ(Sender, client);
            failures.append({Failure, Message});
        };
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        // The values are copied out before OK is pressed, because the box belongs to the client
        // and need not exist after the click.
        ModalAnswers modals({[&](QWidget* widget) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            box->button(QMessageBox::Ok)->click();
        }});
        client->Open();
        ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::ApplicationEnded);
        EXPECT_EQ(connected, 0);
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(failures.first().first, c.failure);
        // Three kinds of check: with messageEnd the text must end that way and have something in
        // front of it, with neither text given it must just not be empty, and otherwise it must
        // match exactly.
        if (!c.messageEnd.isEmpty()) {
            EXPECT_TRUE(failures.first().second.endsWith(c.messageEnd))
                << failures.first().second.toStdString();
            EXPECT_GT(failures.first().second.size(), c.messageEnd.size());
        } else if (c.message.isEmpty()) {
            EXPECT_FALSE(failures.first().second.isEmpty());
        } else {
            EXPECT_EQ(failures.first().second, c.message);
        }
        // The end says what the message box says, also where none is shown.
        expectEnded(aeDatabaseFailure, 69,
                    QStringLiteral("Fehler bei der Verbindung zur Datenbank\r\n%1\r\nDas "
                                   "Programm wird beendet.")
                        .arg(failures.first().second));
        // A service must not open a window, so the checks on the message box below apply to the
        // interactive run alone.
        if (service) {
            EXPECT_EQ(modals.shown(), 0);
            continue;
        }
        ASSERT_EQ(modals.shown(), 1);
        EXPECT_EQ(title, QStringLiteral("Datenbankfehler"));
        EXPECT_EQ(icon, QMessageBox::Critical);
        EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        const QString head = QStringLiteral("Fehler bei der Verbindung zur Datenbank\r\n");
        const QString tail = QStringLiteral("\r\nDas Programm wird beendet.");
        if (c.message.isEmpty()) {
            EXPECT_TRUE(text.startsWith(head)) << text.toStdString();
            // Where messageEnd is empty, as for the unreachable database, this asks for the
            // closing sentence alone; the length check after it makes sure that a reason stands
            // between heading and closing sentence.
            EXPECT_TRUE(text.endsWith(c.messageEnd + tail)) << text.toStdString();
            EXPECT_GT(text.size(), head.size() + tail.size());
        } else {
            EXPECT_EQ(text, head + c.message + tail);
        }
    }
}

// dbfCheck marks a database that opened but was refused for its name or version, dbfOpen one that
// could not be opened. The version case asks for 5.0 from a database at 4.9.2, which meets the
// 4.8.0 of the other cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingDatabaseTest,
    ::testing::Values(
        FailingDatabase{
            "WrongName", "UPDATE OPTIONEN SET WERT='ANDERS' WHERE NAME='DBNAME';\nCOMMIT;\n",
            "4.8.0", 0, QStringLiteral("Datenbank fehlerhaft (DBNAME ungültig)"), dbfCheck},
        FailingDatabase{"VersionTooLow", "", "5.0", 0,
                        QStringLiteral("Die NUV-Datenbank hat die falsche Version\r\n"
                                       "4.9.2 (ist) < 5.0 (soll)"),
                        dbfCheck},
        FailingDatabase{"Unreachable", "", "4.8.0", 1, QString(), dbfOpen},
        // Before, the account went to Firebird, which answered "Bad international character in
        // tag isc_dpb_password ... Cannot transliterate character between character sets".
        FailingDatabase{
            "ScrambleKeyNotTheServers", "", "4.8.0", 0,
            QStringLiteral("Das Datenbankpasswort vom NUV-Server lässt sich mit dem "
                           "ScrambleKey dieser Installation nicht entschlüsseln (es "
                           "ergäbe Steuer- oder Sonderzeichen); vermutlich stimmt der "
                           "ScrambleKey nicht mit dem des NUV-Servers überein. Es wurde "
                           "nichts an die Datenbank gesendet."),
            dbfOpen, 0},
        // Before, the open waited for a password that never came: no event, no end, for ever.
        FailingDatabase{"ServerAccountWithoutPassword", "", "4.8.0", 0,
                        QStringLiteral("Das Datenbankkonto vom NUV-Server hat kein Passwort; "
                                       "vermutlich ist auf dem NUV-Server kein Datenbankpasswort "
                                       "eingestellt. Es wurde nichts an die Datenbank gesendet."),
                        dbfOpen, -1, true},
        // Before, Firebird's refusal of the part of the password before the "|" stood alone.
        FailingDatabase{"AccountSplitByTheScramble", "", "4.8.0", 0, QString(), dbfOpen, -1, false,
                        2,
                        QStringLiteral("\r\nDas Datenbankkonto vom NUV-Server hat mehr Felder als "
                                       "erwartet; vermutlich ist der ScrambleKey die Ursache: er "
                                       "macht aus einem Zeichen des Datenbankpassworts ein \"|\", "
                                       "das das Passwort teilt. Ein anderer ScrambleKey (beim "
                                       "NUV-Server und hier derselbe) oder ein anderes Passwort "
                                       "behebt das.")}),
    [](const ::testing::TestParamInfo<FailingDatabase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names and needs them to
        // be unique, which is why the case names have no blanks.
        return std::string(info.param.name);
    });

}  // namespace

namespace {

// gfix on the test's own database, over the server, never the shared server itself.
void gfix(const nuv::test::FirebirdTestDatabase& db, const QStringList& arguments) {
    QProcess gfix;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Firebird's tools take the user and password from these two variables when the command line
    // names none.
    env.insert(QStringLiteral("ISC_USER"), db.user());
    env.insert(QStringLiteral("ISC_PASSWORD"), db.password());
    gfix.setProcessEnvironment(env);
    // gfix writes its complaints to the error channel; merged, they are part of what readAll()
    // puts into the failure message.
    gfix.setProcessChannelMode(QProcess::MergedChannels);
    gfix.start(
        QStringLiteral("gfix"),
        arguments +
            QStringList{QStringLiteral("%1/%2:%3").arg(db.host()).arg(db.port()).arg(db.path())});
    // Also false when gfix could not be started. The ASSERT leaves only this function, so the
    // calling test continues with the database in its former state.
    ASSERT_TRUE(gfix.waitForFinished(30000));
    ASSERT_EQ(gfix.exitCode(), 0) << gfix.readAll().toStdString();
}

}  // namespace

// A wall board rides out its database being shut down and brought back: the failed opens are
// reported once, the application does not end, and the session is built up again once the
// database opens.
TEST_F(SessionTest, ReconnectOnDatabaseFailureRidesOutADatabaseThatIsShutDown) {
    serviceWithoutLogin();
    client->SetReconnectOnDatabaseFailure(true);
    QStringList failures;
    client->OnDatabaseFailure = [&](QObject*, TDatabaseFailure, const QString& message) {
        failures << message;
    };
    client->Open();
    ASSERT_EQ(runMainLoop([&] { return client->Connected(); }), LoopEnd::Reached);

    // A full shutdown with a force time of 0 cuts the existing connections at once and refuses new
    // ones until the database is put online again.
    gfix(db, {QStringLiteral("-shut"), QStringLiteral("full"), QStringLiteral("-force"),
              QStringLiteral("0")});
    // The server's restart drops the session too; every new one meets the database shut down.
    sim.dropConnection(1);
    // More than two reconnect periods of five ticks each.
    ASSERT_EQ(runMainLoop([&] { return sim.connections().value(0) >= 4; }), LoopEnd::Reached);
    EXPECT_TRUE(ends.isEmpty());
    EXPECT_EQ(connected, 1);
    // With connection 4 standing, connections 2 and 3 have already met the closed database.
    // Several failed opens, but a single report: repeats of the failure are not passed on.
    ASSERT_EQ(failures.size(), 1) << failures.join(u'\n').toStdString();
    EXPECT_TRUE(failures.first().contains(QLatin1String("shutdown")))
        << failures.first().toStdString();

    gfix(db, {QStringLiteral("-online")});
    // Waits for the second OnConnected, which cannot come while the database is shut down; the
    // attempts go on by themselves, and the test does not touch the client.
    ASSERT_EQ(runMainLoop([&] { return connected == 2 && client->Connected(); }), LoopEnd::Reached);
    EXPECT_TRUE(client->NUVDB()->Connected());
    EXPECT_TRUE(ends.isEmpty());
    EXPECT_EQ(failures.size(), 1);
}

// Without the switch the same failed open ends the application, as it always did.
TEST_F(SessionTest, WithoutTheSwitchADatabaseThatCannotBeOpenedEndsTheApplication) {
    serviceWithoutLogin();
    // Shut down before Open(), so that the very first open fails and no earlier session plays a
    // part.
    gfix(db, {QStringLiteral("-shut"), QStringLiteral("full"), QStringLiteral("-force"),
              QStringLiteral("0")});
    client->Open();
    // The condition never holds, so the loop is left through the end of the application or its
    // time limit.
    EXPECT_EQ(runMainLoop([] { return false; }), LoopEnd::ApplicationEnded);
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(ends.first().first, aeDatabaseFailure);
    // Lets the database accept connections again before the fixture is taken down.
    gfix(db, {QStringLiteral("-online")});
}
