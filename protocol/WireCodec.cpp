#include "WireCodec.h"

#include <nuv/Exceptions.h>
#include <nuv/InstallationSettings.h>

#include <QVarLengthArray>

namespace nuv {

WireCodec::WireCodec() : WireCodec(installationSettings().wireCodepage) {}

WireCodec::WireCodec(const QString& codepage)
    : m_name(codepage),
      m_converterName(codepage.toLatin1()),
      m_decoder(m_converterName.constData()),
      m_probe(m_converterName.constData()),
      m_encoder(m_converterName.constData()) {
    if (!m_decoder.isValid() || !m_encoder.isValid())
        throw Exception(QStringLiteral("Unbekannte Codepage für die Verbindung zum NUV-Server: ") +
                        codepage);
}

QByteArray WireCodec::encode(QStringView text) const {
    m_encoder.restart();
    QByteArray bytes = m_encoder.encode(text);
    if (!m_encoder.hasError()) return bytes;

    // The converter puts its own substitute (often SUB, 0x1A) for what it cannot map; the rest
    // of the dispatch system expects "?", so the text is converted again one character at a
    // time. A converter keeps its error mark, hence a restart after each failed character.
    bytes.clear();
    bytes.reserve(text.size());
    m_encoder.restart();
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len =
            (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2
                                                                                              : 1;
        const QByteArray one = m_encoder.encode(text.mid(i, len));
        if (m_encoder.hasError()) {
            bytes.append('?');
            m_encoder.restart();
        } else {
            bytes.append(one);
        }
        i += len;
    }
    return bytes;
}

QString WireCodec::decode(QByteArrayView bytes) {
    m_incomplete.append(bytes);
    const qsizetype complete = m_incomplete.size() - incompleteTail(m_incomplete);
    const QString text = m_decoder.decode(QByteArrayView(m_incomplete).first(complete));
    m_incomplete.remove(0, complete);
    return text;
}

// How many bytes at the end begin a character without completing it. A decoder keeps such
// bytes back; a line feed after them (a wire code page carries ASCII as single bytes) ends
// them, and they then come out as replacement characters before it: the text is complete when
// a line feed after it comes out as nothing but itself.
qsizetype WireCodec::incompleteTail(QByteArrayView bytes) {
    const auto complete = [this](QByteArrayView text) {
        m_probe.restart();
        QVarLengthArray<QChar, 256> ignored(m_probe.requiredSpace(text.size()));
        m_probe.appendToBuffer(ignored.data(), text);
        return QString(m_probe.decode(QByteArrayView("\n"))) == QLatin1String("\n");
    };
    for (qsizetype tail = 0; tail < 4 && tail <= bytes.size(); ++tail)
        if (complete(bytes.first(bytes.size() - tail))) return tail;
    return 0;
}

void WireCodec::resetDecoder() {
    m_incomplete.clear();
    m_decoder.restart();
}

}  // namespace nuv
