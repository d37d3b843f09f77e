#pragma once

#include <nuv/NUVUserInfo.h>
#include "TelegrammFields.h"
#include "TelegrammFramer.h"
#include "WireCodec.h"

#include <QByteArray>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace nuv {

// A stand-in for the NUV-Server, for tests, the demo and manual use. It speaks the telegram
// protocol in the installation's wire code page through the same code as the client:
//  - greets every new connection with "SYSTEM|WELCOME|NUVServer", then
//    "SYSTEM|WELCOME|VERSION|<version>";
//  - after the client's first "KONFIG|USER|..." sends "KONFIG|DBPATH|host|database|port" and
//    "KONFIG|DBACCOUNT|user|password", each when configured (the password through
//    passwordScrambler, by default XorString with the installation's scramble key);
//  - probes every connection with ENQ at a set interval;
//  - records every telegram and every byte it receives, unless told not to (the program
//    records nothing, so that it runs for months in bounded memory);
//  - relays LOCKING telegrams and the UPDATE, EINSATZ and MAP announcements of one client to
//    all others;
//  - answers user-information requests and subscriptions through hooks;
//  - for tests: drops or resets a connection, delays what it sends, sends arbitrary bytes.
// Connections are numbered from 1 in the order they were accepted.
//
// A connection that closes is marked closed at once and freed only back in the event loop: a
// failed write emits `disconnected` inside the write, and whatever called it (a telegram
// handler, the ENQ probe, the delayed-send queue) still holds the connection. A closed
// connection is no longer listed, found or written to.
class NuvServerSim : public QObject {
    Q_OBJECT

public:
    struct Received {
        int connection;
        QDateTime time;
        QString telegramm;
    };

    explicit NuvServerSim(QObject* parent = nullptr);
    ~NuvServerSim() override;

    // Port 0 takes a free port; serverPort() tells which.
    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 serverPort() const;
    QString errorString() const;
    // Stops listening and resets every connection.
    void close();

    // --- what it sends
    void setVersion(const QString& version) { m_version = version; }
    void setGreeting(bool on) { m_greeting = on; }
    void setDbPath(const QString& host, const QString& database, int port);
    // user empty: no DBACCOUNT telegram.
    void setDbAccount(const QString& user, const QString& password);
    // 0 switches the probe off.
    void setEnqInterval(int milliseconds);
    // Everything sent waits this long first; the order is kept.
    void setSendDelay(int milliseconds) { m_sendDelay = qMax(0, milliseconds); }
    void setRelay(bool on) { m_relay = on; }

    // Turns the configured clear password into the DBACCOUNT field: by default XorString with
    // the installation's scramble key (read at every send), as the client unscrambles it;
    // unset, the password goes out as configured.
    std::function<QString(const QString&)> passwordScrambler;
    // "INFO|USERS?" and "INFO|USERS|SUBSCRIBE|1": when the hook is set, the answer is the
    // hook's; unset, the stand-in answers with userInfoTelegramm().
    std::function<void(int connection, const TelegrammFields& fields)> onUserInfoRequest;
    // "SCHN|SUBSCRIBE|1", "SCHN|INFO?": the SCHN status telegrams are the hook's.
    std::function<void(int connection, const TelegrammFields& fields)> onInterfacesRequest;

    // --- user information
    // The users connected to the stand-in: every open connection that has announced itself
    // with "KONFIG|USER|<name>" (the name as announced, "___" included), in connection order;
    // the terminal is the peer's address, the application is not known to the server.
    QList<TNUVUserInfo> users() const;
    // "INFO|USERS|" and the base64 of the UTF-8 user-information document of users().
    QString userInfoTelegramm() const;
    // Connections subscribed with "INFO|USERS|SUBSCRIBE|1" (until "...|0" or their close). They
    // are sent userInfoTelegramm() again whenever the list changes: a user announced, a new name
    // announced, an announced connection closed.
    QList<int> userInfoSubscribers() const;

    // --- test controls
    QList<int> connections() const;  // open connections, in order
    int connectionCount() const { return m_nextId - 1; }  // accepted since start
    void sendTelegramm(int connection, const QString& telegramm);
    void broadcast(const QString& telegramm);
    void sendRaw(int connection, const QByteArray& bytes);
    void dropConnection(int connection);   // orderly close after what was sent
    void resetConnection(int connection);  // abort at once
    // The connection starts over as if just accepted, without a new greeting: what it sent of
    // an unfinished telegram, its user, its subscription and what waits to be sent are forgotten.
    void restartSession(int connection);

    // --- records (on by default)
    void setRecording(bool on) { m_recording = on; }
    const QList<Received>& received() const { return m_received; }
    QStringList telegramme(int connection) const;
    QByteArray rawReceived(int connection) const;
    int ackCount(int connection) const;
    void clearRecords();

signals:
    void clientConnected(int connection);
    void clientDisconnected(int connection);
    void telegrammReceived(int connection, const QString& telegramm);

private:
    struct Connection {
        int id = 0;
        QPointer<QTcpSocket> socket;
        WireCodec codec;
        TelegrammFramer framer;
        bool konfigSent = false;
        bool userAnnounced = false;
        QString userName;
        bool userInfoSubscribed = false;
        QQueue<std::pair<QDeadlineTimer, QByteArray>> outbox;
        QTimer* outboxTimer = nullptr;
        bool closed = false;
    };

    void accept();
    void closed(int connection);
    void read(Connection& c);
    void handle(Connection& c, const QString& telegramm);
    void sendKonfig(Connection& c);
    void handleUserInfo(Connection& c, const TelegrammFields& fields);
    void sendUserInfoToSubscribers();
    void write(Connection& c, const QByteArray& bytes);
    void flushOutbox(Connection& c);
    Connection* find(int connection) const;

    QTcpServer* m_server;
    QTimer* m_enqTimer;
    std::map<int, std::unique_ptr<Connection>> m_connections;
    int m_nextId = 1;
    QList<Received> m_received;
    QMap<int, QByteArray> m_raw;  // every byte received, per connection, also after it closed

    QString m_version = QStringLiteral("1.0.0");
    bool m_greeting = true;
    QString m_dbHost;
    QString m_dbName;
    int m_dbPort = 3050;
    QString m_dbUser;
    QString m_dbPassword;
    int m_sendDelay = 0;
    bool m_relay = true;
    bool m_recording = true;
};

}  // namespace nuv
