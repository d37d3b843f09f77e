#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringView>

#include <optional>

namespace nuv {

// The code page of the telegram connection to the NUV-Server (an 8-bit code page, or one that
// like UTF-8 carries ASCII, the frame's control characters included, as single bytes). Client
// and server must use the same one; it is the installation setting wireCodepage (default
// "windows-1252").
//
// encode() never fails: every character the code page cannot hold is sent as "?".
// decode() keeps an incomplete multi-byte sequence for the next call, so a read that ends in
// the middle of a character loses nothing and the text is the same however the bytes were cut;
// resetDecoder() forgets it (a new connection).
//
// Converters are only ever constructed in place, never moved or assigned: an ICU-backed
// converter that is moved loses its error handling (it then puts SUB, 0x1A, for what it cannot
// map and no longer reports it).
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
    qsizetype incompleteTail(QByteArrayView bytes) const;

    QString m_name;
    QByteArray m_converterName;
    // The platform's decoders (Qt's UTF-8, ICU's GB18030, ...) drop the byte that follows an
    // incomplete character they kept from the previous call when that byte does not continue
    // it. The incomplete end of a read is therefore held here and never given to the decoder.
    QByteArray m_incomplete;
    std::optional<QStringDecoder> m_decoder;
};

}  // namespace nuv
