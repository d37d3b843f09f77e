/*
 * Checks the mission, map layer and patient queries of TNUVDatabase. In the connected tests rows
 * are written past the component through an isql script, the component's methods are called, and
 * their answers, or the table itself, are compared with expected values. Where two methods read
 * the same thing, both are called on the same rows, so that their agreement or difference is held
 * fast. The last test needs no database and checks what happens without a connection.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ConnectedDatabaseTest.h"
#include <nuv/NUVDatabase.h>
#include "ThrownMessage.h"

namespace {

using nuv::test::thrownMessage;

using DatabaseEinsatz = nuv::test::ConnectedDatabaseTest;

TEST_F(DatabaseEinsatz, StatusIsWrittenAsTextAndReadBackByBothReaders) {
    const struct {
        TEinsatzstatus status;
        const char* text;
        TEinsatzstatus byGetEinsatzStatus;  // which knows only five of the states
    } cases[] = {
        {esErfasst, "Erfasst", esErfasst},           {esDisponiert, "Disponiert", esDisponiert},
        {esAlarmiert, "Alarmiert", esAlarmiert},     {esBeendet, "Beendet", esBeendet},
        {esUnwetter, "Unwetter", esUnwetter},        {esTermin, "Termin", esUnbekannt},
        {esGeschlossen, "Geschlossen", esUnbekannt},
    };
    // The rows start with 'x', which is no status, so whatever is read later can only have come
    // from EinsatzSetStatus.
    QString script;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        script +=
            QStringLiteral("INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (%1, 'x');\n")
                .arg(i + 1);
    }
    fb.isql(script);

    QStringList expectedRows;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.text);
        db->EinsatzSetStatus(i + 1, c.status);
        EXPECT_EQ(db->EinsatzGetStatus(i + 1), c.status);
        // esTermin and esGeschlossen come back as esUnbekannt here although the row holds their
        // text, so this reader is no substitute for EinsatzGetStatus.
        EXPECT_EQ(db->GetEinsatzStatus(i + 1), c.byGetEinsatzStatus);
        EXPECT_EQ(nuv::EinsatzstatusText(c.status), QLatin1String(c.text));
        expectedRows << QStringLiteral("%1|%2").arg(i + 1).arg(QLatin1String(c.text));
    }
    // Reads past the component to see the stored text itself. Sorting by the first column, the
    // mission number, gives the order in which the loop built its list.
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT EINSATZNUMMER, STATUS FROM EINSAETZE ORDER BY 1")),
              expectedRows);
}

TEST_F(DatabaseEinsatz, UnknownStatusIsRefusedAndUnknownMissionChangesNothing) {
    fb.isql(QStringLiteral("INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (1, 'Erfasst');"));
    // The 9 is cast in as a value with no text, to show that the check does not rest on
    // esUnbekannt alone.
    for (const auto status : {esUnbekannt, static_cast<TEinsatzstatus>(9)}) {
        SCOPED_TRACE(int(status));
        EXPECT_EQ(thrownMessage([&] { db->EinsatzSetStatus(1, status); }),
                  QStringLiteral("Unbekannter Einsatzstatus"));
        EXPECT_EQ(nuv::EinsatzstatusText(status), QString());
    }
    // An update that meets no row is no error, in contrast to the two readers below, which throw
    // for the same number.
    EXPECT_NO_THROW(db->EinsatzSetStatus(999, esBeendet));
    EXPECT_EQ(fb.rows(QStringLiteral("SELECT EINSATZNUMMER, STATUS FROM EINSAETZE")),
              QStringList{QStringLiteral("1|Erfasst")});

    const QString notFound = QStringLiteral("Einsatz konnte nicht gefunden werden");
    EXPECT_EQ(thrownMessage([&] { db->EinsatzGetStatus(999); }), notFound);
    EXPECT_EQ(thrownMessage([&] { db->GetEinsatzStatus(999); }), notFound);
}

// Only letter case is forgiven: a trailing blank makes Beendet unknown. NULL, an empty text and a
// foreign word also give esUnbekannt and not an exception, which is kept for a mission that does
// not exist.
TEST_F(DatabaseEinsatz, StatusTextsAreReadInAnyLetterCase) {
    const struct {
        const char* stored;  // nullptr stores NULL
        TEinsatzstatus byEinsatzGetStatus;
        TEinsatzstatus byGetEinsatzStatus;
    } cases[] = {
        {"TERMIN", esTermin, esUnbekannt},           {"termin", esTermin, esUnbekannt},
        {"GESCHLOSSEN", esGeschlossen, esUnbekannt}, {"ERFASST", esErfasst, esErfasst},
        {"disponiert", esDisponiert, esDisponiert},  {"aLaRmIeRt", esAlarmiert, esAlarmiert},
        {"BEENDET", esBeendet, esBeendet},           {"unwetter", esUnwetter, esUnwetter},
        {nullptr, esUnbekannt, esUnbekannt},         {"", esUnbekannt, esUnbekannt},
        {"Beendet ", esUnbekannt, esUnbekannt},      {"Storniert", esUnbekannt, esUnbekannt},
    };
    QString script;
    for (int i = 0; i < int(std::size(cases)); ++i) {
        // The quotes belong to the value and not to the pattern, since NULL in quotes would be
        // stored as a four-letter word.
        script +=
            QStringLiteral("INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (%1, %2);\n")
                .arg(i + 1)
                .arg(cases[i].stored ? QStringLiteral("'%1'").arg(QLatin1String(cases[i].stored))
                                     : QStringLiteral("NULL"));
    }
    fb.isql(script);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].stored ? cases[i].stored : "NULL");
        EXPECT_EQ(db->EinsatzGetStatus(i + 1), cases[i].byEinsatzGetStatus);
        EXPECT_EQ(db->GetEinsatzStatus(i + 1), cases[i].byGetEinsatzStatus);
    }
}

TEST_F(DatabaseEinsatz, CountInStatusMatchesAnyLetterCase) {
    fb.isql(
        QStringLiteral("INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (1, 'Erfasst');\n"
                       "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (2, 'ERFASST');\n"
                       "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (3, 'Beendet');\n"
                       "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (4, 'disponiert');\n"
                       "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (5, 'Alarmiert');\n"
                       "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (6, 'UNWETTER');\n"
                       "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (7, 'Termin');\n"
                       "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (8, 'geschlossen');\n"
                       "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (9, 'Storniert');\n"
                       "INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (10, NULL);\n"));
    // ErfasstBeendet takes missions 1, 2 and 3. All seven states together leave out only mission
    // 9, whose text is foreign, and mission 10, which is NULL, so 8 of 10 remain.
    // TerminGeschlossen takes 7 and 8.
    const struct {
        const char* name;
        TEinsatzstatuus set;
        qint32 expected;
    } cases[] = {
        {"ErfasstBeendet", {esErfasst, esBeendet}, 3},
        {"AllSeven",
         {esErfasst, esDisponiert, esAlarmiert, esBeendet, esUnwetter, esTermin, esGeschlossen},
         8},
        {"TerminGeschlossen", {esTermin, esGeschlossen}, 2},
        {"Unwetter", {esUnwetter}, 1},
        // Nothing would follow WHERE; no statement is sent and no mission counts.
        {"OnlyUnbekannt", {esUnbekannt}, 0},
        {"Empty", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(db->CountEinsatzInStatus(c.set), c.expected);
    }
}

TEST_F(DatabaseEinsatz, AssignedUnitCountsAgree) {
    // A unit counts only while AKTIV is 1: mission 1 has three rows but RTW 1 is inactive, so 2
    // remain, and mission 2 has just an inactive unit and gives 0.
    fb.isql(QStringLiteral(
        "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV) VALUES ('HLF 1', 1, 1);\n"
        "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV) VALUES ('DLK 1', 1, 1);\n"
        "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV) VALUES ('RTW 1', 1, 0);\n"
        "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV) VALUES ('RTW 2', 2, 0);\n"
        "INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV) VALUES ('NEF 1', 3, 1);\n"));
    const struct {
        qint32 einsatz;
        qint32 expected;
    } cases[] = {{1, 2}, {2, 0}, {3, 1}, {999, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.einsatz);
        // Two methods answer the same question and must not drift apart; a mission without rows
        // gives 0 in both and no exception.
        EXPECT_EQ(db->EinsatzCountEM(c.einsatz), c.expected);
        EXPECT_EQ(db->CountEinsatzmittelImEinsatz(c.einsatz), c.expected);
    }
}

TEST_F(DatabaseEinsatz, UserLayersAreListedAndFoundByName) {
    QStringList layers{QStringLiteral("bleibt nicht")};
    db->MAP_GetListUserLayer(layers);
    EXPECT_TRUE(layers.isEmpty()) << "an empty result empties the list";

    // There is no column list, so the values follow the table's own column order. Layers 10, 11
    // and 14 end in 0, 1 and are listed; 12 and 13 differ in one of the two flags and are left
    // out.
    fb.isql(
        QStringLiteral("INSERT INTO MAP_USERLAYER VALUES (10, 'GEFAHRSTOFFE', 0, 1);\n"
                       "INSERT INTO MAP_USERLAYER VALUES (11, 'Hydranten', 0, 1);\n"
                       "INSERT INTO MAP_USERLAYER VALUES (12, 'HYDRANTEN', 0, 0);\n"
                       "INSERT INTO MAP_USERLAYER VALUES (13, 'Lagekarte', 1, 1);\n"
                       "INSERT INTO MAP_USERLAYER VALUES (14, NULL, 0, 1);\n"));
    db->MAP_GetListUserLayer(layers);
    // The test makes no claim about the order of the result. After sorting, the NULL name comes
    // first, as an empty text.
    layers.sort();
    EXPECT_EQ(layers, (QStringList{QString(), QStringLiteral("GEFAHRSTOFFE"),
                                   QStringLiteral("Hydranten")}));

    // The lookup by name ignores letter case and both flags: Lagekarte is found though it was not
    // listed. For the same reason hydranten meets 11 and 12 and is refused as ambiguous rather
    // than settled by picking one.
    EXPECT_EQ(db->MAP_GetLayerIdByName(QStringLiteral("gefahrstoffe")), 10);
    EXPECT_EQ(db->MAP_GetLayerIdByName(QStringLiteral("Lagekarte")), 13);
    EXPECT_EQ(thrownMessage<nuv::DatabaseError>(
                  [&] { db->MAP_GetLayerIdByName(QStringLiteral("hydranten")); }),
              QStringLiteral("Layername \"hydranten\" mehrdeutig."));
    EXPECT_EQ(thrownMessage<nuv::DatabaseError>(
                  [&] { db->MAP_GetLayerIdByName(QStringLiteral("Wasserentnahme")); }),
              QStringLiteral("Kein Layer mit Namen \"Wasserentnahme\" gefunden."));
}

TEST_F(DatabaseEinsatz, PatientsAreCountedByColourWhileAtTheTreatmentPlace) {
    // A patient counts when UHS_PAT is 1 and UHS_AUSGANG is NULL. For UHS Nord that gives four red
    // rows, one yellow since the second has left, and two green since the third has UHS_PAT 0.
    // Black and a missing priority fall into none of the three counters.
    fb.isql(
        QStringLiteral("INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO, UHS_AUSGANG) VALUES "
                       "(1, 'UHS Nord', 'ROT', NULL);\n"
                       "INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO, UHS_AUSGANG) VALUES "
                       "(1, 'UHS Nord', 'ROT', NULL);\n"
                       "INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO, UHS_AUSGANG) VALUES "
                       "(1, 'UHS Nord', 'Rot', NULL);\n"
                       "INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO, UHS_AUSGANG) VALUES "
                       "(1, 'UHS Nord', 'rot', NULL);\n"
                       "INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO, UHS_AUSGANG) VALUES "
                       "(1, 'UHS Nord', 'gelb', NULL);\n"
                       "INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO, UHS_AUSGANG) VALUES "
                       "(1, 'UHS Nord', 'GELB', CURRENT_TIMESTAMP);\n"
                       "INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO, UHS_AUSGANG) VALUES "
                       "(1, 'UHS Nord', 'grün', NULL);\n"
                       "INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO, UHS_AUSGANG) VALUES "
                       "(1, 'UHS Nord', 'GRÜN', NULL);\n"
                       "INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO, UHS_AUSGANG) VALUES "
                       "(0, 'UHS Nord', 'GRÜN', NULL);\n"
                       "INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO, UHS_AUSGANG) VALUES "
                       "(1, 'UHS Nord', 'SCHWARZ', NULL);\n"
                       "INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO, UHS_AUSGANG) VALUES "
                       "(1, 'UHS Nord', NULL, NULL);\n"
                       "INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO, UHS_AUSGANG) VALUES "
                       "(1, 'UHS Süd', 'GELB', NULL);\n"
                       "INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO, UHS_AUSGANG) VALUES "
                       "(1, 'UHS Ost', 'ROT', CURRENT_TIMESTAMP);\n"));
    // The expected values stand in the order red, yellow, green. A place whose only patient has
    // left and one without rows both give zeros and no exception.
    const struct {
        const char* uhs;
        TNUVPatientenCounter expected;
    } cases[] = {
        // ROT, Rot and rot are three rows of the grouped statement; all of them count.
        {"UHS Nord", {4, 1, 2}},
        {"UHS Süd", {0, 1, 0}},
        {"UHS Ost", {0, 0, 0}},
        {"UHS Leer", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uhs);
        const TNUVPatientenCounter counter = db->UHS_GetPatientenNumber(QString::fromUtf8(c.uhs));
        EXPECT_EQ(counter.anzPatRot, c.expected.anzPatRot);
        EXPECT_EQ(counter.anzPatGelb, c.expected.anzPatGelb);
        EXPECT_EQ(counter.anzPatGruen, c.expected.anzPatGruen);
    }
}

// The component is neither configured nor opened, hence a plain TEST without the fixture. The
// calls must throw and not return a count of 0, which would look like a real answer.
TEST(DatabaseEinsatzWithoutConnection, FailWithNotConnected) {
    TNUVDatabase db(nullptr);
    const QString notConnected = QStringLiteral("Datenbank nicht verbunden");
    EXPECT_EQ(thrownMessage([&] { db.EinsatzCountEM(1); }), notConnected);
    EXPECT_EQ(thrownMessage([&] { db.EinsatzGetStatus(1); }), notConnected);
    EXPECT_EQ(thrownMessage([&] { db.EinsatzSetStatus(1, esBeendet); }), notConnected);
    EXPECT_EQ(thrownMessage([&] { db.CountEinsatzInStatus({esErfasst}); }), notConnected);
    EXPECT_EQ(thrownMessage([&] { db.MAP_GetLayerIdByName(QStringLiteral("x")); }), notConnected);
    EXPECT_EQ(thrownMessage([&] { db.UHS_GetPatientenNumber(QStringLiteral("x")); }), notConnected);
    QStringList layers{QStringLiteral("alt")};
    EXPECT_EQ(thrownMessage([&] { db.MAP_GetListUserLayer(layers); }), notConnected);
    // The list is emptied before the connection is checked, so after the exception the caller
    // holds no stale names.
    EXPECT_TRUE(layers.isEmpty());
    // The status is checked before the connection.
    EXPECT_EQ(thrownMessage([&] { db.EinsatzSetStatus(1, esUnbekannt); }),
              QStringLiteral("Unbekannter Einsatzstatus"));
}

}  // namespace
