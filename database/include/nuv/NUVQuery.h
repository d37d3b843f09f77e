#pragma once

#include <nuv/nuvdatabase_export.h>

#include <nuv/Exceptions.h>

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <memory>

class TNUVDatabase;
class TNUVQueryPrivate;

// A statement on the dispatch database, owned by the TNUVDatabase that handed it out.
//
// Parameters are written ":name" in the statement (outside string literals, quoted identifiers
// and comments) and set by name, case-insensitively; setting a name the statement lacks throws
// nuv::Exception. open() runs a statement that returns rows, fetches every row into memory and
// ends its read-only transaction at once, so recordCount() is exact and no transaction outlives
// the call. execute() runs a statement that returns no rows, committed at once unless the
// database has a transaction of the caller's running (TNUVDatabase::StartTransaction).
//
// Every error of the database layer is passed to the database's OnError and then thrown as
// nuv::DatabaseError with the server's status text. Text travels as ISO8859_1: a character
// outside it goes as "?", as the dispatch system's other programs send it. A text parameter
// longer than Firebird takes (32,765 characters) throws nuv::DatabaseError before anything is
// sent; one longer than the column behind it holds, before the statement runs. Nothing is written
// then.
class NUV_DATABASE_EXPORT TNUVQuery : public QObject {
    Q_OBJECT

public:
    ~TNUVQuery() override;

    TNUVDatabase* database() const;

    void setSql(const QString& sql);  // also clears the parameters and closes the result
    const QString& sql() const;

    void setParam(const QString& name, const QString& value);
    void setParam(const QString& name, qint32 value);
    void setParam(const QString& name, qint64 value);
    void setParamNull(const QString& name);

    // Values of other types go under names of their own, so that every setParam call means what
    // it always meant (an overload for QVariant would make setParam(name, "text") ambiguous).
    // The server converts each to the type of its column as it converts a literal. A value that
    // cannot be bound is refused here, with nuv::DatabaseError through OnError, and the
    // parameter keeps its previous value.
    //
    // A QDateTime goes as a TIMESTAMP in the computer's local time, as Firebird 3 keeps no time
    // zone: one in UTC or another zone is converted to local time first. Firebird keeps 1/10,000
    // of a second and a QDateTime whole milliseconds, so the value is stored exactly; reading
    // gives milliseconds, and a finer fraction another program wrote is cut off, not rounded. At
    // a change of daylight saving time the local wall-clock time is stored as it is: the hour that
    // repeats in autumn is stored alike for both of its passes and reads back as one of them (the
    // one Qt takes for that local time), so which pass and the order of events across the two are
    // lost; the hour skipped in spring never occurs, and a local QDateTime inside it is invalid
    // and refused. An invalid QDateTime or QDate is refused (NULL is setParamNull), as is a day,
    // in local time, outside 1 January 0001 to 31 December 9999.
    void setParamDateTime(const QString& name, const QDateTime& value);
    // A DATE: the day alone, without a time of day or time zone.
    void setParamDate(const QString& name, const QDate& value);
    // A DOUBLE PRECISION, every bit of it. NaN and the infinities are refused: Firebird 3 stores
    // them unchecked, and arithmetic on an infinity then fails in every statement that reads it.
    void setParamDouble(const QString& name, double value);
    // A QVariant by the type it holds: a null one (no value, or a QSqlQuery's NULL) as NULL;
    // QString as text; int, short and their unsigned forms, long and qint64 as integers (an
    // unsigned value beyond qint64 is refused); double and float as double; QDateTime and QDate as
    // above. Any other type (bool, QByteArray, QTime, QChar, ...) is refused with its type's name.
    void setParamVariant(const QString& name, const QVariant& value);

    void open();                    // positions on the first row
    void open(const QString& sql);  // setSql, then open
    void execute();
    void close();                   // drops the result; the statement text stays
    bool isOpen() const;

    void first();
    void next();
    bool eof() const;
    int recordCount() const;

    // Columns of the current row, by name (case-insensitive) or position. A name the result
    // lacks, or reading past the end, throws nuv::DatabaseError.
    bool isNull(const QString& column) const;
    QString asString(const QString& column) const;  // NULL gives ""
    qint32 asInteger(const QString& column) const;  // NULL gives 0; throws nuv::ConversionError
    qint64 asInt64(const QString& column) const;    // NULL gives 0; throws nuv::ConversionError
    QDateTime asDateTime(const QString& column) const;  // NULL gives an invalid QDateTime
    QString asString(int column) const;

private:
    friend class TNUVDatabase;
    friend class TNUVDatabasePrivate;  // the rows whole, for TNUVDatabase::RunQuery
    NUV_DATABASE_NO_EXPORT explicit TNUVQuery(TNUVDatabase* owner);

    // Reports the error through the connection's error event (OnError) and throws it.
    [[noreturn]] NUV_DATABASE_NO_EXPORT void fail(nuv::DatabaseError error) const;
    NUV_DATABASE_NO_EXPORT void run(bool returnsRows, bool countChanges = false);
    NUV_DATABASE_NO_EXPORT const QVariant& value(int column) const;
    NUV_DATABASE_NO_EXPORT const QVariant& value(const QString& column) const;

    // The statement, its parameters and its rows live on the private side.
    const std::unique_ptr<TNUVQueryPrivate> d;
    Q_DECLARE_PRIVATE_D(d, TNUVQuery)
};

// Owns a query handed out by the database and releases it on every path. Safe also when the
// database, which owns every query too, was destroyed first.
//
// Not explicit: every query the database and the client hand out (CreateNewDBQuery,
// PrepareNewDBQuery, ExecuteNewDBQuery) is the caller's to release, so
// `TNUVQueryPtr q = db->PrepareNewDBQuery(...)` takes it over as it should.
class NUV_DATABASE_EXPORT TNUVQueryPtr {
public:
    TNUVQueryPtr() = default;
    TNUVQueryPtr(TNUVQuery* query) : m_query(query) {}  // NOLINT(google-explicit-constructor)
    TNUVQueryPtr(TNUVQueryPtr&& other) noexcept : m_query(other.m_query) { other.m_query.clear(); }
    TNUVQueryPtr& operator=(TNUVQueryPtr&& other) noexcept;
    TNUVQueryPtr(const TNUVQueryPtr&) = delete;
    TNUVQueryPtr& operator=(const TNUVQueryPtr&) = delete;
    ~TNUVQueryPtr() { delete m_query.data(); }

    TNUVQuery* get() const { return m_query.data(); }
    TNUVQuery* operator->() const { return m_query.data(); }
    TNUVQuery& operator*() const { return *m_query; }
    explicit operator bool() const { return !m_query.isNull(); }

private:
    QPointer<TNUVQuery> m_query;
};

namespace nuv {
// Column readers on the current row of an open query. A column the result lacks throws.
NUV_DATABASE_EXPORT bool FieldIsNull(const TNUVQuery* query, const QString& column);
NUV_DATABASE_EXPORT QString FieldAsStringDef(const TNUVQuery* query, const QString& column, const QString& def);
NUV_DATABASE_EXPORT qint32 FieldAsIntegerDef(const TNUVQuery* query, const QString& column, qint32 def);
NUV_DATABASE_EXPORT qint64 FieldAsInt64Def(const TNUVQuery* query, const QString& column, qint64 def);  // ConversionError
NUV_DATABASE_EXPORT QDateTime FieldAsDateTimeDef(const TNUVQuery* query, const QString& column, const QDateTime& def);
}  // namespace nuv
