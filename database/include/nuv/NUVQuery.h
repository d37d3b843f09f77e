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
    NUV_DATABASE_NO_EXPORT explicit TNUVQuery(TNUVDatabase* owner);

    // Reports the error through the connection's error event (OnError) and throws it.
    [[noreturn]] NUV_DATABASE_NO_EXPORT void fail(nuv::DatabaseError error) const;
    NUV_DATABASE_NO_EXPORT void storeParam(const QString& name, int kind, const QString& text,
                                           qint64 number);
    NUV_DATABASE_NO_EXPORT void run(bool returnsRows);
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
