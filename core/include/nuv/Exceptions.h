#pragma once

#include <nuv/nuvcore_export.h>

#include <QByteArray>
#include <QString>
#include <exception>

namespace nuv {

// The ordinary error of the dispatch system: a German message, shown and logged verbatim.
class NUV_CORE_EXPORT Exception : public std::exception {
public:
    explicit Exception(QString message);

    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// A setter called with an index that belongs to no property.
class NUV_CORE_EXPORT IndexError : public Exception {
public:
    using Exception::Exception;
};

// A lookup in a fixed list of names that finds nothing.
class NUV_CORE_EXPORT ListError : public Exception {
public:
    using Exception::Exception;
};

// A text that is not a number of the expected kind.
class NUV_CORE_EXPORT ConversionError : public Exception {
public:
    using Exception::Exception;
};

// A file or folder that cannot be created, opened or written.
class NUV_CORE_EXPORT IOError : public Exception {
public:
    using Exception::Exception;
};

// An error of the database layer, carrying the server's formatted status text.
// connectionLost() is true when the status said the attachment is gone (network or shutdown).
class NUV_CORE_EXPORT DatabaseError : public Exception {
public:
    explicit DatabaseError(QString message, bool connectionLost = false);

    bool connectionLost() const noexcept { return m_connectionLost; }

private:
    bool m_connectionLost;
};

}  // namespace nuv
