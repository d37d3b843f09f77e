#pragma once

// What the close run's work costs on Firebird's own API, with nothing of ours in between: the
// limits the tool is measured against.

#include <QMap>
#include <QString>
#include <QStringList>

#include <vector>

namespace bench {

// One statement of a transaction; its parameters written ":name", their values in values.
struct Statement {
    QString sql;
    QMap<QString, QString> values;
    bool returnsRows = false;
};
using Transaction = std::vector<Statement>;

// How to reach the database.
struct Database {
    QString path;
    QString user;
    QString password;
};

// Runs the transactions in order on one attachment, each distinct statement text prepared once
// and executed with its values bound (as text, converted by the server), every row of a select
// fetched, one commit per transaction. Returns the seconds from the attachment's start to its
// last commit; throws std::runtime_error with Firebird's message.
double runPreparedOnce(const Database& database, const std::vector<Transaction>& work);

}  // namespace bench
