/*
 * Drives a TNUVClient without a server and checks what comes out of it. TNUVClientProbe sets the
 * connection state directly and feeds in either raw wire text, which still has to be cut at STX
 * and ETX, or one finished telegram. Results are read from the getters, from the event list of a
 * recorder, or from handlers a test assigns itself. Tests that need the database component call
 * Open towards port 1 on the local host and run no event loop, so the socket makes no progress.
 * The Dispatch fixture builds the client before the recorder that refers to it.
 */
#include <nuv/Exceptions.h>
#include <nuv/NUVClient.h>
#include "NUVClientProbe.h"
#include "NUVClientRecorder.h"
#include "ScopedInstallationSettings.h"
#include "XorString.h"

#include <gtest/gtest.h>

#include <QTcpSocket>
#include <functional>

namespace {

// Control characters written as readable letters: < STX, > ETX.
QString wire(const char* text) {
    // Both letters are replaced throughout, so a test text can't carry a literal < or > as
    // content. Example: "<A|1>" becomes STX, A|1, ETX.
    QString out = QString::fromUtf8(text);
    out.replace(QLatin1Char('<'), QChar(nuv::STX));
    out.replace(QLatin1Char('>'), QChar(nuv::ETX));
    return out;
}

TEST(TNUVClient, FreshClientDefaults) {
    // Declared before the client so that it is destroyed after it. A QObject parent deletes the
    // children it still has, which must not happen to an object on the stack.
    QObject owner;
    TNUVClient client(&owner);
    EXPECT_EQ(client.ConnectionState(), csDisconnected);
    EXPECT_FALSE(client.Connected());
    // Other tests build on this default: ServerNameStrings prints 2200 without setting a port, and
    // the ServerPort case of PropertyGuard needs a value that differs from it.
    EXPECT_EQ(client.ServerPort(), 2200);
    EXPECT_EQ(client.DbVersionMin(), QStringLiteral("4.8.0"));
    EXPECT_EQ(client.NUVDB(), nullptr);
    EXPECT_TRUE(client.ServerName().isEmpty());
    EXPECT_TRUE(client.UserName().isEmpty());
    EXPECT_TRUE(client.ServerVersion().isEmpty());
    EXPECT_FALSE(client.ServiceApplication());
    EXPECT_FALSE(client.SubscriptionUserInfo());
    EXPECT_FALSE(client.SubscriptionInterfaces());
    EXPECT_EQ(client.ReconnectTickInterval(), 1000);
    // The test programs run on the offscreen platform, where nobody answers a window.
    EXPECT_TRUE(client.Unattended());
    // Switched off first: the value is already true here, so setting true alone would pass even if
    // the setter did nothing.
    client.SetUnattended(false);
    EXPECT_FALSE(client.Unattended());
    client.SetUnattended(true);
    EXPECT_TRUE(client.Unattended());
}

// Open has not been called, so there is no database component yet (NUVDB() is null on a fresh
// client). Each pass-through call has to answer with the client's own exception instead of
// reaching through that null pointer.
TEST(TNUVClient, DatabasePassThroughBeforeOpenFails) {
    const std::function<void(TNUVClient&)> calls[] = {
        [](TNUVClient& c) { c.CreateNewDBQuery(); },
        [](TNUVClient& c) { c.PrepareNewDBQuery(QStringLiteral("SELECT 1 FROM RDB$DATABASE")); },
        [](TNUVClient& c) { c.ExecuteNewDBQuery(QStringLiteral("SELECT 1 FROM RDB$DATABASE")); },
        [](TNUVClient& c) { c.ExecuteDBCommand(QStringLiteral("DELETE FROM LOCKINGS")); },
    };
    TNUVClient client(nullptr);
    for (const auto& call : calls) {
        // Caught by hand because EXPECT_THROW would not compare the message. ADD_FAILURE doesn't
        // return, so the calls after a failed one are still tried; an exception of another type
        // leaves the loop and fails the test.
        try {
            call(client);
            ADD_FAILURE() << "no exception";
        } catch (const nuv::Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Datenbank nicht initalisiert"));
        }
    }
}

// One guarded property. The getter returns text even for the port, so that both PropertyGuard
// tests can compare old and new values the same way for strings and numbers.
struct GuardCase {
    const char* name;
    std::function<void(TNUVClient&)> set;
    std::function<QString(const TNUVClient&)> get;
    QString message;
};

// The placeholder takes the index of the string property, not its name: arg(1) gives "(String 1)",
// the text expected for UserName.
const QString stringGuard = QStringLiteral(
    "Eigenschaften (String %1) können nicht verändert werden, wenn eine Verbindung zum "
    "NUV-Server aufgebaut ist.");

class PropertyGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(PropertyGuard, RefusedWhileConnectedKeepsTheOldValue) {
    TNUVClient client(nullptr);
    // Only the state is forced, no connection is made; the setters are expected to decide by this
    // state alone.
    TNUVClientProbe::setConnectionState(client, csConnected);
    const QString before = GetParam().get(client);
    try {
        GetParam().set(client);
        // FAIL leaves the test at once, so the comparison with the old value below runs only after
        // the setter has thrown nuv::Exception.
        FAIL() << "no exception";
    } catch (const nuv::Exception& e) {
        EXPECT_EQ(e.message(), GetParam().message);
    }
    EXPECT_EQ(GetParam().get(client), before);
}

// Counterpart of the test above: csWaiting doesn't count as connected, so a setter still works
// between connection attempts.
TEST_P(PropertyGuard, StoredWhileWaitingOrDisconnected) {
    for (const TConnectionState state : {csWaiting, csDisconnected}) {
        // A new client for each state, so that the value stored in the first round is not already
        // there in the second, where EXPECT_NE would then fail.
        TNUVClient client(nullptr);
        TNUVClientProbe::setConnectionState(client, state);
        const QString before = GetParam().get(client);
        GetParam().set(client);
        // Holds only if the case sets something other than the default, such as port 2201 against
        // 2200. Keep to that when adding a case.
        EXPECT_NE(GetParam().get(client), before);
    }
}

// Four cases run through two tests, giving eight. The last argument turns the case name into part
// of the test name, so names must be unique and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Setters, PropertyGuard,
    ::testing::Values(
        GuardCase{"ServerName", [](TNUVClient& c) { c.SetServerName(QStringLiteral("nuvsrv")); },
                  [](const TNUVClient& c) { return c.ServerName(); }, stringGuard.arg(0)},
        GuardCase{"UserName", [](TNUVClient& c) { c.SetUserName(QStringLiteral("Meier")); },
                  [](const TNUVClient& c) { return c.UserName(); }, stringGuard.arg(1)},
        GuardCase{"Passwort", [](TNUVClient& c) { c.SetPasswort(QStringLiteral("geheim")); },
                  [](const TNUVClient& c) { return c.Passwort(); }, stringGuard.arg(2)},
        GuardCase{"ServerPort", [](TNUVClient& c) { c.SetServerPort(2201); },
                  [](const TNUVClient& c) { return QString::number(c.ServerPort()); },
                  QStringLiteral("Eigenschaften (Int 0) können nicht verändert werden, wenn eine "
                                 "Verbindung zum NUV-Server aufgebaut ist.")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TNUVClient, ServerNameStrings) {
    TNUVClient client(nullptr);
    client.SetServerName(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(client.GetServerNameString(), QStringLiteral("Host: 127.0.0.1  Port: 2200"));
    EXPECT_EQ(client.GetServerNameString1(), QStringLiteral("nuvsrv://127.0.0.1:2200"));
    // A host name that looks like a placeholder. Filling host and port one after the other with
    // arg() would put the port into the host as well and give "Host: 7  Port: 7"; both have to be
    // filled in a single step.
    client.SetServerName(QStringLiteral("%2"));
    client.SetServerPort(7);
    EXPECT_EQ(client.GetServerNameString(), QStringLiteral("Host: %2  Port: 7"));
}

TEST(TNUVClient, WinsockErrorCodes) {
    // Several Qt errors may share a code: a refusing proxy counts as a refused connection (10061),
    // and the two errors without a closer match here both give 10000.
    const std::pair<QAbstractSocket::SocketError, int> cases[] = {
        {QAbstractSocket::ConnectionRefusedError, 10061},
        {QAbstractSocket::SocketTimeoutError, 10060},
        {QAbstractSocket::RemoteHostClosedError, 10054},
        {QAbstractSocket::HostNotFoundError, 11001},
        {QAbstractSocket::NetworkError, 10051},
        {QAbstractSocket::ProxyConnectionRefusedError, 10061},
        {QAbstractSocket::SslHandshakeFailedError, 10000},
        {QAbstractSocket::UnknownSocketError, 10000},
    };
    for (const auto& [error, code] : cases) EXPECT_EQ(TNUVClient::WinsockErrorCode(error), code) << error;
}

// The member order matters: the recorder is given the client, so the client must be built first
// and destroyed last. GoogleTest creates a new fixture for each test, so the events start out
// empty.
class Dispatch : public ::testing::Test {
protected:
    TNUVClient client{nullptr};
    NUVClientRecorder recorder{client};
};

TEST_F(Dispatch, TelegrammeReachOnTelegrammRXInTheOrderOfTheirEtx) {
    // The first piece has no ETX, so nothing may be reported yet. The second completes the
    // telegram, adds an empty one that yields no event, then XY|1, and ends in text without an
    // ETX, which stays pending.
    TNUVClientProbe::receive(client, wire("<SYSTEM|WEL"));
    EXPECT_TRUE(recorder.events.isEmpty());
    TNUVClientProbe::receive(client, wire("COME|NUVServer><><XY|1>tail"));
    EXPECT_EQ(recorder.events, (QStringList{QStringLiteral("OnTelegrammRX(SYSTEM|WELCOME|NUVServer)"),
                                            QStringLiteral("OnTelegrammRX(XY|1)")}));
    EXPECT_EQ(TNUVClientProbe::pending(client), QStringLiteral("tail"));
}

TEST_F(Dispatch, UnknownOrMiscasedClassesReachOnlyOnTelegrammRX) {
    int others = 0;
    // One counter serves all handlers assigned here, since the test only needs to know that none
    // of them ran. An event added to the client has to be added here too, or a wrong call to it
    // goes unnoticed.
    client.OnConnected = client.OnDisconnected = client.OnLagekarteUpdate = client.OnServerShutdown =
        [&](QObject*) { ++others; };
    client.OnEMStatusUpdate = client.OnEMGeoposUpdate = [&](QObject*, const QString&) { ++others; };
    client.OnEinsatzUpdate = client.OnObjektUpdate = [&](QObject*, int) { ++others; };
    client.OnError = [&](QObject*, const QString&, const QString&) { ++others; };
    client.OnKonfigUpdate = [&](QObject*, const QString&) { ++others; };
    client.OnNUVConnectTelegramm = [&](QObject*, const QString&, const QString&) { ++others; };
    // Near misses of real classes: unknown, wrong case, a leading space, and text after the
    // closing quote. The class must match exactly, without trimming or case folding.
    for (const char* t : {"XYZ|UPDATE|EMITTEL|x", "update|EMITTEL|x", "Einsatz|UPDATE|3",
                          "system|SHUTDOWN", " UPDATE|LAGEKARTE", "\"UPDATE\"x|LAGEKARTE"})
        TNUVClientProbe::dispatch(client, QString::fromUtf8(t));
    EXPECT_EQ(recorder.events.size(), 6);
    EXPECT_EQ(others, 0);
}

TEST_F(Dispatch, ThrowingHandlerDoesNotDisturbTheNextTelegramm) {
    QStringList seen;
    client.OnTelegrammRX = [&](QObject*, const QString& daten) {
        seen << daten;
        if (daten == QStringLiteral("A|1")) throw nuv::Exception(QStringLiteral("Fehler im Handler"));
        // An int belongs to no exception class, so a catch for nuv::Exception or std::exception
        // would let it through. A, B and C arrive in one receive call, so C is seen only if both
        // throws are contained per telegram.
        if (daten == QStringLiteral("B|2")) throw 42;
    };
    TNUVClientProbe::receive(client, wire("<A|1><B|2><C|3>"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("A|1"), QStringLiteral("B|2"), QStringLiteral("C|3")}));
}

TEST_F(Dispatch, HandlerReadingMissingFieldsIsSwallowed) {
    // Every class of the table, with no field beyond the class.
    for (const char* t : {"SYSTEM", "KONFIG", "ERROR", "FUNK", "UPDATE", "EINSATZ", "MAP",
                          "LOCKING", "ANST", "SCHN", "INFO", "NUVC"}) {
        EXPECT_NO_THROW(TNUVClientProbe::dispatch(client, QString::fromUtf8(t))) << t;
        // Looks for the entry instead of counting, because the events pile up over the loop and
        // FUNK adds more than one.
        EXPECT_TRUE(recorder.events.contains(QStringLiteral("OnTelegrammRX(%1)").arg(QLatin1String(t))));
    }
    // Nothing but the reception itself (FUNK shows its field list a second time).
    for (const QString& event : recorder.events)
        EXPECT_TRUE(event.startsWith(QStringLiteral("OnTelegrammRX("))) << event.toStdString();
}

TEST_F(Dispatch, NestedReceiveInsideAHandlerKeepsTheOrder) {
    QStringList seen;
    client.OnTelegrammRX = [&](QObject*, const QString& daten) {
        seen << daten;
        // A nested event loop in a handler reads further text.
        if (daten == QStringLiteral("A")) TNUVClientProbe::receive(client, wire("<C>"));
    };
    // Trace: A is handled while B is already waiting; the nested call adds C behind B, and the
    // order stays A, B, C. Only A triggers the nested call, so it doesn't repeat.
    TNUVClientProbe::receive(client, wire("<A><B>"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
}

// With ScrambleKey 0 the account telegram carries the password itself; every listener of the
// reception (member and signal) sees it as "***", field for field, while the database gets it.
TEST_F(Dispatch, ListenersSeeTheDatabaseAccountWithoutItsPassword) {
    nuv::test::ScopedInstallationSettings installation(
        [](nuv::InstallationSettings& s) { s.scrambleKey = 0; });
    // The database component comes with the first Open; no event loop runs the connection on.
    client.SetServerName(QStringLiteral("127.0.0.1"));
    client.SetServerPort(1);
    client.Open();
    // ASSERT instead of EXPECT, because the loop below dereferences the database in each case.
    ASSERT_NE(client.NUVDB(), nullptr);
    QStringList signalled;
    // The recorder covers the member handler, this connection the signal. Sender and context are
    // the same object in one thread, so the lambda runs directly and the list is filled when
    // dispatch returns.
    QObject::connect(&client, &TNUVClient::telegrammRX, &client,
                     [&](QObject*, const QString& daten) { signalled << daten; });
    // Quotes keep a bar inside one field: "ge|heim" in quotes shows as a single *** to listeners,
    // while the database receives ge|heim without the quotes.
    const struct {
        const char* name;
        QString telegramm;
        QString shown;
        QString user;  // the database's account afterwards; empty: not an account
        QString password;
    } cases[] = {
        {"Account", QStringLiteral("KONFIG|DBACCOUNT|SYSDBA|geheim"),
         QStringLiteral("KONFIG|DBACCOUNT|SYSDBA|***"), QStringLiteral("SYSDBA"),
         QStringLiteral("geheim")},
        // A "|" in the password on the wire: the fields after it are its pieces.
        {"PasswordSplitByABar", QStringLiteral("KONFIG|DBACCOUNT|nuv|ge|he|im"),
         QStringLiteral("KONFIG|DBACCOUNT|nuv|***|***|***"), QStringLiteral("nuv"),
         QStringLiteral("ge")},
        {"QuotedUserStaysOneField", QStringLiteral("KONFIG|DBACCOUNT|\"a|b\"|geheim"),
         QStringLiteral("KONFIG|DBACCOUNT|\"a|b\"|***"), QStringLiteral("a|b"),
         QStringLiteral("geheim")},
        {"QuotedPassword", QStringLiteral("KONFIG|DBACCOUNT|nuv|\"ge|heim\""),
         QStringLiteral("KONFIG|DBACCOUNT|nuv|***"), QStringLiteral("nuv"),
         QStringLiteral("ge|heim")},
        {"AccountWithoutPasswordField", QStringLiteral("KONFIG|DBACCOUNT|nuv"),
         QStringLiteral("KONFIG|DBACCOUNT|nuv"), QString(), QString()},
        {"OtherKonfig", QStringLiteral("KONFIG|DBPATH|host|/db/nuv.fdb|3050|x"),
         QStringLiteral("KONFIG|DBPATH|host|/db/nuv.fdb|3050|x"), QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists are compared as a whole below, so entries of the previous case must be gone;
        // that also proves each listener was told exactly once.
        recorder.events.clear();
        signalled.clear();
        // Without a database host the account is stored and nothing is opened.
        client.NUVDB()->Reset();
        client.NUVDB()->SetServerName(QString());
        TNUVClientProbe::dispatch(client, c.telegramm);
        EXPECT_EQ(recorder.events, QStringList{QStringLiteral("OnTelegrammRX(%1)").arg(c.shown)});
        EXPECT_EQ(signalled, QStringList{c.shown});
        if (c.user.isEmpty()) continue;
        EXPECT_EQ(client.NUVDB()->Username(), c.user);
        EXPECT_EQ(client.NUVDB()->Password(), c.password);
    }
}

TEST(TNUVClient, SendingWithoutConnectionIsSilentButAWrongFormatIsNot) {
    TNUVClient client(nullptr);
    EXPECT_NO_THROW(client.SendTelegramm(QStringLiteral("UPDATE|EMITTEL|x")));
    EXPECT_NO_THROW(client.SendTelegramm(QStringLiteral("UPDATE|ABSCHNITT|%d"), {7}));
    // The arguments are checked against the format even though nothing can be sent: 7 fits %d, "x"
    // does not. A wrong call therefore shows up without a server.
    EXPECT_THROW(client.SendTelegramm(QStringLiteral("UPDATE|ABSCHNITT|%d"), {"x"}),
                 nuv::ConversionError);
}

TEST(TNUVClient, DestroyedClientLeavesItsPartsBehindWithoutDanglingEvents) {
    QObject owner;
    auto* client = new TNUVClient(&owner);
    client->SetServerName(QStringLiteral("127.0.0.1"));
    client->SetServerPort(1);
    client->Open();
    TNUVDatabase* database = client->NUVDB();
    ASSERT_NE(database, nullptr);
    // The parent is the client's owner, not the client. That keeps this pointer valid after the
    // client is deleted, which the emits below depend on.
    EXPECT_EQ(database->parent(), &owner);
    EXPECT_EQ(owner.findChildren<QTcpSocket*>().size(), 1);
    // The client follows its database through signals and leaves the members to the caller.
    EXPECT_FALSE(database->OnBeforeClose);
    EXPECT_FALSE(database->OnAfterConnect);
    EXPECT_FALSE(database->OnError);
    delete client;
    // The database's events after the client is gone reach no client (under the sanitizers a
    // dangling listener would be a use after free).
    Q_EMIT database->afterConnect(database);
    Q_EMIT database->beforeClose(database);
    nuv::DatabaseError lost(QStringLiteral("lost"), true);
    Q_EMIT database->error(database, database, lost);
    // The owner's teardown (socket still connecting, timer, database) reaches no client.
}

TEST(TNUVClient, ClientWithoutOwnerOwnsItsParts) {
    auto* client = new TNUVClient(nullptr);
    client->SetServerName(QStringLiteral("127.0.0.1"));
    client->SetServerPort(1);
    client->Open();
    // Without an owner the client itself is the parent, so the one delete below also takes the
    // database with it; the pointer must not be used after that.
    EXPECT_EQ(client->NUVDB()->parent(), client);
    delete client;
}

}  // namespace
