/*
 * Builds and tears down the client object and gives callers its properties and its shortcuts to
 * the database. Public methods reach their data through the private part d, whose constructor ties
 * the events of the server connection to the private handlers. Server name, port, user and
 * password go through a check that refuses them while the client is connected, whereas settings
 * such as the program name are stored at once. The database shortcuts need the component that Open
 * creates and throw without it.
 */
#include <nuv/NUVClient.h>

#include <nuv/Exceptions.h>
#include "NUVClientPrivate.h"
#include <nuv/NUVTranslations.h>

#include <QTcpSocket>
#include <QTimer>

// Runs while q is still initialising its members: its QObject part is complete, which is enough
// for a signal context, but q->d is not set yet. Nothing here may call a method of q that goes
// through d.
TNUVClientPrivate::TNUVClientPrivate(TNUVClient* q)
    : q_ptr(q), connection(std::make_unique<nuv::ClientConnection>()) {
    // The client as context of the signals: nothing of the connection reaches it once it is
    // destroyed (the connection goes first, see ~TNUVClient).
    connection->telegram = [this](const QString& Telegramm) {
        fromConnection("dispatch", [&] { dispatch(Telegramm); });
    };
    QObject::connect(
        connection.get(), &nuv::ClientConnection::connecting, q, [this](QTcpSocket* Socket) {
            fromConnection("TCPClientConnecting", [&] { TCPClientConnecting(Socket); });
        });
    // TCPClientConnect stops the countdown and hides the dialog but leaves uConnectionState alone,
    // so an open socket does not by itself make Connected() true.
    QObject::connect(connection.get(), &nuv::ClientConnection::connected, q,
                     [this](QTcpSocket* Socket) {
                         fromConnection("TCPClientConnect", [&] { TCPClientConnect(Socket); });
                     });
    // The handler sets the state to disconnected before it closes an open database, and only then
    // asks the connection to restart the countdown.
    QObject::connect(
        connection.get(), &nuv::ClientConnection::dropped, q, [this](QTcpSocket* Socket) {
            fromConnection("TCPClientDisconnect", [&] { TCPClientDisconnect(Socket); });
        });
    // An error is only reported through OnError and its signal; the state and the database change
    // with dropped, not here.
    QObject::connect(connection.get(), &nuv::ClientConnection::failed, q,
                     [this](QAbstractSocket::SocketError Error) {
                         fromConnection("TCPClientError", [&] { TCPClientError(Error); });
                     });
    // While seconds remain, a tick only updates the dialog; once remaining() is 0 or less, the
    // handler calls Open again.
    QObject::connect(connection.get(), &nuv::ClientConnection::countdown, q, [this] {
        fromConnection("Timer1SekundeTimer", [&] { Timer1SekundeTimer(); });
    });
    // Unlike the other events this one has no handler method: it changes nothing in the client and
    // goes straight to the OnCloseDelivery member and the closeDelivery signal.
    QObject::connect(connection.get(), &nuv::ClientConnection::closeDelivered, q,
                     [this](const TCloseDelivery& Delivery) {
                         fromConnection("OnCloseDelivery", [&] {
                             raiseGuarded("OnCloseDelivery", q_ptr->OnCloseDelivery,
                                          &TNUVClient::closeDelivery, Delivery);
                         });
                     });
}

TNUVClient::TNUVClient(QObject* AOwner)
    : QObject(AOwner), d(std::make_unique<TNUVClientPrivate>(this)) {
    if (nuv::germanQtTranslationsByClient()) nuv::installGermanQtTranslations();
}

// Runs after the body of ~TNUVClient, when connection has already been reset, so the server
// connection is not ended a second time here.
TNUVClientPrivate::~TNUVClientPrivate() = default;

TNUVClient::~TNUVClient() {
    // The socket, the timer and the database component belong to the owner and outlive the
    // client (Qt destroys children in creation order). The database's signals are connected
    // with the client as context; cut here already, before QObject's own teardown, so that
    // nothing of theirs reaches a client half destroyed. The socket's and the timer's go to the
    // connection, which ends the server connection as it goes: here, while the client is still
    // whole, since ending it raises the socket's signals at once.
    if (d->oNUVDB) disconnect(d->oNUVDB.data(), nullptr, this, nullptr);
    d->connection.reset();
}

// Only csConnected refuses a change. While the client waits for its next attempt a new value is
// accepted, and a new server name takes effect with the next Open, which the countdown also calls.
// The check comes before the index: SetPasswort on a connected client throws with "String 2" in
// the message and leaves the old password in place.
void TNUVClientPrivate::SetString(int Index, const QString& Value) {
    if (uConnectionState == csConnected)
        throw nuv::Exception(
            QStringLiteral("Eigenschaften (String %1) können nicht verändert werden, wenn eine "
                           "Verbindung zum NUV-Server aufgebaut ist.")
                .arg(Index));
    switch (Index) {
        case 0: sServerName = Value; break;
        case 1: sUsername = Value; break;
        case 2: sPasswort = Value; break;
        // An unknown index is dropped without an error, so the numbers the setters pass must match
        // these cases.
        default: break;
    }
}

