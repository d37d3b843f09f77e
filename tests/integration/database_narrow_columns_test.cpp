// The typed operations on a dispatch database whose columns are narrower than the values given: a
// look-up by a value its column cannot hold finds nothing, as a look-up by an unknown value does,
// where it was refused as if the value were to be stored; a value that is stored is still refused.

#include <gtest/gtest.h>
#include <nuv/NUVDatabase.h>

#include <functional>
#include <memory>

#include "ConnectedDatabaseTest.h"
#include "QtPrinters.h"
#include "ThrownMessage.h"

namespace {

using nuv::test::thrownMessage;

// The tables behind the look-ups, recreated narrow, each with a row that a value cut to fit
// would find: the largest SMALLINT, a name's first characters.
constexpr auto kNarrowSchema = R"(
RECREATE TABLE OPTIONEN (NAME VARCHAR(20) NOT NULL PRIMARY KEY, WERT VARCHAR(1000));
RECREATE TABLE EINSAETZE (EINSATZNUMMER SMALLINT NOT NULL PRIMARY KEY, STATUS VARCHAR(7));
RECREATE TABLE EM_EINSAETZE (RUFNAME VARCHAR(45), EINSATZNUMMER SMALLINT, AKTIV SMALLINT);
RECREATE TABLE MAP_USERLAYER (LAYERID INTEGER NOT NULL PRIMARY KEY, LAYERNAME VARCHAR(5),
  LAGEKARTE SMALLINT, ENABLED SMALLINT);
RECREATE TABLE PATIENTEN (UHS_PAT SMALLINT, UHS_NAME VARCHAR(5), UHS_PRIO VARCHAR(20),
  UHS_AUSGANG TIMESTAMP);
RECREATE TABLE FUNK_ALARMKODIERUNG (KANAL SMALLINT, KODIERUNG VARCHAR(5), KLARTEXT VARCHAR(100));
RECREATE TABLE TETRA_GRUPPEN (GSSI SMALLINT NOT NULL PRIMARY KEY, NAME VARCHAR(60));
RECREATE TABLE TETRA_ENDGERAETE (ISSI VARCHAR(8), RUFNAME VARCHAR(45), RUFNAME_ADDON VARCHAR(45),
  PRIMAER SMALLINT, HELFERID INTEGER);
COMMIT;
CREATE INDEX TETRA_ENDGERAETE_ISSI ON TETRA_ENDGERAETE (ISSI);
INSERT INTO OPTIONEN (NAME, WERT) VALUES ('DBNAME', 'NUVNET');
INSERT INTO OPTIONEN (NAME, WERT) VALUES ('DBVERSION', '4.9.2');
INSERT INTO OPTIONEN (NAME, WERT) VALUES ('EINSATZANZEIGE_NORDO', 'alt');
INSERT INTO OPTIONEN (NAME, WERT) VALUES ('NNNNNNNNNNNNNNNNNNNN', 'kurz');
INSERT INTO EINSAETZE (EINSATZNUMMER, STATUS) VALUES (32767, 'Erfasst');
INSERT INTO EM_EINSAETZE (RUFNAME, EINSATZNUMMER, AKTIV) VALUES ('RTW 1', 32767, 1);
INSERT INTO MAP_USERLAYER (LAYERID, LAYERNAME, LAGEKARTE, ENABLED) VALUES (1, 'NORDO', 0, 1);
INSERT INTO PATIENTEN (UHS_PAT, UHS_NAME, UHS_PRIO) VALUES (1, 'UHS N', 'ROT');
INSERT INTO FUNK_ALARMKODIERUNG (KANAL, KODIERUNG, KLARTEXT) VALUES (32767, '12345', 'Vollalarm');
INSERT INTO TETRA_GRUPPEN (GSSI, NAME) VALUES (32767, 'Gruppe');
INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, PRIMAER, HELFERID) VALUES ('1234567', 'HLF 1', 1, 7);
INSERT INTO TETRA_ENDGERAETE (ISSI, RUFNAME, PRIMAER, HELFERID) VALUES ('12345678', 'HLF 2', 1, 8);
)";

// Each test gets a database of its own. The tests act through db, the component's connection, and
// check through fb, which reads over a connection of its own. Both tests take everything() before
// and after their calls, so a look-up that writes something, or a refused store that leaves
// something behind, shows up as a difference.
class NarrowColumns : public ::testing::Test {
protected:
    // A fatal failure in here ends the test before its body runs, so the bodies may use db without
    // checking it.
    void SetUp() override {
        // Narrowed before the program attaches, as an administrator would have built it.
        fb.isql(QString::fromUtf8(kNarrowSchema));
        db = nuv::test::openDatabase(fb);
        ASSERT_TRUE(db->Connected());
    }

