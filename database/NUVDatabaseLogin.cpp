#include <nuv/AsciiCase.h>
#include <nuv/InstallationSettings.h>
#include <nuv/NUVDatabase.h>

#include <QCryptographicHash>

namespace nuv {

// User names are lowered on the program's side, A to Z only, as in every other program that
// writes the user table; the database's LOWER() would follow its character set.
QString loginDigest(const QString& Benutzername, const QString& Passwort) {
    const nuv::InstallationSettings& settings = nuv::installationSettings();
    const QString text = settings.loginHashPrefix + nuv::asciiLower(Benutzername) +
                         QLatin1Char(':') + Passwort + settings.loginHashSuffix;
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) bytes.append(c.unicode() < 128 ? char(c.unicode()) : '?');
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

}  // namespace nuv

bool TNUVDatabase::CheckNUVBenutzerAnmeldung(const QString& Benutzername, const QString& Passwort) {
    try {
        TNUVQueryPtr query(PrepareNewDBQuery(QStringLiteral(
            "SELECT FIRST 1 ID FROM benutzer WHERE ((LOWER(benutzername) = CAST(:username AS "
            "VARCHAR(32765) CHARACTER SET ISO8859_1)) AND (passwort = CAST(:userpass AS "
            "VARCHAR(32765) CHARACTER SET ISO8859_1)));")));
        query->setParam(QStringLiteral("username"), nuv::asciiLower(Benutzername));
        query->setParam(QStringLiteral("userpass"), nuv::loginDigest(Benutzername, Passwort));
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
            "SELECT adminrechte FROM benutzer WHERE (LOWER(benutzername) = CAST(:username AS "
            "VARCHAR(32765) CHARACTER SET ISO8859_1));")));
        query->setParam(QStringLiteral("username"), nuv::asciiLower(Benutzername));
        query->open();
        if (query->eof()) return -1;
        return nuv::FieldAsIntegerDef(query.get(), QStringLiteral("adminrechte"), -1);
    } catch (...) {
        return -1;
    }
}
