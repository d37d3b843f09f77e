// Parameters of the types a Qt program holds (QDateTime, QDate, double, QVariant) through a real
// table: what the server stores, seen over a connection of the test's own, and what the column
// readers give back. Also that every setParam call written before these existed picks the
// overload it always picked.

#include <gtest/gtest.h>
#include <nuv/NUVDatabase.h>

#include <QPoint>
#include <QTimeZone>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "FirebirdTestDatabase.h"
#include "QtPrinters.h"
#include "ScopedEnvironmentVariable.h"

namespace {

// --- The overloads a call picks, checked by the compiler ---------------------------------------

template <class Query, class... Args>
concept SetParamCompiles = requires(Query& query, Args&&... args) {
    // An ambiguous call and a call that picks a deleted function both make this expression
    // invalid, so the concept becomes false instead of stopping the compilation. Forwarding keeps
    // an array an array, so a string literal is tested as the literal it is.
    query.setParam(std::forward<Args>(args)...);
};

// The query with one of its setParam overloads deleted and every other one kept: a call that
// picks the deleted one no longer compiles, a call that picks another still does.
struct WithoutTextOverload : TNUVQuery {
    using TNUVQuery::setParam;
    // A function declared here hides the inherited one with the same parameters, and a deleted
    // function still takes part in the choice of the overload. Leaving the overload out would not
    // do: without the 32-bit one, an int would go to the 64-bit one and still compile.
    void setParam(const QString&, const QString&) = delete;
};
// For calls that have to end at the 32-bit number, including the smaller types that are promoted
// to int.
struct WithoutInt32Overload : TNUVQuery {
    using TNUVQuery::setParam;
    void setParam(const QString&, qint32) = delete;
};
// For calls that have to end at the 64-bit number, which must not be narrowed on the way.
struct WithoutInt64Overload : TNUVQuery {
    using TNUVQuery::setParam;
    void setParam(const QString&, qint64) = delete;
};

// Both halves are needed. Without the first, a call that compiles with no query at all would count
// as picking the deleted overload.
template <class Without, class... Args>
constexpr bool picks = SetParamCompiles<TNUVQuery, Args...> && !SetParamCompiles<Without, Args...>;

using Name = const QString&;
// The array of five is a literal of four characters with its closing zero. It reaches the text
// overload through the conversion to QString.
static_assert(picks<WithoutTextOverload, Name, const char (&)[5]>, "setParam(name, \"text\")");
static_assert(picks<WithoutTextOverload, const char (&)[5], const char (&)[5]>);
static_assert(picks<WithoutTextOverload, Name, const char*>);
static_assert(picks<WithoutTextOverload, Name, QString>);
static_assert(picks<WithoutTextOverload, Name, QLatin1String>);
static_assert(picks<WithoutTextOverload, Name, QChar>);
static_assert(picks<WithoutInt32Overload, Name, int>);
// A short is promoted to int, and a promotion beats the conversion to qint64, so the call is not
// ambiguous. The same holds for char and bool below.
static_assert(picks<WithoutInt32Overload, Name, short>);
static_assert(picks<WithoutInt32Overload, Name, char>);
// A flag set this way is bound as a 32-bit number, whereas setParamVariant refuses a bool, as a
// case further down shows.
static_assert(picks<WithoutInt32Overload, Name, bool>);
static_assert(picks<WithoutInt64Overload, Name, qint64>);
// Calls that were ambiguous stay so, rather than coming to mean something new.
static_assert(!SetParamCompiles<TNUVQuery, Name, double>);
// Converting unsigned to qint32 or to qint64 ranks equally, so the compiler cannot choose. The
// caller has to cast, and so decides about values beyond the 32-bit range.
static_assert(!SetParamCompiles<TNUVQuery, Name, unsigned>);
// Where long is as wide as qint64 it is still a type of its own, so it matches neither overload
// exactly.
static_assert(!SetParamCompiles<TNUVQuery, Name, long>);
// A QVariant, QDateTime or QDate turns into neither a text nor a number by itself. They are bound
// through setParamVariant, setParamDateTime and setParamDate, whose separate names leave the
// choice among the setParam overloads as it is.
static_assert(!SetParamCompiles<TNUVQuery, Name, QVariant>);
static_assert(!SetParamCompiles<TNUVQuery, Name, QDateTime>);
static_assert(!SetParamCompiles<TNUVQuery, Name, QDate>);

// --- Through the database ---------------------------------------------------------------------

using nuv::test::FirebirdTestDatabase;

// The time is taken in the zone of the process, so the instant it means depends on TZ. The case
// tables are therefore built inside the test bodies, after the fixture has set the zone; a
// constant at namespace scope would be made before that.
QDateTime local(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// The same fields read as UTC. In Berlin the wall clock is one hour ahead of them in winter and
// two in summer.
QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// A component on a fresh database with a table of a column per type, the process in the time
// zone of Berlin (daylight saving time from the last Sunday of March to the last of October).
class ParamTypes : public ::testing::Test {
protected:
    // The members are already built here, so TZ is set, but the C library may still hold the zone
    // it read earlier; tzset makes it read the variable again. The table is created before the
    // component connects.
    ParamTypes() {
        tzset();
        fdb.isql(QStringLiteral(
            "CREATE TABLE PARAMWERTE (NR INTEGER NOT NULL PRIMARY KEY, ZEITPUNKT TIMESTAMP, "
            "TAG DATE, ZAHL DOUBLE PRECISION, TEXT VARCHAR(60));\nCOMMIT;\n"));
        db.SetServerName(fdb.host());
        db.SetServerPort(fdb.port());
        db.SetDatabaseName(fdb.path());
        db.SetUsername(fdb.user());
        db.SetPassword(fdb.password());
        // Collects what is reported to the program. The handler does not replace the exception: a
        // refused value is both reported here and thrown to the caller, and the tests compare the
        // two.
        db.OnError = [this](QObject*, QObject*, nuv::DatabaseError& e) { errors << e.message(); };
        db.OpenDatabase();
    }

    // The variable has to be given back before tzset reads it. Left to the member's own
    // destruction, which comes after this body, the C library would keep Berlin for the tests that
    // follow in the same process. This is what the optional is for.
    ~ParamTypes() override {
        timeZone.reset();
        tzset();
    }

    // Writes row nr with the column set by set() on the parameter :wert.
    void insert(int nr, const QString& column, const std::function<void(TNUVQuery&)>& set) {
        // The column's name goes into the text of the statement because a parameter can stand for
        // a value but not for a name. A new query object is prepared for each row, so no value of
        // an earlier row can be left in it.
        TNUVQueryPtr q(db.PrepareNewDBQuery(
            QStringLiteral("INSERT INTO PARAMWERTE (NR, %1) VALUES (:nr, :wert)").arg(column)));
        q->setParam(QStringLiteral("nr"), qint32(nr));
        set(*q);
        // An exception from set() leaves before this line, so a refused value writes no row. The
        // row has to be visible to other connections once this returns, since stored() reads over
        // one.
        q->execute();
    }

    // The column of each row in order, as isql shows it.
    QStringList stored(const QString& column) const {
        // One text for each row, with "<null>" for NULL and, where several columns are selected,
        // "|" between them.
        return fdb.rows(QStringLiteral("SELECT %1 FROM PARAMWERTE ORDER BY NR").arg(column));
    }

    // The result stands on its first row. The caller moves on with next() and owns the query
    // through the returned pointer.
    TNUVQueryPtr readAll() {
        return TNUVQueryPtr(
            db.ExecuteNewDBQuery(QStringLiteral("SELECT * FROM PARAMWERTE ORDER BY NR")));
    }

    // First among the members, so that the zone is in force before the test database and the
    // component are built. It is constructed in place, without a copy or a move.
    std::optional<nuv::test::ScopedEnvironmentVariable> timeZone{std::in_place, "TZ",
                                                                 "Europe/Berlin"};
    FirebirdTestDatabase fdb;
    // Declared before db, whose error handler writes into it, so that it is still there while db
    // is being destroyed. The database above outlives db in the same way.
    QStringList errors;
    TNUVDatabase db{nullptr};
};

// Whatever zone a value is given in, the column receives the clock time of Berlin at that instant.
// 05:00 at five hours behind UTC is 10:00 UTC and is stored as 11:00 in January; 06:00 in New York
// in July is also 10:00 UTC but is stored as 12:00, because both places have summer time.
TEST_F(ParamTypes, DateTimeIsStoredAsTheLocalWallClockTime) {
    const struct {
        const char* name;
        QDateTime value;
        QString stored;  // as isql shows the column
        bool ambiguous;  // the local time occurs twice: only the wall-clock time comes back
    } cases[] = {
        {"LeapDay", local(2024, 2, 29, 23, 59, 59, 999), QStringLiteral("2024-02-29 23:59:59.9990"),
         false},
        {"Before1900", local(1850, 1, 1, 12, 0), QStringLiteral("1850-01-01 12:00:00.0000"), false},
        {"FirstDayFirebirdTakes", local(1, 1, 1, 0, 0), QStringLiteral("0001-01-01 00:00:00.0000"),
         false},
        {"LastMomentFirebirdTakes", local(9999, 12, 31, 23, 59, 59, 999),
         QStringLiteral("9999-12-31 23:59:59.9990"), false},
        {"OneMillisecond", local(2024, 5, 1, 8, 0, 0, 1),
         QStringLiteral("2024-05-01 08:00:00.0010"), false},
        {"UtcInSummer", utc(2024, 7, 1, 10, 0), QStringLiteral("2024-07-01 12:00:00.0000"), false},
        {"UtcInWinter", utc(2024, 1, 15, 10, 0), QStringLiteral("2024-01-15 11:00:00.0000"), false},
        {"FixedOffset", QDateTime(QDate(2024, 1, 15), QTime(5, 0), Qt::OffsetFromUTC, -5 * 3600),
         QStringLiteral("2024-01-15 11:00:00.0000"), false},
        {"OtherTimeZone", QDateTime(QDate(2024, 7, 1), QTime(6, 0), QTimeZone("America/New_York")),
         QStringLiteral("2024-07-01 12:00:00.0000"), false},
        // Summer time begins: 02:00 local is skipped.
        {"LastMomentOfWinterTime", utc(2024, 3, 31, 0, 59, 59, 999),
         QStringLiteral("2024-03-31 01:59:59.9990"), false},
        {"FirstMomentOfSummerTime", utc(2024, 3, 31, 1, 0),
         QStringLiteral("2024-03-31 03:00:00.0000"), false},
        // Summer time ends: 02:00 to 03:00 local passes twice, an hour apart.
        {"RepeatedHourFirstPass", utc(2024, 10, 27, 0, 30),
         QStringLiteral("2024-10-27 02:30:00.0000"), true},
        {"RepeatedHourSecondPass", utc(2024, 10, 27, 1, 30),
         QStringLiteral("2024-10-27 02:30:00.0000"), true},
    };
    // Rows are numbered from 1 in the order of the cases, so that reading them by NR lines them up
    // with the table again.
    int nr = 0;
    for (const auto& c : cases)
        insert(++nr, QStringLiteral("ZEITPUNKT"),
               [&](TNUVQuery& q) { q.setParamDateTime(QStringLiteral("wert"), c.value); });

    QStringList expected;
    for (const auto& c : cases) expected << c.stored;
    // What the server holds is checked before the component reads it, so that a fault in writing
    // can be told from one in reading.
    EXPECT_EQ(stored(QStringLiteral("ZEITPUNKT")), expected);

    TNUVQueryPtr q = readAll();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the test at a missing row instead of reading past the last one.
        ASSERT_FALSE(q->eof());
        // The default is an invalid time, so a column that could not be read would fail the
        // comparisons below rather than pass unnoticed. The query's own reader has to give the
        // same result.
        const QDateTime back = nuv::FieldAsDateTimeDef(q.get(), QStringLiteral("zeitpunkt"), {});
        EXPECT_EQ(back, q->asDateTime(QStringLiteral("zeitpunkt")));
        // Date and clock time are compared with the stored text, which also holds for the hour
        // that occurs twice. The first ten characters are the day.
        EXPECT_EQ(back.date(), QDate::fromString(c.stored.left(10), Qt::ISODate));
        // Twelve characters from position 11 are the time down to the millisecond: "23:59:59.9990"
        // gives "23:59:59.999", without the fourth decimal, which a QTime cannot hold.
        EXPECT_EQ(back.time(),
                  QTime::fromString(c.stored.mid(11, 12), QStringLiteral("HH:mm:ss.zzz")));
        // 00:30 and 01:30 UTC on 27 October are both stored as 02:30. The column keeps no zone, so
        // which of the two was meant cannot be recovered from it.
        if (!c.ambiguous) {
            // Milliseconds since the epoch compare the instants themselves, whichever zone the
            // written value was given in.
            EXPECT_EQ(back.toMSecsSinceEpoch(), c.value.toMSecsSinceEpoch())
                << back.toString(Qt::ISODateWithMs).toStdString();
        }
        q->next();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// A QDateTime holds whole milliseconds and Firebird 1/10,000 s: a finer value that another
// program wrote reads back cut off, not rounded.
TEST_F(ParamTypes, FinerFractionsThanAMillisecondAreCutOffWhenRead) {
    insert(1, QStringLiteral("ZEITPUNKT"), [](TNUVQuery& q) {
        q.setParamDateTime(QStringLiteral("wert"), local(2024, 5, 1, 8, 0, 0, 999));
    });
    // Written by isql because the component's own parameter ends at the millisecond. Rounded,
    // .1239 would read as .124; cut off, it reads as .123.
    fdb.isql(
        QStringLiteral("INSERT INTO PARAMWERTE (NR, ZEITPUNKT) VALUES (2, '2024-05-01 "
                       "08:00:00.1239');\nCOMMIT;\n"));
    // Makes sure that the fourth decimal is really in the table, without which the reading below
    // would prove nothing.
    EXPECT_EQ(stored(QStringLiteral("ZEITPUNKT")),
              (QStringList{QStringLiteral("2024-05-01 08:00:00.9990"),
                           QStringLiteral("2024-05-01 08:00:00.1239")}));
    TNUVQueryPtr q = readAll();
    EXPECT_EQ(q->asDateTime(QStringLiteral("zeitpunkt")), local(2024, 5, 1, 8, 0, 0, 999));
    q->next();
    EXPECT_EQ(q->asDateTime(QStringLiteral("zeitpunkt")), local(2024, 5, 1, 8, 0, 0, 123));
}

// The days lie at the ends of the range and where calendars are easily got wrong: 1600 is
// divisible by 400 and has a 29 February, 1900 is not and has none. No time zone may move a day to
// its neighbour.
TEST_F(ParamTypes, DateIsStoredAsTheDayAlone) {
    const struct {
        const char* name;
        QDate value;
        QString stored;
    } cases[] = {
        {"FirstDayFirebirdTakes", QDate(1, 1, 1), QStringLiteral("0001-01-01")},
        {"LeapDayOfACenturyYear", QDate(1600, 2, 29), QStringLiteral("1600-02-29")},
        {"DayTheDispatchSystemCountsFrom", QDate(1899, 12, 30), QStringLiteral("1899-12-30")},
        {"NoLeapDayIn1900", QDate(1900, 2, 28), QStringLiteral("1900-02-28")},
        {"LeapDay", QDate(2024, 2, 29), QStringLiteral("2024-02-29")},
        {"SummerTimeBegins", QDate(2024, 3, 31), QStringLiteral("2024-03-31")},
        {"LastDayFirebirdTakes", QDate(9999, 12, 31), QStringLiteral("9999-12-31")},
    };
    int nr = 0;
    for (const auto& c : cases)
        insert(++nr, QStringLiteral("TAG"),
               [&](TNUVQuery& q) { q.setParamDate(QStringLiteral("wert"), c.value); });
    QStringList expected;
    for (const auto& c : cases) expected << c.stored;
    EXPECT_EQ(stored(QStringLiteral("TAG")), expected);

    // The readers give a DATE as its text and as the day's midnight in local time.
    TNUVQueryPtr q = readAll();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(q->eof());
        // The text reader writes the day first, so 2024-02-29 on the server comes back as
        // "29.02.2024".
        EXPECT_EQ(nuv::FieldAsStringDef(q.get(), QStringLiteral("tag"), {}),
                  c.value.toString(QStringLiteral("dd.MM.yyyy")));
        EXPECT_EQ(nuv::FieldAsDateTimeDef(q.get(), QStringLiteral("tag"), {}),
                  QDateTime(c.value, QTime(0, 0)));
        q->next();
    }

    // The server converts to the column's type: a day into a TIMESTAMP is its midnight, a time
    // into a DATE loses the time of day.
    insert(100, QStringLiteral("ZEITPUNKT"),
           [](TNUVQuery& q) { q.setParamDate(QStringLiteral("wert"), QDate(2024, 2, 29)); });
    // One millisecond before midnight: rounding to the nearest day would store 1 March. Numbers
    // from 100 on keep these two rows apart from those of the cases.
    insert(101, QStringLiteral("TAG"), [](TNUVQuery& q) {
        q.setParamDateTime(QStringLiteral("wert"), local(2024, 2, 29, 23, 59, 59, 999));
    });
    EXPECT_EQ(fdb.rows(QStringLiteral(
                  "SELECT ZEITPUNKT, TAG FROM PARAMWERTE WHERE NR >= 100 ORDER BY NR")),
              (QStringList{QStringLiteral("2024-02-29 00:00:00.0000|<null>"),
                           QStringLiteral("<null>|2024-02-29")}));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// Every bit of a double arrives: neighbouring doubles stay apart and in order on the server.
TEST_F(ParamTypes, DoubleKeepsEveryBit) {
    using limits = std::numeric_limits<double>;
    // The table has to stay in strictly ascending order, because the row numbers sorted by ZAHL
    // are compared with 1, 2, 3 and so on. The literal 9007199254740993.0 has no double of its
    // own: it is already 9007199254740992 when it is bound, hence the text expected for it.
    const struct {
        const char* name;
        double value;
        QString stored;  // isql shows 16 significant digits
    } cases[] = {
        {"Smallest", -limits::max(), QStringLiteral("-1.797693134862316e+308")},
        {"Negative", -1.5, QStringLiteral("-1.500000000000000")},
        {"Zero", 0.0, QStringLiteral("0.000000000000000")},
        {"SmallestSubnormal", limits::denorm_min(), QStringLiteral("4.940656458412465e-324")},
        {"SmallestNormal", limits::min(), QStringLiteral("2.225073858507201e-308")},
        {"OneTenth", 0.1, QStringLiteral("0.1000000000000000")},
        {"NextAfterOneTenth", std::nextafter(0.1, 1.0), QStringLiteral("0.1000000000000000")},
        {"BeyondTheIntegersOfADouble", 9007199254740993.0, QStringLiteral("9007199254740992.")},
        {"Large", 1e300, QStringLiteral("1.000000000000000e+300")},
        {"Largest", limits::max(), QStringLiteral("1.797693134862316e+308")},
    };
    int nr = 0;
    for (const auto& c : cases)
        insert(++nr, QStringLiteral("ZAHL"),
               [&](TNUVQuery& q) { q.setParamDouble(QStringLiteral("wert"), c.value); });
    QStringList expected;
    QStringList numbers;
    for (const auto& c : cases) {
        expected << c.stored;
        // The size is taken before the text is appended, so the list becomes "1", "2" and so on,
        // the numbers under which the rows were written.
        numbers << QString::number(numbers.size() + 1);
    }
    // Sixteen digits do not show everything: 0.1 and the double after it give the same text. The
    // two queries that follow tell them apart on the server.
    EXPECT_EQ(stored(QStringLiteral("ZAHL")), expected);
    // The cases are in ascending order, each greater than the one before.
    EXPECT_EQ(fdb.rows(QStringLiteral("SELECT NR FROM PARAMWERTE ORDER BY ZAHL")), numbers);
    // Had two neighbours become equal, they could still have come back in the right order by
    // chance. Counting the distinct values rules that out.
    EXPECT_EQ(fdb.rows(QStringLiteral("SELECT COUNT(DISTINCT ZAHL) FROM PARAMWERTE")),
              QStringList{QString::number(nr)});
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// The types are told apart by what they leave in the column. Whole numbers go into TEXT, where
// every digit shows: 9007199254740993 sent as a double would end in 2, and 4000000000 squeezed
// into 32 bits would be negative. NULL is taken even with a type whose values are refused, such as
// QPoint, and an empty QString stays an empty text rather than becoming NULL.
TEST_F(ParamTypes, VariantIsBoundByTheTypeItHolds) {
    const struct {
        const char* name;
        QVariant value;
        QString column;
        QString stored;
    } cases[] = {
        {"NoValue", QVariant(), QStringLiteral("TEXT"), QStringLiteral("<null>")},
        {"NullOfAQuery", QVariant(QMetaType::fromType<QDateTime>()), QStringLiteral("ZEITPUNKT"),
         QStringLiteral("<null>")},
        {"NullOfATypeNotBound", QVariant(QMetaType::fromType<QPoint>()), QStringLiteral("TEXT"),
         QStringLiteral("<null>")},
        {"Nullptr", QVariant::fromValue(nullptr), QStringLiteral("TEXT"), QStringLiteral("<null>")},
        {"EmptyText", QVariant(QString()), QStringLiteral("TEXT"), QStringLiteral("")},
        {"Text", QVariant(QString::fromUtf8("Rüstzug 2")), QStringLiteral("TEXT"),
         QString::fromUtf8("Rüstzug 2")},
        {"Int", QVariant(-7), QStringLiteral("TEXT"), QStringLiteral("-7")},
        {"Short", QVariant::fromValue<short>(-300), QStringLiteral("ZAHL"),
         QStringLiteral("-300.0000000000000")},
        {"UnsignedBeyondInt32", QVariant(4000000000u), QStringLiteral("TEXT"),
         QStringLiteral("4000000000")},
        {"Int64", QVariant(qint64(9007199254740993)), QStringLiteral("TEXT"),
         QStringLiteral("9007199254740993")},
        {"LargestUnsignedTaken", QVariant(quint64(std::numeric_limits<qint64>::max())),
         QStringLiteral("TEXT"), QStringLiteral("9223372036854775807")},
        {"Double", QVariant(0.1), QStringLiteral("ZAHL"), QStringLiteral("0.1000000000000000")},
        {"Float", QVariant(0.5f), QStringLiteral("ZAHL"), QStringLiteral("0.5000000000000000")},
        {"DateTime", QVariant(utc(2024, 7, 1, 10, 0)), QStringLiteral("ZEITPUNKT"),
         QStringLiteral("2024-07-01 12:00:00.0000")},
        {"Date", QVariant(QDate(1850, 1, 1)), QStringLiteral("TAG"), QStringLiteral("1850-01-01")},
    };
    // The order here is the order of the SELECT below and of the expected rows. A column named by
    // a case has to be in this list, or indexOf gives -1 and the row is indexed out of range.
    const QStringList columns{QStringLiteral("ZEITPUNKT"), QStringLiteral("TAG"),
                              QStringLiteral("ZAHL"), QStringLiteral("TEXT")};
    int nr = 0;
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        insert(++nr, c.column, [&](TNUVQuery& q) {
            q.setParam(QStringLiteral("wert"), QStringLiteral("2024-01-01"));  // must not stay
            q.setParamVariant(QStringLiteral("wert"), c.value);
        });
        // Starts with NULL in every column and replaces the one that was written. The seventh
        // case, the Int, becomes "7|<null>|<null>|<null>|-7", so a value landing in another column
        // is noticed too.
        QStringList row(columns.size(), QStringLiteral("<null>"));
        row[columns.indexOf(c.column)] = c.stored;
        expected << QString::number(nr) + u'|' + row.join(u'|');
    }
    EXPECT_EQ(fdb.rows(QStringLiteral("SELECT NR, %1 FROM PARAMWERTE ORDER BY NR")
                           .arg(columns.join(QStringLiteral(", ")))),
              expected);

    // The server converts to the column's type as it converts a literal: into an integer
    // column, a double is rounded.
    TNUVQueryPtr q(db.PrepareNewDBQuery(
        QStringLiteral("INSERT INTO PARAMWERTE (NR, TEXT) VALUES (:nr, 'gerundet')")));
    // 41.5 separates rounding from cutting off, which would give 41. The row it makes, 42, is
    // beyond the numbers that the cases have used.
    q->setParamVariant(QStringLiteral("nr"), 41.5);
    q->execute();
    EXPECT_EQ(fdb.rows(QStringLiteral("SELECT NR FROM PARAMWERTE WHERE TEXT = 'gerundet'")),
              QStringList{QStringLiteral("42")});
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

// A value that cannot be bound is refused when set, through OnError; the parameter keeps the
// value it had, and nothing is written that the program did not mean.
TEST_F(ParamTypes, ValuesThatCannotBeBoundAreRefusedWhenSet) {
    using limits = std::numeric_limits<double>;
    // The endings shared by several messages. They are compared in full, so a change of wording in
    // the library has to be made here as well.
    const QString outside = QStringLiteral(
        " liegt in Ortszeit außerhalb dessen, was Firebird speichert (1.1.0001 bis "
        "31.12.9999).");
    const QString invalidTime = QStringLiteral(
        "Der Zeitpunkt im Parameter wert ist ungültig (nicht gesetzt, oder eine Ortszeit, die es "
        "wegen der Zeitumstellung nicht gibt); NULL setzt setParamNull.");
    const QString notFinite = QStringLiteral("; die Datenbank nimmt nur endliche Zahlen auf.");
    // Puts the name of the refused type behind the common text, so that each case only has to give
    // that name.
    const auto type = [](const char* name) {
        return QStringLiteral(
                   "Der Parameter wert hat einen Typ, der nicht gebunden werden kann: ") +
               QLatin1String(name);
    };
    const struct {
        const char* name;
        std::function<void(TNUVQuery&)> set;
        QString message;
    } cases[] = {
        {"Point", [](TNUVQuery& q) { q.setParamVariant(QStringLiteral("wert"), QPoint(1, 2)); },
         type("QPoint")},
        {"Bool", [](TNUVQuery& q) { q.setParamVariant(QStringLiteral("wert"), true); },
         type("bool")},
        {"Bytes",
         [](TNUVQuery& q) { q.setParamVariant(QStringLiteral("wert"), QByteArray("2024")); },
         type("QByteArray")},
        {"TimeOfDay", [](TNUVQuery& q) { q.setParamVariant(QStringLiteral("wert"), QTime(12, 0)); },
         type("QTime")},
        {"Character", [](TNUVQuery& q) { q.setParamVariant(QStringLiteral("wert"), QChar(u'x')); },
         type("QChar")},
        {"UnsignedBeyondInt64",
         [](TNUVQuery& q) {
             // The largest unsigned 64-bit number is about twice what a signed one can hold.
             // Passed on unchecked, its bits would mean -1.
             q.setParamVariant(QStringLiteral("wert"), std::numeric_limits<quint64>::max());
         },
         QStringLiteral("Die Zahl 18446744073709551615 im Parameter wert ist größer, als die "
                        "Datenbank in einer Ganzzahl aufnimmt.")},
        {"NotANumber",
         [](TNUVQuery& q) { q.setParamDouble(QStringLiteral("wert"), limits::quiet_NaN()); },
         QStringLiteral("Die Zahl im Parameter wert ist nan") + notFinite},
        {"Infinity",
         [](TNUVQuery& q) { q.setParamDouble(QStringLiteral("wert"), limits::infinity()); },
         QStringLiteral("Die Zahl im Parameter wert ist inf") + notFinite},
        {"InfinityInAVariant",
         [](TNUVQuery& q) { q.setParamVariant(QStringLiteral("wert"), -limits::infinity()); },
         QStringLiteral("Die Zahl im Parameter wert ist -inf") + notFinite},
        {"InvalidDateTime",
         [](TNUVQuery& q) { q.setParamDateTime(QStringLiteral("wert"), QDateTime()); },
         invalidTime},
        {"InvalidDateTimeInAVariant",
         [](TNUVQuery& q) { q.setParamVariant(QStringLiteral("wert"), QDateTime()); }, invalidTime},
        {"LocalTimeSkippedInSpring",
         [](TNUVQuery& q) {
             // On this night the clocks go from 02:00 straight to 03:00, so 02:30 never happens.
             // It has to be refused, not moved quietly to an hour that exists.
             q.setParamDateTime(QStringLiteral("wert"), local(2024, 3, 31, 2, 30));
         },
         invalidTime},
        {"LocalTimeAfterYear9999",
         [](TNUVQuery& q) {
             // The day is within the range in UTC, but in Berlin it is already 00:30 on 1 January
             // 10000. The limit is applied to the local time, since that is what would be stored,
             // while the message shows the time as the caller gave it.
             q.setParamDateTime(QStringLiteral("wert"), utc(9999, 12, 31, 23, 30));
         },
         QStringLiteral("Der Zeitpunkt 31.12.9999 23:30:00.000 UTC im Parameter wert") + outside},
        {"LocalTimeBeforeYearOne",
         [](TNUVQuery& q) { q.setParamDateTime(QStringLiteral("wert"), local(-1, 12, 31, 23, 0)); },
         QStringLiteral("Der Zeitpunkt 31.12.-0001 23:00:00.000 LMT im Parameter wert") + outside},
        {"InvalidDate", [](TNUVQuery& q) { q.setParamDate(QStringLiteral("wert"), QDate()); },
         QStringLiteral("Das Datum im Parameter wert ist ungültig; NULL setzt setParamNull.")},
        {"DateBeforeYearOne",
         [](TNUVQuery& q) { q.setParamDate(QStringLiteral("wert"), QDate(-1, 12, 31)); },
         QStringLiteral("Das Datum 31.12.-0001 im Parameter wert liegt außerhalb dessen, was "
                        "Firebird speichert (1.1.0001 bis 31.12.9999).")},
        {"DateAfterYear9999",
         [](TNUVQuery& q) { q.setParamDate(QStringLiteral("wert"), QDate(10000, 1, 1)); },
         QStringLiteral("Das Datum 01.01.10000 im Parameter wert liegt außerhalb dessen, was "
                        "Firebird speichert (1.1.0001 bis 31.12.9999).")},
        {"NameTheStatementLacks",
         [](TNUVQuery& q) { q.setParamDate(QStringLiteral("datum"), QDate(2024, 1, 1)); },
         QStringLiteral("Parameter 'datum' nicht gefunden")},
    };
    // One query serves all the cases, so that a parameter can be seen to keep its value after a
    // refusal. It also shows that a refusal leaves the query usable.
    TNUVQueryPtr q(db.PrepareNewDBQuery(
        QStringLiteral("INSERT INTO PARAMWERTE (NR, TEXT) VALUES (:nr, :wert)")));
    int nr = 0;
    QStringList kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the comparison below demands exactly one report per
        // refusal.
        errors.clear();
        q->setParam(QStringLiteral("nr"), qint32(++nr));
        // The case's own name is the value that has to survive the refused call. It differs from
        // row to row, so a value left over from an earlier case would be noticed.
        q->setParam(QStringLiteral("wert"), QString::fromLatin1(c.name));
        try {
            c.set(*q);
            // Reached when the value was accepted. The failure is recorded and the loop goes on,
            // so the remaining cases are still tried.
            ADD_FAILURE() << "taken";
        } catch (const nuv::DatabaseError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        // The handler gets the same text as the exception, and gets it once.
        EXPECT_EQ(errors, QStringList{c.message});
        // Executed after the refusal on purpose: the row must carry the value set before it. For
        // the first case that is "1|Point".
        q->execute();
        kept << QStringLiteral("%1|%2").arg(nr).arg(QLatin1String(c.name));
    }
    EXPECT_EQ(fdb.rows(QStringLiteral("SELECT NR, TEXT FROM PARAMWERTE ORDER BY NR")), kept);
}

// The statement is prepared once for its text and kept; each execution sends the values in the
// types they were set with, whichever those are.
TEST_F(ParamTypes, AKeptStatementTakesValuesOfAnyTypeAtEachExecution) {
    // Kept in one variable because the second query object below has to bring the very same text
    // to be given the kept statement.
    const QString text =
        QStringLiteral("INSERT INTO PARAMWERTE (NR, ZEITPUNKT) VALUES (:nr, :wert)");
    TNUVQueryPtr q(db.PrepareNewDBQuery(text));
    // A day, a text, an instant in UTC, NULL and a time inside a variant follow one another on a
    // single parameter. Each execution must send the type just set, not the type of the one
    // before, and the NULL in the fourth row must not remain for the fifth.
    const std::function<void(TNUVQuery&)> values[] = {
        [](TNUVQuery& q) { q.setParamDate(QStringLiteral("wert"), QDate(2024, 2, 29)); },
        [](TNUVQuery& q) { q.setParam(QStringLiteral("wert"), QStringLiteral("1.3.2024 10:00")); },
        [](TNUVQuery& q) {
            // 01:00 UTC is the first moment of summer time, so the third row holds 03:00:00.005
            // local. The query at the end looks for this row.
            q.setParamDateTime(QStringLiteral("wert"), utc(2024, 3, 31, 1, 0, 0, 5));
        },
        [](TNUVQuery& q) { q.setParamVariant(QStringLiteral("wert"), QVariant()); },
        [](TNUVQuery& q) {
            q.setParamVariant(QStringLiteral("wert"), QVariant(local(1899, 12, 30, 0, 0)));
        },
    };
    int nr = 0;
    for (const auto& set : values) {
        q->setParam(QStringLiteral("nr"), qint32(++nr));
        set(*q);
        q->execute();
    }
    // Another query object on the same text is handed the kept statement.
    TNUVQueryPtr again(db.PrepareNewDBQuery(text));
    again->setParam(QStringLiteral("nr"), qint32(++nr));
    // This clock time occurs twice on that night, but both instants are stored as 02:30, so the
    // expected row does not depend on which of them is meant.
    again->setParamDateTime(QStringLiteral("wert"), local(2024, 10, 27, 2, 30));
    again->execute();

    EXPECT_EQ(stored(QStringLiteral("ZEITPUNKT")),
              (QStringList{QStringLiteral("2024-02-29 00:00:00.0000"),
                           QStringLiteral("2024-03-01 10:00:00.0000"),
                           QStringLiteral("2024-03-31 03:00:00.0050"), QStringLiteral("<null>"),
                           QStringLiteral("1899-12-30 00:00:00.0000"),
                           QStringLiteral("2024-10-27 02:30:00.0000")}));

    // The number of the component's own connection. RDB$DATABASE serves as the table because it
    // has exactly one row.
    const QString attachment =
        TNUVQueryPtr(db.ExecuteNewDBQuery(
                         QStringLiteral("SELECT CURRENT_CONNECTION AS ID FROM RDB$DATABASE")))
            ->asString(QStringLiteral("ID"));
    // The connection's number is needed in the condition: the text of this very query contains the
    // words it searches for, so without it the query would count itself. The words end before the
    // parameters, so it does not matter how those are written in the prepared text. A second
    // preparation would make the count 2.
    EXPECT_EQ(fdb.rows(QStringLiteral("SELECT COUNT(*) FROM MON$STATEMENTS WHERE "
                                      "MON$ATTACHMENT_ID = %1 AND MON$SQL_TEXT CONTAINING "
                                      "'INTO PARAMWERTE (NR, ZEITPUNKT)'")
                           .arg(attachment)),
              QStringList{QStringLiteral("1")});

    // A kept SELECT compares with a time and then with a day.
    TNUVQueryPtr find(
        db.PrepareNewDBQuery(QStringLiteral("SELECT NR FROM PARAMWERTE WHERE ZEITPUNKT = :wert")));
    // The same instant that was written to row 3, again given in UTC. It is found only if the
    // condition is bound in local time, as the stored value was.
    find->setParamDateTime(QStringLiteral("wert"), utc(2024, 3, 31, 1, 0, 0, 5));
    find->open();
    ASSERT_EQ(find->recordCount(), 1);
    EXPECT_EQ(find->asInteger(QStringLiteral("nr")), 3);
    // The open query is given a day in place of a time and opened again. Compared with a
    // TIMESTAMP, the day means its midnight, which is what row 1 holds; row 3 still showing here
    // would mean that the earlier value or result had remained.
    find->setParamDate(QStringLiteral("wert"), QDate(2024, 2, 29));
    find->open();
    ASSERT_EQ(find->recordCount(), 1);
    EXPECT_EQ(find->asInteger(QStringLiteral("nr")), 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

}  // namespace