    // Every row the operations below could change, as a second connection sees them.
    QStringList everything() const {
        // The two tables cover the writing calls of the tests: options are set and deleted, a
        // mission's status is changed. EINSAETZE is read without an order because the schema gives
        // it a single row; a second mission there would need an ORDER BY to keep the comparison
        // stable.
        QStringList rows;
        for (const char* select : {"SELECT NAME, WERT FROM OPTIONEN ORDER BY NAME",
                                   "SELECT EINSATZNUMMER, STATUS FROM EINSAETZE"})
            rows << fb.rows(QLatin1String(select));
        return rows;
    }

    // Declared before db, so it is destroyed after it: the component is gone by the time the
    // database goes.
    nuv::test::FirebirdTestDatabase fb;
    std::unique_ptr<TNUVDatabase> db;
};

// Puts the three counters into one text, so that the case table can compare them like any other
// result. A patient found under the shortened name "UHS N" must not come out as 0/0/0.
QString counted(const TNUVPatientenCounter& c) {
    return QStringLiteral("%1/%2/%3").arg(c.anzPatRot).arg(c.anzPatGelb).arg(c.anzPatGruen);
}

TEST_F(NarrowColumns, LookUpByAValueItsColumnCannotHoldFindsNothingAndIsNotRefused) {
    // One character more than OPTIONEN.NAME takes. The schema holds a row named by twenty N with
    // the value 'kurz', so a name cut to fit would return "kurz" instead of the default "DEF".
    const QString longName(21, u'N');
    const struct {
        const char* name;
        // Brings numbers, texts, structures and the messages of expected exceptions to one type,
        // so that a single loop can check every kind of look-up.
        std::function<QString(TNUVDatabase&)> lookUp;
        QString expected;
    } cases[] = {
        {"TableNameLongerThanAnyName",
         [](TNUVDatabase& d) {
             return QString::number(d.CheckTabelleExistiert(QString(40, u'E')));
         },
         QStringLiteral("0")},
        {"OptionName",
         [&](TNUVDatabase& d) { return d.GetOptionString(longName, QStringLiteral("DEF")); },
         QStringLiteral("DEF")},
        {"OptionNameToDelete",
         [](TNUVDatabase& d) {
             // The name has 22 characters, and its first 20 are EINSATZANZEIGE_NORDO, which is a
             // row of its own. Deleting by a cut name would remove that row, which the comparison
             // of everything() after the loop would reveal.
             return thrownMessage<nuv::DatabaseError>(
                 [&] { d.DeleteOptionValue(QStringLiteral("EINSATZANZEIGE_NORDOST")); });
         },
         QStringLiteral("<nothing thrown>")},
        {"EinsatzCountEM",
         [](TNUVDatabase& d) { return QString::number(d.EinsatzCountEM(100000)); },
         QStringLiteral("0")},
        {"CountEinsatzmittelImEinsatz",
         [](TNUVDatabase& d) { return QString::number(d.CountEinsatzmittelImEinsatz(100000)); },
         QStringLiteral("0")},
        {"EinsatzGetStatus",
         [](TNUVDatabase& d) { return thrownMessage([&] { d.EinsatzGetStatus(100000); }); },
         QStringLiteral("Einsatz konnte nicht gefunden werden")},
        {"GetEinsatzStatus",
         [](TNUVDatabase& d) { return thrownMessage([&] { d.GetEinsatzStatus(100000); }); },
         QStringLiteral("Einsatz konnte nicht gefunden werden")},
        {"EinsatzSetStatusOfAnUnknownMission",
         [](TNUVDatabase& d) {
             // The number serves to find the row, so an unknown one changes nothing and throws
             // nothing. Mission 32767, the nearest number the column can hold, has to keep its
             // status 'Erfasst'.
             return thrownMessage([&] { d.EinsatzSetStatus(100000, esBeendet); });
         },
         QStringLiteral("<nothing thrown>")},
        {"LayerName",
         [](TNUVDatabase& d) {
             // The column takes five characters and the given name has seven. Not finding the
             // layer is an exception here, and its message carries the name in full.
             return thrownMessage([&] { d.MAP_GetLayerIdByName(QStringLiteral("Nordost")); });
         },
         QStringLiteral("Kein Layer mit Namen \"Nordost\" gefunden.")},
        {"TreatmentPlace",
         [](TNUVDatabase& d) {
             // Cut to five characters, "UHS Nord" would be exactly the 'UHS N' of the one patient
             // in the table.
             return counted(d.UHS_GetPatientenNumber(QStringLiteral("UHS Nord")));
         },
         QStringLiteral("0/0/0")},
        {"AlarmCode",
         [](TNUVDatabase& d) {
             // The channel exists and the code is one digit too long: cut to '12345' it would give
             // 'Vollalarm'. An unknown code comes back as it was given.
             return d.GetAlarmierungAnalogKlartext(32767, QStringLiteral("123456"));
         },
         QStringLiteral("123456")},
        {"AlarmChannel",
         [](TNUVDatabase& d) {
             // The reverse of the case before: the code exists and the channel is too large.
             // Limited to 32767, it would find 'Vollalarm'.
             return d.GetAlarmierungAnalogKlartext(100000, QStringLiteral("12345"));
         },
         QStringLiteral("12345")},
        {"TetraGroupNumber", [](TNUVDatabase& d) { return d.GetTETRAGruppeKlartext(100000); },
         QStringLiteral("GSSI 100000")},
        {"TetraDevice",
         [](TNUVDatabase& d) {
             // Nine digits against a column of eight: cut, the number would be '12345678' and give
             // "HLF 2|8". An unknown device has an empty name and the helper number -1.
             const TTetraDeviceUser user = d.GetTETRADeviceUser(QStringLiteral("123456789"));
             return user.Rufname + u'|' + QString::number(user.HelferID);
         },
         QStringLiteral("|-1")},
        // The third form, behind the network prefix, is longer than the column: the first still
        // finds the device.
        {"TetraIdentityStoredShort",
         [](TNUVDatabase& d) {
             return d.GetTetraIdentity(QStringLiteral("1234567"), false, false).Identitiy;
         },
         QStringLiteral("HLF 1")},
        {"TetraIdentityNeitherDeviceNorGroup",
         [](TNUVDatabase& d) {
             // The first eight of these twelve digits belong to HLF 2. With neither a device nor a
             // group found, the number is returned whole behind "TETRA".
             return d.GetTetraIdentity(QStringLiteral("123456789012"), true, false).Identitiy;
         },
         QStringLiteral("TETRA 123456789012")},
    };
    const QStringList before = everything();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The inner check compares the result, the outer one sees whether a DatabaseError came out
        // of the look-up. A refusal is thus reported with its message under the case's name, and
        // the loop goes on to the next case.
        EXPECT_EQ(thrownMessage<nuv::DatabaseError>([&] { EXPECT_EQ(c.lookUp(*db), c.expected); }),
                  QStringLiteral("<nothing thrown>"));
    }
    EXPECT_EQ(everything(), before);
    EXPECT_TRUE(db->Connected());
}

