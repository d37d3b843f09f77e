// Announcing a change: each typed sender puts exactly its telegram on the wire, and the server
// stand-in's relay raises the matching event at a second client, through its real receive path.

#include <nuv/Exceptions.h>
#include <nuv/NUVClient.h>
#include "MainLoop.h"
#include "NuvServerSim.h"
#include "QtPrinters.h"
#include "StandInWithDatabase.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <functional>
#include <memory>

namespace {

using nuv::test::LoopEnd;
using nuv::test::runMainLoop;

// Two service clients without login on the stand-in, which hands out a fresh dispatch database:
// connection 1 announces, connection 2 hears.
class Announcements : public ::testing::Test {
protected:
    // The body runs before the members are destroyed. They go in reverse order of declaration, so
    // without this reset events and heard would be gone before owner, and a signal raised while
    // owner's children are deleted would write into a destroyed list.
    ~Announcements() override { owner.reset(); }

    void SetUp() override {
        // No probe: the bytes the stand-in receives are the telegrams alone, without ACKs.
        sim.setEnqInterval(0);
        // The order fixes the connection numbers: A has to come first, because bytesOf reads what
        // arrived on connection 1.
        a = connectedClient(QStringLiteral("A"));
        b = connectedClient(QStringLiteral("B"));
        // Connected last, so anything B raises before connectedClient returns is in neither list.
        record(b);
    }

    // The result is kept as a plain pointer that the fixture never deletes itself; the clients are
    // made with owner and must not be used after its reset.
    TNUVClient* connectedClient(const QString& user) {
        return standIn.connectedServiceClient(owner.get(), user);
    }

    // Every event a relayed announcement can raise, as "<signal>(<arguments>)".
    void record(TNUVClient* client) {
        // Builds one slot per signal. The inner lambda outlives this call, so it copies this and
        // the name pointer; the name therefore has to be a string literal or something else that
        // lives as long as the connection. The sender argument is dropped. Both texts go into one
        // arg call, which fills the places in a single pass, so a value containing "%2" would stay
        // as it is.
        const auto text = [this](const char* name) {
            return [this, name](QObject*, const QString& value) {
                events << QStringLiteral("%1(%2)").arg(QLatin1String(name), value);
            };
        };
        // The same for signals that carry a number. The two arg calls work one after the other on
        // the lowest place left: "%1(%2)" becomes "objektUpdate(%2)" and then "objektUpdate(12)".
        const auto id = [this](const char* name) {
            return [this, name](QObject*, int value) {
                events << QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(value);
            };
        };
        // The client is also the context object, so these connections end with it. Two different
        // telegrams, EMITTEL and EMMAP, arrive as this one signal, so the event alone does not
        // tell them apart; the byte check does.
        QObject::connect(client, &TNUVClient::emStatusUpdate, client, text("emStatusUpdate"));
        QObject::connect(client, &TNUVClient::emGeoposUpdate, client, text("emGeoposUpdate"));
        QObject::connect(client, &TNUVClient::konfigUpdate, client, text("konfigUpdate"));
        QObject::connect(client, &TNUVClient::lagekarteUpdate, client,
                         [this](QObject*) { events << QStringLiteral("lagekarteUpdate()"); });
        QObject::connect(client, &TNUVClient::objektUpdate, client, id("objektUpdate"));
        QObject::connect(client, &TNUVClient::verbrennungUpdate, client, id("verbrennungUpdate"));
        QObject::connect(client, &TNUVClient::sperrungUpdate, client, id("sperrungUpdate"));
        QObject::connect(client, &TNUVClient::hydrantUpdate, client, id("hydrantUpdate"));
        QObject::connect(client, &TNUVClient::wacheUpdate, client, id("wacheUpdate"));
        QObject::connect(client, &TNUVClient::funkkreisDatenUpdate, client,
                         id("funkkreisDatenUpdate"));
        QObject::connect(client, &TNUVClient::wetterUpdate, client, id("wetterUpdate"));
        QObject::connect(client, &TNUVClient::einsatzUpdate, client, id("einsatzUpdate"));
        QObject::connect(client, &TNUVClient::einsatzHelferUpdate, client,
                         id("einsatzHelferUpdate"));
        // Needs a lambda of its own because the signal carries a number and a text. An empty text
        // leaves the comma in place, as in "patientUHSUpdate(6,)".
        QObject::connect(client, &TNUVClient::patientUHSUpdate, client,
                         [this](QObject*, int patient, const QString& uhs) {
                             events << QStringLiteral("patientUHSUpdate(%1,%2)").arg(patient).arg(uhs);
                         });
        // This list tells the test when the relay has reached B, which happens some time after A
        // has sent. It also takes telegrams that raise none of the signals above.
        QObject::connect(client, &TNUVClient::telegrammRX, client,
                         [this](QObject*, const QString& telegramm) { heard << telegramm; });
    }

