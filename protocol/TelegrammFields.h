#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace nuv {

// Splits a telegram text into its fields, without a socket:
//  - every "|" separates; nothing is trimmed; empty fields count, so "A||B|" has four fields,
//    the second and the fourth empty; an empty text has no fields;
//  - a field that begins with a double quote is quoted: it runs to the next double quote that
//    is not doubled, a doubled one stands for one, the quotes are removed, and without a closing
//    quote it takes the rest of the text ("|" included). Characters between the closing quote
//    and the next "|" form a field of their own.
// Cost is linear in the length of the text.
QStringList splitTelegramm(QStringView text);
// The text that splitTelegramm splits into fields: the fields separated by "|", each that holds
// a "|" or begins with a double quote quoted (its quotes doubled), and an only field that is
// empty as "" (an empty text has no fields).
QString joinTelegramm(const QStringList& fields);

// The fields of one received telegram as the handlers read them, by position. Reading a field
// beyond the end throws nuv::ListError ("Listenindex überschreitet das Maximum (<index>)"), so a
// handler that reads a missing field ends there; the dispatch swallows it.
class TelegrammFields {
public:
    TelegrammFields() = default;
    explicit TelegrammFields(QStringList fields) : m_fields(std::move(fields)) {}
    static TelegrammFields fromTelegramm(QStringView text) { return TelegrammFields(splitTelegramm(text)); }

    qsizetype count() const { return m_fields.size(); }
    bool isEmpty() const { return m_fields.isEmpty(); }
    const QString& operator[](qsizetype index) const;
    const QStringList& list() const { return m_fields; }

    // Every field followed by carriage return and line feed, field 0 first: the text of a field
    // list as the FUNK event and the failure messages of the handlers show it.
    QString text() const;

private:
    QStringList m_fields;
};

}  // namespace nuv
