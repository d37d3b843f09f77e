/*
 * Kept statements live in a list ordered by use, and a hash finds their list nodes by text.
 * Lookups go through the caller's ticket first, then the hash, and only then to the server.
 * Freeing a kept statement raises a shared generation count, which turns every outstanding ticket
 * stale at once.
 */
#include "StatementCache.h"

#include <ibase.h>

#include <algorithm>

namespace nuv::fb {

bool StatementCache::expired(const Entry& entry, Clock::time_point now) const {
    // With the default lifetimes, a statement prepared at 0 s and last used at 28 s ends at 30 s,
    // not 33 s.
    return now - entry.lastUsed >= m_lifetimes.idle || now - entry.prepared >= m_lifetimes.longest;
}

void StatementCache::erase(std::list<Entry>::iterator entry) {
    ++m_generation;
    // The index goes first, since its key is read from the entry that the next line destroys.
    m_index.remove(entry->sql);
    m_entries.erase(entry);
}

Firebird::IStatement* StatementCache::find(const QByteArray& sql, Ticket& ticket) {
    m_schemaStatement.reset();
    std::list<Entry>::iterator entry;
    // Compared before the ticket's iterator is touched, which may point to a freed node. A fresh
    // ticket holds 0 and the cache starts at 1, so it falls through to the index.
    if (ticket.m_generation == m_generation) {
        entry = ticket.m_entry;
        Q_ASSERT(entry->sql == sql);
    } else if (const auto found = m_index.constFind(sql); found != m_index.cend()) {
        entry = *found;
    } else {
        return nullptr;
    }
    const Clock::time_point now = Clock::now();
    if (expired(*entry, now)) {
        erase(entry);
        return nullptr;
    }
    // Splicing relinks the node without moving it, so iterators in the index and in other tickets
    // stay valid.
    m_entries.splice(m_entries.begin(), m_entries, entry);
    entry->lastUsed = now;
    ticket.m_entry = entry;
    ticket.m_generation = m_generation;
    return entry->statement.get();
}

// Call only when sql is not kept, as after find returned nullptr: the index holds one entry per
// text.
Firebird::IStatement* StatementCache::prepareNew(Status& status, Firebird::IAttachment* attachment,
                                                 Firebird::ITransaction* transaction,
                                                 const QByteArray& sql, Ticket& ticket) {
    m_schemaStatement.reset();
    const Clock::time_point now = Clock::now();
    Handle<Firebird::IStatement> prepared(prepare(status, attachment, transaction, sql));
    if (prepared->getType(&status) == isc_info_sql_stmt_ddl) {
        // Must precede the reset below, because clear also empties m_schemaStatement.
        clear();
        m_schemaStatement.reset(prepared.take());
        return m_schemaStatement.get();
    }
    while (!m_entries.empty() && size() >= m_capacity) erase(std::prev(m_entries.end()));
    m_entries.push_front({sql, {}, now, now});
    m_entries.front().statement.reset(prepared.take());
    m_index.insert(sql, m_entries.begin());
    ticket.m_entry = m_entries.begin();
    ticket.m_generation = m_generation;
    return m_entries.front().statement.get();
}

Firebird::IStatement* StatementCache::statement(Status& status, Firebird::IAttachment* attachment,
                                                Firebird::ITransaction* transaction,
                                                const QByteArray& sql, Ticket& ticket) {
    if (Firebird::IStatement* kept = find(sql, ticket)) return kept;
    return prepareNew(status, attachment, transaction, sql, ticket);
}

bool StatementCache::freeExpired() {
    const Clock::time_point now = Clock::now();
    bool freed = false;
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        // Taken first, because erase invalidates entry.
        const auto next = std::next(entry);
        if (expired(*entry, now)) {
            erase(entry);
            freed = true;
        }
        entry = next;
    }
    return freed;
}

StatementCache::Clock::time_point StatementCache::nextExpiry() const {
    Clock::time_point next = Clock::time_point::max();
    // Scans all entries, since order of use says nothing about when each was prepared.
    for (const Entry& entry : m_entries)
        next = std::min(
            {next, entry.lastUsed + m_lifetimes.idle, entry.prepared + m_lifetimes.longest});
    return next;
}

void StatementCache::clear() {
    ++m_generation;
    m_index.clear();
    m_entries.clear();
    m_schemaStatement.reset();
}

}  // namespace nuv::fb
