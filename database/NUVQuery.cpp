/*
 * Runs SQL with named parameters over the database's connection and gives typed access to the
 * rows. A query takes its text in setSql, its values through the setParam functions, and is then
 * sent by open or execute, both of which end in run. The result is taken over whole into memory,
 * so first, next and eof merely move or test an index. The value functions hand out the current
 * row's fields as variants, and the as... and Field...Def functions convert them. Errors in using
 * a query go through fail, which raises the error event and throws; failed conversions throw
 * without it.
 */
#include <nuv/NUVDatabase.h>
#include <nuv/NUVQuery.h>
#include <nuv/StrToInt.h>

#include <QHash>
#include <cmath>
#include <limits>
#include <utility>

#include "NUVDatabasePrivate.h"
#include "firebird/NUVDatabaseConnection.h"
#include "firebird/SqlParameters.h"

// The private side of TNUVQuery.
class TNUVQueryPrivate {
public:
    // Also the QObject parent of the query, so the query is deleted with it at the latest.
    TNUVDatabase* db = nullptr;
    // Becomes null when the connection object is destroyed, which is why run and fail test it
    // before use.
    QPointer<TNUVDatabaseConnection> connection;
    QString sql;
    // What goes to the server, kept from setSql to the next one, so that an execution only sends
    // it: the text with "?" markers in the connection character set, one value per marker in
    // their order (as set, converted), and the ticket to the statement the connection keeps.
    QByteArray encoded;
    std::vector<nuv::fb::ParamValue> values;
    nuv::fb::StatementCache::Ticket statement;
    bool open = false;
    QStringList columns;
    QHash<QString, int> columnIndex;  // upper-case name -> position (the first of equal names)
    QList<QVariantList> rows;
    // Index of the current row; equal to rows.size() once the end is reached.
    qsizetype current = 0;
    // Set by run and not reset by close, so it keeps the number of the last successful run.
    qint64 changedRows = 0;

    // Gives every use of the name in the statement the value; a name the statement lacks fails.
    void store(const TNUVQuery* q, const QString& name, const nuv::fb::ParamValue& value);
};

// Accepts the name with or without a leading colon and in any case: ":enr" and "enr" both look for
// "ENR". The names from the parsed statement are compared as they are, so they have to be in upper
// case without the colon. The loop does not stop at the first match, because a name used twice has
// two entries.
void TNUVQueryPrivate::store(const TNUVQuery* q, const QString& name,
                             const nuv::fb::ParamValue& value) {
    const QString key = name.startsWith(u':') ? name.mid(1).toUpper() : name.toUpper();
    bool found = false;
    for (nuv::fb::ParamValue& param : values) {
        if (param.name != key) continue;
        // The incoming value carries no name, so the assignment would erase the entry's own. The
        // name is saved and put back; without that, the parameter could not be found when it is
        // set again.
        QString statementName = std::move(param.name);
        param = value;
        param.name = std::move(statementName);
        found = true;
    }
    if (!found)
        q->fail(nuv::DatabaseError(QStringLiteral("Parameter '%1' nicht gefunden").arg(name)));
}

namespace {

nuv::fb::ParamValue paramOf(nuv::fb::ParamValue::Kind kind) {
    nuv::fb::ParamValue value;
    value.kind = kind;
    return value;
}

nuv::fb::ParamValue numberParam(nuv::fb::ParamValue::Kind kind, qint64 number) {
    nuv::fb::ParamValue value = paramOf(kind);
    value.number = number;
    return value;
}

// The days a Firebird DATE and TIMESTAMP hold.
bool firebirdHoldsDay(QDate date) { return date.year() >= 1 && date.year() <= 9999; }

}  // namespace

// Moves the columns and rows out instead of copying them. The query object stays open but empty
// afterwards, so eof is true and the rows live only in the returned result.
TNUVQueryResult TNUVDatabasePrivate::openCounted(TNUVQuery& query) {
    query.close();
    query.run(true, true);
    TNUVQueryPrivate& d = *query.d;
    return {std::exchange(d.columns, {}), std::exchange(d.rows, {}), d.changedRows};
}

