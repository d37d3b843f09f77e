#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringView>

namespace nuv {

// The 8-bit code page of the telegram connection to the NUV-Server. Client and server must use
// the same one; it is the installation setting wireCodepage (default "windows-1252").
//
// encode() never fails: a character the code page cannot hold is sent as "?".
// decode() keeps an incomplete multi-byte sequence for the next call, so a read that ends in
// the middle of a character loses nothing; resetDecoder() forgets it (a new connection).
class WireCodec {
public:
    // The code page of the installation settings.
    WireCodec();
    // Throws nuv::Exception "Unbekannte Codepage für die Verbindung zum NUV-Server: <name>"
    // when the platform does not know the name.
    explicit WireCodec(const QString& codepage);

    const QString& name() const { return m_name; }

    QByteArray encode(QStringView text) const;
    QString decode(QByteArrayView bytes);
    void resetDecoder();

private:
    QString m_name;
    mutable QStringEncoder m_encoder;
    QStringDecoder m_decoder;
};

}  // namespace nuv
