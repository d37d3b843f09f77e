#include <gtest/gtest.h>

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <stdexcept>

#include <nuv/NUVClient.h>

#include "QtPrinters.h"

// Every inbound notification telegram goes through the client's real receive path: a server in
// the test process writes the frame to a connected client on 127.0.0.1, followed by ENQ. The
// client's ACK comes back only after the read that dispatched the frame has finished, so the
// events recorded by then are all that telegram raised.

namespace {

// Base64 consists of ASCII characters only, so the conversion from Latin-1 loses nothing.
QString userDocument(const QByteArray& xml) { return QString::fromLatin1(xml.toBase64()); }

// Two complete users, which the OnUserInfo recorder turns into
// meier/LS-01/Einsatz;schulz/LS-02/Lagekarte.
QString userDocument() {
    return userDocument(
        "<NUVuserinfo version=\"1\">"
        "<user><name>meier</name><terminal>LS-01</terminal><app>Einsatz</app></user>"
        "<user><name>schulz</name><terminal>LS-02</terminal><app>Lagekarte</app></user>"
        "</NUVuserinfo>");
}

// A document that is not well-formed around one valid user: the whole document is refused.
QString malformedUserDocument(const QByteArray& before, const QByteArray& name,
                              const QByteArray& after, const QByteArray& rootAttributes = {}) {
    // Nothing is escaped, so the caller's fragments reach the XML as they are: "Meier & Sohn" puts
    // a bare ampersand into the name. With empty fragments and a plain name the document is
    // well-formed, which the control row uses to show that the refusals come from the fragments
    // and not from the frame around them.
    return "INFO|USERS|" + userDocument(before + "<NUVuserinfo version=\"1\"" + rootAttributes +
                                        "><user><name>" + name + "</name></user></NUVuserinfo>" +
                                        after);
}

// One telegram without its framing bytes, and the calls it must cause. A call is written as the
// event name with its arguments in parentheses, exactly as the recorders in assignEvents format
// it.
struct Case {
    const char* name;
    QString telegramm;
    QStringList expected;         // events after the dispatch's own OnTelegrammRX, in order
    QStringList unassigned = {};  // events left empty for this telegram
    bool handlersThrow = false;   // every assigned handler records its call, then throws
};

const QString kCRLF = QStringLiteral("\r\n");

// Each field is followed by a line break, the last one included: FUNK and x become FUNK\r\nx\r\n.
// An empty field gives an empty line.
QString lines(const QStringList& fields) { return fields.join(kCRLF) + kCRLF; }

// Rows run in the order written, and the last one relies on it: it shows that dispatch still works
// after the throwing rows. An empty expected list does not mean silence, because the test itself
// adds the OnTelegrammRX call with the whole text unless the row leaves that event unassigned.
const QList<Case>& cases() {
    // Numbers must fit 32 bits: -2147483648 is passed on, 2147483648 raises nothing. The radio
    // type and the interface status keep their low 8 bits, so 300 arrives as 300 - 256 = 44, -1 as
    // 255 and 258 as 2. Where a trailing number may be missing, -1 stands in for it, as with
    // UPDATE|ABSCHNITT and SCHN|STATUS|3|1. A number that is present but malformed suppresses the
    // event instead. Sub-types are matched with their letter case.
    static const QList<Case> table = {
        // UPDATE: count checks, integer checks, the "assigned" rule and the order of sub-types
        {"UpdateAlone", "UPDATE", {}},
        {"UpdateObjektShort", "UPDATE|OBJEKT", {}},
        {"UpdateObjektNotANumber", "UPDATE|OBJEKT|abc", {}},
        {"UpdateObjekt", "UPDATE|OBJEKT|12", {"OnObjektUpdate(12)"}},
        {"UpdateObjektUnassigned", "UPDATE|OBJEKT|12", {}, {"OnObjektUpdate"}},
        {"UpdateObjektLowerCase", "UPDATE|objekt|12", {}},
        {"UpdateVerbrennung", "UPDATE|VERBRENNUNG|1", {"OnVerbrennungUpdate(1)"}},
        {"UpdateSperrung", "UPDATE|SPERRUNG|2", {"OnSperrungUpdate(2)"}},
        {"UpdateHydrant", "UPDATE|HYDRANT|3", {"OnHydrantUpdate(3)"}},
        {"UpdateWache", "UPDATE|WACHE|4", {"OnWacheUpdate(4)"}},
        {"UpdateFunkkreis", "UPDATE|FUNKKREIS|5|rest", {"OnFunkkreisDatenUpdate(5)"}},
        {"UpdateWetter", "UPDATE|WETTER|-6", {"OnWetterUpdate(-6)"}},
        {"UpdateWacheSmallest32Bit", "UPDATE|WACHE|-2147483648", {"OnWacheUpdate(-2147483648)"}},
        {"UpdateWacheBeyond32Bit", "UPDATE|WACHE|2147483648", {}},
        {"UpdateWacheTrailingBlank", "UPDATE|WACHE|4 ", {}},
        {"UpdateAbschnittWithoutId", "UPDATE|ABSCHNITT", {"OnEinsatzabschnittUpdate(-1)"}},
        {"UpdateAbschnitt", "UPDATE|ABSCHNITT|9", {"OnEinsatzabschnittUpdate(9)"}},
        {"UpdateAbschnittNotANumber", "UPDATE|ABSCHNITT|x", {}},
        {"UpdateEmittelEmptyCallSign", "UPDATE|EMITTEL|", {"OnEMStatusUpdate()"}},
        {"UpdateEmittelShort", "UPDATE|EMITTEL", {}},
        {"UpdateEmittel", "UPDATE|EMITTEL|RTW 1/83-1", {"OnEMStatusUpdate(RTW 1/83-1)"}},
        {"UpdateEmmap", "UPDATE|EMMAP|NEF 2", {"OnEMStatusUpdate(NEF 2)"}},
        {"UpdateEmmapUnassignedRaisesNoGeopos", "UPDATE|EMMAP|NEF 2", {}, {"OnEMStatusUpdate"}},
        {"UpdateEmgeopos", "UPDATE|EMGEOPOS|NEF 2", {"OnEMGeoposUpdate(NEF 2)"}},
        {"UpdateLagekarte", "UPDATE|LAGEKARTE", {"OnLagekarteUpdate()"}},
        {"UpdatePatuhs", "UPDATE|PATUHS|5|Nord", {"OnPatientUHSUpdate(5,Nord)"}},
        {"UpdatePatuhsShort", "UPDATE|PATUHS|5", {}},
        {"UpdatePatuhsNotANumber", "UPDATE|PATUHS|x|Nord", {}},
        {"UpdateKonfig", "UPDATE|KONFIG|Alarmierung", {"OnKonfigUpdate(Alarmierung)"}},
        {"UpdateKonfigShort", "UPDATE|KONFIG", {}},
        {"UpdateOtherSubType", "UPDATE|SYSMESSAGE|812", {}},

        // FUNK: a second OnTelegrammRX with one field per line, then the radio event
        {"Funk",
         "FUNK|x|300|2|abc",
         {"OnTelegrammRX(" + lines({"FUNK", "x", "300", "2", "abc"}) + ")",
          "OnFunkTelegramm(44,2,abc)"}},
        {"FunkNegativeTypLow8Bits",
         "FUNK||-1|7|",
         {"OnTelegrammRX(" + lines({"FUNK", "", "-1", "7", ""}) + ")", "OnFunkTelegramm(255,7,)"}},
        {"FunkShort", "FUNK|x|1|2", {"OnTelegrammRX(" + lines({"FUNK", "x", "1", "2"}) + ")"}},
        {"FunkKanalNotANumber",
         "FUNK|x|1|zwei|abc",
         {"OnTelegrammRX(" + lines({"FUNK", "x", "1", "zwei", "abc"}) + ")"}},
        {"FunkWithoutTelegrammRX", "FUNK|x|10|4|X", {"OnFunkTelegramm(10,4,X)"}, {"OnTelegrammRX"}},

        // ERROR
        {"ErrorSchnittstelle",
         "ERROR|SCHNITTSTELLE|7|Fehlertext",
         {"OnError(Schnittstellen,Fehlertext)"}},
        {"ErrorSchnittstelleShort", "ERROR|SCHNITTSTELLE|7", {}},
        {"ErrorAnsteuerung", "ERROR|ANSTEUERUNG||Text", {"OnError(Ansteuerungen,Text)"}},
        {"ErrorNet", "ERROR|NET!|1|Text", {}},
        {"ErrorLowerCase", "ERROR|schnittstelle|7|Text", {}},
        {"ErrorAlone", "ERROR", {}},

        // SCHN and ANST
        {"SchnStatus", "SCHN|STATUS|3|1", {"OnSchnittstelleStatusUpdate(3,1,-1)"}},
        {"SchnStatusWithTasks", "SCHN|STATUS|3|1|7", {"OnSchnittstelleStatusUpdate(3,1,7)"}},
        {"SchnStatusLow8Bits", "SCHN|STATUS|3|258|0", {"OnSchnittstelleStatusUpdate(3,2,0)"}},
        {"SchnStatusNotANumber", "SCHN|STATUS|3|x", {}},
        {"SchnStatusShort", "SCHN|STATUS|3", {}},
        {"SchnStatusTasksNotANumber", "SCHN|STATUS|3|1|x", {}},
        {"AnstStatus", "ANST|STATUS|3|1|7", {}},

        // MAP and EINSATZ
        {"MapLayer", "MAP|UPDATE|LAYER|7", {"OnLayerLagekarteUpdate(7)"}},
        {"MapLayerUnassigned", "MAP|UPDATE|LAYER|7", {}, {"OnLayerLagekarteUpdate"}},
        {"MapUpdateShort", "MAP|UPDATE", {}},
        {"MapLayerNotANumber", "MAP|UPDATE|LAYER|x", {}},
        {"MapEinsatz", "MAP|EINSATZ|12", {"OnEinsatzUpdate(12)"}},
        {"MapEinsatzShort", "MAP|EINSATZ", {}},
        {"EinsatzUpdate", "EINSATZ|UPDATE|12", {"OnEinsatzUpdate(12)"}},
        {"EinsatzNew", "EINSATZ|NEW|12", {"OnEinsatzUpdate(12)"}},
        {"EinsatzAbschnitte", "EINSATZ|ABSCHNITTE|12", {"OnEinsatzUpdate(12)"}},
        {"EinsatzHelfer", "EINSATZ|HELFER|12", {"OnEinsatzHelferUpdate(12)"}},
        {"EinsatzShort", "EINSATZ|NEW", {}},
        {"EinsatzNotANumber", "EINSATZ|NEW|zwölf", {}},
        {"EinsatzLowerCase", "EINSATZ|new|12", {}},

        // INFO and NUVC
        {"InfoUsers",
         "INFO|USERS|" + userDocument(),
         {"OnUserInfo(meier/LS-01/Einsatz;schulz/LS-02/Lagekarte)"}},
        {"InfoUsersBadDocument", "INFO|USERS|kein$base64", {}},
        {"InfoUsersShort", "INFO|USERS", {}},
        {"InfoUsersLowerCase", "INFO|users|" + userDocument(), {}},
        {"InfoUsersWellFormedControl", malformedUserDocument("", "meier", ""),
         {"OnUserInfo(meier//)"}},
        {"InfoUsersNotWellFormedTwoRoots",
         malformedUserDocument("", "meier", "<NUVuserinfo version=\"1\"/>"), {}},
        {"InfoUsersNotWellFormedElementBeforeRoot", malformedUserDocument("<x/>", "meier", ""),
         {}},
        {"InfoUsersNotWellFormedTextBeforeRoot", malformedUserDocument("Text", "meier", ""), {}},
        {"InfoUsersNotWellFormedElementAfterRoot", malformedUserDocument("", "meier", "<x/>"),
         {}},
        {"InfoUsersNotWellFormedTextAfterRoot", malformedUserDocument("", "meier", "Text"), {}},
        {"InfoUsersNotWellFormedDuplicateAttribute",
         malformedUserDocument("", "meier", "", " version=\"2\""), {}},
        {"InfoUsersNotWellFormedBareAmpersand", malformedUserDocument("", "Meier & Sohn", ""),
         {}},
        {"InfoUsersNotWellFormedUndeclaredEntity", malformedUserDocument("", "&meier;", ""), {}},
        {"InfoUsersNotWellFormedControlCharacter", malformedUserDocument("", "mei\x01er", ""),
         {}},
        {"InfoUsersNotWellFormedControlCharacterReference",
         malformedUserDocument("", "mei&#1;er", ""), {}},
        {"Nuvc", "NUVC|a|b", {"OnNUVConnectTelegramm(a,b)"}},
        {"NuvcShort", "NUVC|a", {}},

        // A class the client does not know
        {"UnknownClass", "STATUS|1|2", {}},

        // Failing application handlers: each telegram ends where its handler threw, and the
        // next row is handled normally.
        {"ThrowingObjekt", "UPDATE|OBJEKT|12", {"OnObjektUpdate(12)"}, {}, true},
        {"ThrowingFunkRxEndsTheTelegram",
         "FUNK|x|1|2|abc",
         {"OnTelegrammRX(" + lines({"FUNK", "x", "1", "2", "abc"}) + ")"},
         {},
         true},
        {"ThrowingFunk", "FUNK|x|1|2|abc", {"OnFunkTelegramm(1,2,abc)"}, {"OnTelegrammRX"}, true},
        {"ThrowingError", "ERROR|SCHNITTSTELLE|7|Text", {"OnError(Schnittstellen,Text)"}, {}, true},
        {"ThrowingSchn", "SCHN|STATUS|3|1", {"OnSchnittstelleStatusUpdate(3,1,-1)"}, {}, true},
        {"ThrowingUserInfo",
         "INFO|USERS|" + userDocument(),
         {"OnUserInfo(meier/LS-01/Einsatz;schulz/LS-02/Lagekarte)"},
         {},
         true},
        {"ThrowingNuvc", "NUVC|a|b", {"OnNUVConnectTelegramm(a,b)"}, {}, true},
        {"AfterThrowingHandlers", "EINSATZ|HELFER|3", {"OnEinsatzHelferUpdate(3)"}},
    };
    return table;
}

class NotificationsTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, so the server has to listen before serverPort()
    // is read.
    void SetUp() override {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        client.SetServerName(QStringLiteral("127.0.0.1"));
        client.SetServerPort(server.serverPort());
        client.SetServiceApplication(true);
        client.Open();
        // Both ends live in this process, so the test has to keep the event loop running for the
        // connection to come about.
        ASSERT_TRUE(QTest::qWaitFor([this] { return server.hasPendingConnections(); }, 5000));
        // The socket belongs to the server object. The QPointer turns null if the socket is
        // deleted, so no stale pointer remains.
        peer = server.nextPendingConnection();
        ASSERT_TRUE(peer);
    }
    // Closes the client while the server and its socket still exist.
    void TearDown() override { client.Close(); }

