/*
 * Turns a client's event callbacks into text lines that a test can compare in order. The
 * constructor assigns its own handlers, replacing those set before, and each appends to one shared
 * list. The handlers hold a pointer to the recorder and are not taken back, so it must stay at its
 * address for as long as the client can raise events.
 */
#pragma once

#include <nuv/NUVClient.h>
#include "QtPrinters.h"

#include <QStringList>

// Records the connection events of a client as readable lines, in the order they are raised:
// "OnConnecting", "OnConnectionStateChange(connecting, socket)", "OnError(TCP, 10061)",
// "OnDisconnected", "OnReconnect", "OnConnected", "OnTelegrammRX(<text>)", ...
class NUVClientRecorder {
public:
    explicit NUVClientRecorder(TNUVClient& client) {
        client.OnConnecting = [this](QObject*) { events << QStringLiteral("OnConnecting"); };
        client.OnConnected = [this](QObject*) { events << QStringLiteral("OnConnected"); };
        client.OnDisconnected = [this](QObject*) { events << QStringLiteral("OnDisconnected"); };
        client.OnReconnect = [this](QObject*) { events << QStringLiteral("OnReconnect"); };
        client.OnError = [this](QObject*, const QString& type, const QString& description) {
            events << QStringLiteral("OnError(%1, %2)").arg(type, description);
        };
        client.OnConnectionStateChange = [this](QObject*, TStateNUVserver state, QTcpSocket* socket) {
            // Indexed by the enum's numeric value, so the order must follow TStateNUVserver: 0 is
            // disconnected, 1 connected, 2 connecting.
            static const char* const names[] = {"disconnected", "connected", "connecting"};
            events << QStringLiteral("OnConnectionStateChange(%1, %2)")
                          .arg(QLatin1String(names[state]),
                               socket ? QStringLiteral("socket") : QStringLiteral("none"));
        };
        client.OnTelegrammRX = [this](QObject*, const QString& daten) {
            events << QStringLiteral("OnTelegrammRX(%1)").arg(daten);
        };
    }

    // Counts whole lines, so arguments must be given too, as in "OnError(TCP, 10061)".
    int count(const QString& event) const { return int(events.count(event)); }
    // The events from index on.
    QStringList since(qsizetype index) const { return events.mid(index); }

    QStringList events;
};
