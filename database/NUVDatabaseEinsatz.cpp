/*
 * Implements the mission, map layer and patient queries of TNUVDatabase. Each method prepares a
 * statement, sets its parameters, opens or executes it and reads the result by column name, with a
 * default for a field without a usable value. Mission states are stored as text, so reading,
 * writing and counting them all go through EinsatzstatusText. The helpers at the top are shared by
 * pairs of methods that differ only in SQL text, parameter names or the states they know.
 */
#include <nuv/AsciiCase.h>
#include <nuv/NUVDatabase.h>

namespace {

// The other programs of the dispatch system case-fold only the letters a to z; status texts and
// layer names must match the way they do (nuv::asciiLower, nuv::asciiUpper).
using nuv::asciiLower;
using nuv::asciiUpper;

// Reads the status column of the mission's row; recognised are the given states only.
TEinsatzstatus readStatus(TNUVDatabase& db, const QString& sql, const QString& param,
                          qint32 einsatznummer, std::initializer_list<TEinsatzstatus> known) {
    TNUVQueryPtr query(db.PrepareNewDBQuery(sql));
    query->setParam(param, einsatznummer);
    query->open();
    if (query->eof()) {
        throw nuv::Exception(QStringLiteral("Einsatz konnte nicht gefunden werden"));
    }
    // Both sides are folded, so "ERFASST" and "erfasst" both match esErfasst. A status without a
    // value becomes an empty text, matches no state and ends as esUnbekannt; only a missing row is
    // an error.
    const QString status =
        asciiLower(nuv::FieldAsStringDef(query.get(), QStringLiteral("status"), QString()));
    for (const TEinsatzstatus s : known) {
        if (status == asciiLower(nuv::EinsatzstatusText(s))) {
            return s;
        }
    }
    return esUnbekannt;
}

// param and column must be spelled as in sql, since the value is bound and the count is read by
// these names.
qint32 countActiveAssignments(TNUVDatabase& db, const QString& sql, const QString& param,
                              const QString& column, qint32 einsatznummer) {
    TNUVQueryPtr query(db.PrepareNewDBQuery(sql));
    query->setParam(param, einsatznummer);
    query->open();
    return nuv::FieldAsIntegerDef(query.get(), column, 0);
}

// Builds the filter piece by piece: from empty, a and then b give "(a)" and "(a) OR (b)". The
// parentheses keep an AND inside a condition together.
void addOrFilter(QString& filter, const QString& condition) {
    if (!filter.isEmpty()) {
        filter += QStringLiteral(" OR ");
    }
    filter += u'(' + condition + u')';
}

// The fixed order makes the text depend only on which states are in the set. {esErfasst,
// esBeendet} gives "... WHERE (LOWER(status) = 'beendet') OR (LOWER(status) = 'erfasst');".
// esUnbekannt is not in the list and is ignored; a set with nothing else gives an empty text.
QString countEinsatzInStatusStatement(const TEinsatzstatuus& status) {
    static constexpr TEinsatzstatus order[] = {esBeendet,  esErfasst, esAlarmiert,  esDisponiert,
                                               esUnwetter, esTermin,  esGeschlossen};
    QString filter;
    for (const TEinsatzstatus s : order) {
        if (status.contains(s)) {
            addOrFilter(filter, QStringLiteral("LOWER(status) = '") +
                                    asciiLower(nuv::EinsatzstatusText(s)) + u'\'');
        }
    }
    if (filter.isEmpty()) {
        return QString();
    }
    return QStringLiteral("SELECT COUNT(*) AS anzahl FROM EINSAETZE WHERE ") + filter + u';';
}

}  // namespace

