#pragma once

#include <nuv/NUVClient.h>
#include "NUVClientPrivate.h"

#include <QTcpSocket>

// Test access to TNUVClient's receive path and session state without a socket or a database,
// through its private side: received text is framed, answered and dispatched as TCPClientRead
// does after reading.
class TNUVClientProbe {
public:
    static void receive(TNUVClient& client, const QString& text) { d(client)->receive(text); }
    static void dispatch(TNUVClient& client, const QString& telegramm) {
        d(client)->dispatch(telegramm);
    }
    static QString pending(TNUVClient& client) { return d(client)->sBuffer.pending().toString(); }
    // The client's socket to the server; none before Open.
    static QTcpSocket* socket(TNUVClient& client) { return d(client)->TCPClient.data(); }
    // The client's receive and send state as a new connection finds it, kept on the connection
    // it has: nothing framed or half-decoded, nothing on its way, the session waiting for the
    // server's configuration and the database component's settings back to their defaults.
    static void startOver(TNUVClient& client) {
        TNUVClientPrivate* p = d(client);
        p->sBuffer = nuv::TelegrammFramer(p->sBuffer.maxPending());
        if (p->oWireCodec) p->oWireCodec->resetDecoder();
        p->oSendLedger = nuv::SendLedger();
        p->uConnectionState = csWaiting;
        if (p->oNUVDB) p->oNUVDB->Reset();
    }
    // Puts the client into a session state that otherwise needs an open database.
    static void setConnectionState(TNUVClient& client, TConnectionState state) {
        d(client)->uConnectionState = state;
    }

private:
    static TNUVClientPrivate* d(TNUVClient& client) { return TNUVClientPrivate::get(client); }
};
