#pragma once

#include <QString>
#include <QStringList>

namespace nuv::test {

// The SYSDBA password of the local Firebird server: $ISC_PASSWORD, else the ISC_PASSWORD line of
// /etc/firebird/3.0/SYSDBA.password. Never printed.
QString sysdbaPassword();

// A fresh dispatch database on the local Firebird server (127.0.0.1:3050), created from the
// project's schema when constructed and dropped when destroyed. Each instance has its own file,
// its name beginning with name.
class FirebirdTestDatabase {
public:
    explicit FirebirdTestDatabase(const QString& name = QStringLiteral("nuvtest"));
    // Only the path, for a database that the code under test creates there (or refuses to):
    // dropped when destroyed if it was made.
    struct MadeElsewhere {};
    FirebirdTestDatabase(const QString& name, MadeElsewhere);
    ~FirebirdTestDatabase();
    FirebirdTestDatabase(const FirebirdTestDatabase&) = delete;
    FirebirdTestDatabase& operator=(const FirebirdTestDatabase&) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return 3050; }
    const QString& path() const { return m_path; }
    QString user() const { return QStringLiteral("SYSDBA"); }
    QString password() const { return sysdbaPassword(); }

    // Runs a script (UTF-8) through isql-fb on a connection of its own, independent of the code under
    // test. Fails the calling test on an error; returns isql's output.
    QString isql(const QString& script) const;

    // The rows of a SELECT as lines, columns separated by "|", NULL as "<null>", values trimmed.
    QStringList rows(const QString& select) const;

private:
    QString m_path;
    bool m_madeHere = true;
};

}  // namespace nuv::test