// These texts are written to the status column and compared with it, so changing one would stop
// rows already stored from being recognised. esUnbekannt has no text, which EinsatzSetStatus uses
// to reject it.
QString nuv::EinsatzstatusText(TEinsatzstatus status) {
    switch (status) {
        case esErfasst:
            return QStringLiteral("Erfasst");
        case esDisponiert:
            return QStringLiteral("Disponiert");
        case esAlarmiert:
            return QStringLiteral("Alarmiert");
        case esBeendet:
            return QStringLiteral("Beendet");
        case esUnwetter:
            return QStringLiteral("Unwetter");
        case esTermin:
            return QStringLiteral("Termin");
        case esGeschlossen:
            return QStringLiteral("Geschlossen");
        case esUnbekannt:
            break;
    }
    return QString();
}

void nuv::AddOrFilter(QString& Filter, const QString& Condition) { addOrFilter(Filter, Condition); }

qint32 TNUVDatabase::EinsatzCountEM(qint32 Einsatznummer) {
    return countActiveAssignments(
        *this,
        QStringLiteral("SELECT COUNT(*) AS anzahl FROM em_einsaetze WHERE ((aktiv = 1) AND "
                       "(einsatznummer = CAST(:einsatznummer AS INTEGER)));"),
        QStringLiteral("einsatznummer"), QStringLiteral("anzahl"), Einsatznummer);
}

// Gives the same count as EinsatzCountEM; only the parameter and column names in the statement
// differ.
qint32 TNUVDatabase::CountEinsatzmittelImEinsatz(qint32 ENR) {
    return countActiveAssignments(
        *this,
        QStringLiteral("SELECT COUNT(*) AS result FROM em_einsaetze WHERE (aktiv = 1 AND "
                       "einsatznummer = CAST(:enr AS INTEGER));"),
        QStringLiteral("enr"), QStringLiteral("result"), ENR);
}

void TNUVDatabase::EinsatzSetStatus(qint32 Einsatznummer, TEinsatzstatus Status) {
    const QString text = nuv::EinsatzstatusText(Status);
    // Refused before any SQL is built, so an unknown state can never overwrite a stored one.
    if (text.isEmpty()) {
        throw nuv::Exception(QStringLiteral("Unbekannter Einsatzstatus"));
    }
    TNUVQueryPtr query(PrepareNewDBQuery(
        QStringLiteral("UPDATE einsaetze SET status = :statusNew WHERE (einsatznummer = "
                       "CAST(:einsatznummer AS INTEGER));")));
    query->setParam(QStringLiteral("statusNew"), text);
    query->setParam(QStringLiteral("einsatznummer"), Einsatznummer);
    // The number of changed rows is not looked at: an Einsatznummer without a row changes nothing
    // and raises no error.
    query->execute();
}

TEinsatzstatus TNUVDatabase::EinsatzGetStatus(qint32 Einsatznummer) {
    return readStatus(
        *this,
        QStringLiteral("SELECT status FROM EINSAETZE WHERE (einsatznummer = "
                       "CAST(:Einsatznummer AS INTEGER));"),
        QStringLiteral("Einsatznummer"), Einsatznummer,
        {esErfasst, esDisponiert, esAlarmiert, esBeendet, esUnwetter, esTermin, esGeschlossen});
}

// Knows fewer states than EinsatzGetStatus: a mission stored as "Termin" or "Geschlossen" comes
// back as esUnbekannt here.
TEinsatzstatus TNUVDatabase::GetEinsatzStatus(qint32 ENR) {
    return readStatus(
        *this,
        QStringLiteral("SELECT FIRST 1 status FROM EINSAETZE WHERE (einsatznummer = "
                       "CAST(:enr AS INTEGER));"),
        QStringLiteral("enr"), ENR, {esErfasst, esDisponiert, esAlarmiert, esBeendet, esUnwetter});
}

QString TNUVDatabase::CountEinsatzInStatusStatement(const TEinsatzstatuus& Status) {
    return countEinsatzInStatusStatement(Status);
}