// Same rule as SetString. The value is not range-checked here, and Open narrows it to quint16, so
// only 0 to 65535 reach the connection unchanged.
void TNUVClientPrivate::SetInteger(int Index, int Value) {
    if (uConnectionState == csConnected)
        throw nuv::Exception(
            QStringLiteral("Eigenschaften (Int %1) können nicht verändert werden, wenn eine "
                           "Verbindung zum NUV-Server aufgebaut ist.")
                .arg(Index));
    if (Index == 0) iServerPort = Value;
}

void TNUVClient::SetReconnectTickInterval(int Milliseconds) {
    d->connection->setTickInterval(Milliseconds);
}

// Tests only that the component exists, not that it is connected. Before the first Open there is
// none, and the four shortcuts below throw this exception instead of using a null pointer.
TNUVDatabase* TNUVClientPrivate::RequireDatabase() const {
    if (!oNUVDB) throw nuv::Exception(QStringLiteral("Datenbank nicht initalisiert"));
    return oNUVDB.data();
}

TNUVQuery* TNUVClient::CreateNewDBQuery() { return d->RequireDatabase()->CreateNewDBQuery(); }

TNUVQuery* TNUVClient::PrepareNewDBQuery(const QString& SQLCommand) {
    return d->RequireDatabase()->PrepareNewDBQuery(SQLCommand);
}

TNUVQuery* TNUVClient::ExecuteNewDBQuery(const QString& SQLCommand) {
    return d->RequireDatabase()->ExecuteNewDBQuery(SQLCommand);
}

void TNUVClient::ExecuteDBCommand(const QString& SQLCommand) {
    d->RequireDatabase()->ExecuteDBCommand(SQLCommand);
}

QString TNUVClient::GetServerNameString() const {
    // Both values go into one arg call, which fills the places in a single pass, so a "%2" inside
    // the server name stays as it is. That form takes strings only, hence QString::number. Host
    // srv with port 4000 gives "Host: srv  Port: 4000".
    return QStringLiteral("Host: %1  Port: %2").arg(d->sServerName, QString::number(d->iServerPort));
}

QString TNUVClient::GetServerNameString1() const {
    return QStringLiteral("nuvsrv://%1:%2").arg(d->sServerName, QString::number(d->iServerPort));
}

QString TNUVClient::ProgrammName() const { return d->sProgrammName; }
void TNUVClient::SetProgrammName(const QString& Value) { d->sProgrammName = Value; }
QString TNUVClient::ServerName() const { return d->sServerName; }
int TNUVClient::ServerPort() const { return d->iServerPort; }
QString TNUVClient::UserName() const { return d->sUsername; }
QString TNUVClient::Passwort() const { return d->sPasswort; }
QString TNUVClient::KonfigProgram() const { return d->sKonfigProgram; }
void TNUVClient::SetKonfigProgram(const QString& Value) { d->sKonfigProgram = Value; }
QString TNUVClient::KonfigProgramFile() const { return d->sKonfigProgramFile; }
void TNUVClient::SetKonfigProgramFile(const QString& Value) { d->sKonfigProgramFile = Value; }
QString TNUVClient::DBServerOverride() const { return d->sDatabaseServerOverride; }
void TNUVClient::SetDBServerOverride(const QString& Value) { d->sDatabaseServerOverride = Value; }
bool TNUVClient::ServiceApplication() const { return d->bServiceApplication; }
void TNUVClient::SetServiceApplication(bool Value) { d->bServiceApplication = Value; }
bool TNUVClient::ServiceApplicationOhneAnmeldung() const { return d->bServiceApplicationOhneAnmeldung; }
void TNUVClient::SetServiceApplicationOhneAnmeldung(bool Value) { d->bServiceApplicationOhneAnmeldung = Value; }
QString TNUVClient::DbVersionMin() const { return d->sDBVersionMin; }
// Open hands this value to the database component each time it runs, so a change made during a
// session counts from the next Open.
void TNUVClient::SetDbVersionMin(const QString& Value) { d->sDBVersionMin = Value; }
bool TNUVClient::SubscriptionUserInfo() const { return d->bSubscriptionUserInfo; }
bool TNUVClient::SubscriptionInterfaces() const { return d->bSubscriptionInterfaces; }
int TNUVClient::ReconnectTickInterval() const { return d->connection->tickInterval(); }
QString TNUVClient::ServerVersion() const { return d->sNUVversion; }
TConnectionState TNUVClient::ConnectionState() const { return d->uConnectionState; }
// False in csWaiting as well as in csDisconnected, so false does not mean that the client has
// given up trying.
bool TNUVClient::Connected() const { return d->uConnectionState == csConnected; }
// Null until Open has created the component. It belongs to the client's owner, or to the client
// itself when it has no parent, so callers only borrow the pointer.
TNUVDatabase* TNUVClient::NUVDB() const { return d->oNUVDB.data(); }
void TNUVClient::SetServerName(const QString& Value) { d->SetString(0, Value); }
void TNUVClient::SetServerPort(int Value) { d->SetInteger(0, Value); }
void TNUVClient::SetUserName(const QString& Value) { d->SetString(1, Value); }
void TNUVClient::SetPasswort(const QString& Value) { d->SetString(2, Value); }
void TNUVClient::SetSubscriptionUserInfo(bool Value) { d->SetSubscription(0, Value); }
void TNUVClient::SetSubscriptionInterfaces(bool Value) { d->SetSubscription(1, Value); }
