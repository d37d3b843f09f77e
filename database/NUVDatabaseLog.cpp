// Log and radio queries of the dispatch database: system messages, feedback and measures entries,
// radio tasks, the radio history and the plain texts of circuits, alarm codes and TETRA identities.

#include <nuv/InstallationSettings.h>
#include <nuv/NUVDatabase.h>

namespace {

// The checksum is the database's HASH over the insert's timestamp and this text, the same
// expression every other program of the dispatch system computes. The text is bound as Latin-1,
// the bytes a literal in the statement had, so the hash is the same.
QString checksumText(const QString& Benutzer, const QString& Meldung) {
    // The parts are joined without a separator in the order user, installation text, message. The
    // order is part of what gets hashed, so changing it changes the checksum of the same entry.
    return Benutzer + nuv::installationSettings().checksumText + Meldung;
}

// A text longer than its limit keeps limit - 4 characters followed by "...".
QString shortened(const QString& text, qsizetype limit) {
    // A text of exactly limit characters stays whole. With a limit of 10, 11 characters become 6
    // plus "...", 9 in all. The limit must be at least 4, because QString::left returns the whole
    // text for a negative count.
    if (text.size() <= limit) return text;
    return text.left(limit - 4) + QLatin1String("...");
}

}  // namespace

// Stores the message, then reads back the highest ID in the table with a second statement. Callers
// must tell the negative results apart: -1 means that no row or no ID was read, -2 that one of the
// two statements threw. After -2 the message may still have been stored, since the SELECT can be
// what failed.
int TNUVDatabase::AddSystemmeldung(int Level, int Typ, int SubID, const QString& Meldung,
                                   const QString& Benutzer) {
    try {
        {
            // The inner block destroys the insert's query before the second one is prepared.
            TNUVQueryPtr query(PrepareNewDBQuery(QStringLiteral(
                "INSERT INTO SYSTEMMELDUNGEN (\"LEVEL\", TYP, SUBID, MELDUNG, ADD_USER) VALUES "
                "(:level, :typ, :subid, :meldung, :user);")));
            query->setParam(QStringLiteral("level"), qint32(Level));
            query->setParam(QStringLiteral("typ"), qint32(Typ));
            query->setParam(QStringLiteral("subid"), qint32(SubID));
            query->setParam(QStringLiteral("meldung"), Meldung);
            query->setParam(QStringLiteral("user"), Benutzer.left(20));
            query->execute();
        }
        TNUVQueryPtr query(PrepareNewDBQuery(
            QStringLiteral("SELECT FIRST 1 ID FROM SYSTEMMELDUNGEN ORDER BY ID DESC;")));
        query->open();
        if (query->eof()) return -1;
        return nuv::FieldAsIntegerDef(query.get(), QStringLiteral("ID"), -1);
    } catch (...) {
        // The caller announces the message without an ID instead.
        return -2;
    }
}

// The checksum is computed by the server inside the INSERT, because it includes the server's
// CURRENT_TIMESTAMP, which this program does not know beforehand. Nothing is caught here, so a
// failed insert reaches the caller as an exception, unlike in AddSystemmeldung.
void TNUVDatabase::AddRueckmeldung(int Einsatznummer, const QString& Benutzer,
                                   const QString& Meldung, const QString& Meldeweg,
                                   const QString& Meldender) {
    TNUVQueryPtr query(PrepareNewDBQuery(
        QStringLiteral("INSERT INTO rueckmeldungen (einsatznummer, add_user, meldung, meldender, "
                       "meldeweg, checksum) VALUES (:enr, :username, :meldung, :meldender, "
                       ":meldeweg,HASH(CURRENT_TIMESTAMP||CAST(:checksum AS VARCHAR(32765) "
                       "CHARACTER SET ISO8859_1)));")));
    query->setParam(QStringLiteral("enr"), qint32(Einsatznummer));
    query->setParam(QStringLiteral("username"), Benutzer);
    query->setParam(QStringLiteral("meldung"), Meldung);
    query->setParam(QStringLiteral("meldeweg"), Meldeweg);
    query->setParam(QStringLiteral("meldender"), Meldender);
    // Must be built from the same user and message that are bound above; otherwise the hash would
    // not belong to the stored row.
    query->setParam(QStringLiteral("checksum"), checksumText(Benutzer, Meldung));
    query->execute();
}

