#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QStringView>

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
// A codec keeps its converters from construction to destruction and puts them back to their
// first state between uses (building one costs far more than a telegram's conversion). It is
// therefore used from one thread only, encode() included, and is neither copied nor moved:
// an ICU-backed converter that is moved loses its error handling (it then puts SUB, 0x1A, for
// what it cannot map and no longer reports it).
class WireCodec {
public:
    // The code page of the installation settings.
    WireCodec();
    // Throws nuv::Exception "Unbekannte Codepage für die Verbindung zum NUV-Server: <name>"
    // when the platform does not know the name.
    explicit WireCodec(const QString& codepage);
    Q_DISABLE_COPY_MOVE(WireCodec)

    const QString& name() const { return m_name; }

    QByteArray encode(QStringView text) const;
    QString decode(QByteArrayView bytes);
    void resetDecoder();

private:
    // A converter that restart() puts back to the state it was constructed in. Qt's
    // resetState() resets an ICU converter's shift state but keeps its error mark, which
    // encode() reads to find the characters the code page cannot hold.
    template <typename Converter>
    class Restartable : public Converter {
    public:
        explicit Restartable(const char* name) : Converter(name) {}
        void restart() noexcept {
            this->resetState();
            this->state.invalidChars = 0;
            this->state.remainingChars = 0;
            this->state.internalState = 0;
        }
    };

    qsizetype incompleteTail(QByteArrayView bytes);

    QString m_name;
    QByteArray m_converterName;  // the converters are built from it and declared after it
    // The platform's decoders (Qt's UTF-8, ICU's GB18030, ...) drop the byte that follows an
    // incomplete character they kept from the previous call when that byte does not continue
    // it. The incomplete end of a read is therefore held here and never given to the decoder.
    QByteArray m_incomplete;
    Restartable<QStringDecoder> m_decoder;  // the connection's text
    Restartable<QStringDecoder> m_probe;    // incompleteTail()'s trial decoding
    mutable Restartable<QStringEncoder> m_encoder;
};

}  // namespace nuv
