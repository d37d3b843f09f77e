/*
 * Plays the server's side of the telegram protocol over TCP. accept() gives a new socket a
 * numbered Connection, read() decodes and frames its bytes, and handle() answers a telegram, hands
 * it to a hook or relays it. Answers go back by connection number through sendTelegramm() and
 * write(), straight to the socket or through the connection's outbox when a delay is set. Signals,
 * hooks and socket writes can close a connection in the middle of a call, so callbacks carry the
 * number and look it up with find().
 */
#include "NuvServerSim.h"

#include <nuv/InstallationSettings.h>
#include "XorString.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <pugixml.hpp>
#include <sstream>

namespace nuv {

namespace {

QByteArray frame(const WireCodec& codec, const QString& telegramm) {
    return codec.encode(framed(telegramm));
}

// Judged by the first field alone: "EINSATZ|UPDATE|4711" passes because of EINSATZ, not because of
// the UPDATE behind it.
bool relayed(const QString& klasse) {
    return klasse == QLatin1String("LOCKING") || klasse == QLatin1String("UPDATE") ||
           klasse == QLatin1String("EINSATZ") || klasse == QLatin1String("MAP");
}

}  // namespace

NuvServerSim::NuvServerSim(QObject* parent)
    : QObject(parent), m_server(new QTcpServer(this)), m_enqTimer(new QTimer(this)) {
    // The account telegram carries the password scrambled with the installation's key, as the
    // dispatch server does; tests may put another scramble in place.
    passwordScrambler = [](const QString& password) {
        return XorString(password, installationSettings().scrambleKey);
    };
    connect(m_server, &QTcpServer::newConnection, this, &NuvServerSim::accept);
    connect(m_enqTimer, &QTimer::timeout, this, [this] {
        // ENQ goes out as one bare byte, without a telegram's frame. The loop runs over a copy of
        // the numbers, so a write that closes a connection does not disturb it.
        for (const int id : connections()) sendRaw(id, QByteArray(1, char(ENQ)));
    });
}

// Done here while the members still exist: abort() leads to closed(), which needs m_connections,
// and that map is gone by the time QObject deletes the child sockets.
NuvServerSim::~NuvServerSim() { close(); }

bool NuvServerSim::listen(const QHostAddress& address, quint16 port) {
    return m_server->listen(address, port);
}

quint16 NuvServerSim::serverPort() const { return m_server->serverPort(); }

QString NuvServerSim::errorString() const { return m_server->errorString(); }

void NuvServerSim::close() {
    m_server->close();
    // Listening has already ended, so no new client joins while the open ones are reset.
    for (int id : connections()) resetConnection(id);
}

// Read when the configuration is sent: a change reaches clients that announce themselves later,
// while one already served keeps the old values until restartSession().
void NuvServerSim::setDbPath(const QString& host, const QString& database, int port) {
    m_dbHost = host;
    m_dbName = database;
    m_dbPort = port;
}

void NuvServerSim::setDbAccount(const QString& user, const QString& password) {
    m_dbUser = user;
    m_dbPassword = password;
}

void NuvServerSim::setEnqInterval(int milliseconds) {
    if (milliseconds > 0)
        m_enqTimer->start(milliseconds);
    else
        m_enqTimer->stop();
}

// A snapshot in ascending order (the map's key order), which callers may walk while their sends
// close connections.
QList<int> NuvServerSim::connections() const {
    QList<int> ids;
    for (const auto& [id, c] : m_connections)
        if (!c->closed) ids.append(id);
    return ids;
}

// Null for an unknown number and for a closed connection still waiting to be freed. Keep the
// number, not the pointer, across a return to the event loop.
NuvServerSim::Connection* NuvServerSim::find(int connection) const {
    const auto it = m_connections.find(connection);
    return it == m_connections.end() || it->second->closed ? nullptr : it->second.get();
}

void NuvServerSim::accept() {
    // One newConnection signal may stand for several waiting clients, so the queue is emptied
    // until it yields null.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto owned = std::make_unique<Connection>();
        Connection& c = *owned;
        c.id = m_nextId++;
        c.socket = socket;
        // A child of the socket, so it is deleted together with it.
        c.outboxTimer = new QTimer(socket);
        c.outboxTimer->setSingleShot(true);
        // Moving the pointer leaves the Connection where it is, so c stays valid. The entry must
        // exist before the first send, which goes through find().
        m_connections.emplace(c.id, std::move(owned));
        if (m_recording) m_raw.insert(c.id, QByteArray());

        const int id = c.id;
        connect(c.outboxTimer, &QTimer::timeout, this, [this, id] {
            if (Connection* c = find(id)) flushOutbox(*c);
        });
        connect(socket, &QIODevice::readyRead, this, [this, id] {
            if (Connection* c = find(id)) read(*c);
        });
        connect(socket, &QAbstractSocket::disconnected, this, [this, id] { closed(id); });

        // Emitted ahead of the greeting, so a slot can still change the version or switch the
        // greeting off; if it resets the connection, the sends below find nothing and do nothing.
        emit clientConnected(id);
        if (m_greeting) {
            sendTelegramm(id, QStringLiteral("SYSTEM|WELCOME|NUVServer"));
            if (!m_version.isEmpty())
                sendTelegramm(id, QStringLiteral("SYSTEM|WELCOME|VERSION|") + m_version);
        }
    }
}

