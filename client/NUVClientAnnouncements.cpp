// Announcing a change: the notifications a workstation causes, as the other clients read them.

#include <nuv/Exceptions.h>
#include <nuv/NUVClient.h>

#include "TelegrammFramer.h"

#include <algorithm>

namespace {

// The receivers split at every "|" and read a field that begins with a double quote as quoted,
// and the sender drops the frame's control characters: a text with any of these would raise
// the event there with another value, or another event.
const QString& field(const QString& Text) {
    // A double quote matters only in first place: A"B passes, "AB does not. An empty text passes
    // too and leaves the telegram ending in "|".
    const bool cut = Text.startsWith(u'"') || std::any_of(Text.cbegin(), Text.cend(), [](QChar c) {
                         const char16_t u = c.unicode();
                         return u == u'|' || u == nuv::STX || u == nuv::ETX || u == nuv::ENQ ||
                                u == nuv::ACK;
                     });
    if (cut)
        throw nuv::ConversionError(
            QStringLiteral("Der Text \"%1\" kann nicht gemeldet werden: ein Feld eines Telegramms "
                           "darf kein \"|\" und keines der Steuerzeichen STX, ETX, ENQ und ACK "
                           "enthalten und nicht mit einem Anführungszeichen beginnen.")
                .arg(Text));
    // Hands back the caller's own string, not a copy, so the result is good only as long as the
    // argument lives; the methods below use it up within the same expression.
    return Text;
}

// The telegram is returned exactly as it was given to SendTelegramm. If sending throws, the
// exception reaches the caller and nothing is returned.
QString announce(TNUVClient& Client, const QString& Telegramm) {
    Client.SendTelegramm(Telegramm);
    return Telegramm;
}

// Kind has to bring its closing "|" with it. The number needs no check by field, since it consists
// of digits and perhaps a minus sign.
QString withId(const char* Kind, int ID) {
    return QLatin1String(Kind) + QString::number(ID);
}

}  // namespace

QString TNUVClient::AnnounceEmittelStatus(const QString& Rufname) {
    // field runs while the argument is being built, so a refused text throws before anything is
    // sent.
    return announce(*this, QStringLiteral("UPDATE|EMITTEL|") + field(Rufname));
}

QString TNUVClient::AnnounceEmittelLagekarte(const QString& Rufname) {
    return announce(*this, QStringLiteral("UPDATE|EMMAP|") + field(Rufname));
}

QString TNUVClient::AnnounceEmittelGeoposition(const QString& Rufname) {
    return announce(*this, QStringLiteral("UPDATE|EMGEOPOS|") + field(Rufname));
}

// Carries no ID and therefore no closing "|".
QString TNUVClient::AnnounceLagekarte() { return announce(*this, QStringLiteral("UPDATE|LAGEKARTE")); }

QString TNUVClient::AnnounceObjekt(int ID) { return announce(*this, withId("UPDATE|OBJEKT|", ID)); }

QString TNUVClient::AnnounceVerbrennung(int ID) {
    return announce(*this, withId("UPDATE|VERBRENNUNG|", ID));
}

QString TNUVClient::AnnounceSperrung(int ID) {
    return announce(*this, withId("UPDATE|SPERRUNG|", ID));
}

QString TNUVClient::AnnounceHydrant(int ID) { return announce(*this, withId("UPDATE|HYDRANT|", ID)); }

QString TNUVClient::AnnounceWache(int ID) { return announce(*this, withId("UPDATE|WACHE|", ID)); }

QString TNUVClient::AnnounceFunkkreis(int ID) {
    return announce(*this, withId("UPDATE|FUNKKREIS|", ID));
}

QString TNUVClient::AnnounceWetter(int ID) { return announce(*this, withId("UPDATE|WETTER|", ID)); }

QString TNUVClient::AnnouncePatientUHS(int Patient, const QString& UHS) {
    // The ID ends the text from withId, so the separator before the second field is added by hand:
    // patient 7 and "Nord" give "UPDATE|PATUHS|7|Nord".
    return announce(*this, withId("UPDATE|PATUHS|", Patient) + u'|' + field(UHS));
}

QString TNUVClient::AnnounceKonfig(const QString& Daten) {
    // Daten travels as a single field; several values joined with "|" are refused.
    return announce(*this, QStringLiteral("UPDATE|KONFIG|") + field(Daten));
}

QString TNUVClient::AnnounceEinsatz(int EinsatzNr) {
    // Here the subject comes before the action, the reverse of the UPDATE telegrams above: number
    // 12 gives "EINSATZ|UPDATE|12".
    return announce(*this, withId("EINSATZ|UPDATE|", EinsatzNr));
}

QString TNUVClient::AnnounceEinsatzNeu(int EinsatzNr) {
    return announce(*this, withId("EINSATZ|NEW|", EinsatzNr));
}

QString TNUVClient::AnnounceEinsatzAbschnitte(int EinsatzNr) {
    return announce(*this, withId("EINSATZ|ABSCHNITTE|", EinsatzNr));
}

QString TNUVClient::AnnounceEinsatzLagekarte(int EinsatzNr) {
    // This one leads with MAP, not with EINSATZ like its neighbours.
    return announce(*this, withId("MAP|EINSATZ|", EinsatzNr));
}

QString TNUVClient::AnnounceEinsatzHelfer(int EinsatzNr) {
    return announce(*this, withId("EINSATZ|HELFER|", EinsatzNr));
}