void TNUVDatabase::AddMassnahmeLog(int Einsatznummer, const QString& Benutzer,
                                   const QString& Meldung) {
    TNUVQueryPtr query(PrepareNewDBQuery(
        QStringLiteral("INSERT INTO massnahmen (einsatznummer, add_user, eintrag, checksum) VALUES "
                       "(:enr, :username, :meldung, HASH(CURRENT_TIMESTAMP||CAST(:checksum AS "
                       "VARCHAR(32765) CHARACTER SET ISO8859_1)));")));
    query->setParam(QStringLiteral("enr"), qint32(Einsatznummer));
    query->setParam(QStringLiteral("username"), Benutzer);
    query->setParam(QStringLiteral("meldung"), Meldung);
    query->setParam(QStringLiteral("checksum"), checksumText(Benutzer, Meldung));
    query->execute();
}

void TNUVDatabase::AddMassnahmeLog(int Einsatznummer, const QString& Benutzer,
                                   const QString& Meldung, const QList<nuv::FormatArg>& Args) {
    // The arguments are filled in first, so the stored entry and its checksum both hold the
    // finished text and not the pattern.
    AddMassnahmeLog(Einsatznummer, Benutzer, nuv::format(Meldung, Args));
}

// Queues a radio task as a row whose wert column packs type, radio circuit and data, separated by
// "|". Type 5, circuit 2 and data "ABC" give "5|2|ABC". The data comes last and is not escaped, so
// a "|" inside it is stored as it is.
void TNUVDatabase::AddAufgabeFunk(int Einsatznummer, quint8 TelegrammTyp, int Funkkreis,
                                  const QString& Benutzer, const QString& Daten) {
    // All three values go into one arg() call, which replaces the markers in a single pass. With
    // chained calls, a "%1" inside the data could be taken for a marker.
    const QString telegramm =
        QStringLiteral("%1|%2|%3")
            .arg(QString::number(TelegrammTyp), QString::number(Funkkreis), Daten);
    TNUVQueryPtr query(PrepareNewDBQuery(QStringLiteral(
        "INSERT INTO aufgaben (add_user, add_time, einsatznummer, alarm, anst_id, free, wert) "
        "VALUES (:username, CURRENT_TIMESTAMP, :enr, 1, -1, 1 , :telegramm);")));
    query->setParam(QStringLiteral("username"), Benutzer);
    query->setParam(QStringLiteral("enr"), qint32(Einsatznummer));
    query->setParam(QStringLiteral("telegramm"), telegramm);
    query->execute();
}

void TNUVDatabase::AddAufgabeFunk(quint8 TelegrammTyp, int Funkkreis, const QString& Benutzer,
                                  const QString& Daten) {
    // -1 is stored as the einsatznummer of a task that is queued without one.
    AddAufgabeFunk(-1, TelegrammTyp, Funkkreis, Benutzer, Daten);
}

// Cuts the texts to fixed lengths before they are bound: names by plain truncation, message and
// telegram texts with a visible "...". A Meldung of 41 characters is stored as 36 plus the dots,
// 39 in all, while one of 40 is stored unchanged.
void TNUVDatabase::AddHistorie(const QString& Rufname, const QString& Meldung,
                               const QString& MeldungKurz, const QString& Kanal, quint8 Richtung,
                               quint8 TelegrammTyp, const QString& TelegrammDaten) {
    TNUVQueryPtr query(PrepareNewDBQuery(QStringLiteral(
        "INSERT INTO history (rufname, meldung, meldung_kurz, kanal, richtung, telegramm_typ, "
        "telegramm_data) VALUES (:rufname, :meldung, :meldung_kurz, :kanal, :richtung, "
        ":telegramm_typ, :telegramm_data);")));
    query->setParam(QStringLiteral("rufname"), Rufname.left(45));
    query->setParam(QStringLiteral("meldung"), shortened(Meldung, 40).left(40));
    query->setParam(QStringLiteral("meldung_kurz"), shortened(MeldungKurz, 10).left(10));
    query->setParam(QStringLiteral("kanal"), Kanal.left(20));
    query->setParam(QStringLiteral("richtung"), qint32(Richtung));
    query->setParam(QStringLiteral("telegramm_typ"), qint32(TelegrammTyp));
    query->setParam(QStringLiteral("telegramm_data"), shortened(TelegrammDaten, 100).left(100));
    query->execute();
}

