#pragma once

#include <QString>

// One change notification as the monitor lists it: its class and what changed, in German.
struct NotificationText {
    QString Klasse;
    QString Aenderung;

    friend bool operator==(const NotificationText&, const NotificationText&) = default;
};

// The client's change events, each turned into the line the monitor shows. Kind names the
// client's event (its name without "On"): "EinsatzUpdate", "EMStatusUpdate", ...; Id is the
// event's number, Text its text argument (a call sign, a UHS, a configuration item). An unknown
// kind gives the kind itself as the class, so that nothing the client raises is dropped.
NotificationText notificationText(const QString& Kind, int Id = -1, const QString& Text = QString());