    // Assigns every event of the notifications, each recording its call; events named in
    // unassigned stay empty.
    void assignEvents(const QStringList& unassigned, bool handlersThrow) {
        // The call is noted before the throw, so a failing handler still shows up in the
        // comparison. The flag is captured by value because the handlers outlive this function.
        const auto record = [this, handlersThrow](const QString& call) {
            calls << call;
            if (handlersThrow) throw std::runtime_error("Anwendungsfehler");
        };
        // Handles the events that pass a single number. An unassigned event gets an empty
        // function, which also removes the handler left by the previous row.
        const auto id = [&](TOnIDUpdate& event, const char* name) {
            event = unassigned.contains(QLatin1String(name))
                        ? TOnIDUpdate()
                        : TOnIDUpdate([record, name](QObject*, int ID) {
                              // name is captured as a bare pointer. That works because the callers
                              // pass string literals, which live as long as the program.
                              record(QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(ID));
                          });
        };
        // The same for events of any other signature. event is deduced as a reference, so the
        // reference has to be stripped before the type can be used to build an empty or a filled
        // function.
        const auto set = [&](auto& event, const char* name, auto handler) {
            using Event = std::remove_reference_t<decltype(event)>;
            event = unassigned.contains(QLatin1String(name)) ? Event() : Event(handler);
        };
        // The names given here are the ones the unassigned lists have to use. A misspelt name in a
        // row matches nothing and leaves the event assigned.
        id(client.OnObjektUpdate, "OnObjektUpdate");
        id(client.OnVerbrennungUpdate, "OnVerbrennungUpdate");
        id(client.OnSperrungUpdate, "OnSperrungUpdate");
        id(client.OnHydrantUpdate, "OnHydrantUpdate");
        id(client.OnWacheUpdate, "OnWacheUpdate");
        id(client.OnEinsatzabschnittUpdate, "OnEinsatzabschnittUpdate");
        id(client.OnFunkkreisDatenUpdate, "OnFunkkreisDatenUpdate");
        id(client.OnWetterUpdate, "OnWetterUpdate");
        id(client.OnEinsatzUpdate, "OnEinsatzUpdate");
        id(client.OnEinsatzHelferUpdate, "OnEinsatzHelferUpdate");
        id(client.OnLayerLagekarteUpdate, "OnLayerLagekarteUpdate");
        set(client.OnEMStatusUpdate, "OnEMStatusUpdate",
            [record](QObject*, const QString& r) { record("OnEMStatusUpdate(" + r + ")"); });
        set(client.OnEMGeoposUpdate, "OnEMGeoposUpdate",
            [record](QObject*, const QString& r) { record("OnEMGeoposUpdate(" + r + ")"); });
        set(client.OnLagekarteUpdate, "OnLagekarteUpdate",
            [record](QObject*) { record("OnLagekarteUpdate()"); });
        set(client.OnPatientUHSUpdate, "OnPatientUHSUpdate",
            [record](QObject*, int patient, const QString& uhs) {
                record(QStringLiteral("OnPatientUHSUpdate(%1,%2)").arg(patient).arg(uhs));
            });
        set(client.OnKonfigUpdate, "OnKonfigUpdate",
            [record](QObject*, const QString& d) { record("OnKonfigUpdate(" + d + ")"); });
        set(client.OnError, "OnError", [record](QObject*, const QString& t, const QString& d) {
            record("OnError(" + t + "," + d + ")");
        });
        set(client.OnTelegrammRX, "OnTelegrammRX",
            [record](QObject*, const QString& d) { record("OnTelegrammRX(" + d + ")"); });
        set(client.OnFunkTelegramm, "OnFunkTelegramm",
            [record](QObject*, quint8 typ, int kanal, const QString& d) {
                record(QStringLiteral("OnFunkTelegramm(%1,%2,%3)").arg(typ).arg(kanal).arg(d));
            });
        // Builds the recorder for the two status events, which share a signature. The status is
        // printed as its number, so SCHN|STATUS|3|258|0 is recorded with the arguments 3,2,0.
        // OnAnsteuerungStatusUpdate is recorded although no row expects it; otherwise a call
        // caused by ANST|STATUS would go unnoticed.
        const auto status = [record](const char* name) {
            return [record, name](QObject*, int id, TNUVSchnittstelleStatus s, int anz) {
                record(QStringLiteral("%1(%2,%3,%4)")
                           .arg(QLatin1String(name))
                           .arg(id)
                           .arg(int(s))
                           .arg(anz));
            };
        };
        set(client.OnSchnittstelleStatusUpdate, "OnSchnittstelleStatusUpdate",
            status("OnSchnittstelleStatusUpdate"));
        set(client.OnAnsteuerungStatusUpdate, "OnAnsteuerungStatusUpdate",
            status("OnAnsteuerungStatusUpdate"));
        set(client.OnUserInfo, "OnUserInfo", [record](QObject*, const QList<TNUVUserInfo>& users) {
            // Users are separated by semicolons and their fields by slashes. A field missing from
            // the document leaves its place empty, as in meier// for a user with just a name.
            QStringList text;
            for (const TNUVUserInfo& u : users) text << u.UserName + "/" + u.Terminal + "/" + u.App;
            record("OnUserInfo(" + text.join(';') + ")");
        });
        set(client.OnNUVConnectTelegramm, "OnNUVConnectTelegramm",
            [record](QObject*, const QString& a, const QString& b) {
                record("OnNUVConnectTelegramm(" + a + "," + b + ")");
            });
    }

