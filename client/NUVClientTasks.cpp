// Tasks, interface control, subscriptions and system messages.

#include <nuv/Exceptions.h>
#include <nuv/LocalNames.h>
#include <nuv/NUVClient.h>
#include "NUVClientPrivate.h"

namespace {

// Turns a missing connection into an exception for the caller; SendTelegramm alone would drop the
// telegram silently.
void requireConnected(bool connected) {
    if (!connected) throw nuv::Exception(QStringLiteral("NUV-Server nicht verbunden"));
}

// A value outside the three cases gives an empty string, which the callers take as the sign to
// send nothing.
QString aktionText(TAktionSchnittstelle Aktion) {
    switch (Aktion) {
        case actionStart:
            return QStringLiteral("START");
        case actionStop:
            return QStringLiteral("STOP");
        case actionReload:
            return QStringLiteral("RELOAD");
    }
    return {};
}

QString flag(bool Value) { return Value ? QStringLiteral("1") : QStringLiteral("0"); }

}  // namespace

void TNUVClient::AddAufgabe(int ansteuerungid, const QString& Text, int Einsatznummer,
                            const QString& Daten) {
    requireConnected(Connected());
    TNUVQueryPtr query(d->RequireDatabase()->PrepareNewDBQuery(QStringLiteral(
        "INSERT INTO aufgaben (ANST_ID, TEXT, ADD_USER, ADD_TIME, ADD_PROG, ADD_DNS, "
        "EINSATZNUMMER, WERT, ALARM, FREE) VALUES (:idAnst, :Text, :username, CURRENT_TIMESTAMP, "
        ":progname, :computer, :enr, :daten, 1, 1);")));
    query->setParam(QStringLiteral("idAnst"), qint32(ansteuerungid));
    query->setParam(QStringLiteral("Text"), Text);
    query->setParam(QStringLiteral("username"), UserName());
    query->setParam(QStringLiteral("progname"), nuv::localProgramName());
    query->setParam(QStringLiteral("computer"), nuv::localComputerName());
    if (Einsatznummer >= 0)
        query->setParam(QStringLiteral("enr"), qint32(Einsatznummer));
    else
        query->setParamNull(QStringLiteral("enr"));
    query->setParam(QStringLiteral("daten"), Daten);
    query->execute();
}

void TNUVClient::ExecuteAufgabe(int ansteuerungid, const QString& Text, int Einsatznummer,
                                const QString& Daten) {
    // The insert comes first so that the row exists when the telegram goes out. If it throws,
    // nothing is sent.
    AddAufgabe(ansteuerungid, Text, Einsatznummer, Daten);
    ExecuteAufgaben();
}

void TNUVClient::AddAufgabeFunk(quint8 TelegrammTyp, int Kanal, const QString& Daten) {
    requireConnected(Connected());
    // The radio interface reads this layout, not the one of TNUVDatabase::AddAufgabeFunk.
    const QString daten =
        nuv::format(QStringLiteral("$%02.2x|%d|%s"), {int(TelegrammTyp), Kanal, Daten});
    {
        TNUVQueryPtr query(d->RequireDatabase()->PrepareNewDBQuery(QStringLiteral(
            "INSERT INTO aufgaben (ADD_USER, ADD_TIME, ADD_PROG, ADD_DNS, EINSATZNUMMER, WERT, "
            "ALARM, FREE) VALUES (:username, CURRENT_TIMESTAMP, :progname, :computer, -1, :daten, "
            "1, 1);")));
        query->setParam(QStringLiteral("username"), UserName());
        query->setParam(QStringLiteral("progname"), nuv::localProgramName());
        query->setParam(QStringLiteral("computer"), nuv::localComputerName());
        query->setParam(QStringLiteral("daten"), daten);
        query->execute();
    }
    SendTelegramm(QStringLiteral("ALARM|AUSLOESEN"));
}

void TNUVClient::ExecuteAufgabeFunk(quint8 TelegrammTyp, int Kanal, const QString& Daten) {
    AddAufgabeFunk(TelegrammTyp, Kanal, Daten);
    ExecuteAufgaben();
}

void TNUVClient::ExecuteAufgaben() {
    requireConnected(Connected());
    SendTelegramm(QStringLiteral("ALARM|AUSLOESEN"));
}

