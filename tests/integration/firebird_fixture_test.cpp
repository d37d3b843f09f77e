#include "FirebirdTestDatabase.h"

#include <gtest/gtest.h>

namespace {

// The fixture every integration test builds on: a fresh database with the dispatch tables and
// the identifying options, readable through a connection of its own.
TEST(FirebirdTestDatabase, CreatesSchemaWithIdentifyingOptions) {
    nuv::test::FirebirdTestDatabase db;
    EXPECT_EQ(db.rows(QStringLiteral("SELECT NAME, WERT FROM OPTIONEN ORDER BY NAME")),
              (QStringList{QStringLiteral("DBNAME|NUVNET"), QStringLiteral("DBVERSION|4.9.2")}));
    db.isql(QStringLiteral("INSERT INTO EINSATZMITTEL (RUFNAME, STATUS) VALUES ('HLF 20/1', NULL);"));
    EXPECT_EQ(db.rows(QStringLiteral("SELECT RUFNAME, STATUS FROM EINSATZMITTEL")),
              QStringList{QStringLiteral("HLF 20/1|<null>")});
}

}  // namespace
