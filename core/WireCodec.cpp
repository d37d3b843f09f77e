#include "WireCodec.h"

#include "Exceptions.h"
#include "InstallationSettings.h"

namespace nuv {

WireCodec::WireCodec() : WireCodec(installationSettings().wireCodepage) {}

WireCodec::WireCodec(const QString& codepage)
    : m_name(codepage),
      m_encoder(codepage.toLatin1().constData()),
      m_decoder(codepage.toLatin1().constData()) {
    if (!m_encoder.isValid() || !m_decoder.isValid())
        throw Exception(QStringLiteral("Unbekannte Codepage für die Verbindung zum NUV-Server: ") +
                        codepage);
}

QByteArray WireCodec::encode(QStringView text) const {
    const QByteArray name = m_name.toLatin1();
    QByteArray bytes = m_encoder.encode(text);
    if (!m_encoder.hasError()) return bytes;

    // The converter puts its own substitute (often SUB, 0x1A) for what it cannot map; the rest
    // of the dispatch system expects "?", so the text is converted again one character at a time.
    // A converter keeps its error mark through resetState(), hence the fresh ones.
    m_encoder = QStringEncoder(name.constData());
    bytes.clear();
    bytes.reserve(text.size());
    QStringEncoder probe(name.constData());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len =
            (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2
                                                                                              : 1;
        const QByteArray one = probe.encode(text.mid(i, len));
        if (probe.hasError()) {
            bytes.append('?');
            probe = QStringEncoder(name.constData());
        } else {
            bytes.append(one);
        }
        i += len;
    }
    return bytes;
}

QString WireCodec::decode(QByteArrayView bytes) { return m_decoder.decode(bytes); }

void WireCodec::resetDecoder() { m_decoder = QStringDecoder(m_name.toLatin1().constData()); }

}  // namespace nuv
