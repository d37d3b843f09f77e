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
    const QString& text = Fields[Index];
    const std::optional<qint32> value = nuv::strToInt(text);
    if (!value)
        throw nuv::ConversionError(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text));
    return *value;
}

// Byte arguments carry the low 8 bits of the converted integer.
quint8 byteField(const nuv::TelegrammFields& Fields, qsizetype Index) {
    return static_cast<quint8>(intField(Fields, Index) & 0xFF);
}

}  // namespace

void TNUVClient::HandleTelegrammError(const nuv::TelegrammFields& Fields) {
    // No catch here: a missing description ends the telegram in the dispatch.
    const QString& sub = Fields[1];
    if (sub == u"NET!") return;
    if (sub == u"SCHNITTSTELLE") {
        TNUVClientPrivate::Raise(this, OnError, &TNUVClient::error, QStringLiteral("Schnittstellen"),
                                 Fields[3]);
    } else if (sub == u"ANSTEUERUNG") {
        TNUVClientPrivate::Raise(this, OnError, &TNUVClient::error, QStringLiteral("Ansteuerungen"),
                                 Fields[3]);
    }
}

void TNUVClient::HandleTelegrammFunk(const nuv::TelegrammFields& Fields) {
    // The dispatch raised OnTelegrammRX with the raw text already; a radio telegram raises it a
    // second time, one field per line.
    TNUVClientPrivate::Raise(this, OnTelegrammRX, &TNUVClient::telegrammRX, Fields.text());

    if (TNUVClientPrivate::Assigned(this, OnFunkTelegramm, &TNUVClient::funkTelegramm)) {
        try {
            const quint8 typ = byteField(Fields, 2);
            const int kanal = intField(Fields, 3);
            TNUVClientPrivate::Raise(this, OnFunkTelegramm, &TNUVClient::funkTelegramm, typ, kanal,
                                     Fields[4]);
        } catch (...) {
            // Dropped without a trace: an unusable radio telegram is not reported.
        }
    }
}

void TNUVClient::HandleTelegrammUpdate(const nuv::TelegrammFields& Fields) {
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
        TNUVClientPrivate::Raise(this, event, signal, idField());
    };
    const auto assigned = [this](const auto& event, auto signal) {
        return TNUVClientPrivate::Assigned(this, event, signal);
    };

    try {
        requireCount(2);
        const QString& sub = Fields[1];
        // A sub-type whose event is not assigned falls through the list and matches nothing
        // further, so its count and number are never checked.
        if ((sub == u"EMITTEL" || sub == u"EMMAP") &&
            assigned(OnEMStatusUpdate, &TNUVClient::emStatusUpdate)) {
            requireCount(3);
            TNUVClientPrivate::Raise(this, OnEMStatusUpdate, &TNUVClient::emStatusUpdate, Fields[2]);
        } else if (sub == u"EMGEOPOS" && assigned(OnEMGeoposUpdate, &TNUVClient::emGeoposUpdate)) {
            requireCount(3);
            TNUVClientPrivate::Raise(this, OnEMGeoposUpdate, &TNUVClient::emGeoposUpdate, Fields[2]);
        } else if (sub == u"LAGEKARTE" && assigned(OnLagekarteUpdate, &TNUVClient::lagekarteUpdate)) {
            TNUVClientPrivate::Raise(this, OnLagekarteUpdate, &TNUVClient::lagekarteUpdate);
        } else if (sub == u"OBJEKT" && assigned(OnObjektUpdate, &TNUVClient::objektUpdate)) {
            raiseId(OnObjektUpdate, &TNUVClient::objektUpdate);
        } else if (sub == u"VERBRENNUNG" &&
                   assigned(OnVerbrennungUpdate, &TNUVClient::verbrennungUpdate)) {
            raiseId(OnVerbrennungUpdate, &TNUVClient::verbrennungUpdate);
        } else if (sub == u"SPERRUNG" && assigned(OnSperrungUpdate, &TNUVClient::sperrungUpdate)) {
            raiseId(OnSperrungUpdate, &TNUVClient::sperrungUpdate);
        } else if (sub == u"HYDRANT" && assigned(OnHydrantUpdate, &TNUVClient::hydrantUpdate)) {
            raiseId(OnHydrantUpdate, &TNUVClient::hydrantUpdate);
        } else if (sub == u"WACHE" && assigned(OnWacheUpdate, &TNUVClient::wacheUpdate)) {
            raiseId(OnWacheUpdate, &TNUVClient::wacheUpdate);
        } else if (sub == u"ABSCHNITT" &&
                   assigned(OnEinsatzabschnittUpdate, &TNUVClient::einsatzabschnittUpdate)) {
            TNUVClientPrivate::Raise(this, OnEinsatzabschnittUpdate,
                                     &TNUVClient::einsatzabschnittUpdate,
                                     Fields.count() < 3 ? -1 : idField());
        } else if (sub == u"FUNKKREIS" &&
                   assigned(OnFunkkreisDatenUpdate, &TNUVClient::funkkreisDatenUpdate)) {
            raiseId(OnFunkkreisDatenUpdate, &TNUVClient::funkkreisDatenUpdate);
        } else if (sub == u"PATUHS" && assigned(OnPatientUHSUpdate, &TNUVClient::patientUHSUpdate)) {
            requireCount(4);
            const int patient = idField();
            TNUVClientPrivate::Raise(this, OnPatientUHSUpdate, &TNUVClient::patientUHSUpdate,
                                     patient, Fields[3]);
        } else if (sub == u"WETTER" && assigned(OnWetterUpdate, &TNUVClient::wetterUpdate)) {
            raiseId(OnWetterUpdate, &TNUVClient::wetterUpdate);
        } else if (sub == u"KONFIG") {
            requireCount(3);
            TNUVClientPrivate::Raise(this, OnKonfigUpdate, &TNUVClient::konfigUpdate, Fields[2]);
        }
    } catch (...) {
        // Abandoned without a trace: the server sends the next change anyway, and an
        // application handler's failure must not reach the reception.
    }
}