    // The bytes the stand-in received from A while op ran: a marker telegram follows op, so
    // everything before the marker's frame came from op.
    QByteArray bytesOf(const std::function<void()>& op) {
        // The raw record grows over the whole test and is not cleared here, so the start of this
        // operation's bytes is remembered as an offset.
        const qsizetype before = sim.rawReceived(1).size();
        op();
        // The running number makes each marker unique. With a fixed text the wait below would be
        // met at once by the marker of an earlier call, before the bytes of this one had arrived.
        const QString marke = QStringLiteral("TEST|MARKE|%1").arg(++marken);
        a->SendTelegramm(marke);
        // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal
        // form.
        EXPECT_EQ(runMainLoop([&] { return sim.telegramme(1).contains(marke); }),
                  LoopEnd::Reached);
        const QByteArray raw = sim.rawReceived(1).mid(before);
        // Cuts off the marker's frame: its text plus one byte each for STX and ETX. The marker is
        // plain ASCII, so characters and bytes count the same. "TEST|MARKE|1" has 12 characters,
        // its frame 14 bytes; if op sent nothing, raw is just those 14 and the result is empty.
        return raw.left(raw.size() - marke.size() - 2);
    }

    nuv::test::StandInWithDatabase standIn;
    nuv::NuvServerSim& sim = standIn.server;
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    TNUVClient* a = nullptr;
    TNUVClient* b = nullptr;
    QStringList events;  // B's
    QStringList heard;   // every telegram B received
    int marken = 0;
};

// For each case A announces, the raw bytes are compared with the framed telegram, and the test
// then waits until B has heard the same telegram before it looks at B's events.
TEST_F(Announcements, EachSenderWritesItsTelegramAndRaisesItsEventAtTheOtherClient) {
    struct Case {
        const char* name;
        std::function<QString()> announce;
        QByteArray bytes;  // on the wire, in the wire code page (windows-1252)
        QString event;     // at the other client
    };
    // The telegrams must differ from each other, because the wait in the loop searches everything
    // B has heard so far. The literal is split after \xfc because the following "d" would
    // otherwise be read as a further hex digit. The smallest int is written as -2147483647 - 1
    // since 2147483648 does not fit an int.
    const Case cases[] = {
        {"unit status", [&] { return a->AnnounceEmittelStatus(QStringLiteral("RTW 1/83-1")); },
         "UPDATE|EMITTEL|RTW 1/83-1", QStringLiteral("emStatusUpdate(RTW 1/83-1)")},
        {"unit status, call sign in the code page",
         [&] { return a->AnnounceEmittelStatus(QStringLiteral("Florian Süd 1")); },
         "UPDATE|EMITTEL|Florian S\xfc" "d 1", QStringLiteral("emStatusUpdate(Florian Süd 1)")},
        {"unit status, empty call sign", [&] { return a->AnnounceEmittelStatus(QString()); },
         "UPDATE|EMITTEL|", QStringLiteral("emStatusUpdate()")},
        {"unit on the map", [&] { return a->AnnounceEmittelLagekarte(QStringLiteral("NEF 2")); },
         "UPDATE|EMMAP|NEF 2", QStringLiteral("emStatusUpdate(NEF 2)")},
        {"unit position", [&] { return a->AnnounceEmittelGeoposition(QStringLiteral("NEF 2")); },
         "UPDATE|EMGEOPOS|NEF 2", QStringLiteral("emGeoposUpdate(NEF 2)")},
        {"situation map", [&] { return a->AnnounceLagekarte(); }, "UPDATE|LAGEKARTE",
         QStringLiteral("lagekarteUpdate()")},
        {"object", [&] { return a->AnnounceObjekt(12); }, "UPDATE|OBJEKT|12",
         QStringLiteral("objektUpdate(12)")},
        {"burn area", [&] { return a->AnnounceVerbrennung(1); }, "UPDATE|VERBRENNUNG|1",
         QStringLiteral("verbrennungUpdate(1)")},
        {"road closure", [&] { return a->AnnounceSperrung(-2); }, "UPDATE|SPERRUNG|-2",
         QStringLiteral("sperrungUpdate(-2)")},
        {"hydrant", [&] { return a->AnnounceHydrant(3); }, "UPDATE|HYDRANT|3",
         QStringLiteral("hydrantUpdate(3)")},
        {"station, largest number", [&] { return a->AnnounceWache(2147483647); },
         "UPDATE|WACHE|2147483647", QStringLiteral("wacheUpdate(2147483647)")},
        {"radio circle", [&] { return a->AnnounceFunkkreis(5); }, "UPDATE|FUNKKREIS|5",
         QStringLiteral("funkkreisDatenUpdate(5)")},
        {"weather, smallest number", [&] { return a->AnnounceWetter(-2147483647 - 1); },
         "UPDATE|WETTER|-2147483648", QStringLiteral("wetterUpdate(-2147483648)")},
        {"patient's aid post",
         [&] { return a->AnnouncePatientUHS(5, QStringLiteral("UHS Nord")); },
         "UPDATE|PATUHS|5|UHS Nord", QStringLiteral("patientUHSUpdate(5,UHS Nord)")},
        {"patient without aid post", [&] { return a->AnnouncePatientUHS(6, QString()); },
         "UPDATE|PATUHS|6|", QStringLiteral("patientUHSUpdate(6,)")},
        {"configuration", [&] { return a->AnnounceKonfig(QStringLiteral("Alarmierung")); },
         "UPDATE|KONFIG|Alarmierung", QStringLiteral("konfigUpdate(Alarmierung)")},
        {"mission", [&] { return a->AnnounceEinsatz(101); }, "EINSATZ|UPDATE|101",
         QStringLiteral("einsatzUpdate(101)")},
        {"new mission", [&] { return a->AnnounceEinsatzNeu(102); }, "EINSATZ|NEW|102",
         QStringLiteral("einsatzUpdate(102)")},
        {"mission's sections", [&] { return a->AnnounceEinsatzAbschnitte(103); },
         "EINSATZ|ABSCHNITTE|103", QStringLiteral("einsatzUpdate(103)")},
        {"mission on the map", [&] { return a->AnnounceEinsatzLagekarte(104); },
         "MAP|EINSATZ|104", QStringLiteral("einsatzUpdate(104)")},
        {"mission's helpers", [&] { return a->AnnounceEinsatzHelfer(105); },
         "EINSATZ|HELFER|105", QStringLiteral("einsatzHelferUpdate(105)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Remembered so that only what this case adds to events is compared.
        const qsizetype eventsBefore = events.size();
        QString sent;
        EXPECT_EQ(bytesOf([&] { sent = c.announce(); }), "\x02" + c.bytes + "\x03");
        // Latin-1 and windows-1252 agree on the characters used here, such as ü at 0xFC. They
        // differ from 0x80 to 0x9F, so a case with a euro sign would need another conversion.
        const QString telegramm = QString::fromLatin1(c.bytes);
        EXPECT_EQ(sent, telegramm);
        // Fatal, since the event comparison means nothing until the telegram has reached B.
        ASSERT_EQ(runMainLoop([&] { return heard.contains(telegramm); }), LoopEnd::Reached);
        // Comparing the whole new tail with a list of one catches a missing event as well as a
        // doubled or additional one. Nothing waits for the event itself, so it has to be raised by
        // the time the wait above ends.
        EXPECT_EQ(events.mid(eventsBefore), QStringList{c.event});
    }
    // The announcing client does not hear its own.
    EXPECT_EQ(sim.telegramme(2).filter(QStringLiteral("TEST|MARKE")), QStringList());
}

// A text the receivers would read as another value, or as further fields, is refused before
// anything goes out.
TEST_F(Announcements, TextThatWouldNotArriveAsOneFieldIsRefusedAndNothingIsSent) {
    // The first text shows what is at stake: put into the unit status telegram it would give six
    // fields, UPDATE, EMITTEL, RTW 1, EINSATZ, UPDATE and 7, instead of three.
    const struct {
        const char* name;
        QString text;
    } texts[] = {
        {"separator", QStringLiteral("RTW 1|EINSATZ|UPDATE|7")},
        {"leading double quote", QStringLiteral("\"RTW\" 1")},
        {"STX", QStringLiteral("RTW\x02 1")},
        {"ETX", QStringLiteral("RTW\x03 1")},
        {"ENQ", QStringLiteral("RTW\x05 1")},
        {"ACK", QStringLiteral("RTW\x06 1")},
    };
    // Brings the senders that take a text to one signature. The returned telegram is dropped, and
    // the patient number is a fixed 1 because only the text is under test.
    const struct {
        const char* name;
        std::function<void(const QString&)> announce;
    } senders[] = {
        {"unit status", [&](const QString& t) { a->AnnounceEmittelStatus(t); }},
        {"unit on the map", [&](const QString& t) { a->AnnounceEmittelLagekarte(t); }},
        {"unit position", [&](const QString& t) { a->AnnounceEmittelGeoposition(t); }},
        {"patient's aid post", [&](const QString& t) { a->AnnouncePatientUHS(1, t); }},
        {"configuration", [&](const QString& t) { a->AnnounceKonfig(t); }},
    };
    for (const auto& s : senders) {
        for (const auto& t : texts) {
            SCOPED_TRACE(std::string(s.name) + ", " + t.name);
            // The exception is caught inside the operation, because bytesOf must go on to send its
            // marker. If it left the lambda, nothing would delimit the bytes.
            const QByteArray bytes = bytesOf([&] {
                try {
                    s.announce(t.text);
                    ADD_FAILURE() << "not refused";
                } catch (const nuv::ConversionError& e) {
                    // The message quotes the refused text unchanged, control characters included.
                    EXPECT_EQ(e.message(),
                              QStringLiteral("Der Text \"%1\" kann nicht gemeldet werden: ein Feld "
                                             "eines Telegramms darf kein \"|\" und keines der "
                                             "Steuerzeichen STX, ETX, ENQ und ACK enthalten und "
                                             "nicht mit einem Anführungszeichen beginnen.")
                                  .arg(t.text));
                }
            });
            // Left over is what came before the marker, so a telegram sent ahead of the refusal,
            // even a partial one, would show here.
            EXPECT_EQ(bytes, QByteArray());
        }
    }
    // A double quote inside the text travels as it is.
    EXPECT_EQ(bytesOf([&] { a->AnnounceEmittelStatus(QStringLiteral("RTW \"Süd\"")); }),
              QByteArray("\x02UPDATE|EMITTEL|RTW \"S\xfc" "d\"\x03"));
}

}  // namespace
