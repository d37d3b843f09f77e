// Module locking.

#include <nuv/LocalNames.h>
#include <nuv/LockingModule.h>
#include <nuv/NUVClient.h>
#include "NUVClientPrivate.h"
#include "TelegrammFields.h"

#include <QMessageBox>

bool TNUVClient::GetLocking(TLockingModule Modul) {
    TNUVDatabase* database = d->RequireDatabase();
    const QString identifier = nuv::LockingModuleToIdentifier(Modul);

    TNUVQueryPtr read(
        database->PrepareNewDBQuery(QStringLiteral("SELECT * FROM LOCKINGS WHERE modul=:lockmodul;")));
    read->setParam(QStringLiteral("lockmodul"), identifier);
    read->open();
    if (!read->eof()) {
        const QString benutzer = nuv::FieldAsStringDef(read.get(), QStringLiteral("benutzer"), QString());
        const QString computer = nuv::FieldAsStringDef(read.get(), QStringLiteral("computer"), QString());
        const QDateTime lockdate =
            nuv::FieldAsDateTimeDef(read.get(), QStringLiteral("lockdate"), nuv::LockingDateZero());
        if (benutzer == d->sUsername && computer == nuv::localComputerName()) return true;

        const QString frage =
            nuv::LockingQuestionText(Modul, lockdate, QDate::currentDate(), benutzer, computer);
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
        SendTelegramm(QStringLiteral("LOCKING|FORCEDEL|%s|%s|%s|%s|%s"),
                      {identifier, d->sUsername, nuv::localComputerName(), benutzer, computer});
        TNUVQueryPtr remove(
            database->PrepareNewDBQuery(QStringLiteral("DELETE FROM LOCKINGS WHERE modul=:modul;")));
        remove->setParam(QStringLiteral("modul"), identifier);
        remove->execute();
    }
    read->close();

    SendTelegramm(QStringLiteral("LOCKING|ADD|%s|%s|%s"),
                  {identifier, d->sUsername, nuv::localComputerName()});
    TNUVQueryPtr insert(database->PrepareNewDBQuery(QStringLiteral(
        "INSERT INTO LOCKINGS (modul, benutzer, computer) VALUES (:modul, :username, :computer);")));
    insert->setParam(QStringLiteral("modul"), identifier);
    insert->setParam(QStringLiteral("username"), d->sUsername);
    insert->setParam(QStringLiteral("computer"), nuv::localComputerName());
    insert->execute();
    return true;
}

void TNUVClient::ReleaseLocking(TLockingModule Modul) {
    TNUVDatabase* database = d->RequireDatabase();
    const QString identifier = nuv::LockingModuleToIdentifier(Modul);
    SendTelegramm(QStringLiteral("LOCKING|DEL|%s|%s|%s"),
                  {identifier, d->sUsername, nuv::localComputerName()});
    TNUVQueryPtr remove(
        database->PrepareNewDBQuery(QStringLiteral("DELETE FROM LOCKINGS WHERE modul=:modul;")));
    remove->setParam(QStringLiteral("modul"), identifier);
    remove->execute();
}

void TNUVClientPrivate::HandleTelegrammLocking(const nuv::TelegrammFields& Fields) {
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
