// Change notifications: inbound telegrams turned into the client's events.

#include <nuv/Exceptions.h>
#include <nuv/NUVClient.h>
#include <nuv/NUVUserInfo.h>
#include <nuv/StrToInt.h>
#include "NUVClientPrivate.h"
#include "TelegrammFields.h"

namespace {

// A field converted to a signed 32-bit integer; a text that does not convert throws, which ends
// the handler like a missing field does.
int intField(const nuv::TelegrammFields& Fields, qsizetype Index) {
    return nuv::integerOrThrow(nuv::strToInt(Fields[Index]), Fields[Index]);
}

// Byte arguments carry the low 8 bits of the converted integer.
quint8 byteField(const nuv::TelegrammFields& Fields, qsizetype Index) {
    return static_cast<quint8>(intField(Fields, Index) & 0xFF);
}

}  // namespace

void TNUVClientPrivate::HandleTelegrammError(const nuv::TelegrammFields& Fields) {
    // No catch here: a missing description ends the telegram in the dispatch.
    const QString& sub = Fields[1];
    if (sub == u"NET!") return;
    if (sub == u"SCHNITTSTELLE") {
        raise(q_ptr->OnError, &TNUVClient::error, QStringLiteral("Schnittstellen"), Fields[3]);
    } else if (sub == u"ANSTEUERUNG") {
        raise(q_ptr->OnError, &TNUVClient::error, QStringLiteral("Ansteuerungen"), Fields[3]);
    }
}

void TNUVClientPrivate::HandleTelegrammFunk(const nuv::TelegrammFields& Fields) {
    // The dispatch raised q_ptr->OnTelegrammRX with the raw text already; a radio telegram raises
    // it a second time, one field per line.
    raise(q_ptr->OnTelegrammRX, &TNUVClient::telegrammRX, Fields.text());

    if (assigned(q_ptr->OnFunkTelegramm, &TNUVClient::funkTelegramm)) {
        try {
            const quint8 typ = byteField(Fields, 2);
            const int kanal = intField(Fields, 3);
            raise(q_ptr->OnFunkTelegramm, &TNUVClient::funkTelegramm, typ, kanal, Fields[4]);
        } catch (...) {
            // Dropped without a trace: an unusable radio telegram is not reported.
        }
    }
}

void TNUVClientPrivate::HandleTelegrammUpdate(const nuv::TelegrammFields& Fields) {
    const auto requireCount = [&Fields](qsizetype count) {
        if (Fields.count() < count)
            throw nuv::Exception(QStringLiteral("Telegrammlänge ") + Fields.text());
    };
    const auto idField = [&Fields]() {
        const std::optional<qint32> value = nuv::strToInt(Fields[2]);
        if (!value) throw nuv::Exception(QStringLiteral("Datenfehler (Integer) ") + Fields.text());
        return *value;
    };
    const auto raiseId = [&](const TOnIDUpdate& event, void (TNUVClient::*signal)(QObject*, int)) {
        requireCount(3);
        raise(event, signal, idField());
    };

    try {
        requireCount(2);
        const QString& sub = Fields[1];
        // A sub-type whose event is not assigned falls through the list and matches nothing
        // further, so its count and number are never checked.
        if ((sub == u"EMITTEL" || sub == u"EMMAP") &&
            assigned(q_ptr->OnEMStatusUpdate, &TNUVClient::emStatusUpdate)) {
            requireCount(3);
            raise(q_ptr->OnEMStatusUpdate, &TNUVClient::emStatusUpdate, Fields[2]);
        } else if (sub == u"EMGEOPOS" &&
                   assigned(q_ptr->OnEMGeoposUpdate, &TNUVClient::emGeoposUpdate)) {
            requireCount(3);
            raise(q_ptr->OnEMGeoposUpdate, &TNUVClient::emGeoposUpdate, Fields[2]);
        } else if (sub == u"LAGEKARTE" &&
                   assigned(q_ptr->OnLagekarteUpdate, &TNUVClient::lagekarteUpdate)) {
            raise(q_ptr->OnLagekarteUpdate, &TNUVClient::lagekarteUpdate);
        } else if (sub == u"OBJEKT" && assigned(q_ptr->OnObjektUpdate, &TNUVClient::objektUpdate)) {
            raiseId(q_ptr->OnObjektUpdate, &TNUVClient::objektUpdate);
        } else if (sub == u"VERBRENNUNG" &&
                   assigned(q_ptr->OnVerbrennungUpdate, &TNUVClient::verbrennungUpdate)) {
            raiseId(q_ptr->OnVerbrennungUpdate, &TNUVClient::verbrennungUpdate);
        } else if (sub == u"SPERRUNG" &&
                   assigned(q_ptr->OnSperrungUpdate, &TNUVClient::sperrungUpdate)) {
            raiseId(q_ptr->OnSperrungUpdate, &TNUVClient::sperrungUpdate);
        } else if (sub == u"HYDRANT" &&
                   assigned(q_ptr->OnHydrantUpdate, &TNUVClient::hydrantUpdate)) {
            raiseId(q_ptr->OnHydrantUpdate, &TNUVClient::hydrantUpdate);
        } else if (sub == u"WACHE" && assigned(q_ptr->OnWacheUpdate, &TNUVClient::wacheUpdate)) {
            raiseId(q_ptr->OnWacheUpdate, &TNUVClient::wacheUpdate);
        } else if (sub == u"ABSCHNITT" &&
                   assigned(q_ptr->OnEinsatzabschnittUpdate, &TNUVClient::einsatzabschnittUpdate)) {
            raise(q_ptr->OnEinsatzabschnittUpdate, &TNUVClient::einsatzabschnittUpdate,
                  Fields.count() < 3 ? -1 : idField());
        } else if (sub == u"FUNKKREIS" &&
                   assigned(q_ptr->OnFunkkreisDatenUpdate, &TNUVClient::funkkreisDatenUpdate)) {
            raiseId(q_ptr->OnFunkkreisDatenUpdate, &TNUVClient::funkkreisDatenUpdate);
        } else if (sub == u"PATUHS" &&
                   assigned(q_ptr->OnPatientUHSUpdate, &TNUVClient::patientUHSUpdate)) {
            requireCount(4);
            const int patient = idField();
            raise(q_ptr->OnPatientUHSUpdate, &TNUVClient::patientUHSUpdate, patient, Fields[3]);
        } else if (sub == u"WETTER" && assigned(q_ptr->OnWetterUpdate, &TNUVClient::wetterUpdate)) {
            raiseId(q_ptr->OnWetterUpdate, &TNUVClient::wetterUpdate);
        } else if (sub == u"KONFIG") {
            requireCount(3);
            raise(q_ptr->OnKonfigUpdate, &TNUVClient::konfigUpdate, Fields[2]);
        }
    } catch (...) {
        // Abandoned without a trace: the server sends the next change anyway, and an
        // application handler's failure must not reach the reception.
    }
}

