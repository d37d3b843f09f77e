#pragma once

#include <nuv/NUVClientGlobal.h>

#include <QDate>
#include <QDateTime>
#include <QString>

// The lock question's texts as the client asks it; the installed LockingTimeText and
// LockingQuestionText hand these out.
namespace nuv {

// "HH:NN" when LockDate falls on Today, else "DD.MM.YYYY HH:NN"; an invalid LockDate stands as
// the date-time zero (LockingDateZero).
QString lockingTimeText(const QDateTime& LockDate, const QDate& Today);
// The question for Module, held since LockDate by Benutzer at Computer.
QString lockingQuestionText(TLockingModule Module, const QDateTime& LockDate, const QDate& Today,
                            const QString& Benutzer, const QString& Computer);

}  // namespace nuv
