#pragma once

#include <QString>
#include <QStringView>

namespace nuv {

// Control characters of the telegram connection.
inline constexpr char16_t STX = 0x02;  // opens a frame
inline constexpr char16_t ETX = 0x03;  // closes a frame
inline constexpr char16_t ENQ = 0x05;  // the server's probe
inline constexpr char16_t ACK = 0x06;  // the client's answer to it, one byte, never framed

// One telegram as it goes out, before its code page: STX, the text, ETX. The text holds none of
// the control characters above.
inline QString framed(QStringView telegramm) {
    QString frame;
    frame.reserve(telegramm.size() + 2);
    frame += QChar(STX);
    frame += telegramm;
    frame += QChar(ETX);
    return frame;
}

// The receive buffer of the telegram connection, without a socket: received text goes in,
// telegrams (the text between STX and the first ETX after it) come out, oldest first.
//
//  - append() removes every ENQ from the received text and says whether there was one: the
//    caller answers with exactly one ACK per read, however many ENQ arrived.
//  - takeNext() cuts the next complete frame off the front of the buffer and returns its text.
//    Text before a frame's STX is discarded (an ETX there too); a second STX inside a frame
//    belongs to the telegram; empty frames are dropped. An incomplete frame waits for its ETX.
//    A frame leaves the buffer before it is returned, so a handler that receives and frames
//    further text in a nested event loop takes the following frames in their order.
//  - Text without any STX stays in the buffer until an STX arrives and is then discarded.
//
// Bound: the text held without a complete frame is limited to maxPending characters (1 MiB by
// default), so a peer that never sends STX or ETX cannot exhaust memory. Beyond it the oldest
// text outside frames is dropped; an open frame that grows beyond it is dropped whole, up to
// and including its ETX, since a telegram that lost its beginning must not be dispatched. A
// frame whose STX and text exceed maxPending is dropped likewise when it arrives complete in
// one read: which frames are dispatched never depends on how the stream was cut into reads.
//
// Cost is linear in the text received: frames are taken by position, the consumed front is
// removed only once it makes up half the buffer, and a search never covers text twice.
class TelegrammFramer {
public:
    static constexpr qsizetype DefaultMaxPending = 1024 * 1024;

    explicit TelegrammFramer(qsizetype maxPending = DefaultMaxPending);

    // Returns true when the text held an ENQ.
    bool append(QStringView received);
    // Returns false when no complete frame is left.
    bool takeNext(QString& telegramm);

    // The text still held (an incomplete frame, or text outside frames).
    QStringView pending() const { return QStringView(m_buffer).mid(m_pos); }
    qsizetype maxPending() const { return m_maxPending; }

private:
    void enforceBound();

    QString m_buffer;
    qsizetype m_pos = 0;        // start of the text not yet consumed
    qsizetype m_scan = 0;       // the searches resume here; nothing before it was a match
    bool m_inFrame = false;     // m_pos stands on the STX of an incomplete frame
    bool m_skipToEtx = false;   // the rest of an oversized frame is discarded up to its ETX
    qsizetype m_maxPending;
};

}  // namespace nuv
