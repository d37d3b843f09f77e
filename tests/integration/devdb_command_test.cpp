// The command that makes a development database (nuv-create-devdb), as libnuv-dev installs it:
// staged from this build (cmake --install, component development) and run against the local
// Firebird server. What it made is read through the library as a program reads it; a database
// that is there is never overwritten, and one it could not fill does not stay behind.

#include <gtest/gtest.h>
#include <nuv/NUVDatabase.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "ConnectedDatabaseTest.h"
#include "FirebirdTestDatabase.h"
#include "QtPrinters.h"

namespace {

using nuv::test::FirebirdTestDatabase;

// Against a hang only.
constexpr int kPatienceMs = 120000;

// What one run of the command left behind. An exitCode of -1 means that it had no exit code of its
// own: it did not start, ran past the patience, or crashed.
struct CommandRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// A file that cannot be read marks the test as failed but does not end it: the caller goes on with
// an empty text, so the table set or row count drawn from it is empty or 0 as well.
QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// The libnuv-dev component of this build, installed below a folder of its own.
class StagedDevelopmentPackage {
public:
    // ASSERT macros return from their function and cannot stand in a constructor, so a failed
    // install is recorded with ADD_FAILURE and the object exists all the same, with no command to
    // run.
    StagedDevelopmentPackage() {
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        // The prefix is the temporary folder itself, so the installed files lie below usr/ in it,
        // where command() and sqlFile() look for them.
        install.start(QStringLiteral(NUV_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(NUV_BINARY_DIR),
                       QStringLiteral("--component"), QStringLiteral("development"),
                       QStringLiteral("--prefix"), dir.path()});
        if (!install.waitForFinished(kPatienceMs) || install.exitCode() != 0)
            ADD_FAILURE() << "cmake --install: " << install.readAll().toStdString();
    }
    QString command() const { return dir.filePath(QStringLiteral("usr/bin/nuv-create-devdb")); }
    // The installed copy, not the source: a test may alter it without touching the source tree or
    // another stage.
    QString sqlFile(const QString& name) const {
        return dir.filePath(QStringLiteral("usr/share/nuv/sql/") + name);
    }

    // Runs the installed command to its end and hands back its exit code and both outputs. The
    // variables in environment are laid over the caller's own environment.
    CommandRun run(const QStringList& arguments, const QMap<QString, QString>& environment) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The account of whoever runs the tests must not reach the command, or the case without a
        // password would find one. Removed before the case's variables go in, since those may set
        // the same names.
        env.remove(QStringLiteral("ISC_USER"));
        env.remove(QStringLiteral("ISC_PASSWORD"));
        for (auto it = environment.begin(); it != environment.end(); ++it) env.insert(it.key(), it.value());
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(command(), arguments);
        CommandRun result;
        // False also when the command could not be started. After a timeout it is killed and
        // waited for, so that no running process is left when the QProcess goes, and the result
        // keeps its -1 and empty texts.
        if (!process.waitForFinished(kPatienceMs)) {
            ADD_FAILURE() << "nuv-create-devdb did not end: " << process.errorString().toStdString();
            process.kill();
            process.waitForFinished();
            return result;
        }
        // QProcess gives a valid exit code for a normal exit only, so a crash becomes -1, which no
        // case expects.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        // Trimmed, so that the tests can compare a whole message without the line break at its
        // end.
        result.out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        result.err = QString::fromUtf8(process.readAllStandardError()).trimmed();
        return result;
    }

private:
    // Deletes the folder when the object goes, so the command can be run only as long as its stage
    // lives.
    QTemporaryDir dir;
};