TNUVQuery::TNUVQuery(TNUVDatabase* owner)
    : QObject(owner), d(std::make_unique<TNUVQueryPrivate>()) {
    d->db = owner;
    // Taken once, here: the query stays with this connection object even if the database is given
    // another one later.
    d->connection = TNUVDatabasePrivate::get(owner)->DBConnection;
}

TNUVQuery::~TNUVQuery() = default;

TNUVDatabase* TNUVQuery::database() const { return d->db; }

// Throws away rows, parameter entries and statement ticket along with the old text, so parameters
// have to be set after this call. The entries follow the order of the "?" markers, which is how
// values and markers are matched when the statement is sent.
void TNUVQuery::setSql(const QString& sql) {
    close();
    d->sql = sql;
    const nuv::db::ParsedStatement parsed = nuv::db::parseNamedParameters(sql);
    d->encoded = nuv::fb::toLatin1(parsed.text);
    d->values.clear();
    for (const QString& name : parsed.names) {
        nuv::fb::ParamValue value;
        value.name = name;
        d->values.push_back(std::move(value));
    }
    // The old ticket belongs to the previous text and must not be used for the new one.
    d->statement = {};
}

const QString& TNUVQuery::sql() const { return d->sql; }

// Ends in an exception, and callers rely on that: they go on after a failed check without a return
// of their own. It is const because reading functions such as value report errors too; the cast is
// needed only to name this query as the initiator.
void TNUVQuery::fail(nuv::DatabaseError error) const {
    auto* self = const_cast<TNUVQuery*>(this);
    if (d->connection) d->connection->RaiseError(self, std::move(error));
    // Reached without a connection object; the database's error event is then raised directly, so
    // its handlers still hear of the error before the exception goes out.
    TNUVDatabasePrivate::reportError(d->db, self, error);
    throw error;
}

void TNUVQuery::setParam(const QString& name, const QString& value) {
    nuv::fb::ParamValue param = paramOf(nuv::fb::ParamValue::Kind::Text);
    param.text = nuv::fb::toLatin1(value);
    d->store(this, name, param);
}

void TNUVQuery::setParam(const QString& name, qint32 value) {
    d->store(this, name, numberParam(nuv::fb::ParamValue::Kind::Int32, value));
}

void TNUVQuery::setParam(const QString& name, qint64 value) {
    d->store(this, name, numberParam(nuv::fb::ParamValue::Kind::Int64, value));
}

void TNUVQuery::setParamNull(const QString& name) {
    // NULL is a value in its own right: run accepts it, but refuses a parameter that is still
    // Unset.
    d->store(this, name, paramOf(nuv::fb::ParamValue::Kind::Null));
}