qint32 TNUVDatabase::CountEinsatzInStatus(const TEinsatzstatuus& Status) {
    const QString sql = countEinsatzInStatusStatement(Status);
    // Nothing but the semicolon would follow WHERE, which the server rejects; no mission is in
    // a set without a known state.
    if (sql.isEmpty()) {
        return 0;
    }
    TNUVQueryPtr query(PrepareNewDBQuery(sql));
    query->open();
    return nuv::FieldAsIntegerDef(query.get(), QStringLiteral("anzahl"), 0);
}

void TNUVDatabase::MAP_GetListUserLayer(QStringList& slLayer) {
    // Emptied before the query, so old entries are gone even if it fails; an error while reading
    // leaves the names read so far.
    slLayer.clear();
    // Prepared and opened apart so that the query is released also when opening fails.
    TNUVQueryPtr query(PrepareNewDBQuery(QStringLiteral(
        "SELECT layername FROM map_userlayer WHERE (lagekarte = 0) AND (enabled = 1);")));
    query->open();
    for (; !query->eof(); query->next()) {
        slLayer.append(nuv::FieldAsStringDef(query.get(), QStringLiteral("layername"), QString()));
    }
    query->close();
}

// The name is matched without regard to the case of a to z, and exactly one row must match. The
// result is -1 if that row has no usable layerid.
qint32 TNUVDatabase::MAP_GetLayerIdByName(const QString& LayerName) {
    TNUVQueryPtr query(PrepareNewDBQuery(
        QStringLiteral("SELECT layerid FROM map_userlayer WHERE (UPPER(layername) = "
                       "CAST(:layername AS VARCHAR(32765) CHARACTER SET ISO8859_1));")));
    query->setParam(QStringLiteral("layername"), asciiUpper(LayerName));
    query->open();
    if (query->eof()) {
        throw nuv::DatabaseError(QStringLiteral("Kein Layer mit Namen \"") + LayerName +
                                 QStringLiteral("\" gefunden."));
    }
    // Layers named "Wasser" and "WASSER" both match either spelling, so the name does not tell
    // which one is meant.
    if (query->recordCount() > 1) {
        throw nuv::DatabaseError(QStringLiteral("Layername \"") + LayerName +
                                 QStringLiteral("\" mehrdeutig."));
    }
    return nuv::FieldAsIntegerDef(query.get(), QStringLiteral("layerid"), -1);
}

// Counts the patients of one aid post who have not left yet (uhs_ausgang is NULL), by colour.
// NameUHS is compared as given, without case folding.
TNUVPatientenCounter TNUVDatabase::UHS_GetPatientenNumber(const QString& NameUHS) {
    TNUVPatientenCounter counter;
    TNUVQueryPtr query(PrepareNewDBQuery(QStringLiteral(
        "SELECT UPPER(uhs_prio) AS prio, COUNT(uhs_prio) AS anz FROM patienten WHERE (uhs_pat = "
        "1) and (uhs_name = CAST(:uhs AS VARCHAR(32765) CHARACTER SET ISO8859_1)) and "
        "(uhs_ausgang IS NULL) GROUP BY uhs_prio;")));
    query->setParam(QStringLiteral("uhs"), NameUHS);
    query->open();
    for (; !query->eof(); query->next()) {
        const QString prio = nuv::FieldAsStringDef(query.get(), QStringLiteral("prio"), QString());
        // Spellings of one colour that differ in case come as rows of their own; each adds to
        // the colour, where one replacing the other would hide patients.
        const qint32 anz = nuv::FieldAsIntegerDef(query.get(), QStringLiteral("anz"), 0);
        // Rows "rot" with 2 and "ROT" with 3 both arrive as prio "ROT" and add up to 5. A row with
        // another priority, or none, fits no branch and is left out.
        if (prio == u"ROT") {
            counter.anzPatRot += anz;
        } else if (prio == u"GELB") {
            counter.anzPatGelb += anz;
        } else if (prio == QStringLiteral("GRÜN")) {
            counter.anzPatGruen += anz;
        }
    }
    return counter;
}
