// Telegram framing, dispatch and sending.

#include <nuv/NUVClient.h>
#include "NUVClientPrivate.h"
#include "OrderlyClose.h"
#include "TelegrammFields.h"

#include <QTcpSocket>
#include <iterator>

void TNUVClient::TCPClientRead() {
    // A handler of the read that came first may have closed the socket (Close from OnConnected);
    // the channelReadyRead that follows it then finds nothing to read.
    if (!d->TCPClient || !d->TCPClient->isOpen() || !d->oWireCodec) return;
    // Exactly what has arrived: readAll would make a 16 KiB buffer for every read and shrink it.
    const QByteArray bytes = d->TCPClient->read(d->TCPClient->bytesAvailable());
    if (bytes.isEmpty()) return;
    ReceiveText(d->oWireCodec->decode(bytes));
}

void TNUVClient::ReceiveText(QStringView Text) {
    const quint64 verbindung = d->iVerbindung;
    if (d->sBuffer.append(Text)) SendRawText(QString(QChar(nuv::ACK)));
    // Each frame leaves the buffer before its handler runs: a nested read inside a handler
    // takes the following frames, and they are all handled in the order they arrived. Once the
    // connection has dropped (in the ACK's write, in a handler, or in a nested loop), nothing
    // more of this read is dispatched.
    QString telegramm;
    while (verbindung == d->iVerbindung && d->sBuffer.takeNext(telegramm)) {
        DispatchTelegramm(telegramm);
    }
}

void TNUVClient::DispatchTelegramm(const QString& Telegramm) {
    try {
        TNUVClientPrivate::Raise(this, OnTelegrammRX, &TNUVClient::telegrammRX, Telegramm);
    } catch (...) {
        // Swallowed: a failing handler must not stop the reception.
    }

    using Handler = void (TNUVClient::*)(const nuv::TelegrammFields&);
    struct Klasse {
        QLatin1StringView name;
        Handler handler;
    };
    static constexpr Klasse klassen[] = {
        {QLatin1StringView("SYSTEM"), &TNUVClient::HandleTelegrammSystem},
        {QLatin1StringView("KONFIG"), &TNUVClient::HandleTelegrammKonfig},
        {QLatin1StringView("ERROR"), &TNUVClient::HandleTelegrammError},
        {QLatin1StringView("FUNK"), &TNUVClient::HandleTelegrammFunk},
        {QLatin1StringView("UPDATE"), &TNUVClient::HandleTelegrammUpdate},
        {QLatin1StringView("EINSATZ"), &TNUVClient::HandleTelegrammEinsatz},
        {QLatin1StringView("MAP"), &TNUVClient::HandleTelegrammMap},
        {QLatin1StringView("LOCKING"), &TNUVClient::HandleTelegrammLocking},
        {QLatin1StringView("ANST"), &TNUVClient::HandleTelegrammAnst},
        {QLatin1StringView("SCHN"), &TNUVClient::HandleTelegrammSchn},
        {QLatin1StringView("INFO"), &TNUVClient::HandleTelegrammInfo},
        {QLatin1StringView("NUVC"), &TNUVClient::HandleTelegrammNUVC},
    };

    try {
        const auto fields = nuv::TelegrammFields::fromTelegramm(Telegramm);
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
    SendRawText(QChar(nuv::STX) + clean + QChar(nuv::ETX), clean);
}

void TNUVClient::SendTelegramm(const QString& sFormat, const QList<nuv::FormatArg>& Data) {
    SendTelegramm(nuv::format(sFormat, Data));
}

void TNUVClient::SendRawText(const QString& Text, const QString& Telegramm) {
    if (!SocketActive() || !d->oWireCodec) return;
    try {
        const QByteArray bytes = d->oWireCodec->encode(Text);
        if (d->TCPClient->write(bytes) != bytes.size()) return;
        d->oSendLedger.add(bytes, Telegramm);
        // Handed to the system at once, as one write, as far as the server keeps up.
        d->TCPClient->flush();
        d->oSendLedger.confirmAllBut(d->TCPClient->bytesToWrite() +
                                     nuv::unacknowledgedBytes(d->TCPClient->socketDescriptor()));
    } catch (...) {
        // Best effort: a lost telegram is not reported.
    }
}