    // Sends the telegram framed, then ENQ, and waits for the ACK that ends its handling.
    bool receive(const QString& telegramm) {
        // The count before sending is the reference: acknowledgements of earlier telegrams are
        // already in it and cannot end this wait.
        const qsizetype acksBefore = acks;
        QByteArray bytes;
        // The frame is STX, the text, ETX; the ENQ after it asks for the acknowledgement.
        bytes += '\x02';
        // One byte per character, so the ö in zwölf goes out as a single Latin-1 byte and not as
        // UTF-8.
        bytes += telegramm.toLatin1();
        bytes += '\x03';
        bytes += '\x05';
        peer->write(bytes);
        // The client reads and dispatches while this wait runs the event loop, so the handlers are
        // called from inside it. After 5 seconds without an ACK the result is false.
        return QTest::qWaitFor(
            [&] {
                // The condition is evaluated repeatedly. readAll() empties the buffer, so each ACK
                // is counted once even if several arrive together or none has come yet.
                acks += peer->readAll().count('\x06');
                return acks > acksBefore;
            },
            5000);
    }

    QTcpServer server;
    // Has to stand before client. Members are destroyed in reverse order, so the client leaves its
    // parent first; the other way round the parent would try to delete a member object.
    QObject owner;
    TNUVClient client{&owner};
    QPointer<QTcpSocket> peer;
    // Calls recorded for the current row, in the order they happened.
    QStringList calls;
    // Acknowledgements since the connection was opened; it is never reset between rows.
    qsizetype acks = 0;
};