// Returns a text to display in any case: for circuit 3 the result is "FKr 3" when there is no row,
// when the name is NULL and when the query throws.
QString TNUVDatabase::GetFunkkreisKanal(int Funkkreis) {
    const QString fallback = QStringLiteral("FKr ") + QString::number(Funkkreis);
    try {
        TNUVQueryPtr query(PrepareNewDBQuery(
            QStringLiteral("SELECT bezeichnung FROM funk_funkkreise WHERE (funkkreisid = "
                           "CAST(:idFunkkreis AS INTEGER));")));
        query->setParam(QStringLiteral("idFunkkreis"), qint32(Funkkreis));
        query->open();
        if (query->eof()) return fallback;
        return nuv::FieldAsStringDef(query.get(), QStringLiteral("bezeichnung"), fallback);
    } catch (...) {
        // A display text: the number stands in for a name that cannot be read.
        return fallback;
    }
}

// A code without a row comes back unchanged, so the caller still has something to show. A row
// whose klartext is NULL gives an empty text instead. Errors are passed on, unlike in
// GetFunkkreisKanal.
QString TNUVDatabase::GetAlarmierungAnalogKlartext(int Kanal, const QString& Kodierung) {
    TNUVQueryPtr query(PrepareNewDBQuery(QStringLiteral(
        "SELECT klartext FROM funk_alarmkodierung WHERE (kanal = CAST(:kanal AS INTEGER) AND "
        "kodierung = CAST(:kodierung AS VARCHAR(32765) CHARACTER SET ISO8859_1));")));
    query->setParam(QStringLiteral("kanal"), qint32(Kanal));
    query->setParam(QStringLiteral("kodierung"), Kodierung);
    query->open();
    if (query->eof()) return Kodierung;
    return nuv::FieldAsStringDef(query.get(), QStringLiteral("klartext"), QString());
}

QString TNUVDatabase::GetTETRAGruppeKlartext(qint64 GSSI) {
    TNUVQueryPtr query(PrepareNewDBQuery(
        QStringLiteral("SELECT name FROM tetra_gruppen WHERE (gssi = CAST(:gssi AS INTEGER));")));
    // Keeps the low 32 bits and reads them as a signed number: values up to 2147483647 are
    // unchanged, 4294967295 is bound as -1. The text for a group without a row uses the uncut
    // number.
    query->setParam(QStringLiteral("gssi"), static_cast<qint32>(static_cast<quint32>(GSSI)));
    query->open();
    if (query->eof()) return QStringLiteral("GSSI ") + QString::number(GSSI);
    return nuv::FieldAsStringDef(query.get(), QStringLiteral("name"), QString());
}

// The result carries the ISSI even when no device matches; Rufname and HelferID then keep the
// values TTetraDeviceUser starts with. The ISSI is compared exactly as passed, without the
// alternative spellings GetTetraIdentity tries.
TTetraDeviceUser TNUVDatabase::GetTETRADeviceUser(const QString& ISSI) {
    TTetraDeviceUser result;
    result.ISSI = ISSI;
    TNUVQueryPtr query(PrepareNewDBQuery(QStringLiteral(
        "SELECT FIRST 1 rufname, helferid FROM tetra_endgeraete WHERE "
        "(issi=CAST(:issi AS VARCHAR(32765) CHARACTER SET ISO8859_1));")));
    query->setParam(QStringLiteral("issi"), ISSI);
    query->open();
    if (!query->eof()) {
        result.Rufname = nuv::FieldAsStringDef(query.get(), QStringLiteral("rufname"), QString());
        result.HelferID = nuv::FieldAsIntegerDef(query.get(), QStringLiteral("helferid"), -1);
    }
    return result;
}

