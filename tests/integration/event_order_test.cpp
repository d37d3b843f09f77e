#include <gtest/gtest.h>
#include <nuv/NUVClient.h>

#include <QStringList>
#include <QTcpSocket>
#include <functional>
#include <memory>

#include "MainLoop.h"
#include "QtPrinters.h"
#include "StandInWithDatabase.h"

// The order in which a client's events reach their handlers when a handler's own work raises
// further events: a session on the stand-in and a real database, whose OnConnected (member or
// listener) closes the client or fails.

namespace {

using nuv::test::LoopEnd;
using nuv::test::runMainLoop;

class EventOrder : public ::testing::Test {
protected:
    void SetUp() override {
        owner = std::make_unique<QObject>();
        client = standIn.newClient(owner.get());
        client->SetServiceApplication(true);
        client->SetServiceApplicationOhneAnmeldung(true);
        client->SetReconnectTickInterval(20);
        record(client->OnConnected, &TNUVClient::connected, "connected");
        record(client->OnDisconnected, &TNUVClient::disconnected, "disconnected");
        record(client->OnReconnect, &TNUVClient::reconnect, "reconnect");
        client->OnConnectionStateChange = [this](QObject*, TStateNUVserver state, QTcpSocket*) {
            heard << QStringLiteral("OnConnectionStateChange(%1)").arg(int(state));
        };
        QObject::connect(client, &TNUVClient::connectionStateChange, client,
                         [this](QObject*, TStateNUVserver state, QTcpSocket*) {
                             heard << QStringLiteral("connectionStateChange(%1)").arg(int(state));
                         });
        QObject::connect(client, &TNUVClient::applicationEnding, client,
                         [this](QObject*, TApplicationEnd, const QString& message) {
                             heard << QStringLiteral("applicationEnding(%1)").arg(message);
                         });
    }
    void TearDown() override { owner.reset(); }

    // The member records "On<name>", a listener on the signal "<name>".
    void record(TNotifyEvent& member, void (TNUVClient::*signal)(QObject*), const char* name) {
        member = [this, name](QObject*) { heard << memberName(QLatin1String(name)); };
        QObject::connect(client, signal, client,
                         [this, name](QObject*) { heard << QLatin1String(name); });
    }

    static QString memberName(const QString& listener) {
        return QStringLiteral("On") + listener.left(1).toUpper() + listener.mid(1);
    }

    // What was heard, each event once: a member's call and the listener's right after it make
    // one entry under the listener's name. An event whose handlers were parted by another's
    // stays as two entries, so a wrong order shows in the comparison.
    QStringList events() const {
        QStringList out;
        for (qsizetype i = 0; i < heard.size(); ++i) {
            const QString& entry = heard[i];
            if (i + 1 < heard.size() && entry == memberName(heard[i + 1])) {
                out << heard[++i];
            } else {
                out << entry;
            }
        }
        return out;
    }

    nuv::test::StandInWithDatabase standIn;
    std::unique_ptr<QObject> owner;
    TNUVClient* client = nullptr;
    QStringList heard;
};

// The attempt (connecting 2, connected 1), then OnConnected, then what its Close raised: the
// socket's end (disconnected 0) and OnDisconnected from the database's before-close handling,
// both rounds of it, and from Close itself.
const QStringList kOpened{QStringLiteral("connectionStateChange(2)"),
                          QStringLiteral("connectionStateChange(1)"), QStringLiteral("connected")};
const QStringList kClosed{QStringLiteral("connectionStateChange(0)"),
                          QStringLiteral("disconnected"), QStringLiteral("disconnected"),
                          QStringLiteral("disconnected"), QStringLiteral("disconnected")};

struct CloseCase {
    const char* name;
    // Puts the Close into the client's OnConnected handlers.
    std::function<void(EventOrder&, TNUVClient&)> hook;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class ClosedInOnConnected : public EventOrder, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ClosedInOnConnected, EveryHandlerHearsConnectedBeforeTheDisconnects) {
    GetParam().hook(*this, *client);
    // A second listener, connected after the hook: it hears connected before the events that
    // the first one's Close raised.
    QStringList second;
    QObject::connect(client, &TNUVClient::connected, client,
                     [&](QObject*) { second << QStringLiteral("connected"); });
    QObject::connect(client, &TNUVClient::disconnected, client,
                     [&](QObject*) { second << QStringLiteral("disconnected"); });
    client->Open();
    ASSERT_EQ(runMainLoop([&] { return heard.contains(QStringLiteral("connected")); }),
              LoopEnd::Reached)
        << heard.join(u';').toStdString();

    EXPECT_EQ(events(), kOpened + kClosed) << heard.join(u';').toStdString();
    EXPECT_EQ(second, QStringList{QStringLiteral("connected")} +
                          QStringList(kClosed.count(QStringLiteral("disconnected")),
                                      QStringLiteral("disconnected")));
    EXPECT_EQ(client->ConnectionState(), csDisconnected);
    EXPECT_FALSE(client->NUVDB()->Connected());
}

INSTANTIATE_TEST_SUITE_P(Handlers, ClosedInOnConnected,
                         ::testing::Values(CloseCase{"Member",
                                                     [](EventOrder&, TNUVClient& c) {
                                                         TNotifyEvent recorded = c.OnConnected;
                                                         c.OnConnected = [recorded,
                                                                          &c](QObject* sender) {
                                                             recorded(sender);
                                                             c.Close();
                                                         };
                                                     }},
                                           CloseCase{"Listener",
                                                     [](EventOrder&, TNUVClient& c) {
                                                         QObject::connect(
                                                             &c, &TNUVClient::connected, &c,
                                                             [&c](QObject*) { c.Close(); });
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failing OnConnected member still ends the program, but only once connected has reached the
// listeners; the session is closed first and the end is the last thing heard.
TEST_F(EventOrder, ThrowingOnConnectedIsHeardByTheListenersAndThenEndsTheProgram) {
    TNotifyEvent recorded = client->OnConnected;
    client->OnConnected = [recorded](QObject* sender) {
        recorded(sender);
        throw nuv::Exception(QStringLiteral("Fehler im Programm"));
    };
    client->Open();
    ASSERT_EQ(runMainLoop([] { return false; }), LoopEnd::ApplicationEnded);
    EXPECT_EQ(nuv::test::applicationExitCode(), TNUVClient::ExitStatus(aeConnectedFailed));
    EXPECT_EQ(events(), kOpened + kClosed +
                            QStringList{QStringLiteral("applicationEnding(Fehler im Programm)")})
        << heard.join(u';').toStdString();
    EXPECT_EQ(client->ConnectionState(), csDisconnected);
}

}  // namespace
