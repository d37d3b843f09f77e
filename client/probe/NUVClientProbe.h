#pragma once

#include <nuv/NUVClient.h>
#include "NUVClientPrivate.h"

#include <QTcpSocket>

// Test access to TNUVClient's connection and session state without a socket or a database,
// through its private side: received text goes to the connection as a read of its socket does
// after decoding, and is framed, answered and dispatched from there.
class TNUVClientProbe {
public:
    static void receive(TNUVClient& client, const QString& text) {
        d(client)->connection->receive(text);
    }
    static void dispatch(TNUVClient& client, const QString& telegramm) {
        d(client)->dispatch(telegramm);
    }
    static QString pending(TNUVClient& client) { return d(client)->connection->pending(); }
    // The client's socket to the server; none before Open.
    static QTcpSocket* socket(TNUVClient& client) { return d(client)->connection->socket(); }
    // The client's receive and send state as a new connection finds it, kept on the connection
    // it has: the connection starts over as at a connect, the session waits for the server's
    // configuration and the database component's settings are back to their defaults.
    static void startOver(TNUVClient& client) {
        TNUVClientPrivate* p = d(client);
        p->connection->startOver();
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
