// Change notifications: inbound telegrams turned into the client's events.

#include <nuv/Exceptions.h>
#include <nuv/NUVClient.h>
#include <nuv/NUVUserInfo.h>
#include <nuv/StrToInt.h>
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
        if (OnError) OnError(this, QStringLiteral("Schnittstellen"), Fields[3]);
    } else if (sub == u"ANSTEUERUNG") {
        if (OnError) OnError(this, QStringLiteral("Ansteuerungen"), Fields[3]);
    }
}

void TNUVClient::HandleTelegrammFunk(const nuv::TelegrammFields& Fields) {
    // The dispatch raised OnTelegrammRX with the raw text already; a radio telegram raises it a
    // second time, one field per line.
    if (OnTelegrammRX) OnTelegrammRX(this, Fields.text());

    if (OnFunkTelegramm) {
        try {
            const quint8 typ = byteField(Fields, 2);
            const int kanal = intField(Fields, 3);
            OnFunkTelegramm(this, typ, kanal, Fields[4]);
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
    const auto raiseId = [&](const TOnIDUpdate& event) {
        requireCount(3);
        event(this, idField());
    };

    try {
        requireCount(2);
        const QString& sub = Fields[1];
        // A sub-type whose event is not assigned falls through the list and matches nothing
        // further, so its count and number are never checked.
        if ((sub == u"EMITTEL" || sub == u"EMMAP") && OnEMStatusUpdate) {
            requireCount(3);
            OnEMStatusUpdate(this, Fields[2]);
        } else if (sub == u"EMGEOPOS" && OnEMGeoposUpdate) {
            requireCount(3);
            OnEMGeoposUpdate(this, Fields[2]);
        } else if (sub == u"LAGEKARTE" && OnLagekarteUpdate) {
            OnLagekarteUpdate(this);
        } else if (sub == u"OBJEKT" && OnObjektUpdate) {
            raiseId(OnObjektUpdate);
        } else if (sub == u"VERBRENNUNG" && OnVerbrennungUpdate) {
            raiseId(OnVerbrennungUpdate);
        } else if (sub == u"SPERRUNG" && OnSperrungUpdate) {
            raiseId(OnSperrungUpdate);
        } else if (sub == u"HYDRANT" && OnHydrantUpdate) {
            raiseId(OnHydrantUpdate);
        } else if (sub == u"WACHE" && OnWacheUpdate) {
            raiseId(OnWacheUpdate);
        } else if (sub == u"ABSCHNITT" && OnEinsatzabschnittUpdate) {
            OnEinsatzabschnittUpdate(this, Fields.count() < 3 ? -1 : idField());
        } else if (sub == u"FUNKKREIS" && OnFunkkreisDatenUpdate) {
            raiseId(OnFunkkreisDatenUpdate);
        } else if (sub == u"PATUHS" && OnPatientUHSUpdate) {
            requireCount(4);
            const int patient = idField();
            OnPatientUHSUpdate(this, patient, Fields[3]);
        } else if (sub == u"WETTER" && OnWetterUpdate) {
            raiseId(OnWetterUpdate);
        } else if (sub == u"KONFIG") {
            requireCount(3);
            if (OnKonfigUpdate) OnKonfigUpdate(this, Fields[2]);
        }
    } catch (...) {
        // Abandoned without a trace: the server sends the next change anyway, and an
        // application handler's failure must not reach the reception.
    }
}

void TNUVClient::HandleTelegrammEinsatz(const nuv::TelegrammFields& Fields) {
    try {
        const QString& sub = Fields[1];
        if ((sub == u"UPDATE" || sub == u"NEW" || sub == u"ABSCHNITTE") && OnEinsatzUpdate) {
            OnEinsatzUpdate(this, intField(Fields, 2));
        } else if (sub == u"HELFER" && OnEinsatzHelferUpdate) {
            OnEinsatzHelferUpdate(this, intField(Fields, 2));
        }
    } catch (...) {
        // A short or garbled telegram, or a failing handler: dropped.
    }
}

void TNUVClient::HandleTelegrammMap(const nuv::TelegrammFields& Fields) {
    try {
        if (Fields[1] == u"UPDATE" && Fields[2] == u"LAYER" && OnLayerLagekarteUpdate) {
            OnLayerLagekarteUpdate(this, intField(Fields, 3));
        } else if (Fields[1] == u"EINSATZ" && Fields.count() > 2 && OnEinsatzUpdate) {
            OnEinsatzUpdate(this, intField(Fields, 2));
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
    if (Fields[1] == u"STATUS" && OnSchnittstelleStatusUpdate) {
        const int id = intField(Fields, 2);
        const auto status = static_cast<TNUVSchnittstelleStatus>(byteField(Fields, 3));
        const int anzAufgaben = Fields.count() >= 5 ? intField(Fields, 4) : -1;
        OnSchnittstelleStatusUpdate(this, id, status, anzAufgaben);
    }
}

void TNUVClient::HandleTelegrammInfo(const nuv::TelegrammFields& Fields) {
    // No catch here: a document that does not decode ends the telegram in the dispatch, and no
    // partial user list is raised.
    if (Fields[1] == u"USERS" && OnUserInfo) {
        QList<TNUVUserInfo> users;
        nuv::DecodeUserInfo(Fields[2], users);
        OnUserInfo(this, users);
    }
}

void TNUVClient::HandleTelegrammNUVC(const nuv::TelegrammFields& Fields) {
    if (!OnNUVConnectTelegramm) return;
    try {
        OnNUVConnectTelegramm(this, Fields[1], Fields[2]);
    } catch (...) {
        // A short telegram or a failing handler: dropped.
    }
}
