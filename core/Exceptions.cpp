/*
 * Stores an exception's message as text and as UTF-8 at construction.
 */
#include <nuv/Exceptions.h>

#include <utility>

namespace nuv {

// m_utf8 is built from m_message, as message has already been moved from; m_message must therefore
// be declared first.
Exception::Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

DatabaseError::DatabaseError(QString message, bool connectionLost)
    : Exception(std::move(message)), m_connectionLost(connectionLost) {}

}  // namespace nuv
