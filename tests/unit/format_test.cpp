/*
 * Checks the text formatting of nuv::format and nuv::FormatText against tables of format,
 * arguments and result. Compile-time assertions first fix which types FormatArg takes. The tables
 * then run through the list form: one compares the produced text, the other the message of the
 * ConversionError that has to be thrown. Expected numbers such as 1,234,567.89 need a default
 * locale with decimal point and comma groups, so the one test that changes this process-wide
 * locale sets it back when it ends.
 */
#include <nuv/Exceptions.h>
#include <nuv/Format.h>

#include <gtest/gtest.h>

#include <QLocale>

#include <climits>
#include <cmath>
#include <limits>

namespace {

// Arguments of a kind no format letter accepts do not compile.
static_assert(!std::is_constructible_v<nuv::FormatArg, bool>);
// A pointer converts implicitly to bool, so this holds only as long as no constructor takes bool
// or a type reached that way.
static_assert(!std::is_constructible_v<nuv::FormatArg, const int*>);
// nullptr converts implicitly to const char*, a type accepted below, so its refusal does not
// follow from the rules for other pointers and is checked by itself.
static_assert(!std::is_constructible_v<nuv::FormatArg, std::nullptr_t>);
static_assert(std::is_constructible_v<nuv::FormatArg, const char*>);

// One row: format applied to args has to give expected. The name serves only to identify the row
// in a failure.
struct Case {
    const char* name;
    QString format;
    QList<nuv::FormatArg> args;
    QString expected;
};

// Rounding works on the exact value of the double. 0.25 is an exact half and goes away from zero
// to 0.3, while 2.675 is stored slightly below its written value and gives 2.67. An integer's own
// size decides how a negative value looks unsigned: -1 as int gives 4294967295, as qint64
// 18446744073709551615.
TEST(Format, SpecifiersAsTheDispatchProgramsWriteThem) {
    // Indexes count from 0, and a specifier without one continues after the argument used last:
    // "%1:s %0:s %s" with a and b takes b, then a, then b again. A star consumes an argument ahead
    // of the value, so "[%*d]" with 5 and 42 pads 42 to five places. Precision on an integer
    // counts digits without the sign: "%.4d" turns -42 into -0042.
    const Case cases[] = {
        {"plain text", "Verbunden mit NUV-Server.", {}, "Verbunden mit NUV-Server."},
        {"telegram of texts", "LOCKING|ADD|%s|%s|%s", {"LAGEKARTE", "A", "PC1"},
         "LOCKING|ADD|LAGEKARTE|A|PC1"},
        {"telegram with a decimal", "SCHN|RUN|%d|STOP", {7}, "SCHN|RUN|7|STOP"},
        {"radio task data", "$%02.2x|%d|%s", {10, 4, "X"}, "$0A|4|X"},
        {"percent", "100%%", {}, "100%"},
        {"percent in text", "100%% sicher", {}, "100% sicher"},
        {"decimal", "Prüfe Einsätze: %d", {42}, "Prüfe Einsätze: 42"},
        {"negative decimal", "%d", {-42}, "-42"},
        {"small negative decimal", "%d", {-5}, "-5"},
        {"64-bit decimal", "%d", {qint64(4294967296LL)}, "4294967296"},
        {"negative 64-bit decimal", "%d", {qint64(-9'000'000'000)}, "-9000000000"},
        {"smallest integer", "%d", {INT_MIN}, "-2147483648"},
        {"unsigned 64-bit decimal", "%d", {std::numeric_limits<quint64>::max()},
         "18446744073709551615"},
        {"width", "[%5d]", {42}, "[   42]"},
        {"width before text", "%5d|", {42}, "   42|"},
        {"left aligned", "[%-5d]", {42}, "[42   ]"},
        {"left aligned before text", "%-5d|", {42}, "42   |"},
        {"minimum digits", "%.4d", {-42}, "-0042"},
        {"minimum digits of a small negative", "%.3d", {-7}, "-007"},
        {"width smaller than text", "%1d", {1234}, "1234"},
        {"upper-case letter", "%D|%S", {7, "x"}, "7|x"},
        {"unsigned of negative 32-bit", "%u", {-1}, "4294967295"},
        {"unsigned of negative 64-bit", "%u", {qint64(-1)}, "18446744073709551615"},
        {"hexadecimal in capitals", "%x", {255}, "FF"},
        {"hexadecimal two digits", "$%02.2x", {255}, "$FF"},
        {"hexadecimal digits", "%.4x", {255}, "00FF"},
        {"hexadecimal of negative 32-bit", "%x", {-1}, "FFFFFFFF"},
        {"unsigned 32-bit is not negative", "%d", {4294967295u}, "4294967295"},
        {"text", "Fahrzeug %s frei", {QStringLiteral("RTW 1")}, "Fahrzeug RTW 1 frei"},
        {"text from UTF-8", "%s", {"Einsätze"}, "Einsätze"},
        {"character", "%s%s", {'A', QChar(0x00e4)}, "Aä"},
        {"text cut by precision", "%.2s", {"abc"}, "ab"},
        {"text padded", "[%-4s|%4s]", {"ab", "cd"}, "[ab  |  cd]"},
        {"argument text kept verbatim", "%s|%d", {"%d", 3}, "%d|3"},
        {"extra arguments ignored", "%s", {"a", "b"}, "a"},
        {"fixed default two decimals", "%f", {1.5}, "1.50"},
        {"fixed rounds half away from zero", "%.1f|%.1f|%.0f", {0.25, -0.25, 0.5}, "0.3|-0.3|1"},
        {"fixed rounds the decimal digits of the double", "%.2f", {2.675}, "2.67"},
        {"fixed carries into a new digit", "%.2f", {9.999}, "10.00"},
        {"fixed small negative is zero", "%.3f", {-0.0004}, "0.000"},
        {"fixed large", "%.1f", {1e20}, "100000000000000000000.0"},
        {"fixed tiny", "%.3f", {0.0005}, "0.001"},
        {"fixed float", "%.2f", {0.1f}, "0.10"},
        {"fixed zero decimals", "%.0f", {1234.4}, "1234"},
        {"fixed special values", "%f %f %f",
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::nan("")},
         "INF -INF NAN"},
        {"number with groups", "%n", {1234567.891}, "1,234,567.89"},
        {"number carry adds a group", "%.0n", {999999.5}, "1,000,000"},
        {"number below a thousand", "%.1n", {-12.34}, "-12.3"},
        {"index", "%1:s %0:s %s", {"a", "b"}, "b a b"},
        {"index back and forth", "%1:s-%0:s-%s", {"a", "b"}, "b-a-b"},
        {"width from argument", "[%*d]", {5, 42}, "[   42]"},
        {"width from argument before text", "%*d", {4, 7}, "   7"},
        {"precision from argument", "%.*f", {1, 2.25}, "2.3"},
        {"index then left and width", "[%1:-4d]", {1, 2}, "[2   ]"},
    };
    // EXPECT_EQ does not end the test, so one run reports every row that differs.
    for (const Case& c : cases) EXPECT_EQ(nuv::format(c.format, c.args), c.expected) << c.name;
}

// Both forms are held against the same literal, not against each other, so an error common to both
// still shows.
TEST(Format, VariadicFormMatchesTheListForm) {
    // The variadic form takes text, integer and double side by side without a list around them.
    EXPECT_EQ(nuv::FormatText(QStringLiteral("%s: %d / %.1f"), "Einsatz", 17, 2.5),
              QStringLiteral("Einsatz: 17 / 2.5"));
    // The same three values again, now as a braced list of FormatArg.
    EXPECT_EQ(nuv::format(QStringLiteral("%s: %d / %.1f"), {"Einsatz", 17, 2.5}),
              QStringLiteral("Einsatz: 17 / 2.5"));
}

// The separators of %n and %f come from the default locale, while %d stays plain digits without
// groups.
TEST(Format, NumbersFollowTheLocale) {
    // The default locale belongs to the whole process. The destructor resets it to the system's
    // locale even if an exception ends the test, so later tests see their expected separators.
    struct Restore {
        ~Restore() { QLocale::setDefault(QLocale::system()); }
    } restore;
    // Set after the guard exists, so there is no way out of the test that leaves German in place.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // 1234567.5 becomes 1.234.567,50 with %n, as two decimals are the default, but the integer
    // 1234567 stays ungrouped with %d.
    EXPECT_EQ(nuv::FormatText(QStringLiteral("%n|%f|%d"), 1234567.5, 0.5, 1234567),
              QStringLiteral("1.234.567,50|0,50|1234567"));
}

// The message quotes the complete format string, not just the specifier that failed: "Wert %f"
// appears with its leading word.
TEST(Format, ErrorsNameTheWholeFormat) {
    // Kinds are matched strictly: the integer 1 is refused for %f and the double 1.0 for %x, with
    // no conversion between them. Running out of arguments has a message of its own. "%2:d" with
    // two arguments belongs there, because the highest valid index is 1.
    const struct {
        const char* name;
        QString format;
        QList<nuv::FormatArg> args;
        QString message;
    } cases[] = {
        {"text for a decimal",
         "%d",
         {"x"},
         "Format '%d' ungültig oder nicht kompatibel mit Argument"},
        {"integer for fixed",
         "Wert %f",
         {1},
         "Format 'Wert %f' ungültig oder nicht kompatibel mit Argument"},
        {"integer for fixed alone",
         "%f",
         {1},
         "Format '%f' ungültig oder nicht kompatibel mit Argument"},
        {"integer for text", "%s", {1}, "Format '%s' ungültig oder nicht kompatibel mit Argument"},
        {"float for hexadecimal",
         "%x",
         {1.0},
         "Format '%x' ungültig oder nicht kompatibel mit Argument"},
        {"unknown letter", "%q", {1}, "Format '%q' ungültig oder nicht kompatibel mit Argument"},
        {"unsupported exponent letter",
         "%e",
         {1.0},
         "Format '%e' ungültig oder nicht kompatibel mit Argument"},
        {"percent at the end",
         "abc%",
         {},
         "Format 'abc%' ungültig oder nicht kompatibel mit Argument"},
        {"unfinished specifier",
         "%-5",
         {1},
         "Format '%-5' ungültig oder nicht kompatibel mit Argument"},
        {"width from a text",
         "%*d",
         {"x", 1},
         "Format '%*d' ungültig oder nicht kompatibel mit Argument"},
        {"written width beyond the cap",
         "%2000000d",
         {1},
         "Format '%2000000d' ungültig oder nicht kompatibel mit Argument"},
        // A huge width or precision from an argument ended in std::bad_alloc.
        {"huge width from argument",
         "%*d",
         {2'000'000'000, 1},
         "Format '%*d' ungültig oder nicht kompatibel mit Argument"},
        {"huge precision from argument",
         "%.*d",
         {2'000'000'000, 1},
         "Format '%.*d' ungültig oder nicht kompatibel mit Argument"},
        {"huge width from argument for a text",
         "%-*s",
         {2'000'000'000, "a"},
         "Format '%-*s' ungültig oder nicht kompatibel mit Argument"},
        {"too few arguments", "%d %d", {1}, "Kein Argument für Format '%d %d'"},
        {"too few texts", "%s|%s", {"a"}, "Kein Argument für Format '%s|%s'"},
        {"index beyond the arguments", "%2:d", {1, 2}, "Kein Argument für Format '%2:d'"},
        {"no arguments", "%s", {}, "Kein Argument für Format '%s'"},
    };
    // A different exception type is not caught here and would end the test at that row.
    for (const auto& c : cases) {
        try {
            nuv::format(c.format, c.args);
            // Reached only if format returned normally. The failure is recorded and the loop goes
            // on with the next row.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const nuv::ConversionError& e) {
            // Compared as a whole, so a change to the German wording has to be made in the table
            // too.
            EXPECT_EQ(e.message(), c.message) << c.name;
        }
    }
}

}  // namespace
