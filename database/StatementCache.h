#pragma once

#include <QByteArray>
#include <QHash>
#include <list>

#include "FirebirdClient.h"

namespace nuv::fb {

// The statements one attachment has prepared, kept by their text, so that a statement is parsed
// and compiled by the server once and then executed with new values as often as it is asked for.
// Bounded: beyond its capacity the statement used least recently is freed. A statement is run to
// its end (every row read, its cursor closed) before the next one is taken from the cache, so no
// two open cursors ever share one. A prepared statement holds the server's existence locks on the
// tables it names, so a change of their schema fails with "object in use" until clear().
class StatementCache {
public:
    static constexpr int kDefaultCapacity = 100;

    explicit StatementCache(int capacity = kDefaultCapacity) : m_capacity(capacity) {}  // >= 1
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement for sql, prepared on the transaction now if it is not kept. It stays the
    // cache's.
    Firebird::IStatement* statement(Status& status, Firebird::IAttachment* attachment,
                                    Firebird::ITransaction* transaction, const QByteArray& sql);
    // Frees every statement kept: before the attachment goes, or for a change of the schema.
    void clear();
    int size() const { return int(m_index.size()); }

private:
    struct Entry {
        QByteArray sql;
        Handle<Firebird::IStatement> statement;
    };

    int m_capacity;
    std::list<Entry> m_entries;  // the most recently used first
    QHash<QByteArray, std::list<Entry>::iterator> m_index;
};

}  // namespace nuv::fb
