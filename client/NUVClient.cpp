#include <nuv/NUVClient.h>

#include <nuv/Exceptions.h>
#include "NUVClientPrivate.h"
#include <nuv/NUVTranslations.h>

#include <QTcpSocket>
#include <QTimer>

TNUVClient::TNUVClient(QObject* AOwner)
    : QObject(AOwner), d(std::make_unique<TNUVClientPrivate>()) {
    if (nuv::germanQtTranslationsByClient()) nuv::installGermanQtTranslations();
}

TNUVClient::~TNUVClient() {
    // The socket, the timer and the database component belong to the owner and outlive the
    // client (Qt destroys children in creation order). Their signals are connected with the
    // client as context; cut here already, before QObject's own teardown, so that nothing of
    // theirs reaches a client half destroyed.
    if (oNUVDB) disconnect(oNUVDB.data(), nullptr, this, nullptr);
}

void TNUVClient::SetString(int Index, const QString& Value) {
    if (uConnectionState == csConnected)
        throw nuv::Exception(
            QStringLiteral("Eigenschaften (String %1) können nicht verändert werden, wenn eine "
                           "Verbindung zum NUV-Server aufgebaut ist.")
                .arg(Index));
    switch (Index) {
        case 0: sServerName = Value; break;
        case 1: sUsername = Value; break;
        case 2: sPasswort = Value; break;
        default: break;
    }
}

void TNUVClient::SetInteger(int Index, int Value) {
    if (uConnectionState == csConnected)
        throw nuv::Exception(
            QStringLiteral("Eigenschaften (Int %1) können nicht verändert werden, wenn eine "
                           "Verbindung zum NUV-Server aufgebaut ist.")
                .arg(Index));
    if (Index == 0) iServerPort = Value;
}

void TNUVClient::SetReconnectTickInterval(int Milliseconds) {
    iReconnectTick = qMax(1, Milliseconds);
    if (Timer1Sekunde) Timer1Sekunde->setInterval(iReconnectTick);
}

TNUVDatabase* TNUVClient::RequireDatabase() const {
    if (!oNUVDB) throw nuv::Exception(QStringLiteral("Datenbank nicht initalisiert"));
    return oNUVDB.data();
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
    return QStringLiteral("Host: %1  Port: %2").arg(sServerName, QString::number(iServerPort));
}

QString TNUVClient::GetServerNameString1() const {
    return QStringLiteral("nuvsrv://%1:%2").arg(sServerName, QString::number(iServerPort));
}
