#pragma once

#include <QByteArray>
#include <QHash>
#include <chrono>
#include <list>

#include "FirebirdClient.h"

namespace nuv::fb {

// The statements one attachment has prepared, kept by their text, so that a statement is parsed
// and compiled by the server once and then executed with new values as often as it is asked for.
// Bounded: beyond its capacity the statement used least recently is freed. A statement is run to
// its end (every row read, its cursor closed) before the next one is taken from the cache, so no
// two open cursors ever share one.
//
// A prepared statement goes on running against the tables, columns, triggers and procedures as
// they were when it was prepared, and holds the server's existence locks on the tables it names,
// so that an administrator's change of them waits (or fails with "object in use"). Firebird tells
// no other attachment of a change, so a kept statement has a life: it is freed once it has not
// been used for the idle time, and prepared anew once it is older than the longest life, however
// often it is used. A statement of the schema (DDL) is never kept, and every kept statement is
// freed before it runs, so that a change made on the program's own connection neither waits for
// the program's own locks nor meets a statement prepared before it.
class StatementCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kDefaultCapacity = 100;

    struct Lifetimes {
        Clock::duration idle = std::chrono::seconds(5);
        Clock::duration longest = std::chrono::seconds(30);
    };

    explicit StatementCache(int capacity = kDefaultCapacity) : m_capacity(capacity) {}  // >= 1
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    void setLifetimes(const Lifetimes& lifetimes) { m_lifetimes = lifetimes; }

    // The statement for sql, prepared on the transaction now if it is not kept or its life is
    // over. It stays the cache's (a statement of the schema until the next call).
    Firebird::IStatement* statement(Status& status, Firebird::IAttachment* attachment,
                                    Firebird::ITransaction* transaction, const QByteArray& sql);
    // Frees the statements whose life is over. Returns whether it freed any.
    bool freeExpired();
    // When the next kept statement's life ends; Clock::time_point::max() when none is kept.
    Clock::time_point nextExpiry() const;
    // Frees every statement kept: before the attachment goes, or for a change of the schema.
    void clear();
    int size() const { return int(m_index.size()); }

private:
    struct Entry {
        QByteArray sql;
        Handle<Firebird::IStatement> statement;
        Clock::time_point prepared;
        Clock::time_point lastUsed;
    };

    bool expired(const Entry& entry, Clock::time_point now) const;
    void erase(std::list<Entry>::iterator entry);

    int m_capacity;
    Lifetimes m_lifetimes;
    std::list<Entry> m_entries;  // the most recently used first
    QHash<QByteArray, std::list<Entry>::iterator> m_index;
    Handle<Firebird::IStatement> m_schemaStatement;  // the last statement of the schema, not kept
};

}  // namespace nuv::fb