QMap<QString, QString> sysdbaFromEnvironment() {
    return {{QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA")},
            {QStringLiteral("ISC_PASSWORD"), nuv::test::sysdbaPassword()}};
}

// The tables the schema creates, read from the schema itself.
QSet<QString> schemaTables() {
    // With the multiline option ^ matches at each line's start: a line "CREATE TABLE EINSAETZE ("
    // yields EINSAETZE. A statement that is indented or in lower case would not be counted.
    QSet<QString> tables;
    static const QRegularExpression create(QStringLiteral("^CREATE TABLE (\\w+)"),
                                           QRegularExpression::MultilineOption);
    for (auto it = create.globalMatch(readText(QStringLiteral(NUV_SCHEMA_FILE))); it.hasNext();)
        tables << it.next().captured(1);
    return tables;
}

// The expected rows are the INSERT statements counted as text in the source script, one row each.
// The blank and bracket after the name keep a longer name with the same beginning out, and "INTO "
// before it keeps EM_EINSAETZE out of the count for EINSAETZE. A statement spaced differently
// would be missed.
int demoRowsOf(const QString& table) {
    return int(readText(QStringLiteral(NUV_SOURCE_DIR "/scripts/demo-data/dispatch.sql"))
                   .count(QStringLiteral("INSERT INTO %1 (").arg(table)));
}

// The first column of every row, in the server's order; no rows give an empty list. Trimmed
// because Firebird pads the CHAR names in its system tables with blanks.
QStringList column(TNUVDatabase& db, const QString& select) {
    TNUVQueryPtr q(db.ExecuteNewDBQuery(select));
    QStringList values;
    for (; !q->eof(); q->next()) values << q->asString(0).trimmed();
    return values;
}

// One stage serves all tests of the suite, as each needs a cmake run. No test may change its
// files; one that has to damage them makes a stage of its own.
class DevelopmentDatabaseCommand : public ::testing::Test {
protected:
    static void SetUpTestSuite() { staged = std::make_unique<StagedDevelopmentPackage>(); }
    static void TearDownTestSuite() { staged.reset(); }
    static std::unique_ptr<StagedDevelopmentPackage> staged;
};
std::unique_ptr<StagedDevelopmentPackage> DevelopmentDatabaseCommand::staged;

struct MadeCase {
    const char* name;
    const char* fileName;  // the database's name begins with it
    bool passwordFile;     // the password from a file as Debian's server keeps it, not ISC_PASSWORD
    bool demo;
    const char* locale;  // the caller's
};

// Each case makes a database with the command and then compares its tables, row counts and some
// values with the schema and the demo script, so those two files set what is expected.
TEST_F(DevelopmentDatabaseCommand, MakesTheTablesAndTheDemoDataAProgramReads) {
    const MadeCase cases[] = {
        {"account from the environment", "nuvtest-devdb", false, true, "C.UTF-8"},
        {"password file, tables only", "nuvtest-devdb", true, false, "C.UTF-8"},
        // isql under a Turkish locale takes neither its options nor its configuration.
        {"Turkish caller", "nuvtest-devdb", false, true, "tr_TR.UTF-8"},
        // The path is a string literal of the statement: a quote in it must stay a quote.
        {"quote in the path", "nuvtest-devdb-o'neil;x", false, true, "C.UTF-8"},
    };
    QTemporaryDir dir;
    const QString passwordFile = dir.filePath(QStringLiteral("SYSDBA.password"));
    {
        // The block closes the file, and so writes out what QFile buffers, before the command
        // reads it.
        QFile file(passwordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# Password for firebird SYSDBA user\nISC_USER=sysdba\nISC_PASSWORD=\"" +
                   nuv::test::sysdbaPassword().toUtf8() + "\"\n");
    }
    for (const MadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FirebirdTestDatabase fb(QString::fromUtf8(c.fileName), FirebirdTestDatabase::MadeElsewhere{});
        QStringList arguments;
        QMap<QString, QString> environment{{QStringLiteral("LC_ALL"), QString::fromUtf8(c.locale)}};
        // Here run() has removed both ISC variables and none is put back, so the password can come
        // from the file alone.
        if (c.passwordFile)
            arguments << QStringLiteral("--password-file") << passwordFile;
        else
            environment.insert(sysdbaFromEnvironment());
        if (!c.demo) arguments << QStringLiteral("--ohne-demodaten");
        arguments << fb.path();

        const CommandRun made = staged->run(arguments, environment);

        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        // Both values go in with one call of arg, so a percent sign and digit in the path would
        // not be taken for a place to fill.
        EXPECT_EQ(made.out, QStringLiteral("Datenbank %1 angelegt: inet://127.0.0.1:3050/%2")
                                .arg(c.demo ? QStringLiteral("mit Demodaten")
                                            : QStringLiteral("ohne Demodaten"),
                                     fb.path()));
        // Opened and checked (its name in OPTIONEN) as the client opens a dispatch database.
        std::unique_ptr<TNUVDatabase> db;
        // The pointer is declared outside the macro, which puts its statement in a block of its
        // own. Declared after fb, it closes the connection before fb is destroyed.
        ASSERT_NO_THROW(db = nuv::test::openDatabase(fb));
        const QStringList tables = column(
            *db, QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0"));
        // Compared as sets: the order does not matter, but a table too many fails as one too few
        // does. RDB$RELATIONS lists views too, so a view added to the schema would need leaving
        // out here.
        EXPECT_EQ(QSet<QString>(tables.begin(), tables.end()), schemaTables());
        for (const QString& table : {QStringLiteral("EINSAETZE"), QStringLiteral("EINSATZMITTEL"),
                                    QStringLiteral("EM_EINSAETZE"), QStringLiteral("ERINNERUNGEN")}) {
            EXPECT_EQ(column(*db, QStringLiteral("SELECT COUNT(*) FROM ") + table).value(0).toInt(),
                      c.demo ? demoRowsOf(table) : 0)
                << table.toStdString();
        }
        if (c.demo) {
            // Every umlaut of the demo data arrives as itself.
            EXPECT_EQ(column(*db, QStringLiteral("SELECT RUFNAME FROM EINSATZMITTEL WHERE "
                                                 "EINSATZNUMMER = 1003 ORDER BY RUFNAME")),
                      (QStringList{QStringLiteral("ELW 1 Bürgerwehr"), QStringLiteral("LF 10/2")}));
            EXPECT_EQ(db->EinsatzGetStatus(1002), esDisponiert);
        }
    }
}

TEST_F(DevelopmentDatabaseCommand, RefusesADatabaseThatIsThereAndLeavesItAsItWas) {
    FirebirdTestDatabase fb(QStringLiteral("nuvtest-devdb"), FirebirdTestDatabase::MadeElsewhere{});
    ASSERT_EQ(staged->run({fb.path()}, sysdbaFromEnvironment()).exitCode, 0);
    // Two marks that a second filling would wipe out: a changed status and a deleted mission.
    fb.isql(QStringLiteral("UPDATE EINSATZMITTEL SET STATUS = '1' WHERE RUFNAME = 'HLF 20/1';\n"
                           "DELETE FROM EINSAETZE WHERE EINSATZNUMMER = 1001;\n"));

    for (const bool demo : {true, false}) {
        SCOPED_TRACE(demo ? "with demo data" : "tables only");
        QStringList arguments{fb.path()};
        if (!demo) arguments.prepend(QStringLiteral("--ohne-demodaten"));
        const CommandRun again = staged->run(arguments, sysdbaFromEnvironment());

        EXPECT_EQ(again.exitCode, 1);
        // The whole of standard error, so nothing else may be printed before the refusal.
        EXPECT_EQ(again.err,
                  QStringLiteral("nuv-create-devdb: Datenbank existiert bereits und wird nicht überschrieben: ") +
                      fb.path());
        EXPECT_TRUE(again.out.isEmpty()) << again.out.toStdString();
        EXPECT_EQ(fb.rows(QStringLiteral("SELECT STATUS FROM EINSATZMITTEL WHERE RUFNAME = 'HLF 20/1'")),
                  QStringList{QStringLiteral("1")});
        // One fewer than the script inserts: with 5 missions in it, 4 must be left.
        EXPECT_EQ(fb.rows(QStringLiteral("SELECT COUNT(*) FROM EINSAETZE")),
                  QStringList{QString::number(demoRowsOf(QStringLiteral("EINSAETZE")) - 1)});
    }
}

// One call that must fail. Without arguments the test passes the database's path alone. Exit code
// 2 goes with arguments the command does not accept, 1 with a database it could not make.
struct RefusedCase {
    const char* name;
    QStringList arguments;  // {} stands for the database's path
    QMap<QString, QString> environment;
    int exitCode;
    QString message;  // the last line of standard error; {} stands for the path
};

TEST_F(DevelopmentDatabaseCommand, RefusesWhatItCannotDoAndLeavesNoDatabase) {
    // Begins with the right password, so the check below that standard error does not contain that
    // one also catches the wrong one being printed.
    const QString wrong = nuv::test::sysdbaPassword() + QStringLiteral("-falsch");
    const RefusedCase cases[] = {
        {"no password", {}, {{QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA")}}, 1,
         QStringLiteral("nuv-create-devdb: Kein Passwort für den Firebird-Benutzer SYSDBA angegeben "
                        "(--password-file oder ISC_PASSWORD)")},
        {"wrong password", {}, {{QStringLiteral("ISC_PASSWORD"), wrong}}, 1,
         QStringLiteral("nuv-create-devdb: Datenbank konnte nicht angelegt werden: {}")},
        {"relative path", {QStringLiteral("nuv-dev.fdb")}, sysdbaFromEnvironment(), 2,
         QStringLiteral("Hilfe: nuv-create-devdb --help")},
        {"two databases", {QStringLiteral("{}"), QStringLiteral("/tmp/zwei.fdb")}, sysdbaFromEnvironment(), 2,
         QStringLiteral("Hilfe: nuv-create-devdb --help")},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        FirebirdTestDatabase fb(QStringLiteral("nuvtest-devdb"), FirebirdTestDatabase::MadeElsewhere{});
        QStringList arguments = c.arguments.isEmpty() ? QStringList{fb.path()} : c.arguments;
        // Fills in the path, known only now: {"{}", "/tmp/zwei.fdb"} becomes fb's path and
        // /tmp/zwei.fdb. Lists without the mark stay as they are.
        arguments.replaceInStrings(QStringLiteral("{}"), fb.path());

        const CommandRun refused = staged->run(arguments, c.environment);

        EXPECT_EQ(refused.exitCode, c.exitCode);
        // Only the last line is compared, as other messages may come before it. The message is
        // copied first because replace changes its string and c is const.
        EXPECT_EQ(refused.err.split(QLatin1Char('\n')).last(), QString(c.message).replace(QStringLiteral("{}"), fb.path()))
            << refused.err.toStdString();
        EXPECT_FALSE(refused.err.contains(nuv::test::sysdbaPassword()));
        EXPECT_ANY_THROW(nuv::test::openDatabase(fb));
    }
}

TEST_F(DevelopmentDatabaseCommand, RemovesADatabaseItCouldNotFill) {
    // A stage of its own, since the shared one must stay whole for the last step here and for the
    // other tests.
    StagedDevelopmentPackage broken;
    {
        QFile demo(broken.sqlFile(QStringLiteral("dispatch.sql")));
        ASSERT_TRUE(demo.open(QIODevice::Append));
        // Appended at the end, so the statements before it come first and the failure meets a
        // database already begun. The table's name is one to look for in the error output.
        demo.write("INSERT INTO KEINE_TABELLE (ID) VALUES (1);\n");
    }
    FirebirdTestDatabase fb(QStringLiteral("nuvtest-devdb"), FirebirdTestDatabase::MadeElsewhere{});

    const CommandRun failed = broken.run({fb.path()}, sysdbaFromEnvironment());

    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.contains(QStringLiteral("KEINE_TABELLE"))) << failed.err.toStdString();
    // The command's own message has to come last, after the error that names the table.
    EXPECT_TRUE(failed.err.endsWith(QStringLiteral(
        "nuv-create-devdb: Tabellen oder Demodaten konnten nicht angelegt werden, die Datenbank "
        "wurde wieder entfernt: ") + fb.path()))
        << failed.err.toStdString();
    EXPECT_ANY_THROW(nuv::test::openDatabase(fb));
    // And so the command, mended, can make it at the same path.
    EXPECT_EQ(staged->run({fb.path()}, sysdbaFromEnvironment()).exitCode, 0);
}

}  // namespace
