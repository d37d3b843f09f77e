/*
 * Turns a client event into the German class and change text shown in the notification list.
 * notificationText looks the event kind up in a fixed table and fills the number and text into the
 * wording found there. An unknown kind skips the table's wording and is passed through with its
 * text.
 */
#include "NotificationText.h"

#include <QHash>

namespace {

// Both pointers refer to string literals; notificationText decodes them as UTF-8, which the
// umlauts depend on.
struct Wording {
    const char* klasse;
    const char* aenderung;  // %1: the number, %2: the text
};

// The table is built on the first call and then shared, so the iterators compared in
// notificationText belong to the same container.
const QHash<QString, Wording>& wordings() {
    static const QHash<QString, Wording> table{
        {QStringLiteral("EinsatzUpdate"), {"Einsatz", "Einsatz %1 geändert"}},
        {QStringLiteral("EinsatzHelferUpdate"), {"Einsatz", "Helfer des Einsatzes %1 geändert"}},
        {QStringLiteral("EinsatzabschnittUpdate"),
         {"Einsatzabschnitt", "Einsatzabschnitt %1 geändert"}},
        {QStringLiteral("EMStatusUpdate"), {"Einsatzmittel", "Status von %2 geändert"}},
        {QStringLiteral("EMGeoposUpdate"), {"Einsatzmittel", "Position von %2 geändert"}},
        {QStringLiteral("ObjektUpdate"), {"Objekt", "Objekt %1 geändert"}},
        {QStringLiteral("HydrantUpdate"), {"Hydrant", "Hydrant %1 geändert"}},
        {QStringLiteral("WacheUpdate"), {"Wache", "Wache %1 geändert"}},
        {QStringLiteral("SperrungUpdate"), {"Sperrung", "Sperrung %1 geändert"}},
        {QStringLiteral("VerbrennungUpdate"), {"Verbrennung", "Verbrennung %1 geändert"}},
        {QStringLiteral("LagekarteUpdate"), {"Lagekarte", "Lagekarte geändert"}},
        {QStringLiteral("LayerLagekarteUpdate"), {"Lagekarte", "Ebene %1 der Lagekarte geändert"}},
        {QStringLiteral("FunkkreisDatenUpdate"), {"Funkkreis", "Daten des Funkkreises %1 geändert"}},
        {QStringLiteral("PatientUHSUpdate"), {"Patient", "Patient %1 der UHS %2 geändert"}},
        {QStringLiteral("WetterUpdate"), {"Wetter", "Wetterdaten %1 geändert"}},
        {QStringLiteral("KonfigUpdate"), {"Konfiguration", "Konfiguration %2 geändert"}},
        {QStringLiteral("ServerShutdown"), {"Server", "NUV-Server wird beendet"}},
        {QStringLiteral("LockingOverride"), {"Sperre", "Sperre der Lagekarte übernommen von %2"}},
    };
    return table;
}

}  // namespace

NotificationText notificationText(const QString& Kind, int Id, const QString& Text) {
    const auto it = wordings().constFind(Kind);
    // The number is not shown for an unknown kind; only the kind and the text reach the list.
    if (it == wordings().constEnd()) return {Kind, Text};
    QString aenderung = QString::fromUtf8(it->aenderung);
    // Filled one at a time, so that a % in the text is never read as a placeholder.
    aenderung.replace(QStringLiteral("%1"), QString::number(Id));
    // The text has to come second: "PatientUHSUpdate" with 12 and "A%1" gives "Patient 12 der UHS
    // A%1 geändert", whereas filling the text first would turn its %1 into 12 as well. A wording
    // without a placeholder passes through both steps unchanged.
    aenderung.replace(QStringLiteral("%2"), Text);
    return {QString::fromUtf8(it->klasse), aenderung};
}
