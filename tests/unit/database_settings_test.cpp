#include <gtest/gtest.h>

#include <functional>

#include <nuv/InstallationSettings.h>
#include <nuv/NUVDatabase.h>
#include "ScopedEnvironmentVariable.h"
#include "ScopedInstallationSettings.h"

namespace {

class DatabaseSettings : public ::testing::Test {
protected:
    nuv::test::ScopedInstallationSettings installation{[](nuv::InstallationSettings& s) {
        s.defaultDbPassword = QStringLiteral("vom-installateur");
    }};
};

TEST_F(DatabaseSettings, FreshComponentHasDefaultsAndNoConnection) {
    TNUVDatabase db(nullptr);
    EXPECT_EQ(db.ServerName(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(db.ServerPort(), 3050);
    EXPECT_EQ(db.DatabaseName(), QStringLiteral("nuvdb"));
    EXPECT_EQ(db.Username(), QStringLiteral("sysdba"));
    EXPECT_EQ(db.Password(), QStringLiteral("vom-installateur"));
    EXPECT_TRUE(db.DBVersionCheckMin().isEmpty());
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(db.Connection(), nullptr);
}

TEST_F(DatabaseSettings, SecondConstructorAssignsKonfigAndMinimum) {
    const TNUVDatabaseConnectionInfo info{QStringLiteral("dbhost"), 3051,
                                          QStringLiteral("/data/nuv.fdb"),
                                          QStringLiteral("nuvuser"), QStringLiteral("geheim")};
    TNUVDatabase db(nullptr, info, QStringLiteral("4.8.0"));
    EXPECT_EQ(db.ServerName(), QStringLiteral("dbhost"));
    EXPECT_EQ(db.ServerPort(), 3051);
    EXPECT_EQ(db.DatabaseName(), QStringLiteral("/data/nuv.fdb"));
    EXPECT_EQ(db.Username(), QStringLiteral("nuvuser"));
    EXPECT_EQ(db.Password(), QStringLiteral("geheim"));
    EXPECT_EQ(db.DBVersionCheckMin(), QStringLiteral("4.8.0"));

    db.Reset();
    EXPECT_EQ(db.ServerName(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(db.Password(), QStringLiteral("vom-installateur"));
    EXPECT_TRUE(db.DBVersionCheckMin().isEmpty());
}

TEST_F(DatabaseSettings, SetterIndexWithoutPropertyIsIndexError) {
    TNUVDatabase db(nullptr);
    for (int index : {4, 6, -1}) {
        try {
            db.SetString(index, QStringLiteral("x"));
            ADD_FAILURE() << "index " << index << " accepted";
        } catch (const nuv::IndexError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("SetString: Index out of bounds"));
        }
    }
    try {
        db.SetInteger(1, 1);
        ADD_FAILURE() << "port index 1 accepted";
    } catch (const nuv::IndexError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("SetString: Index out of bounds"));
    }
    db.SetString(5, QStringLiteral("4.9"));
    db.SetInteger(0, -7);  // no range check
    EXPECT_EQ(db.DBVersionCheckMin(), QStringLiteral("4.9"));
    EXPECT_EQ(db.ServerPort(), -7);
}

struct MissingSetting {
    const char* name;
    std::function<void(TNUVDatabase&)> clear;
    const char* message;
};

void PrintTo(const MissingSetting& c, std::ostream* os) { *os << c.name; }

class OpenDatabaseChecks : public DatabaseSettings,
                           public ::testing::WithParamInterface<MissingSetting> {};

TEST_P(OpenDatabaseChecks, EmptySettingFailsAfterOnBeforeConnectAndCreatesNothing) {
    TNUVDatabase db(nullptr);
    QStringList events;
    db.OnBeforeConnect = [&](QObject* sender) {
        EXPECT_EQ(sender, &db);
        events << QStringLiteral("BeforeConnect");
        GetParam().clear(db);  // the handler may still change the settings
    };
    db.OnError = [&](QObject*, QObject*, nuv::DatabaseError&) {
        events << QStringLiteral("Error");
    };
    try {
        db.OpenDatabase();
        ADD_FAILURE() << "opened";
    } catch (const nuv::Exception& e) {
        events << e.message();
    }
    EXPECT_EQ(events, (QStringList{QStringLiteral("BeforeConnect"),
                                   QString::fromUtf8(GetParam().message)}));
    EXPECT_EQ(db.Connection(), nullptr);
    EXPECT_FALSE(db.Connected());
}

const MissingSetting kMissing[] = {
    {"ServerName", [](TNUVDatabase& db) { db.SetServerName({}); },
     "Kein NUVDB Servername definiert"},
    {"DatabaseName", [](TNUVDatabase& db) { db.SetDatabaseName({}); },
     "Kein NUVDB Datenbankname definiert"},
    {"Username", [](TNUVDatabase& db) { db.SetUsername({}); },
     "Kein NUVDB Datenbankbenutzer definiert"},
    {"Password", [](TNUVDatabase& db) { db.SetPassword({}); }, "Kein NUVDB Passwort definiert"},
    {"DatabaseNameBeforePassword",
     [](TNUVDatabase& db) {
         db.SetPassword({});
         db.SetDatabaseName({});
     },
     "Kein NUVDB Datenbankname definiert"},
};

INSTANTIATE_TEST_SUITE_P(Cases, OpenDatabaseChecks, ::testing::ValuesIn(kMissing),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseSettings, BlanksCountAsSetting) {
    TNUVDatabase db(nullptr);
    db.SetPassword({});
    db.SetServerName(QStringLiteral(" "));
    try {
        db.OpenDatabase();
        ADD_FAILURE() << "opened";
    } catch (const nuv::Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Kein NUVDB Passwort definiert"));
    }
}

TEST_F(DatabaseSettings, QueryOperationsWithoutConnectionFail) {
    TNUVDatabase db(nullptr);
    const QString notConnected = QStringLiteral("Datenbank nicht verbunden");
    const std::function<void()> operations[] = {
        [&] { db.CreateNewDBQuery(); },
        [&] { db.PrepareNewDBQuery(QStringLiteral("SELECT 1 FROM RDB$DATABASE")); },
        [&] { db.ExecuteNewDBQuery(QStringLiteral("SELECT 1 FROM RDB$DATABASE")); },
        [&] { db.ExecuteDBCommand(QStringLiteral("DELETE FROM OPTIONEN")); },
        [&] { db.GetDBVersion(); },
        [&] { db.CheckTabelleExistiert(QStringLiteral("OPTIONEN")); },
        [&] { db.CountRecordsets(QStringLiteral("OPTIONEN"), {}); },
        [&] { db.StartTransaction(); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const nuv::Exception& e) {
            EXPECT_EQ(e.message(), notConnected);
        }
    }
    EXPECT_TRUE(db.findChildren<TNUVQuery*>().isEmpty());

    QString message = QStringLiteral("vorher");
    EXPECT_FALSE(db.CheckSQLExecute(QStringLiteral("SELECT 1 FROM RDB$DATABASE"), message));
    EXPECT_EQ(message, notConnected);
}

TEST_F(DatabaseSettings, CloseBeforeFirstOpenRaisesOnlyOnBeforeClose) {
    TNUVDatabase db(nullptr);
    QStringList events;
    db.OnBeforeClose = [&](QObject*) { events << QStringLiteral("BeforeClose"); };
    db.OnAfterClose = [&](QObject*) { events << QStringLiteral("AfterClose"); };
    db.CloseDatabase();
    EXPECT_EQ(events, QStringList{QStringLiteral("BeforeClose")});
}

TEST(ConnectionInfo, TextHidesPassword) {
    const TNUVDatabaseConnectionInfo info{QStringLiteral("dbhost"), 3050,
                                          QStringLiteral("/data/nuv.fdb"), QStringLiteral("sysdba"),
                                          QStringLiteral("x")};
    EXPECT_EQ(nuv::ConnectionInfoToText(info),
              QStringLiteral("fdb://sysdba:****@dbhost:3050//data/nuv.fdb"));
    TNUVDatabaseConnectionInfo longer = info;
    longer.Passwort = QStringLiteral("ein sehr langes Passwort");
    EXPECT_EQ(nuv::ConnectionInfoToText(longer), nuv::ConnectionInfoToText(info));
}

TEST(ConnectionInfo, IsLocalComparesExactly) {
    const nuv::test::ScopedEnvironmentVariable computerName("COMPUTERNAME", "PC1");
    auto local = [](const char* host) {
        TNUVDatabaseConnectionInfo info;
        info.ServerHostname = QString::fromUtf8(host);
        return nuv::ConnectionInfoIsLocal(info);
    };
    EXPECT_TRUE(local("localhost"));
    EXPECT_FALSE(local("LOCALHOST"));
    EXPECT_TRUE(local("127.0.0.1"));
    EXPECT_TRUE(local("pc1"));
    EXPECT_FALSE(local("PC1"));
    EXPECT_FALSE(local(""));
    EXPECT_FALSE(local("dbhost"));
}

}  // namespace