// Makes no connection check: without an active socket the telegram is dropped and the caller
// learns nothing. Id 7 with actionStop gives "SCHN|RUN|7|STOP".
void TNUVClient::SendControlMessageSchnittstelle(int idSchnittstelle, TAktionSchnittstelle Aktion) {
    const QString aktion = aktionText(Aktion);
    if (aktion.isEmpty()) return;
    SendTelegramm(QStringLiteral("SCHN|RUN|%1|%2").arg(QString::number(idSchnittstelle), aktion));
}

void TNUVClient::SendControlMessageAnsteuerung(int idSchnittstelle, TAktionSchnittstelle Aktion) {
    const QString aktion = aktionText(Aktion);
    if (aktion.isEmpty()) return;
    SendTelegramm(QStringLiteral("ANST|RUN|%1|%2").arg(QString::number(idSchnittstelle), aktion));
}

// The three requests below return no data. Incoming telegrams of the classes SCHN, ANST and INFO
// reach their handlers through DispatchTelegramm.
void TNUVClient::SendReadDataSchnittstellen() { SendTelegramm(QStringLiteral("SCHN|INFO?")); }

void TNUVClient::SendReadDataAnsteuerungen() { SendTelegramm(QStringLiteral("ANST|INFO?")); }

void TNUVClient::SendReadUserInfo() { SendTelegramm(QStringLiteral("INFO|USERS?")); }

void TNUVClientPrivate::SetSubscription(int Index, bool Value) {
    switch (Index) {
        case 0:
            if (q_ptr->Connected() && Value != bSubscriptionUserInfo)
                SendSubscriptionUserInfo(Value);
            bSubscriptionUserInfo = Value;
            break;
        case 1:
            if (q_ptr->Connected() && Value != bSubscriptionInterfaces) {
                SendSubscriptionSchnittstellen(Value);
                SendSubscriptionAnsteuerungen(Value);
            }
            bSubscriptionInterfaces = Value;
            break;
        default:
            break;
    }
}

void TNUVClientPrivate::SendSubscriptionUserInfo(bool Value) {
    q_ptr->SendTelegramm(QStringLiteral("INFO|USERS|SUBSCRIBE|") + flag(Value));
}

void TNUVClientPrivate::SendSubscriptionSchnittstellen(bool Value) {
    q_ptr->SendTelegramm(QStringLiteral("SCHN|SUBSCRIBE|") + flag(Value));
}

void TNUVClientPrivate::SendSubscriptionAnsteuerungen(bool Value) {
    q_ptr->SendTelegramm(QStringLiteral("ANST|SUBSCRIBE|") + flag(Value));
}

void TNUVClient::SendLagekarteLayerUpdateTelegramm(int idLayer) {
    SendTelegramm(QStringLiteral("MAP|UPDATE|LAYER|") + QString::number(idLayer));
}

void TNUVClient::SendEinsatzabschnittUpdateTelegramm(int idAbschnitt) {
    SendTelegramm(QStringLiteral("UPDATE|ABSCHNITT|") + QString::number(idAbschnitt));
}

void TNUVClient::AddSystemmeldung(int Level, int Typ, int SubID, const QString& Meldung) {
    // Before the first Open there is no database component: announced like a failed insert
    // instead of crashing the caller.
    const int id = d->oNUVDB ? d->oNUVDB->AddSystemmeldung(Level, Typ, SubID, Meldung, UserName()) : -2;
    // Zero is a valid id. Id 42 gives "UPDATE|SYSMESSAGE|42"; a negative result still announces
    // the message, but without an id.
    if (id >= 0)
        SendTelegramm(QStringLiteral("UPDATE|SYSMESSAGE|") + QString::number(id));
    else
        SendTelegramm(QStringLiteral("UPDATE|SYSMESSAGE"));
}

qint64 TNUVClient::GetISSI4Rufname(const QString& Rufname) {
    TNUVQueryPtr query(d->RequireDatabase()->PrepareNewDBQuery(QStringLiteral(
        "SELECT issi FROM tetra_endgeraete WHERE ((rufname=:rufname) AND (primaer=1));")));
    query->setParam(QStringLiteral("rufname"), Rufname);
    query->open();
    if (query->eof()) return -1;
    return nuv::FieldAsInt64Def(query.get(), QStringLiteral("issi"), -1);
}
