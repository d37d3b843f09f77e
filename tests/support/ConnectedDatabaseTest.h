#pragma once

#include "FirebirdTestDatabase.h"
#include <nuv/NUVDatabase.h>

#include <gtest/gtest.h>

#include <memory>

namespace nuv::test {

// A fresh dispatch database with a database component connected to it.
class ConnectedDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<TNUVDatabase>(
            nullptr,
            TNUVDatabaseConnectionInfo{fb.host(), fb.port(), fb.path(), fb.user(), fb.password()},
            QString());
        db->OpenDatabase();
        ASSERT_TRUE(db->Connected());
    }

    FirebirdTestDatabase fb;
    std::unique_ptr<TNUVDatabase> db;
};

}  // namespace nuv::test
