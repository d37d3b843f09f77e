/*
 * Keeps named settings as text in the table OPTIONEN and converts them to characters, numbers,
 * booleans and times. The typed getters and setters all go through GetOptionString and
 * SetOptionString, so the rules for a missing value are decided there and refined by each getter.
 * Nothing is cached: a read runs a SELECT. The proxy functions gather several options into a
 * TNUVProxyConnectionInfo, which then turns itself into the QNetworkProxy that Qt's network
 * classes take.
 */
#include <nuv/NUVDatabase.h>
#include <nuv/StrToInt.h>

#include <QLocale>
#include <QNetworkProxy>

namespace {

// The locale's long time format without its time-zone field: the time zone is not part of an
// option's text, and a text carrying one could not be read back.
QString optionTimeFormat() {
    // "HH:mm:ss t" becomes "HH:mm:ss"; the final trim removes the blank that stood before the
    // zone. A t between single quotes is literal text of the locale and stays, and the quotes are
    // copied too, since the result is again used as a format.
    const QString format = QLocale().timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            quoted = !quoted;
        } else if (!quoted && c == u't') {
            continue;
        }
        result += c;
    }
    return result.trimmed();
}

}  // namespace

QNetworkProxy TNUVProxyConnectionInfo::toNetworkProxy() const {
    // NoProxy asks for a direct connection, whereas a default-constructed QNetworkProxy would
    // leave the choice to the application's proxy.
    if (ProxyServer.isEmpty()) {
        return QNetworkProxy(QNetworkProxy::NoProxy);
    }
    // Checked before the cast to quint16, which would silently wrap: 65616 would turn into port
    // 80.
    if (ProxyPort < 0 || ProxyPort > 65535) {
        throw nuv::ConversionError(QStringLiteral("Ungültiger Proxy-Port ") +
                                   QString::number(ProxyPort));
    }
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, ProxyServer, static_cast<quint16>(ProxyPort));
    if (BasicAuthentication) {
        proxy.setUser(Username);
        proxy.setPassword(Password);
    }
    return proxy;
}

QString TNUVDatabase::GetOptionString(const QString& Option, const QString& Default) {
    TNUVQueryPtr query(PrepareNewDBQuery(
        QStringLiteral("SELECT * FROM OPTIONEN WHERE (UPPER(NAME) = UPPER(CAST(:optname AS "
                       "VARCHAR(32765) CHARACTER SET ISO8859_1)));")));
    query->setParam(QStringLiteral("optname"), Option);
    query->open();
    if (query->eof()) {
        return Default;
    }
    // The default also covers a row whose WERT is NULL, not just a missing row.
    return nuv::FieldAsStringDef(query.get(), QStringLiteral("WERT"), Default);
}

void TNUVDatabase::SetOptionString(const QString& Option, const QString& Value) {
    // Without a MATCHING clause Firebird finds the row to update by the table's primary key.
    TNUVQueryPtr query(PrepareNewDBQuery(QStringLiteral(
        "UPDATE OR INSERT INTO OPTIONEN (NAME, WERT) VALUES (:optname, :optwert);")));
    query->setParam(QStringLiteral("optname"), Option);
    query->setParam(QStringLiteral("optwert"), Value);
    query->execute();
}

void TNUVDatabase::DeleteOptionValue(const QString& Option) {
    TNUVQueryPtr query(PrepareNewDBQuery(
        QStringLiteral("DELETE FROM OPTIONEN WHERE (UPPER(NAME) = UPPER(CAST(:optname AS "
                       "VARCHAR(32765) CHARACTER SET ISO8859_1)));")));
    query->setParam(QStringLiteral("optname"), Option);
    query->execute();
}

QChar TNUVDatabase::GetOptionChar(const QString& Option, QChar Default) {
    // Asking with an empty default makes a missing row, a NULL and an empty text look the same;
    // Default then stands for all of them.
    const QString value = GetOptionString(Option, QString());
    return value.isEmpty() ? Default : value.at(0);
}

void TNUVDatabase::SetOptionChar(const QString& Option, QChar Value) {
    SetOptionString(Option, QString(Value));
}

qint32 TNUVDatabase::GetOptionInteger(const QString& Option, qint32 Default) {
    // Default is needed twice: as text for a missing option and again for a stored text that is
    // not a number. With a default of 80, "abc" gives 80.
    return nuv::strToInt(GetOptionString(Option, QString::number(Default))).value_or(Default);
}

void TNUVDatabase::SetOptionInteger(const QString& Option, qint32 Value) {
    SetOptionString(Option, QString::number(Value));
}

bool TNUVDatabase::GetOptionBoolean(const QString& Option, bool Default) {
    const QString value = GetOptionString(Option, QString());
    if (value.isEmpty()) {
        return Default;
    }
    // Just the exact text "1" counts as true; "true" or "01" reads as false, not as Default.
    return value == u"1";
}

void TNUVDatabase::SetOptionBoolean(const QString& Option, bool Value) {
    SetOptionString(Option, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

QTime TNUVDatabase::GetOptionTime(const QString& Option, const QTime& Default) {
    const QString format = optionTimeFormat();
    const QLocale locale;
    // The default takes the same way through text and back, so a missing option yields it without
    // the parts the format lacks: 08:15:30.500 becomes 08:15:30 with "HH:mm:ss". A text that does
    // not fit the current locale's format gives the untouched Default.
    const QTime time =
        locale.toTime(GetOptionString(Option, locale.toString(Default, format)), format);
    return time.isValid() ? time : Default;
}

void TNUVDatabase::ProxyKonfigApplyTo(TNUVProxyConnectionInfo& ProxyKonfig) {
    ProxyKonfig.ProxyServer = GetOptionString(QStringLiteral("PROXY_SERVER"), QString());
    ProxyKonfig.ProxyPort = GetOptionInteger(QStringLiteral("PROXY_PORT"), 80);
    ProxyKonfig.Username = GetOptionString(QStringLiteral("PROXY_USERNAME"), QString());
    ProxyKonfig.Password = GetOptionString(QStringLiteral("PROXY_PASSWORD"), QString());
    // Not an option of its own: a stored user name is what switches authentication on, and
    // toNetworkProxy passes on the credentials only then.
    ProxyKonfig.BasicAuthentication = !ProxyKonfig.Username.isEmpty();
}

bool TNUVDatabase::ProxyKonfigAvailable() {
    // The same test toNetworkProxy uses to decide between a proxy and a direct connection.
    return !GetOptionString(QStringLiteral("PROXY_SERVER"), QString()).isEmpty();
}