TEST_F(NotificationsTest, EveryTelegramRaisesExactlyItsEvents) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        calls.clear();
        // Every event is set anew for each row, so neither a gap nor a throwing handler survives
        // into the next one.
        assignEvents(c.unassigned, c.handlersThrow);
        // Stops the whole table, since without an ACK it is unknown how far the client got and
        // later rows could not be judged.
        ASSERT_TRUE(receive(c.telegramm)) << "no ACK from the client";
        QStringList expected;
        // This first call reports the raw text ahead of any event of the telegram. If its handler
        // throws, dispatch still goes on: ThrowingObjekt expects OnObjektUpdate(12) after it. Only
        // an exception from a later call, such as the second OnTelegrammRX of FUNK, ends the
        // telegram.
        if (!c.unassigned.contains("OnTelegrammRX"))
            expected << "OnTelegrammRX(" + c.telegramm + ")";
        expected << c.expected;
        // Joining the lists compares order, number and arguments at once, and a failure prints
        // both sequences in full.
        EXPECT_EQ(calls.join(u'\n').toStdString(), expected.join(u'\n').toStdString());
    }
}

}  // namespace

// A member that throws ends its telegram, but the event's listeners hear it all the same, and
// the next telegram is handled normally.
TEST_F(NotificationsTest, ThrowingMemberDoesNotKeepTheListenersFromHearingTheEvent) {
    const auto fail = [] { throw std::runtime_error("Anwendungsfehler"); };
    client.OnEinsatzUpdate = [fail](QObject*, int) { fail(); };
    client.OnEMStatusUpdate = [fail](QObject*, const QString&) { fail(); };
    client.OnUserInfo = [fail](QObject*, const QList<TNUVUserInfo>&) { fail(); };
    client.OnTelegrammRX = [fail](QObject*, const QString&) { fail(); };
    QStringList heard;
    QObject::connect(&client, &TNUVClient::einsatzUpdate, &client,
                     [&](QObject*, int id) { heard << QStringLiteral("einsatzUpdate(%1)").arg(id); });
    QObject::connect(&client, &TNUVClient::emStatusUpdate, &client,
                     [&](QObject*, const QString& r) { heard << "emStatusUpdate(" + r + ")"; });
    QObject::connect(&client, &TNUVClient::userInfo, &client,
                     [&](QObject*, const QList<TNUVUserInfo>& users) {
                         heard << QStringLiteral("userInfo(%1)").arg(users.size());
                     });
    QObject::connect(&client, &TNUVClient::telegrammRX, &client,
                     [&](QObject*, const QString& d) { heard << "telegrammRX(" + d + ")"; });

    const QString einsatz = QStringLiteral("EINSATZ|UPDATE|12");
    const QString emittel = QStringLiteral("UPDATE|EMITTEL|RTW 1");
    const QString users = "INFO|USERS|" + userDocument();
    for (const QString& telegramm : {einsatz, emittel, users}) ASSERT_TRUE(receive(telegramm));
    EXPECT_EQ(heard, (QStringList{"telegrammRX(" + einsatz + ")", "einsatzUpdate(12)",
                                  "telegrammRX(" + emittel + ")", "emStatusUpdate(RTW 1)",
                                  "telegrammRX(" + users + ")", "userInfo(2)"}));
}