void TNUVQuery::setParamDateTime(const QString& name, const QDateTime& value) {
    if (!value.isValid())
        fail(nuv::DatabaseError(
            QStringLiteral("Der Zeitpunkt im Parameter %1 ist ungültig (nicht gesetzt, oder eine "
                           "Ortszeit, die es wegen der Zeitumstellung nicht gibt); NULL setzt "
                           "setParamNull.")
                .arg(name)));
    // The year is checked after the conversion because local time is what gets stored. 31.12.9999
    // 23:30 UTC falls in the year 10000 in a zone one hour ahead and is refused.
    const QDateTime local = value.toLocalTime();
    if (!local.isValid() || !firebirdHoldsDay(local.date()))
        fail(nuv::DatabaseError(
            QStringLiteral("Der Zeitpunkt %1 im Parameter %2 liegt in Ortszeit außerhalb dessen, "
                           "was Firebird speichert (1.1.0001 bis 31.12.9999).")
                .arg(value.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz t")), name)));
    nuv::fb::ParamValue param = paramOf(nuv::fb::ParamValue::Kind::Timestamp);
    param.date = local.date();
    param.time = local.time();
    d->store(this, name, param);
}

void TNUVQuery::setParamDate(const QString& name, const QDate& value) {
    // Comes before the range check, since an invalid QDate reports the year 0 and would otherwise
    // be refused with the message about the range.
    if (!value.isValid())
        fail(nuv::DatabaseError(
            QStringLiteral("Das Datum im Parameter %1 ist ungültig; NULL setzt setParamNull.")
                .arg(name)));
    if (!firebirdHoldsDay(value))
        fail(nuv::DatabaseError(
            QStringLiteral("Das Datum %1 im Parameter %2 liegt außerhalb dessen, was Firebird "
                           "speichert (1.1.0001 bis 31.12.9999).")
                .arg(value.toString(QStringLiteral("dd.MM.yyyy")), name)));
    nuv::fb::ParamValue param = paramOf(nuv::fb::ParamValue::Kind::Date);
    param.date = value;
    d->store(this, name, param);
}

void TNUVQuery::setParamDouble(const QString& name, double value) {
    // Stops NaN and the infinities here, where the message can still name the parameter.
    if (!std::isfinite(value))
        fail(nuv::DatabaseError(
            QStringLiteral("Die Zahl im Parameter %1 ist %2; die Datenbank nimmt nur endliche "
                           "Zahlen auf.")
                .arg(name, QString::number(value))));
    nuv::fb::ParamValue param = paramOf(nuv::fb::ParamValue::Kind::Double);
    param.real = value;
    d->store(this, name, param);
}

// Picks the setParam function by the variant's type, with the smallest integer kind that holds the
// type's full range. A type not listed, such as Bool or QTime, is refused instead of being turned
// into text.
void TNUVQuery::setParamVariant(const QString& name, const QVariant& value) {
    if (value.isNull()) return setParamNull(name);
    switch (value.typeId()) {
        case QMetaType::QString:
            return setParam(name, value.toString());
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::UShort:
            return setParam(name, qint32(value.toInt()));
        // An unsigned 32-bit value can reach 4294967295, beyond qint32, so it is bound as 64 bits.
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
            return setParam(name, qint64(value.toLongLong()));
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong number = value.toULongLong();
            // Without this check the cast below would turn 9223372036854775808 into a negative
            // number.
            if (number > qulonglong(std::numeric_limits<qint64>::max()))
                fail(nuv::DatabaseError(
                    QStringLiteral("Die Zahl %1 im Parameter %2 ist größer, als die Datenbank in "
                                   "einer Ganzzahl aufnimmt.")
                        .arg(number)
                        .arg(name)));
            return setParam(name, qint64(number));
        }
        case QMetaType::Double:
        case QMetaType::Float:
            return setParamDouble(name, value.toDouble());
        case QMetaType::QDateTime:
            return setParamDateTime(name, value.toDateTime());
        case QMetaType::QDate:
            return setParamDate(name, value.toDate());
        default:
            fail(nuv::DatabaseError(
                QStringLiteral("Der Parameter %1 hat einen Typ, der nicht gebunden werden kann: %2")
                    .arg(name, QString::fromLatin1(value.typeName()))));
    }
}

// Common end of open, execute and openCounted, which all call close first. That is needed here:
// the column index only gains names that are missing, so names of an earlier result would keep
// their old positions. If something throws, the query stays closed, because open is set last.
void TNUVQuery::run(bool returnsRows, bool countChanges) {
    if (!d->connection || !d->connection->Connected())
        fail(nuv::DatabaseError(QStringLiteral("Datenbank nicht verbunden")));
    if (d->sql.trimmed().isEmpty())
        fail(nuv::DatabaseError(QStringLiteral("Die Abfrage enthält keine SQL-Anweisung")));
    // Everything is checked before anything is sent, so a text Firebird cannot take leaves the
    // database untouched.
    try {
        for (const nuv::fb::ParamValue& value : d->values) {
            if (value.kind == nuv::fb::ParamValue::Kind::Unset)
                throw nuv::DatabaseError(
                    QStringLiteral("Parameter '%1' hat keinen Wert").arg(value.name));
            nuv::fb::checkTextParameterLength(value);
        }
    } catch (const nuv::DatabaseError& e) {
        // Sends the errors of both checks through fail, so that they reach the error event like
        // any other.
        fail(e);
    }
    nuv::fb::ResultData result = d->connection->Run(
        this, d->encoded, d->statement, d->values,
        returnsRows ? TNUVDatabaseConnection::Mode::Open : TNUVDatabaseConnection::Mode::Execute,
        countChanges);
    d->changedRows = result.changedRows;
    if (!returnsRows) return;
    d->columns = std::move(result.columns);
    for (int i = 0; i < d->columns.size(); ++i) {
        const QString key = d->columns[i].toUpper();
        // In "SELECT a.ID, b.ID" the name ID leads to column 0; the second column can be read only
        // by its number.
        if (!d->columnIndex.contains(key)) d->columnIndex.insert(key, i);
    }
    d->rows = std::move(result.rows);
    d->current = 0;
    d->open = true;
}

void TNUVQuery::open() {
    close();
    run(true);
}

void TNUVQuery::open(const QString& sql) {
    setSql(sql);
    open();
}

// Leaves the query closed, so eof is true and no fields can be read afterwards.
void TNUVQuery::execute() {
    close();
    run(false);
}

// Drops the result but keeps the text, the parameter values and the ticket. The same statement can
// thus be run again after changing just the parameters that differ.
void TNUVQuery::close() {
    d->open = false;
    d->columns.clear();
    d->columnIndex.clear();
    d->rows.clear();
    d->current = 0;
}

bool TNUVQuery::isOpen() const { return d->open; }

void TNUVQuery::first() { d->current = 0; }

void TNUVQuery::next() {
    // Stops one past the last row, so further calls change nothing and eof stays true.
    if (d->current < d->rows.size()) ++d->current;
}

// A closed query counts as being at its end, so a loop over its rows does not start.
bool TNUVQuery::eof() const { return !d->open || d->current >= d->rows.size(); }

int TNUVQuery::recordCount() const { return int(d->rows.size()); }

// The reference points into the stored rows and is valid only until the query is closed, run
// again, given new SQL or destroyed. The column is checked before the row, so an out-of-range
// number is reported even for an empty result.
const QVariant& TNUVQuery::value(int column) const {
    if (!d->open) fail(nuv::DatabaseError(QStringLiteral("Die Abfrage ist nicht geöffnet")));
    if (column < 0 || column >= d->columns.size())
        fail(nuv::DatabaseError(QStringLiteral("Feld Nummer %1 nicht gefunden").arg(column)));
    if (d->current >= d->rows.size())
        fail(nuv::DatabaseError(
            QStringLiteral("Kein aktueller Datensatz (Ende der Ergebnismenge)")));
    return d->rows[d->current][column];
}

const QVariant& TNUVQuery::value(const QString& column) const {
    // Tested here as well, because closing empties the index and the error would otherwise claim
    // that the field does not exist.
    if (!d->open) fail(nuv::DatabaseError(QStringLiteral("Die Abfrage ist nicht geöffnet")));
    const auto it = d->columnIndex.constFind(column.toUpper());
    if (it == d->columnIndex.constEnd())
        fail(nuv::DatabaseError(QStringLiteral("Feld '%1' nicht gefunden").arg(column)));
    return value(*it);
}

namespace {

QString textOf(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::UnknownType:
            return {};
        case QMetaType::QDateTime:
            return v.toDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        case QMetaType::QDate:
            return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
        case QMetaType::QTime:
            return v.toTime().toString(QStringLiteral("hh:mm:ss"));
        case QMetaType::Bool:
            return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case QMetaType::Double:
            // Fifteen significant digits hide the noise of binary fractions: 0.1 + 0.2 gives
            // "0.3", not 0.30000000000000004.
            return QString::number(v.toDouble(), 'g', 15);
        case QMetaType::QByteArray:
            return QString::fromLatin1(v.toByteArray());
        default:
            return v.toString();
    }
}

// Reads NULL as 0, and refuses both a type it cannot convert, such as a date, and a number outside
// min to max. For asInteger, 3000000000 is therefore an error and is not cut to 32 bits.
qint64 int64Of(const QVariant& v, qint64 min, qint64 max) {
    std::optional<qint64> result;
    switch (v.typeId()) {
        case QMetaType::UnknownType:
            return 0;
        case QMetaType::LongLong:
            result = v.toLongLong();
            break;
        case QMetaType::Bool:
            result = v.toBool() ? 1 : 0;
            break;
        case QMetaType::Double: {
            // Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3. The bounds lie just
            // inside the qint64 range, because converting a larger double is undefined; NaN fails
            // both comparisons and is left without a result.
            const double d = std::round(v.toDouble());
            if (d >= -9.2e18 && d <= 9.2e18) result = qint64(d);
            break;
        }
        case QMetaType::QString:
        case QMetaType::QByteArray:
            result = nuv::strToInt64(textOf(v));
            break;
        default:
            break;
    }
    if (!result || *result < min || *result > max) nuv::throwNotAnInteger(textOf(v));
    return *result;
}

}  // namespace

bool TNUVQuery::isNull(const QString& column) const { return value(column).isNull(); }

QString TNUVQuery::asString(const QString& column) const { return textOf(value(column)); }

QString TNUVQuery::asString(int column) const { return textOf(value(column)); }

qint32 TNUVQuery::asInteger(const QString& column) const {
    return qint32(int64Of(value(column), std::numeric_limits<qint32>::min(),
                          std::numeric_limits<qint32>::max()));
}

qint64 TNUVQuery::asInt64(const QString& column) const {
    return int64Of(value(column), std::numeric_limits<qint64>::min(),
                   std::numeric_limits<qint64>::max());
}

// NULL gives an invalid QDateTime, and a date alone gets midnight. Text is tried against the
// listed formats until one fits it completely, so "05.03.2024" is read by the fourth as midnight
// of that day.
QDateTime TNUVQuery::asDateTime(const QString& column) const {
    const QVariant& v = value(column);
    switch (v.typeId()) {
        case QMetaType::UnknownType:
            return {};
        case QMetaType::QDateTime:
            return v.toDateTime();
        case QMetaType::QDate:
            return QDateTime(v.toDate(), QTime(0, 0));
        // A time of day alone stands on the day the dispatch system counts dates from.
        case QMetaType::QTime:
            return QDateTime(QDate(1899, 12, 30), v.toTime());
        case QMetaType::QString: {
            const QString text = v.toString().trimmed();
            for (const QString& format :
                 {QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"), QStringLiteral("yyyy-MM-dd hh:mm:ss"),
                  QStringLiteral("dd.MM.yyyy hh:mm:ss"), QStringLiteral("dd.MM.yyyy"),
                  QStringLiteral("yyyy-MM-dd")}) {
                const QDateTime parsed = QDateTime::fromString(text, format);
                if (parsed.isValid()) return parsed;
            }
            break;
        }
        default:
            break;
    }
    throw nuv::ConversionError(QStringLiteral("'%1' ist kein gültiger Zeitstempel").arg(textOf(v)));
}

TNUVQueryPtr& TNUVQueryPtr::operator=(TNUVQueryPtr&& other) noexcept {
    // Without this test, assigning a pointer to itself would delete the query it holds. Clearing
    // the other pointer leaves this one as the sole owner, so the query is not deleted twice.
    if (this != &other) {
        delete m_query.data();
        m_query = other.m_query;
        other.m_query.clear();
    }
    return *this;
}

bool nuv::FieldIsNull(const TNUVQuery* query, const QString& column) {
    return query->isNull(column);
}

QString nuv::FieldAsStringDef(const TNUVQuery* query, const QString& column, const QString& def) {
    // The default replaces a NULL only. An unknown column, a closed query or a missing row still
    // throws from isNull, so callers test eof first.
    return query->isNull(column) ? def : query->asString(column);
}

qint32 nuv::FieldAsIntegerDef(const TNUVQuery* query, const QString& column, qint32 def) {
    // Lets callers tell NULL from a stored 0, which asInteger alone reads alike.
    return query->isNull(column) ? def : query->asInteger(column);
}

qint64 nuv::FieldAsInt64Def(const TNUVQuery* query, const QString& column, qint64 def) {
    if (query->isNull(column)) return def;
    // Converts by way of the field's text, so a floating-point value is not rounded first as
    // asInt64 would do.
    const QString text = query->asString(column);
    return nuv::integerOrThrow(nuv::strToInt64(text), text);
}

QDateTime nuv::FieldAsDateTimeDef(const TNUVQuery* query, const QString& column,
                                  const QDateTime& def) {
    return query->isNull(column) ? def : query->asDateTime(column);
}
