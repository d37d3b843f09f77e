#include "SqlParameters.h"

namespace nuv::db {

namespace {

bool isNameStart(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}

bool isNamePart(QChar c) { return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'$'; }

QChar closingDelimiter(QChar open) {
    switch (open.unicode()) {
        case u'(':
            return u')';
        case u'[':
            return u']';
        case u'{':
            return u'}';
        case u'<':
            return u'>';
        default:
            return open;
    }
}

// Index just past a literal or identifier that starts at `start` with `quote`; a doubled quote
// stands for itself. An unterminated one runs to the end (the server reports it).
qsizetype skipQuoted(const QString& sql, qsizetype start, QChar quote) {
    qsizetype i = start + 1;
    while (i < sql.size()) {
        if (sql[i] == quote) {
            if (i + 1 < sql.size() && sql[i + 1] == quote) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return sql.size();
}

}  // namespace

ParsedStatement parseNamedParameters(const QString& sql) {
    ParsedStatement result;
    result.text.reserve(sql.size());
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const QChar c = sql[i];
        qsizetype end = i + 1;
        if (c == u'\'' || c == u'"') {
            end = skipQuoted(sql, i, c);
        } else if ((c == u'q' || c == u'Q') && i + 2 < n && sql[i + 1] == u'\'' &&
                   (i == 0 || !isNamePart(sql[i - 1]))) {
            // Firebird's alternative literal q'<delimiter>...<closing delimiter>'
            const QString close = QString(closingDelimiter(sql[i + 2])) + u'\'';
            const qsizetype found = sql.indexOf(close, i + 3);
            end = found < 0 ? n : found + 2;
        } else if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            const qsizetype eol = sql.indexOf(u'\n', i);
            end = eol < 0 ? n : eol + 1;
        } else if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const qsizetype close = sql.indexOf(QStringLiteral("*/"), i + 2);
            end = close < 0 ? n : close + 2;
        } else if (c == u':' && i + 1 < n && isNameStart(sql[i + 1])) {
            end = i + 2;
            while (end < n && isNamePart(sql[end])) ++end;
            result.names << sql.mid(i + 1, end - i - 1).toUpper();
            result.text += u'?';
            i = end;
            continue;
        } else if (isNamePart(c)) {
            // A whole word at once, so that a "q" inside a name never starts a literal.
            while (end < n && isNamePart(sql[end])) ++end;
        }
        result.text += QStringView(sql).mid(i, end - i);
        i = end;
    }
    return result;
}

}  // namespace nuv::db
