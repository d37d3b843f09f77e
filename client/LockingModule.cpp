/*
 * Turns a lock on a module into the texts a user or a telegram needs: identifier, German phrase,
 * time and the full question whether to take the lock over. The question is put together from the
 * phrase and the time text, so a change to either shows up in it. The capitalised functions only
 * forward to the lower-case ones.
 */
#include <nuv/LockingModule.h>
#include "LockingQuestion.h"

#include <nuv/AsciiCase.h>
#include <nuv/Exceptions.h>
#include <nuv/Format.h>

namespace nuv {

QString LockingModuleToIdentifier(TLockingModule Module) {
    return Module == lmLagekarte ? QStringLiteral("LAGEKARTE") : QString();
}

QString LockingModuleToText(TLockingModule Module) {
    return Module == lmLagekarte ? QStringLiteral("der \"Lagekarte\"") : QString();
}

// Any text but LAGEKARTE throws, the empty one included. LockingModuleToIdentifier gives an empty
// string for every other module, so such a result cannot be turned back here.
TLockingModule IdentifierToLockingModule(const QString& Identifier) {
    if (asciiUpper(Identifier) == QLatin1String("LAGEKARTE")) return lmLagekarte;
    throw ListError(QStringLiteral("Locking-Identifer unbekannt"));
}

QDateTime LockingDateZero() { return QDateTime(QDate(1899, 12, 30), QTime(0, 0)); }

// A lock taken at 14:05 reads "14:05" on the same day and gains its date from the next day on. An
// invalid LockDate comes out as "30.12.1899 00:00".
QString lockingTimeText(const QDateTime& LockDate, const QDate& Today) {
    const QDateTime when = LockDate.isValid() ? LockDate : LockingDateZero();
    return when.toString(when.date() == Today ? QStringLiteral("HH:mm")
                                              : QStringLiteral("dd.MM.yyyy HH:mm"));
}

QString lockingQuestionText(TLockingModule Module, const QDateTime& LockDate, const QDate& Today,
                            const QString& Benutzer, const QString& Computer) {
    // The list must keep the order of the four %s: module, time, user, computer. The escapes
    // before the last one leave two backslashes, so computer PC1 appears as "\\PC1".
    return format(QStringLiteral(
                      "Das Bearbeiten %s ist nicht möglich, da diese Funktionalität seit %s von "
                      "\"%s\" an \"\\\\%s\" verwendet wird. In Ausnahmefällen (Programmfehler bzw. "
                      "-absturz) können Sie die Funktionalität übernehmen. Achtung, Änderungen "
                      "gehen dabei verloren! Wollen Sie die Funktionalität jetzt übernehmen?"),
                  {LockingModuleToText(Module), lockingTimeText(LockDate, Today), Benutzer,
                   Computer});
}

QString LockingTimeText(const QDateTime& LockDate, const QDate& Today) {
    return lockingTimeText(LockDate, Today);
}

QString LockingQuestionText(TLockingModule Module, const QDateTime& LockDate, const QDate& Today,
                            const QString& Benutzer, const QString& Computer) {
    return lockingQuestionText(Module, LockDate, Today, Benutzer, Computer);
}

}  // namespace nuv
