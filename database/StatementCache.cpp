/*
 * Serves prepared statements from a list ordered by last use, with a hash from the SQL text to the
 * list entry; splicing moves a hit to the front and keeps the stored iterators valid.
 */
#include "StatementCache.h"

namespace nuv::fb {

Firebird::IStatement* StatementCache::statement(Status& status, Firebird::IAttachment* attachment,
                                                Firebird::ITransaction* transaction,
                                                const QByteArray& sql) {
    if (const auto found = m_index.constFind(sql); found != m_index.cend()) {
        m_entries.splice(m_entries.begin(), m_entries, *found);
        return m_entries.front().statement.get();
    }
    // Prepared before anything is evicted, so if this throws, the list and the index stay as they
    // were.
    Handle<Firebird::IStatement> prepared(prepare(status, attachment, transaction, sql));
    while (!m_entries.empty() && size() >= m_capacity) {
        m_index.remove(m_entries.back().sql);
        m_entries.pop_back();
    }
    m_entries.emplace_front();
    m_entries.front().sql = sql;
    m_entries.front().statement.reset(prepared.take());
    m_index.insert(sql, m_entries.begin());
    return m_entries.front().statement.get();
}

void StatementCache::clear() {
    m_index.clear();
    m_entries.clear();
}

}  // namespace nuv::fb
