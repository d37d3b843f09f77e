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

private:
    struct Entry {
        QByteArray sql;
        Handle<Firebird::IStatement> statement;
        Clock::time_point prepared;
        Clock::time_point lastUsed;
    };

public:
    // A caller's hold on the statement of one text between its executions, so that the next one
    // finds it without the text being looked up. It holds only while the cache frees no
    // statement (one of the schema, one whose life is over, the capacity, clear): after that the
    // text is looked up again. One ticket serves one text; a new text starts from a fresh one.
    class Ticket {
    private:
        friend class StatementCache;
        std::list<Entry>::iterator m_entry;
        quint64 m_generation = 0;
    };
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

    // The statement kept for sql, through the ticket while it holds, or nullptr when none is
    // kept or its life is over (then it is freed). Renews the ticket. Frees the last statement
    // of the schema.
    Firebird::IStatement* find(const QByteArray& sql, Ticket& ticket);
    // Prepares sql on the transaction and keeps it, unless it is a statement of the schema: that
    // one frees every kept statement and stays only until the next call.
    Firebird::IStatement* prepareNew(Status& status, Firebird::IAttachment* attachment,
                                     Firebird::ITransaction* transaction, const QByteArray& sql,
                                     Ticket& ticket);
    // The kept statement for sql, or one prepared now (find, then prepareNew). It stays the
    // cache's.
    Firebird::IStatement* statement(Status& status, Firebird::IAttachment* attachment,
                                    Firebird::ITransaction* transaction, const QByteArray& sql,
                                    Ticket& ticket);
    // Frees the statements whose life is over. Returns whether it freed any.
    bool freeExpired();
    // When the next kept statement's life ends; Clock::time_point::max() when none is kept.
    Clock::time_point nextExpiry() const;
    // Frees every statement kept: before the attachment goes, or for a change of the schema.
    void clear();
    int size() const { return int(m_index.size()); }

private:
    bool expired(const Entry& entry, Clock::time_point now) const;
    void erase(std::list<Entry>::iterator entry);

    int m_capacity;
    Lifetimes m_lifetimes;
    std::list<Entry> m_entries;  // the most recently used first
    QHash<QByteArray, std::list<Entry>::iterator> m_index;
    Handle<Firebird::IStatement> m_schemaStatement;  // the last statement of the schema, not kept
    quint64 m_generation = 1;  // counts the frees: a ticket of an older count no longer holds
};

}  // namespace nuv::fb
