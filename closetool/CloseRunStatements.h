#pragma once

#include <QString>
#include <QStringList>

// The statements and log texts of one close run, built exactly as the dispatch
// database and the workstations expect them. Pure text: no database, no socket. A unit's and a
// mission's values are bound to the statements' parameters ":rufname" and ":einsatznummer", never
// written into them, so that each statement is the same text, prepared once, for every unit and
// mission. Both are compared as texts of the longest type a Firebird parameter takes, not in the
// type of the column they meet: a value that a column cannot hold finds no row there and is not
// refused.
namespace closerun {

// Hours after which a unit still in status '2' is withdrawn, and after which a mission without
// units is closed. Whole hours as text: they go into the statements as they stand.
struct Limits {
    QString unitHours = QStringLiteral("2");
    QString missionHours = QStringLiteral("48");
};

QString stormModeQuery();
QString overdueUnitsQuery(const QString& unitHours);
QString releaseUnit();    // :rufname
QString endAssignment();  // :rufname, :einsatznummer
QString unitLogLine(const QString& rufname, const QString& einsatznummer);

QString oldMissionsQuery(const QString& missionHours);
// The six statements that close one mission and what hangs on it, in the order they run; each
// with the parameter :einsatznummer.
QStringList closeMission();
QString missionLogLine(const QString& einsatznummer);

// A preview finds the missions that a real run would select after withdrawing the units: the
// old missions in the four states with or without units, and the units on any mission with the
// mission's number ("RUFNAME", "EINSATZNUMMER").
QString oldMissionsWithOrWithoutUnitsQuery(const QString& missionHours);
QString unitsOnMissionsQuery();
// A log text of the run as a preview writes it: "Vorschau: " + text.
QString previewLogLine(const QString& text);
// The preview's last entry: what a real run would have handled.
QString previewSummary(int units, int missions);

}  // namespace closerun