void NuvServerSim::closed(int connection) {
    Connection* gone = find(connection);
    if (!gone) return;
    // Set before anything is announced, so slots and the new user list no longer see this
    // connection; a second call returns at the find() above.
    gone->closed = true;
    gone->outbox.clear();
    if (gone->socket) gone->socket->deleteLater();
    // Freed once the code that holds it now has returned.
    QMetaObject::invokeMethod(
        this, [this, connection] { m_connections.erase(connection); }, Qt::QueuedConnection);
    emit clientDisconnected(connection);
    // gone is still valid after the signal, since the erase is only queued.
    if (gone->userAnnounced) sendUserInfoToSubscribers();
}

void NuvServerSim::read(Connection& c) {
    const int id = c.id;
    // Exactly what has arrived: readAll would make a 16 KiB buffer for every read and shrink it.
    const QByteArray bytes = c.socket->read(c.socket->bytesAvailable());
    // Recorded as it came off the wire, before decoding, so that ackCount() can count control
    // bytes.
    if (m_recording) m_raw[id].append(bytes);
    // A read may end inside a telegram or hold several; the decoder and the framer keep the rest
    // for the next read.
    c.framer.append(c.codec.decode(bytes));
    QString telegramm;
    // A handler may drop the connection, which removes it: look it up again every round.
    while (Connection* current = find(id)) {
        // After a handler has called restartSession() this is a fresh framer, and the telegrams
        // left in the old one are dropped.
        if (!current->framer.takeNext(telegramm)) break;
        handle(*current, telegramm);
    }
}

void NuvServerSim::handle(Connection& c, const QString& telegramm) {
    const int id = c.id;
    if (m_recording) m_received.append({id, QDateTime::currentDateTime(), telegramm});
    emit telegrammReceived(id, telegramm);
    // A slot of the signal may have closed the connection, in which case the telegram gets no
    // answer.
    Connection* current = find(id);
    if (!current) return;

    const TelegrammFields fields = TelegrammFields::fromTelegramm(telegramm);
    const QStringList& f = fields.list();
    if (f.isEmpty()) return;
    if (f.size() >= 2 && f[0] == QLatin1String("KONFIG") && f[1] == QLatin1String("USER")) {
        if (!current->konfigSent) {
            current->konfigSent = true;
            sendKonfig(*current);
        }
        const QString name = f.size() >= 3 ? f[2] : QString();
        // Example: "KONFIG|USER|___" brings the configuration and a new list, a following
        // "KONFIG|USER|zweiter" just a new list, and its repetition nothing. A missing name counts
        // as an empty one and is announced too.
        if (!current->userAnnounced || current->userName != name) {
            current->userAnnounced = true;
            current->userName = name;
            sendUserInfoToSubscribers();
        }
    } else if (f[0] == QLatin1String("INFO") && f.size() >= 2 &&
               (f[1] == QLatin1String("USERS?") || f[1] == QLatin1String("USERS"))) {
        handleUserInfo(*current, fields);
    } else if (f[0] == QLatin1String("SCHN") && f.size() >= 2 &&
               (f[1] == QLatin1String("INFO?") ||
                (f[1] == QLatin1String("SUBSCRIBE") && f.size() >= 3 &&
                 f[2] == QLatin1String("1")))) {
        if (onInterfacesRequest) onInterfacesRequest(id, fields);
    } else if (m_relay && relayed(f[0])) {
        // The sender is left out; the others get the text encoded anew by their own codec.
        for (const int other : connections())
            if (other != id) sendTelegramm(other, telegramm);
    }
}

