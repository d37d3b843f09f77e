// The statements the close run sends once for every unit and every mission must find their rows
// through an index on the column they look up. One that reads a whole table, or a whole range of
// an index on another column, makes the run's cost grow with the centre's history instead of with
// its work: comparing the mission number with LIKE did that, reading every assignment and reminder
// ever written for each closed mission, and the display options were read by name prefix alone.
#include "CloseRunStatements.h"
#include "FirebirdTestDatabase.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace {

struct Lookup {
    QString statement;
    QLatin1String index;  // the index that serves the statement's lookup column
};

TEST(CloseRunPlans, EveryStatementPerUnitOrMissionUsesTheIndexOfItsLookupColumn) {
    nuv::test::FirebirdTestDatabase db;
    const QStringList mission = closerun::closeMission();
    ASSERT_EQ(mission.size(), 6);
    const Lookup lookups[] = {
        {closerun::releaseUnit(), QLatin1String("RDB$PRIMARY")},
        {closerun::endAssignment(), QLatin1String("EM_EINSAETZE_")},
        {mission[0], QLatin1String("RDB$PRIMARY")},
        {mission[1], QLatin1String("EINSATZMITTEL_EINSATZNUMMER")},
        {mission[2], QLatin1String("EM_EINSAETZE_EINSATZNUMMER")},
        {mission[3], QLatin1String("ERINNERUNGEN_EINSATZNUMMER")},
        {mission[4], QLatin1String("OPTIONEN_WERT")},
        {mission[5], QLatin1String("ABSCHNITTSVERW_BEZEICHNUNG")},
    };
    // Prepared as the run prepares them, with the values as parameters (isql-fb's markers).
    static const QRegularExpression parameter(QStringLiteral(":[a-z]+"));
    for (const Lookup& lookup : lookups) {
        const QString plan = db.isql(QStringLiteral("SET PLANONLY ON;\n") +
                                     QString(lookup.statement).replace(parameter, QStringLiteral("?")) +
                                     QStringLiteral(";\n"));
        EXPECT_TRUE(plan.contains(lookup.index) && !plan.contains(QLatin1String("NATURAL")))
            << lookup.statement.toStdString() << "\n" << plan.toStdString();
    }
}

}  // namespace