// The counterpart of the look-ups: here the value itself would land in the column. The message
// names the parameter, the length given and the length allowed, 21 against 20 for the option's
// name and 11 against 7 for the status.
TEST_F(NarrowColumns, AValueItsColumnCannotHoldIsStillRefusedWhenItIsStored) {
    const struct {
        const char* name;
        std::function<void(TNUVDatabase&)> store;
        QString message;
    } cases[] = {
        {"OptionName",
         [](TNUVDatabase& d) { d.SetOptionString(QString(21, u'N'), QStringLiteral("x")); },
         QStringLiteral("Der Text im Parameter OPTNAME ist 21 Zeichen lang; die Datenbank nimmt "
                        "dort höchstens 20 Zeichen auf. Es wurde nichts gespeichert.")},
        {"MissionStatus", [](TNUVDatabase& d) { d.EinsatzSetStatus(32767, esGeschlossen); },
         QStringLiteral("Der Text im Parameter STATUSNEW ist 11 Zeichen lang; die Datenbank nimmt "
                        "dort höchstens 7 Zeichen auf. Es wurde nichts gespeichert.")},
    };
    const QStringList before = everything();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownMessage<nuv::DatabaseError>([&] { c.store(*db); }), c.message);
    }
    // A name cut to twenty characters would have overwritten 'kurz' with 'x', and a cut status
    // would have replaced 'Erfasst'.
    EXPECT_EQ(everything(), before);
}

}  // namespace
