// A stop signal cancels the statement of a call of TNUVDatabase::Run in hand as it does a blocking
// one, and a call that has not begun is not run. A process stays stopped for good, so this is the
// only test of its program.
#include <gtest/gtest.h>
#include <nuv/NUVDatabase.h>
#include <nuv/StopSignals.h>

#include <csignal>

#include "AsyncDatabaseCalls.h"
#include "ConnectedDatabaseTest.h"
#include "FirebirdTestDatabase.h"
#include "QtPrinters.h"

namespace {

using nuv::test::busyStatement;
using nuv::test::FirebirdTestDatabase;
using nuv::test::outcome;
using nuv::test::waitFor;
using nuv::test::waitUntilBusy;
using namespace std::chrono_literals;

TEST(DatabaseAsyncStop, StopSignalEndsTheCallInHandAndRefusesTheWaitingOnes) {
    nuv::StopSignals::takeOver({.cancelCalls = true, .quit = false, .end = false});
    FirebirdTestDatabase fb;
    const auto db = nuv::test::openDatabase(fb);
    db->SetAsyncAttachments(1);
    const auto running = db->RunQuery(busyStatement(40s));
    const auto waiting = db->RunQuery(QStringLiteral("SELECT 1 FROM RDB$DATABASE"));
    waitUntilBusy(*db);
    std::raise(SIGTERM);
    waitFor(running, 20s);
    waitFor(waiting, 20s);
    EXPECT_TRUE(outcome(running).startsWith(QStringLiteral("DatabaseError(lost=0): ")))
        << outcome(running).toStdString();
    EXPECT_EQ(outcome(waiting),
              QStringLiteral("DatabaseError(lost=0): Das Programm wird beendet; die Abfrage "
                             "wurde nicht mehr ausgeführt."));
}

}  // namespace
