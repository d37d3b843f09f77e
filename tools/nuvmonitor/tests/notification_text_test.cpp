/*
 * Runs notificationText() over a table of event kinds, ids and texts and compares both fields of
 * the result with the expected German wording. Each row becomes a test of its own, and a mismatch
 * in the first field does not stop the check of the second.
 */
#include "NotificationText.h"

#include <gtest/gtest.h>
#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to be in QString's namespace.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }
QT_END_NAMESPACE

namespace {

struct Case {
    // Becomes the end of the test's name: unique among the rows, without spaces or punctuation.
    const char* name;
    QString kind;
    int id;
    QString text;
    NotificationText expected;
};

class NotificationTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(NotificationTextTest, SaysWhatChangedInGerman) {
    const Case& c = GetParam();
    const NotificationText actual = notificationText(c.kind, c.id, c.text);
    EXPECT_EQ(actual.Klasse, c.expected.Klasse);
    EXPECT_EQ(actual.Aenderung, c.expected.Aenderung);
}

INSTANTIATE_TEST_SUITE_P(
    Events, NotificationTextTest,
    ::testing::Values(
        Case{"Einsatz", "EinsatzUpdate", 4711, {}, {"Einsatz", "Einsatz 4711 geändert"}},
        Case{"Status", "EMStatusUpdate", -1, "RTW 1", {"Einsatzmittel", "Status von RTW 1 geändert"}},
        Case{"Patient", "PatientUHSUpdate", 3, "Nord",
             {"Patient", "Patient 3 der UHS Nord geändert"}},
        Case{"Lagekarte", "LagekarteUpdate", -1, {}, {"Lagekarte", "Lagekarte geändert"}},
        // A placeholder inside a received text stays text.
        Case{"PlaceholderInTextStaysText", "EMStatusUpdate", 7, "%1 %2",
             {"Einsatzmittel", "Status von %1 %2 geändert"}},
        Case{"UnknownKindKeptWhole", "NeuesEreignis", 1, "Daten", {"NeuesEreignis", "Daten"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
