#include <nuv/NUVClient.h>

#include <nuv/Exceptions.h>
#include "NUVClientPrivate.h"
#include <nuv/NUVTranslations.h>

#include <QTcpSocket>
#include <QTimer>

TNUVClient::TNUVClient(QObject* AOwner)
    : QObject(AOwner), d(std::make_unique<TNUVClientPrivate>(this)) {
    if (nuv::germanQtTranslationsByClient()) nuv::installGermanQtTranslations();
}

TNUVClientPrivate::~TNUVClientPrivate() = default;

void TNUVClientPrivate::receive(QStringView Text) { q_ptr->ReceiveText(Text); }

void TNUVClientPrivate::dispatch(const QString& Telegramm) { q_ptr->DispatchTelegramm(Telegramm); }

TNUVClient::~TNUVClient() {
    // The socket, the timer and the database component belong to the owner and outlive the
    // client (Qt destroys children in creation order). Their signals are connected with the
    // client as context; cut here already, before QObject's own teardown, so that nothing of
    // theirs reaches a client half destroyed.
    if (d->oNUVDB) disconnect(d->oNUVDB.data(), nullptr, this, nullptr);
    d->endConnectionOfDestroyedClient();
}

void TNUVClient::SetString(int Index, const QString& Value) {
    if (d->uConnectionState == csConnected)
        throw nuv::Exception(
            QStringLiteral("Eigenschaften (String %1) können nicht verändert werden, wenn eine "
                           "Verbindung zum NUV-Server aufgebaut ist.")
                .arg(Index));
    switch (Index) {
        case 0: d->sServerName = Value; break;
        case 1: d->sUsername = Value; break;
        case 2: d->sPasswort = Value; break;
        default: break;
    }
}

void TNUVClient::SetInteger(int Index, int Value) {
    if (d->uConnectionState == csConnected)
        throw nuv::Exception(
            QStringLiteral("Eigenschaften (Int %1) können nicht verändert werden, wenn eine "
                           "Verbindung zum NUV-Server aufgebaut ist.")
                .arg(Index));
    if (Index == 0) d->iServerPort = Value;
}

void TNUVClient::SetReconnectTickInterval(int Milliseconds) {
    d->iReconnectTick = qMax(1, Milliseconds);
    if (d->Timer1Sekunde) d->Timer1Sekunde->setInterval(d->iReconnectTick);
}

TNUVDatabase* TNUVClient::RequireDatabase() const {
    if (!d->oNUVDB) throw nuv::Exception(QStringLiteral("Datenbank nicht initalisiert"));
    return d->oNUVDB.data();
}

TNUVQuery* TNUVClient::CreateNewDBQuery() { return RequireDatabase()->CreateNewDBQuery(); }

TNUVQuery* TNUVClient::PrepareNewDBQuery(const QString& SQLCommand) {
    return RequireDatabase()->PrepareNewDBQuery(SQLCommand);
}

TNUVQuery* TNUVClient::ExecuteNewDBQuery(const QString& SQLCommand) {
    return RequireDatabase()->ExecuteNewDBQuery(SQLCommand);
}

void TNUVClient::ExecuteDBCommand(const QString& SQLCommand) {
    RequireDatabase()->ExecuteDBCommand(SQLCommand);
}

QString TNUVClient::GetServerNameString() const {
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
void TNUVClient::SetDbVersionMin(const QString& Value) { d->sDBVersionMin = Value; }
bool TNUVClient::SubscriptionUserInfo() const { return d->bSubscriptionUserInfo; }
bool TNUVClient::SubscriptionInterfaces() const { return d->bSubscriptionInterfaces; }
int TNUVClient::ReconnectTickInterval() const { return d->iReconnectTick; }
QString TNUVClient::ServerVersion() const { return d->sNUVversion; }
TConnectionState TNUVClient::ConnectionState() const { return d->uConnectionState; }
bool TNUVClient::Connected() const { return d->uConnectionState == csConnected; }
TNUVDatabase* TNUVClient::NUVDB() const { return d->oNUVDB.data(); }
void TNUVClient::SetServerName(const QString& Value) { SetString(0, Value); }
void TNUVClient::SetServerPort(int Value) { SetInteger(0, Value); }
void TNUVClient::SetUserName(const QString& Value) { SetString(1, Value); }
void TNUVClient::SetPasswort(const QString& Value) { SetString(2, Value); }
void TNUVClient::SetSubscriptionUserInfo(bool Value) { SetSubscription(0, Value); }
void TNUVClient::SetSubscriptionInterfaces(bool Value) { SetSubscription(1, Value); }
