#pragma once

#include <nuv/nuvclient_export.h>

#include <nuv/NUVClientGlobal.h>

#include <QDate>
#include <QDateTime>
#include <QString>

// The texts of the lockable modules and of the lock question, without a client or a database.
namespace nuv {

// "LAGEKARTE" for the situation map, empty for lmUndefined: the value of LOCKINGS.modul and of
// the LOCKING telegrams' identifier field.
NUV_CLIENT_EXPORT QString LockingModuleToIdentifier(TLockingModule Module);
// The module as the lock question names it: der "Lagekarte"; empty for lmUndefined.
NUV_CLIENT_EXPORT QString LockingModuleToText(TLockingModule Module);
// The identifier of a LOCKING telegram, its ASCII letters compared upper-cased. Any other text
// throws nuv::ListError "Locking-Identifer unbekannt".
NUV_CLIENT_EXPORT TLockingModule IdentifierToLockingModule(const QString& Identifier);

// The lock time of the question: "HH:NN" when LockDate falls on Today, else
// "DD.MM.YYYY HH:NN". A lock row without date stands as 30.12.1899 00:00 (the date-time zero
// of the rest of the dispatch system), which is never today. A seam for the library's own
// tests, kept for programs that call it.
[[deprecated("a test seam of the library, not for programs: GetLocking asks the question itself")]]
NUV_CLIENT_EXPORT QString LockingTimeText(const QDateTime& LockDate, const QDate& Today);
// The date-time zero that a NULL lockdate reads as.
NUV_CLIENT_EXPORT QDateTime LockingDateZero();

// The lock question's text for Module, held since LockDate by Benutzer at Computer. A seam for
// the library's own tests, kept for programs that call it.
[[deprecated("a test seam of the library, not for programs: GetLocking asks the question itself")]]
NUV_CLIENT_EXPORT QString LockingQuestionText(TLockingModule Module, const QDateTime& LockDate, const QDate& Today,
                            const QString& Benutzer, const QString& Computer);

}  // namespace nuv
