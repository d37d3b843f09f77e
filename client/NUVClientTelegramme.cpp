// Telegram dispatch and sending; the framing is the connection's.

#include <nuv/NUVClient.h>
#include "NUVClientPrivate.h"
#include "TelegrammFields.h"

namespace {

// The telegram as every listener sees it: a database account's password fields as "***" each,
// the fourth and any after it (a "|" in the scrambled password splits it into more), so that the
// number of fields stays as it arrived.
QString shownToListeners(const QString& telegramm, const nuv::TelegrammFields& fields) {
    if (fields.count() < 4 || fields[0] != QLatin1String("KONFIG") ||
        fields[1] != QLatin1String("DBACCOUNT"))
        return telegramm;
    QStringList shown = fields.list();
    for (qsizetype i = 3; i < shown.size(); ++i) shown[i] = QStringLiteral("***");
    return nuv::joinTelegramm(shown);
}

}  // namespace

void TNUVClientPrivate::dispatch(const QString& Telegramm) {
    const auto fields = nuv::TelegrammFields::fromTelegramm(Telegramm);
    try {
        raise(q_ptr->OnTelegrammRX, &TNUVClient::telegrammRX, shownToListeners(Telegramm, fields));
    } catch (...) {
        // Swallowed: a failing handler must not stop the reception.
    }

    using Handler = void (TNUVClientPrivate::*)(const nuv::TelegrammFields&);
    struct Klasse {
        QLatin1StringView name;
        Handler handler;
    };
    static constexpr Klasse klassen[] = {
        {QLatin1StringView("SYSTEM"), &TNUVClientPrivate::HandleTelegrammSystem},
        {QLatin1StringView("KONFIG"), &TNUVClientPrivate::HandleTelegrammKonfig},
        {QLatin1StringView("ERROR"), &TNUVClientPrivate::HandleTelegrammError},
        {QLatin1StringView("FUNK"), &TNUVClientPrivate::HandleTelegrammFunk},
        {QLatin1StringView("UPDATE"), &TNUVClientPrivate::HandleTelegrammUpdate},
        {QLatin1StringView("EINSATZ"), &TNUVClientPrivate::HandleTelegrammEinsatz},
        {QLatin1StringView("MAP"), &TNUVClientPrivate::HandleTelegrammMap},
        {QLatin1StringView("LOCKING"), &TNUVClientPrivate::HandleTelegrammLocking},
        {QLatin1StringView("ANST"), &TNUVClientPrivate::HandleTelegrammAnst},
        {QLatin1StringView("SCHN"), &TNUVClientPrivate::HandleTelegrammSchn},
        {QLatin1StringView("INFO"), &TNUVClientPrivate::HandleTelegrammInfo},
        {QLatin1StringView("NUVC"), &TNUVClientPrivate::HandleTelegrammNUVC},
    };

    try {
        if (fields.isEmpty()) return;
        for (const Klasse& klasse : klassen) {
            if (fields[0] == klasse.name) {
                (this->*klasse.handler)(fields);
                return;
            }
        }
    } catch (...) {
        // Swallowed without trace: whatever the handler did stays done, the next telegram is
        // handled normally.
    }
}

void TNUVClient::SendTelegramm(const QString& Telegramm) {
    QString clean;
    clean.reserve(Telegramm.size());
    for (const QChar c : Telegramm) {
        const char16_t u = c.unicode();
        if (u != nuv::STX && u != nuv::ETX && u != nuv::ENQ && u != nuv::ACK) clean.append(c);
    }
    d->connection->send(nuv::framed(clean), clean);
}

void TNUVClient::SendTelegramm(const QString& sFormat, const QList<nuv::FormatArg>& Data) {
    SendTelegramm(nuv::format(sFormat, Data));
}
