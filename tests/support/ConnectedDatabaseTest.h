#pragma once

#include <gtest/gtest.h>
#include <nuv/NUVDatabase.h>

#include <memory>

#include "FirebirdTestDatabase.h"

namespace nuv::test {

// A database component of its own connected to the test's database, as a second program's (an
// administrator's, a workstation's) on the same database.
inline std::unique_ptr<TNUVDatabase> openDatabase(const FirebirdTestDatabase& fb) {
    auto db = std::make_unique<TNUVDatabase>(
        nullptr,
        TNUVDatabaseConnectionInfo{fb.host(), fb.port(), fb.path(), fb.user(), fb.password()},
        QString());
    db->OpenDatabase();
    return db;
}

// A fresh dispatch database with a database component connected to it.
class ConnectedDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = openDatabase(fb);
        ASSERT_TRUE(db->Connected());
    }

    FirebirdTestDatabase fb;
    std::unique_ptr<TNUVDatabase> db;
};

}  // namespace nuv::test
