#include "WireCodec.h"

#include <nuv/Exceptions.h>
#include <nuv/InstallationSettings.h>

namespace nuv {

WireCodec::WireCodec() : WireCodec(installationSettings().wireCodepage) {}

WireCodec::WireCodec(const QString& codepage)
    : m_name(codepage),
      m_converterName(codepage.toLatin1()) {
    resetDecoder();
    if (!m_decoder->isValid() || !QStringEncoder(m_converterName.constData()).isValid())
        throw Exception(QStringLiteral("Unbekannte Codepage für die Verbindung zum NUV-Server: ") +
                        codepage);
}

QByteArray WireCodec::encode(QStringView text) const {
    QStringEncoder whole(m_converterName.constData());
    QByteArray bytes = whole.encode(text);
    if (!whole.hasError()) return bytes;

    // The converter puts its own substitute (often SUB, 0x1A) for what it cannot map; the rest
    // of the dispatch system expects "?", so the text is converted again one character at a
    // time. A converter keeps its error mark, hence a fresh one after each failed character.
    bytes.clear();
    bytes.reserve(text.size());
    std::optional<QStringEncoder> probe(std::in_place, m_converterName.constData());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype len =
            (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2
                                                                                              : 1;
        const QByteArray one = probe->encode(text.mid(i, len));
        if (probe->hasError()) {
            bytes.append('?');
            probe.emplace(m_converterName.constData());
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
    const QString text = m_decoder->decode(QByteArrayView(m_incomplete).first(complete));
    m_incomplete.remove(0, complete);
    return text;
}

// How many bytes at the end begin a character without completing it. A decoder keeps such
// bytes back; a line feed after them (a wire code page carries ASCII as single bytes) ends
// them, and they then come out as replacement characters before it.
qsizetype WireCodec::incompleteTail(QByteArrayView bytes) const {
    const auto complete = [this](QByteArrayView text) {
        QStringDecoder alone(m_converterName.constData());
        QStringDecoder ended(m_converterName.constData());
        const QString before = alone.decode(text);
        QString after = ended.decode(text);
        after += ended.decode(QByteArrayView("\n"));
        return after == before + QLatin1Char('\n');
    };
    for (qsizetype tail = 0; tail < 4 && tail <= bytes.size(); ++tail)
        if (complete(bytes.first(bytes.size() - tail))) return tail;
    return 0;
}

void WireCodec::resetDecoder() {
    m_incomplete.clear();
    m_decoder.emplace(m_converterName.constData());
}

}  // namespace nuv
