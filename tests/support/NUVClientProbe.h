#pragma once

#include <nuv/NUVClient.h>
#include "NUVClientPrivate.h"

#include <QTcpSocket>

// Test access to TNUVClient's receive path and session state without a socket or a database:
// received text is framed, answered and dispatched as TCPClientRead does after reading.
class TNUVClientProbe {
public:
    static void receive(TNUVClient& client, const QString& text) { client.ReceiveText(text); }
    static void dispatch(TNUVClient& client, const QString& telegramm) {
        client.DispatchTelegramm(telegramm);
    }
    static QString pending(const TNUVClient& client) {
        return client.d->sBuffer.pending().toString();
    }
    // The client's socket to the server; none before Open.
    static QTcpSocket* socket(const TNUVClient& client) { return client.TCPClient.data(); }
    // The client's receive and send state as a new connection finds it, kept on the connection
    // it has: nothing framed or half-decoded, nothing on its way, the session waiting for the
    // server's configuration and the database component's settings back to their defaults.
    static void startOver(TNUVClient& client) {
        client.d->sBuffer = nuv::TelegrammFramer(client.d->sBuffer.maxPending());
        if (client.d->oWireCodec) client.d->oWireCodec->resetDecoder();
        client.d->oSendLedger = nuv::SendLedger();
        client.uConnectionState = csWaiting;
        if (client.oNUVDB) client.oNUVDB->Reset();
    }
    // Puts the client into a session state that otherwise needs an open database.
    static void setConnectionState(TNUVClient& client, TConnectionState state) {
        client.uConnectionState = state;
    }
};