void NuvServerSim::sendKonfig(Connection& c) {
    // The three-argument arg() fills all places in one pass, so a "%1" inside a host or database
    // name is not replaced again.
    if (!m_dbHost.isEmpty() || !m_dbName.isEmpty())
        sendTelegramm(c.id, QStringLiteral("KONFIG|DBPATH|%1|%2|%3")
                                .arg(m_dbHost, m_dbName, QString::number(m_dbPort)));
    if (!m_dbUser.isEmpty()) {
        const QString password = passwordScrambler ? passwordScrambler(m_dbPassword) : m_dbPassword;
        sendTelegramm(c.id, QStringLiteral("KONFIG|DBACCOUNT|%1|%2").arg(m_dbUser, password));
    }
}

// "USERS?" goes straight to the answer. "USERS" must continue with SUBSCRIBE and 1 or 0: 1
// subscribes and is answered at once, 0 unsubscribes without an answer, and other forms are
// ignored.
void NuvServerSim::handleUserInfo(Connection& c, const TelegrammFields& fields) {
    const QStringList& f = fields.list();
    const int id = c.id;
    if (f[1] == QLatin1String("USERS")) {
        if (f.size() < 4 || f[2] != QLatin1String("SUBSCRIBE")) return;
        if (f[3] == QLatin1String("0")) {
            c.userInfoSubscribed = false;
            return;
        }
        if (f[3] != QLatin1String("1")) return;
        c.userInfoSubscribed = true;
    }
    // The hook replaces this direct answer only; later changes of the list still go out as
    // userInfoTelegramm().
    if (onUserInfoRequest)
        onUserInfoRequest(id, fields);
    else
        sendTelegramm(id, userInfoTelegramm());
}

QList<TNUVUserInfo> NuvServerSim::users() const {
    QList<TNUVUserInfo> list;
    for (const auto& [id, c] : m_connections) {
        if (c->closed || !c->userAnnounced) continue;
        TNUVUserInfo user;
        user.Init(c->userName, c->socket ? c->socket->peerAddress().toString() : QString(),
                  QString());
        list.append(user);
    }
    return list;
}

QString NuvServerSim::userInfoTelegramm() const {
    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("NUVuserinfo");
    root.append_attribute("version") = "1";
    for (const TNUVUserInfo& user : users()) {
        pugi::xml_node node = root.append_child("user");
        node.append_child("name").text() = user.UserName.toUtf8().constData();
        node.append_child("terminal").text() = user.Terminal.toUtf8().constData();
        node.append_child("app").text() = user.App.toUtf8().constData();
    }
    std::ostringstream xml;
    doc.save(xml, "", pugi::format_raw, pugi::encoding_utf8);
    const std::string text = xml.str();
    // Base64 contains neither "|" nor characters outside ASCII, so names in the document cannot
    // split the telegram's fields or suffer from the wire code page.
    return QStringLiteral("INFO|USERS|") +
           QString::fromLatin1(QByteArray::fromStdString(text).toBase64());
}

QList<int> NuvServerSim::userInfoSubscribers() const {
    QList<int> ids;
    for (const auto& [id, c] : m_connections)
        if (!c->closed && c->userInfoSubscribed) ids.append(id);
    return ids;
}

