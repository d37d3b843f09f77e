#include <gtest/gtest.h>

#include <locale.h>

#include <memory>
#include <string>

#include "ConnectedDatabaseTest.h"
#include <nuv/NUVDatabase.h>

// Under a Turkish locale "i" and "I" are not each other's capitals, and Firebird's client, which
// reads its configuration with the C library's character functions, refused every attach. The
// library enters the client under the C locale on each of its threads; the process keeps the
// locale that the program took from its environment.

namespace {

constexpr char kTurkish[] = "tr_TR.UTF-8";

// The process's locale for the scope, as QCoreApplication sets it from the environment.
class ProcessLocale {
public:
    explicit ProcessLocale(const char* name) : m_previous(setlocale(LC_ALL, nullptr)) {
        m_set = setlocale(LC_ALL, name) != nullptr;
    }
    ~ProcessLocale() { setlocale(LC_ALL, m_previous.c_str()); }
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;
    bool set() const { return m_set; }

private:
    std::string m_previous;
    bool m_set = false;
};

struct FileNameCase {
    const char* name;
    QString fileName;  // the start of the database's file name
    friend void PrintTo(const FileNameCase& c, std::ostream* os) { *os << c.name; }
};

class DatabaseUnderTurkishLocale : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(DatabaseUnderTurkishLocale, AttachesWorksAndClosesAndTheProgramKeepsItsLocale) {
    const nuv::test::FirebirdTestDatabase fb(GetParam().fileName);
    {
        const ProcessLocale turkish(kTurkish);
        ASSERT_TRUE(turkish.set()) << "the locale " << kTurkish
                                   << " is not installed; scripts/setup generates it";

        std::unique_ptr<TNUVDatabase> db;
        ASSERT_NO_THROW(db = nuv::test::openDatabase(fb));
        ASSERT_TRUE(db->Connected());
        EXPECT_EQ(db->GetDBVersion(), fb.rows(QStringLiteral(
                                          "SELECT WERT FROM OPTIONEN WHERE NAME = 'DBVERSION'"))
                                          .value(0));
        db->SetOptionString(QStringLiteral("Prüfung"), QStringLiteral("gelesen wie geschrieben"));
        EXPECT_EQ(db->GetOptionString(QStringLiteral("PRÜFUNG"), QString()),
                  QStringLiteral("gelesen wie geschrieben"));
        db->CloseDatabase();
        EXPECT_FALSE(db->Connected());

        EXPECT_STREQ(setlocale(LC_ALL, nullptr), kTurkish) << "the process's locale was changed";
        EXPECT_EQ(uselocale(locale_t(0)), LC_GLOBAL_LOCALE)
            << "the calling thread was left under a locale of its own";
    }
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT WERT FROM OPTIONEN WHERE NAME = 'Prüfung'")),
              QStringList{QStringLiteral("gelesen wie geschrieben")});
}

// The client converts a file name through the character set of the thread's locale: plain C
// would take none beyond ASCII.
INSTANTIATE_TEST_SUITE_P(
    , DatabaseUnderTurkishLocale,
    ::testing::Values(FileNameCase{"ascii_file_name", QStringLiteral("nuvtest")},
                      FileNameCase{"file_name_with_umlaut", QStringLiteral("nuvtest-Süd")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
