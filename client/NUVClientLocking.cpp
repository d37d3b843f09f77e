// Module locking.

#include <nuv/LocalNames.h>
#include <nuv/LockingModule.h>
#include <nuv/NUVClient.h>
#include "LockingQuestion.h"
#include "NUVClientPrivate.h"
#include "TelegrammFields.h"

#include <QMessageBox>
#include <functional>

namespace {

// lockingChanged is a signal only: there is no member to call before it.
using NoMember =
    std::function<void(QObject*, const QString&, const std::optional<TLockingHolder>&)>;

// The identifier of a module named by its text, as the table and the telegrams hold it.
QString knownIdentifier(const QString& Modul) {
    return nuv::LockingModuleToIdentifier(nuv::IdentifierToLockingModule(Modul));
}

}  // namespace

bool TNUVClient::GetLocking(TLockingModule Modul) {
    TNUVDatabase* database = d->RequireDatabase();
    const QString identifier = nuv::LockingModuleToIdentifier(Modul);

    if (const std::optional<TLockingHolder> holder =
            TNUVClientPrivate::ReadLockingHolder(database, identifier)) {
        if (d->IsOwnLocking(*holder)) return true;

        const QString frage = nuv::lockingQuestionText(Modul, holder->Zeit, QDate::currentDate(),
                                                       holder->Benutzer, holder->Computer);
        if (Unattended()) {
            // Nobody can say Yes, and a take-over loses the holder's changes: the default answer.
            TNUVClientPrivate::TellStandardError(
                QStringLiteral("Locking: %1 Nein (unbeaufsichtigter Betrieb).").arg(frage));
            return false;
        }
        QMessageBox question(QMessageBox::Warning, QStringLiteral("Locking"), frage,
                             QMessageBox::Yes | QMessageBox::No);
        question.setDefaultButton(QMessageBox::No);
        if (question.exec() != QMessageBox::Yes) return false;

        // The previous holder hears of the take-over before its row goes.
        d->SendLocking(QStringLiteral("LOCKING|FORCEDEL|%s|%s|%s|%s|%s"),
                       {identifier, d->sUsername, nuv::localComputerName(), holder->Benutzer,
                        holder->Computer});
        TNUVClientPrivate::RemoveLocking(database, identifier);
    }
    d->TakeLocking(database, identifier);
    return true;
}

void TNUVClient::ReleaseLocking(TLockingModule Modul) {
    TNUVDatabase* database = d->RequireDatabase();
    const QString identifier = nuv::LockingModuleToIdentifier(Modul);
    d->SendLocking(QStringLiteral("LOCKING|DEL|%s|%s|%s"),
                   {identifier, d->sUsername, nuv::localComputerName()});
    TNUVClientPrivate::RemoveLocking(database, identifier);
}

std::optional<TLockingHolder> TNUVClient::LockingHolder(const QString& Modul) {
    TNUVDatabase* database = d->RequireDatabase();
    return TNUVClientPrivate::ReadLockingHolder(database, knownIdentifier(Modul));
}

bool TNUVClient::TryLocking(const QString& Modul) {
    TNUVDatabase* database = d->RequireDatabase();
    const QString identifier = knownIdentifier(Modul);
    if (const std::optional<TLockingHolder> holder =
            TNUVClientPrivate::ReadLockingHolder(database, identifier))
        return d->IsOwnLocking(*holder);
    d->TakeLocking(database, identifier);
    return true;
}

std::optional<TLockingHolder> TNUVClientPrivate::ReadLockingHolder(TNUVDatabase* Database,
                                                                   const QString& Identifier) {
    TNUVQueryPtr read(
        Database->PrepareNewDBQuery(QStringLiteral("SELECT * FROM LOCKINGS WHERE modul=:lockmodul;")));
    read->setParam(QStringLiteral("lockmodul"), Identifier);
    read->open();
    if (read->eof()) return std::nullopt;
    return TLockingHolder{
        nuv::FieldAsStringDef(read.get(), QStringLiteral("benutzer"), QString()),
        nuv::FieldAsStringDef(read.get(), QStringLiteral("computer"), QString()),
        nuv::FieldAsDateTimeDef(read.get(), QStringLiteral("lockdate"), QDateTime())};
}

bool TNUVClientPrivate::IsOwnLocking(const TLockingHolder& Holder) const {
    return Holder.Benutzer == sUsername && Holder.Computer == nuv::localComputerName();
}

void TNUVClientPrivate::TakeLocking(TNUVDatabase* Database, const QString& Identifier) {
    SendLocking(QStringLiteral("LOCKING|ADD|%s|%s|%s"),
                {Identifier, sUsername, nuv::localComputerName()});
    TNUVQueryPtr insert(Database->PrepareNewDBQuery(QStringLiteral(
        "INSERT INTO LOCKINGS (modul, benutzer, computer) VALUES (:modul, :username, :computer);")));
    insert->setParam(QStringLiteral("modul"), Identifier);
    insert->setParam(QStringLiteral("username"), sUsername);
    insert->setParam(QStringLiteral("computer"), nuv::localComputerName());
    insert->execute();
}

void TNUVClientPrivate::RemoveLocking(TNUVDatabase* Database, const QString& Identifier) {
    TNUVQueryPtr remove(
        Database->PrepareNewDBQuery(QStringLiteral("DELETE FROM LOCKINGS WHERE modul=:modul;")));
    remove->setParam(QStringLiteral("modul"), Identifier);
    remove->execute();
}

void TNUVClientPrivate::SendLocking(const QString& sFormat, const QList<nuv::FormatArg>& Data) {
    const QString telegramm = nuv::format(sFormat, Data);
    q_ptr->SendTelegramm(telegramm);
    RaiseLockingChanged(nuv::TelegrammFields::fromTelegramm(telegramm));
}

void TNUVClientPrivate::RaiseLockingChanged(const nuv::TelegrammFields& Fields) {
    QString modul;
    std::optional<TLockingHolder> holder;
    try {
        const QString& art = Fields[1];
        if (art != u"ADD" && art != u"FORCEDEL" && art != u"DEL") return;
        modul = knownIdentifier(Fields[2]);
        // FORCEDEL names the workstation that takes the lock over in fields 3 and 4, as ADD does.
        if (art != u"DEL")
            holder = TLockingHolder{Fields[3], Fields[4], QDateTime::currentDateTime()};
    } catch (...) {
        return;  // an unknown module, or no holder named
    }
    // Guarded, so that a failing listener never keeps a statement from following its telegram.
    raiseGuarded("lockingChanged", NoMember(), &TNUVClient::lockingChanged, modul, holder);
}

void TNUVClientPrivate::HandleTelegrammLocking(const nuv::TelegrammFields& Fields) {
    RaiseLockingChanged(Fields);
    try {
        if (Fields[1] != QLatin1String("FORCEDEL")) return;
        // Fields 5 and 6 name the previous holder: only that workstation is told.
        if (Fields[5] != sUsername || Fields[6] != nuv::localComputerName()) return;
        const TLockingModule modul = nuv::IdentifierToLockingModule(Fields[2]);
        if (modul != lmUndefined)
            raise(q_ptr->OnLockingOverride, &TNUVClient::lockingOverride, modul, Fields[3],
                  Fields[4]);
    } catch (...) {
        // A short telegram, an unknown module or a failing handler: nothing is reported.
    }
}
