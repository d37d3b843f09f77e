/*
 * Turns the program's arguments into a CommandLine in one pass, starting from the defaults and
 * overwriting one field per recognised option. The hours it sets go into the close run's SQL as
 * they stand, so they must remain whole numbers. The help text repeats the options and default
 * hours by hand and has to change along with the parser and Limits.
 */
#include "CommandLine.h"

#include <nuv/AsciiCase.h>

// Options for the same field overwrite each other, so the last wins: "-em1h -allem" gives
// unitHours "0", the reverse order "1". An unknown argument matches no branch and changes nothing.
CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    for (const QString& argument : arguments) {
        const QString option = nuv::asciiLower(argument);
        // With "0" the query's limit becomes DATEADD(-0 hour to current_timestamp), the present
        // moment, so every earlier opening time passes the age test.
        if (option == QLatin1String("-closeall"))
            line.limits.missionHours = QStringLiteral("0");
        else if (option == QLatin1String("-allem"))
            line.limits.unitHours = QStringLiteral("0");
        else if (option == QLatin1String("-em1h"))
            line.limits.unitHours = QStringLiteral("1");
        else if (option == QLatin1String("-dryrun"))
            line.preview = true;
        else if (option == QLatin1String("-h") || option == QLatin1String("--help"))
            line.help = true;
    }
    return line;
}

QString usageText() {
    return QStringLiteral(
        "Aufruf: nuvcloseeinsatz [-em1h | -allem] [-closeall] [-dryrun]\n"
        "\n"
        "NUV Autoclose entzieht Einsatzmittel, die nach ihrer Alarmierung noch in Status 2\n"
        "stehen, schließt alte Einsätze ohne Einsatzmittel und meldet jede Änderung dem\n"
        "NUV-Server auf 127.0.0.1:2200. Ein Lauf braucht keine Eingabe und endet von selbst.\n"
        "\n"
        "  (ohne)      Einsatzmittel nach 2 Stunden entziehen, Einsätze ohne Einsatzmittel\n"
        "              48 Stunden nach ihrer Eröffnung schließen\n"
        "  -em1h       Einsatzmittel nach 1 Stunde entziehen\n"
        "  -allem      jedes Einsatzmittel in Status 2 entziehen, gleich wann alarmiert\n"
        "  -closeall   jeden Einsatz ohne Einsatzmittel schließen, gleich wie alt\n"
        "  -dryrun     Vorschau: protokolliert, was ein Lauf mit diesen Optionen täte\n"
        "              (\"Vorschau: ...\"), ändert nichts in der Datenbank, sendet nichts\n"
        "  -h, --help  diese Hilfe ausgeben und nichts weiter tun\n"
        "\n"
        "Optionen gelten ohne Rücksicht auf Groß- und Kleinschreibung; andere Argumente\n"
        "werden übergangen, auch die Optionen von Qt (-platform, -style, ...). Protokoll:\n"
        "nuvcloseeinsatz.log im Ordner der Installationseinstellung LogFolder (ohne sie\n"
        "neben dem Programm), die Tage davor in Logs/ darunter; jeder Eintrag geht auch\n"
        "auf die Standardfehlerausgabe (Journal).\n");
}
