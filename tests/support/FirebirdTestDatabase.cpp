/*
 * Creates, queries and drops a Firebird database by feeding scripts to the standard input of
 * isql-fb. The creating constructor, isql(), rows() and the destructor all end in runIsql, which
 * starts a process for each call, so a SET option given in one call does not reach the next. The
 * path is fixed at construction and names the database on the command line; only the creating
 * constructor puts it into the script, as there is nothing to attach to yet. Errors are added as
 * non-fatal test failures, so a caller goes on after them.
 */
#include "FirebirdTestDatabase.h"

#include <gtest/gtest.h>

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUuid>

namespace nuv::test {

namespace {

constexpr auto kDataFolder = "/var/lib/firebird/3.0/data";

// With failOnError false only the check of isql's exit is skipped; a program that cannot be
// started fails the test all the same.
QString runIsql(const QString& script, const QStringList& args, bool failOnError = true) {
    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
    env.insert(QStringLiteral("ISC_PASSWORD"), sysdbaPassword());
    // As scripts/firebird runs it: under a Turkish locale isql takes neither its options nor its
    // configuration, under plain C it drops every umlaut of its input.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    isql.setProcessEnvironment(env);
    // isql's error messages come with its normal output, so the failure text below shows them.
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("isql-fb"), QStringList{QStringLiteral("-q"), QStringLiteral("-bail"),
                                                      QStringLiteral("-ch"), QStringLiteral("UTF8")} +
                                              args);
    if (!isql.waitForStarted()) {
        ADD_FAILURE() << "isql-fb cannot be started";
        return {};
    }
    isql.write(script.toUtf8());
    // isql reads statements until its input ends; left open, the pipe would keep it waiting until
    // the timeout.
    isql.closeWriteChannel();
    isql.waitForFinished(120000);
    const QString output = QString::fromUtf8(isql.readAll());
    // -bail makes isql stop at the first failing statement with a non-zero exit code, which is
    // what this check sees.
    if (failOnError && (isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0))
        ADD_FAILURE() << "isql-fb failed: " << output.toStdString();
    return output;
}

QString attachmentString(const QString& path) {
    return QStringLiteral("inet://127.0.0.1:3050/") + path;
}

}  // namespace

QString sysdbaPassword() {
    const QString fromEnv = qEnvironmentVariable("ISC_PASSWORD");
    if (!fromEnv.isEmpty()) return fromEnv;
    QFile file(QStringLiteral("/etc/firebird/3.0/SYSDBA.password"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    while (!file.atEnd()) {
        const QString line = QString::fromLatin1(file.readLine()).trimmed();
        // The prefix is 13 characters long, so mid(13) starts at the value: ISC_PASSWORD="abc"
        // gives abc, with the quotes removed.
        if (line.startsWith(QLatin1String("ISC_PASSWORD=")))
            return line.mid(13).remove(QLatin1Char('"'));
    }
    return {};
}

// Touches no server: it only composes the path. The UUID keeps databases of the same name apart,
// in one process or in several.
FirebirdTestDatabase::FirebirdTestDatabase(const QString& name, MadeElsewhere)
    : m_path(QStringLiteral("%1/%2-%3.fdb")
                 .arg(QLatin1String(kDataFolder), name,
                      QUuid::createUuid().toString(QUuid::WithoutBraces))),
      m_madeHere(false) {}

FirebirdTestDatabase::FirebirdTestDatabase(const QString& name)
    : FirebirdTestDatabase(name, MadeElsewhere{}) {
    // Set after the delegated constructor, which leaves it false: the destructor then counts a
    // failing DROP as a test failure.
    m_madeHere = true;
    QFile schema(QStringLiteral(NUV_SCHEMA_FILE));
    if (!schema.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "schema file missing: " << NUV_SCHEMA_FILE;
        return;
    }
    // The schema's statements follow in the same isql session, which is attached to the new
    // database once CREATE DATABASE has run.
    const QString script = QStringLiteral("CREATE DATABASE '%1' DEFAULT CHARACTER SET ISO8859_1;\n")
                               .arg(attachmentString(m_path)) +
                           QString::fromUtf8(schema.readAll());
    runIsql(script, {});
}

FirebirdTestDatabase::~FirebirdTestDatabase() {
    // One made elsewhere may not be there: the code under test refused to make it.
    runIsql(QStringLiteral("DROP DATABASE;\n"), {attachmentString(m_path)}, m_madeHere);
}

QString FirebirdTestDatabase::isql(const QString& script) const {
    return runIsql(script, {attachmentString(m_path)});
}

QStringList FirebirdTestDatabase::rows(const QString& select) const {
    // List mode prints "COLUMN value" per line and an empty line between rows.
    const QString output = isql(QStringLiteral("SET LIST ON;\n") + select + QStringLiteral(";\n"));
    QStringList result;
    QStringList current;
    // Splits a line at its first run of blanks: "NAME   Meier GmbH" gives "Meier GmbH". A column
    // with an empty value leaves only its name after trimming, matches nothing and counts as an
    // empty string, so the later columns keep their places.
    static const QRegularExpression field(QStringLiteral("^(\\S+)\\s+(.*)$"));
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) {
            // Only a row with columns is added, so leading or repeated empty lines make no rows.
            // The lines "ID 7" and "NAME Meier" become "7|Meier".
            if (!current.isEmpty()) result << current.join(QLatin1Char('|'));
            current.clear();
            continue;
        }
        const auto match = field.match(trimmed);
        current << (match.hasMatch() ? match.captured(2).trimmed() : QString());
    }
    // Takes the last row when no empty line follows it.
    if (!current.isEmpty()) result << current.join(QLatin1Char('|'));
    return result;
}

}  // namespace nuv::test
