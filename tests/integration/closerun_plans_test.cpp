// The statements the close run sends once for every unit and every mission must find their rows
// through an index of the dispatch database. One that reads a whole table makes the run's cost
// grow with the centre's history instead of with its work: comparing the mission number with
// LIKE did that, reading every assignment and reminder ever written for each closed mission.
#include "CloseRunStatements.h"
#include "FirebirdTestDatabase.h"

#include <gtest/gtest.h>

namespace {

TEST(CloseRunPlans, NoStatementPerUnitOrMissionScansAWholeTableAsLikeOnTheMissionNumberDid) {
    nuv::test::FirebirdTestDatabase db;
    QStringList statements{closerun::releaseUnit(QStringLiteral("HLF 20/1")),
                           closerun::endAssignment(QStringLiteral("HLF 20/1"), QStringLiteral("77"))};
    statements += closerun::closeMission(QStringLiteral("77"));
    for (const QString& statement : statements) {
        const QString plan = db.isql(QStringLiteral("SET PLANONLY ON;\n") + statement + QStringLiteral(";\n"));
        EXPECT_TRUE(plan.contains(QLatin1String("PLAN (")) && !plan.contains(QLatin1String("NATURAL")))
            << statement.toStdString() << "\n" << plan.toStdString();
    }
}

}  // namespace
