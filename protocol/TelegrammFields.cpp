/*
 * Turns telegram text into a field list and back, and gives checked access to the fields by
 * position. splitTelegramm makes one pass with an index that only moves forward; joinTelegramm
 * quotes just the fields which that pass would otherwise misread.
 */
#include "TelegrammFields.h"

#include <nuv/Exceptions.h>

namespace nuv {

QStringList splitTelegramm(QStringView text) {
    QStringList fields;
    const QChar bar(u'|');
    const QChar quote(u'"');
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (text[i] == quote) {
            QString field;
            ++i;
            for (;;) {
                const qsizetype q = text.indexOf(quote, i);
                if (q < 0) {
                    field.append(text.mid(i));
                    i = n;
                    break;
                }
                field.append(text.mid(i, q - i));
                // A doubled quote adds one quote and the search resumes behind the pair: "a""b"
                // yields a"b.
                if (q + 1 < n && text[q + 1] == quote) {
                    field.append(quote);
                    i = q + 2;
                } else {
                    i = q + 1;
                    break;
                }
            }
            fields.append(field);
        } else {
            qsizetype end = text.indexOf(bar, i);
            if (end < 0) end = n;
            fields.append(text.mid(i, end - i).toString());
            i = end;
        }
        if (i < n && text[i] == bar) {
            ++i;
            // A final separator still opens a field: the empty last one.
            if (i == n) fields.append(QString());
        }
    }
    return fields;
}

QString joinTelegramm(const QStringList& fields) {
    const QChar bar(u'|');
    const QChar quote(u'"');
    QString text;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QString& field = fields[i];
        if (i > 0) text.append(bar);
        // A quote further inside needs no quoting, since the split checks for one only where a
        // field starts: a"b goes out as it is.
        if (field.contains(bar) || field.startsWith(quote) ||
            (field.isEmpty() && fields.size() == 1)) {
            text.append(quote);
            // replace() changes its string in place, hence the copy of the const field.
            text.append(QString(field).replace(quote, QStringLiteral("\"\"")));
            text.append(quote);
        } else {
            text.append(field);
        }
    }
    return text;
}

const QString& TelegrammFields::operator[](qsizetype index) const {
    // A negative index throws as well; the reference returned below points into m_fields and must
    // not outlive this object.
    if (index < 0 || index >= m_fields.size())
        throw ListError(QStringLiteral("Listenindex überschreitet das Maximum (%1)").arg(index));
    return m_fields[index];
}

QString TelegrammFields::text() const {
    QString out;
    for (const QString& field : m_fields) {
        out.append(field);
        out.append(QLatin1String("\r\n"));
    }
    return out;
}

}  // namespace nuv
