#include "InstallationSettings.h"
#include "NUVDatabase.h"

#include <QCryptographicHash>

namespace {

// The database's LOWER() follows its character set; on the program's side only A to Z are
// lowered, as in every other program that writes the user table.
QString lowerAsciiLetters(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z') c = QChar(char16_t(u + (u'a' - u'A')));
    }
    return result;
}

QString loginDigest(const QString& Benutzername, const QString& Passwort) {
    const nuv::InstallationSettings& settings = nuv::installationSettings();
    const QString text = settings.loginHashPrefix + lowerAsciiLetters(Benutzername) +
                         QLatin1Char(':') + Passwort + settings.loginHashSuffix;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) bytes.append(c.unicode() < 128 ? char(c.unicode()) : '?');
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

}  // namespace

bool TNUVDatabase::CheckNUVBenutzerAnmeldung(const QString& Benutzername,
                                             const QString& Passwort) {
    try {
        TNUVQueryPtr query(PrepareNewDBQuery(QStringLiteral(
            "SELECT FIRST 1 ID FROM benutzer WHERE ((LOWER(benutzername) = :username) AND "
            "(passwort = :userpass));")));
        query->setParam(QStringLiteral("username"), lowerAsciiLetters(Benutzername));
        query->setParam(QStringLiteral("userpass"), loginDigest(Benutzername, Passwort));
        query->open();
        return !query->eof();
    } catch (...) {
        // A login that cannot be checked is a refused login.
        return false;
    }
}

int TNUVDatabase::GetNUVBenutzerRechte(const QString& Benutzername) {
    try {
        TNUVQueryPtr query(PrepareNewDBQuery(QStringLiteral(
            "SELECT adminrechte FROM benutzer WHERE (LOWER(benutzername) = :username);")));
        query->setParam(QStringLiteral("username"), lowerAsciiLetters(Benutzername));
        query->open();
        if (query->eof()) return -1;
        return FieldAsIntegerDef(query.get(), QStringLiteral("adminrechte"), -1);
    } catch (...) {
        return -1;
    }
}
