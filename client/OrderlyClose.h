#pragma once

#include <QtGlobal>

class QTcpSocket;

namespace nuv {

// True when the peer has closed or reset the connection of the descriptor, as far as the system
// knows now. Nothing is read: received data stays where it is, and no socket signal is raised.
bool peerHasClosed(qintptr descriptor);

// Ends the connection of a connected socket so that the peer receives everything written before
// the end: what the socket still holds is handed to the system (waiting for room at most
// lingerMs), the sending side is shut, and whatever the peer still sends is read and discarded
// until it closes too. A connection closed with unread data would be answered by the system with
// a reset, which costs the peer what it had not yet read.
//
// The socket itself is aborted before this returns, so its disconnected signal has been raised
// by then; the rest of the ending runs in the event loop and is released after lingerMs at the
// latest, so a peer that never closes holds nothing for long.
void closeOrderly(QTcpSocket& socket, int lingerMs);

}  // namespace nuv