void TNUVClient::HandleTelegrammEinsatz(const nuv::TelegrammFields& Fields) {
    try {
        const QString& sub = Fields[1];
        if ((sub == u"UPDATE" || sub == u"NEW" || sub == u"ABSCHNITTE") &&
            TNUVClientPrivate::Assigned(this, OnEinsatzUpdate, &TNUVClient::einsatzUpdate)) {
            TNUVClientPrivate::Raise(this, OnEinsatzUpdate, &TNUVClient::einsatzUpdate,
                                     intField(Fields, 2));
        } else if (sub == u"HELFER" && TNUVClientPrivate::Assigned(this, OnEinsatzHelferUpdate,
                                                                   &TNUVClient::einsatzHelferUpdate)) {
            TNUVClientPrivate::Raise(this, OnEinsatzHelferUpdate, &TNUVClient::einsatzHelferUpdate,
                                     intField(Fields, 2));
        }
    } catch (...) {
        // A short or garbled telegram, or a failing handler: dropped.
    }
}

void TNUVClient::HandleTelegrammMap(const nuv::TelegrammFields& Fields) {
    try {
        if (Fields[1] == u"UPDATE" && Fields[2] == u"LAYER" &&
            TNUVClientPrivate::Assigned(this, OnLayerLagekarteUpdate,
                                        &TNUVClient::layerLagekarteUpdate)) {
            TNUVClientPrivate::Raise(this, OnLayerLagekarteUpdate, &TNUVClient::layerLagekarteUpdate,
                                     intField(Fields, 3));
        } else if (Fields[1] == u"EINSATZ" && Fields.count() > 2 &&
                   TNUVClientPrivate::Assigned(this, OnEinsatzUpdate, &TNUVClient::einsatzUpdate)) {
            TNUVClientPrivate::Raise(this, OnEinsatzUpdate, &TNUVClient::einsatzUpdate,
                                     intField(Fields, 2));
        }
    } catch (...) {
        // A short or garbled telegram, or a failing handler: dropped.
    }
}

void TNUVClient::HandleTelegrammAnst(const nuv::TelegrammFields& /*Fields*/) {
    // Control status is subscribed to with the interfaces, but no application acts on it;
    // OnAnsteuerungStatusUpdate stays unraised.
}

void TNUVClient::HandleTelegrammSchn(const nuv::TelegrammFields& Fields) {
    // No catch here: a missing field or a bad number ends the telegram in the dispatch.
    if (Fields[1] == u"STATUS" && TNUVClientPrivate::Assigned(this, OnSchnittstelleStatusUpdate,
                                                              &TNUVClient::schnittstelleStatusUpdate)) {
        const int id = intField(Fields, 2);
        const auto status = static_cast<TNUVSchnittstelleStatus>(byteField(Fields, 3));
        const int anzAufgaben = Fields.count() >= 5 ? intField(Fields, 4) : -1;
        TNUVClientPrivate::Raise(this, OnSchnittstelleStatusUpdate,
                                 &TNUVClient::schnittstelleStatusUpdate, id, status, anzAufgaben);
    }
}

void TNUVClient::HandleTelegrammInfo(const nuv::TelegrammFields& Fields) {
    // No catch here: a document that does not decode ends the telegram in the dispatch, and no
    // partial user list is raised.
    if (Fields[1] == u"USERS" &&
        TNUVClientPrivate::Assigned(this, OnUserInfo, &TNUVClient::userInfo)) {
        QList<TNUVUserInfo> users;
        nuv::DecodeUserInfo(Fields[2], users);
        TNUVClientPrivate::Raise(this, OnUserInfo, &TNUVClient::userInfo, users);
    }
}

void TNUVClient::HandleTelegrammNUVC(const nuv::TelegrammFields& Fields) {
    if (!TNUVClientPrivate::Assigned(this, OnNUVConnectTelegramm, &TNUVClient::nuvConnectTelegramm))
        return;
    try {
        TNUVClientPrivate::Raise(this, OnNUVConnectTelegramm, &TNUVClient::nuvConnectTelegramm,
                                 Fields[1], Fields[2]);
    } catch (...) {
        // A short telegram or a failing handler: dropped.
    }
}