void NuvServerSim::sendUserInfoToSubscribers() {
    const QList<int> subscribers = userInfoSubscribers();
    if (subscribers.isEmpty()) return;
    const QString telegramm = userInfoTelegramm();
    for (const int id : subscribers) sendTelegramm(id, telegramm);
}

void NuvServerSim::sendTelegramm(int connection, const QString& telegramm) {
    if (Connection* c = find(connection)) write(*c, frame(c->codec, telegramm));
}

void NuvServerSim::broadcast(const QString& telegramm) {
    for (const int id : connections()) sendTelegramm(id, telegramm);
}

void NuvServerSim::sendRaw(int connection, const QByteArray& bytes) {
    if (Connection* c = find(connection)) write(*c, bytes);
}

void NuvServerSim::write(Connection& c, const QByteArray& bytes) {
    if (c.closed) return;
    // An empty outbox is required as well: if the delay drops from 500 to 0 while a telegram
    // waits, the next one queues behind it instead of overtaking it.
    if (m_sendDelay == 0 && c.outbox.isEmpty()) {
        c.socket->write(bytes);
        c.socket->flush();
        return;
    }
    c.outbox.enqueue({QDeadlineTimer(m_sendDelay), bytes});
    // A running timer already covers the head of the queue; otherwise flushOutbox() starts it.
    if (!c.outboxTimer->isActive()) flushOutbox(c);
}

void NuvServerSim::flushOutbox(Connection& c) {
    // A failed write closes the connection, which empties the queue.
    while (!c.closed && !c.outbox.isEmpty() && c.outbox.head().first.hasExpired()) {
        // Taken off the queue before the write, because a failing write clears the queue.
        c.socket->write(c.outbox.dequeue().second);
        c.socket->flush();
    }
    // Waits for the new head: with deadlines at 500 and 700 ms, the run at 500 sends the first and
    // starts the timer for about 200. At least 1 ms covers a deadline that has passed since the
    // loop.
    if (!c.closed && !c.outbox.isEmpty())
        c.outboxTimer->start(int(qMax<qint64>(1, c.outbox.head().first.remainingTime())));
}

void NuvServerSim::dropConnection(int connection) {
    if (Connection* c = find(connection)) {
        // What is still waiting for its delay goes out first, then the orderly close.
        while (!c->closed && !c->outbox.isEmpty()) c->socket->write(c->outbox.dequeue().second);
        // Qt sends the bytes still in its buffer before closing, so the connection may stay listed
        // until disconnected arrives.
        if (!c->closed) c->socket->disconnectFromHost();
    }
}

void NuvServerSim::resetConnection(int connection) {
    // Discards unsent bytes and emits disconnected within the call, so closed() has normally run
    // on return.
    if (Connection* c = find(connection)) c->socket->abort();
}

void NuvServerSim::restartSession(int connection) {
    Connection* c = find(connection);
    if (!c) return;
    // Remembered before the reset; the list must go out after it, so that it no longer holds this
    // user. The connection itself, now unsubscribed, does not get it.
    const bool announced = c->userAnnounced;
    c->codec.resetDecoder();
    c->framer = TelegrammFramer();
    // The next "KONFIG|USER" is answered with the configuration again.
    c->konfigSent = false;
    c->userAnnounced = false;
    c->userName.clear();
    c->userInfoSubscribed = false;
    c->outbox.clear();
    c->outboxTimer->stop();
    if (announced) sendUserInfoToSubscribers();
}

QStringList NuvServerSim::telegramme(int connection) const {
    QStringList out;
    for (const Received& r : m_received)
        if (r.connection == connection) out.append(r.telegramm);
    return out;
}

QByteArray NuvServerSim::rawReceived(int connection) const { return m_raw.value(connection); }

// Counts ACK bytes in the recorded stream, hence 0 for an unknown number or while recording is
// off.
int NuvServerSim::ackCount(int connection) const {
    return int(m_raw.value(connection).count(char(ACK)));
}

// Counts start again from 0, while connections and their sessions stay as they are.
void NuvServerSim::clearRecords() {
    m_received.clear();
    for (auto it = m_raw.begin(); it != m_raw.end(); ++it) it->clear();
}

}  // namespace nuv
