#pragma once

#include <QString>

namespace nuv::test {

// A mission in the given state, opened at `opened`, with the unit `rufname` on it in status '2'
// and its assignment active since `dispatched`: the unit the close run withdraws once the
// assignment is old enough. Times are Firebird expressions ("CURRENT_TIMESTAMP",
// "DATEADD(-3 HOUR TO CURRENT_TIMESTAMP)"); the result is isql input.
inline QString dispatchedUnitSql(int mission, const QString& state, const QString& opened,
                                 QString rufname, const QString& dispatched) {
    rufname.replace(u'\'', QStringLiteral("''"));
    return QStringLiteral(
               "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS, EROEFF) VALUES (%1, '%2', %3);\n"
               "INSERT INTO EINSATZMITTEL (RUFNAME, STATUS, EINSATZ, EINSATZNUMMER) "
               "VALUES ('%4', '2', 'Stichwort', %1);\n"
               "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV, DISPONIERT) "
               "VALUES ('%4', %1, 1, %5);\n")
        .arg(mission)
        .arg(state, opened, rufname, dispatched);
}

// One overdue unit, "HLF 1", dispatched three hours ago to mission 100, which is young and stays
// open.
inline QString oneOverdueUnitSql() {
    return dispatchedUnitSql(100, QStringLiteral("Alarmiert"), QStringLiteral("CURRENT_TIMESTAMP"),
                             QStringLiteral("HLF 1"),
                             QStringLiteral("DATEADD(-3 HOUR TO CURRENT_TIMESTAMP)"));
}

}  // namespace nuv::test