void TNUVClientPrivate::HandleTelegrammEinsatz(const nuv::TelegrammFields& Fields) {
    try {
        const QString& sub = Fields[1];
        if ((sub == u"UPDATE" || sub == u"NEW" || sub == u"ABSCHNITTE") &&
            assigned(q_ptr->OnEinsatzUpdate, &TNUVClient::einsatzUpdate)) {
            raise(q_ptr->OnEinsatzUpdate, &TNUVClient::einsatzUpdate, intField(Fields, 2));
        } else if (sub == u"HELFER" &&
                   assigned(q_ptr->OnEinsatzHelferUpdate, &TNUVClient::einsatzHelferUpdate)) {
            raise(q_ptr->OnEinsatzHelferUpdate, &TNUVClient::einsatzHelferUpdate,
                  intField(Fields, 2));
        }
    } catch (...) {
        // A short or garbled telegram, or a failing handler: dropped.
    }
}

void TNUVClientPrivate::HandleTelegrammMap(const nuv::TelegrammFields& Fields) {
    try {
        if (Fields[1] == u"UPDATE" && Fields[2] == u"LAYER" &&
            assigned(q_ptr->OnLayerLagekarteUpdate, &TNUVClient::layerLagekarteUpdate)) {
            raise(q_ptr->OnLayerLagekarteUpdate, &TNUVClient::layerLagekarteUpdate,
                  intField(Fields, 3));
        } else if (Fields[1] == u"EINSATZ" && Fields.count() > 2 &&
                   assigned(q_ptr->OnEinsatzUpdate, &TNUVClient::einsatzUpdate)) {
            raise(q_ptr->OnEinsatzUpdate, &TNUVClient::einsatzUpdate, intField(Fields, 2));
        }
    } catch (...) {
        // A short or garbled telegram, or a failing handler: dropped.
    }
}

void TNUVClientPrivate::HandleTelegrammAnst(const nuv::TelegrammFields& /*Fields*/) {
    // Control status is subscribed to with the interfaces, but no application acts on it;
    // OnAnsteuerungStatusUpdate stays unraised.
}

void TNUVClientPrivate::HandleTelegrammSchn(const nuv::TelegrammFields& Fields) {
    // No catch here: a missing field or a bad number ends the telegram in the dispatch.
    if (Fields[1] == u"STATUS" &&
        assigned(q_ptr->OnSchnittstelleStatusUpdate, &TNUVClient::schnittstelleStatusUpdate)) {
        const int id = intField(Fields, 2);
        const auto status = static_cast<TNUVSchnittstelleStatus>(byteField(Fields, 3));
        const int anzAufgaben = Fields.count() >= 5 ? intField(Fields, 4) : -1;
        raise(q_ptr->OnSchnittstelleStatusUpdate, &TNUVClient::schnittstelleStatusUpdate, id,
              status, anzAufgaben);
    }
}

void TNUVClientPrivate::HandleTelegrammInfo(const nuv::TelegrammFields& Fields) {
    // No catch here: a document that does not decode ends the telegram in the dispatch, and no
    // partial user list is raised.
    if (Fields[1] == u"USERS" && assigned(q_ptr->OnUserInfo, &TNUVClient::userInfo)) {
        QList<TNUVUserInfo> users;
        nuv::DecodeUserInfo(Fields[2], users);
        raise(q_ptr->OnUserInfo, &TNUVClient::userInfo, users);
    }
}

void TNUVClientPrivate::HandleTelegrammNUVC(const nuv::TelegrammFields& Fields) {
    if (!assigned(q_ptr->OnNUVConnectTelegramm, &TNUVClient::nuvConnectTelegramm)) return;
    try {
        raise(q_ptr->OnNUVConnectTelegramm, &TNUVClient::nuvConnectTelegramm, Fields[1], Fields[2]);
    } catch (...) {
        // A short telegram or a failing handler: dropped.
    }
}