// Looks for a device first and for a group only if no device matched, so a device wins when both
// have the number. Typ tells the caller which lookup succeeded. If neither did, the result stays
// "TETRA " plus the number with tetraUnbekannt.
TTetraIdentityA TNUVDatabase::GetTetraIdentity(const QString& GoISSI, bool IncludeGroups,
                                               bool UseRufnameAddOn) {
    TTetraIdentityA result;
    result.Identitiy = QStringLiteral("TETRA ") + GoISSI;
    result.Typ = tetraUnbekannt;

    const qsizetype length = GoISSI.size();
    // True for numbers that are looked up as they stand: 9 or more characters without the prefix
    // 2621001, or 8 without a leading 0. Thus "12345678" is direct, while "1234567", "01234567"
    // and "262100101234567" go to the search over three spellings.
    const bool direct = (length >= 9 && !GoISSI.startsWith(QLatin1String("2621001"))) ||
                        (length == 8 && !GoISSI.startsWith(QLatin1Char('0')));
    {
        TNUVQueryPtr query;
        if (direct) {
            query = TNUVQueryPtr(
                PrepareNewDBQuery(QStringLiteral("SELECT FIRST 1 rufname, rufname_addon FROM "
                                                 "tetra_endgeraete WHERE issi = CAST(:issi AS "
                                                 "VARCHAR(32765) CHARACTER SET ISO8859_1);")));
            query->setParam(QStringLiteral("issi"), GoISSI);
        } else {
            // A subscriber of the home network may be stored short, with a leading 0 or with the
            // full network prefix.
            const QString shortSSI = GoISSI.right(7);
            query = TNUVQueryPtr(PrepareNewDBQuery(QStringLiteral(
                "SELECT FIRST 1 rufname, rufname_addon FROM tetra_endgeraete WHERE ((ISSI = "
                "CAST(:tetraSSI AS VARCHAR(32765) CHARACTER SET ISO8859_1)) OR (ISSI = "
                "CAST(:tetraSSI2 AS VARCHAR(32765) CHARACTER SET ISO8859_1)) OR (ISSI = "
                "CAST(:tetraSSI3 AS VARCHAR(32765) CHARACTER SET ISO8859_1)));")));
            // For "01234567" the last seven characters are "1234567", so the statement looks for
            // "1234567", "01234567" and "262100101234567". A shorter number is not padded: "12345"
            // is tried as "12345", "012345" and "2621001012345".
            query->setParam(QStringLiteral("tetraSSI"), shortSSI);
            query->setParam(QStringLiteral("tetraSSI2"), QLatin1Char('0') + shortSSI);
            query->setParam(QStringLiteral("tetraSSI3"), QLatin1String("26210010") + shortSSI);
        }
        query->open();
        if (!query->eof()) {
            // A device row replaces the default text even if its rufname is NULL; the identity is
            // then empty, but Typ still says that a device was found.
            result.Identitiy =
                nuv::FieldAsStringDef(query.get(), QStringLiteral("rufname"), QString());
            const QString addOn =
                nuv::FieldAsStringDef(query.get(), QStringLiteral("rufname_addon"), QString());
            // A NULL or empty add-on leaves no empty brackets behind. "Wagen 1" with the add-on
            // "Nord" becomes "Wagen 1 [Nord]".
            if (UseRufnameAddOn && !addOn.isEmpty())
                result.Identitiy += QLatin1String(" [") + addOn + QLatin1Char(']');
            result.Typ = tetraISSI;
        }
    }

    if (result.Typ == tetraUnbekannt && IncludeGroups) {
        TNUVQueryPtr query(PrepareNewDBQuery(
            QStringLiteral("SELECT FIRST 1 name FROM tetra_gruppen WHERE gssi = CAST(:gssi AS "
                           "VARCHAR(32765) CHARACTER SET ISO8859_1);")));
        // The group is searched by the number as passed, not by the seven-character form used for
        // devices.
        query->setParam(QStringLiteral("gssi"), GoISSI);
        query->open();
        if (!query->eof()) {
            result.Identitiy =
                nuv::FieldAsStringDef(query.get(), QStringLiteral("name"), QString());
            result.Typ = tetraGSSI;
        }
    }
    return result;
}
