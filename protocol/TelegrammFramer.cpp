#include "TelegrammFramer.h"

#include <algorithm>

namespace nuv {

TelegrammFramer::TelegrammFramer(qsizetype maxPending) : m_maxPending(std::max<qsizetype>(maxPending, 1)) {}

bool TelegrammFramer::append(QStringView received) {
    if (m_pos == m_buffer.size()) {
        m_buffer.resize(0);
        m_pos = m_scan = 0;
    } else if (m_pos > m_buffer.size() / 2) {
        m_buffer.remove(0, m_pos);
        m_scan -= m_pos;
        m_pos = 0;
    }

    // ENQ was never part of a telegram: the buffer never holds one, so only new text is searched.
    const qsizetype enq = received.indexOf(QChar(ENQ));
    if (enq < 0) {
        m_buffer.append(received);
        return false;
    }
    m_buffer.reserve(m_buffer.size() + received.size());
    for (const QChar c : received)
        if (c != QChar(ENQ)) m_buffer.append(c);
    return true;
}

bool TelegrammFramer::takeNext(QString& telegramm) {
    for (;;) {
        if (m_skipToEtx) {
            const qsizetype etx = m_buffer.indexOf(QChar(ETX), m_pos);
            if (etx < 0) {
                m_pos = m_scan = m_buffer.size();
                return false;
            }
            m_pos = m_scan = etx + 1;
            m_skipToEtx = false;
        }
        if (!m_inFrame) {
            const qsizetype stx = m_buffer.indexOf(QChar(STX), std::max(m_pos, m_scan));
            if (stx < 0) {
                m_scan = m_buffer.size();
                enforceBound();
                return false;
            }
            m_pos = stx;
            m_scan = stx + 1;
            m_inFrame = true;
        }
        const qsizetype etx = m_buffer.indexOf(QChar(ETX), m_scan);
        if (etx < 0) {
            m_scan = m_buffer.size();
            enforceBound();
            return false;
        }
        const qsizetype start = m_pos + 1;
        // The same bound as for an open frame, so that a frame's fate does not depend on
        // whether its ETX came in the read that took it over the bound.
        const bool oversized = etx - m_pos > m_maxPending;
        m_pos = m_scan = etx + 1;
        m_inFrame = false;
        if (etx > start && !oversized) {
            telegramm = m_buffer.mid(start, etx - start);
            return true;
        }
    }
}

void TelegrammFramer::enforceBound() {
    const qsizetype held = m_buffer.size() - m_pos;
    if (held <= m_maxPending) return;
    if (m_inFrame) {
        m_inFrame = false;
        m_skipToEtx = true;
        m_pos = m_scan = m_buffer.size();
    } else {
        m_pos = m_buffer.size() - m_maxPending;
        m_scan = std::max(m_scan, m_pos);
    }
}

}  // namespace nuv
