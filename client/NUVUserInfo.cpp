#include <nuv/NUVUserInfo.h>

#include <QByteArray>
#include <QXmlStreamReader>
#include <cmath>
#include <pugixml.hpp>

#include <nuv/Exceptions.h>
#include "XMLhelper.h"

namespace {

// pugixml reads many documents that are not well-formed without complaint (a second root, text
// beside the root, a duplicate attribute, a bare "&", an undeclared entity, control characters)
// and would yield users from them; such a document is refused as a whole.
void checkWellFormed(const QString& text) {
    QXmlStreamReader reader(text);
    while (!reader.atEnd()) reader.readNext();
    if (reader.hasError())
        throw nuv::Exception(QStringLiteral("XML-Parserfehler: %1 (Zeile %2, Spalte %3)")
                                 .arg(reader.errorString())
                                 .arg(reader.lineNumber())
                                 .arg(reader.columnNumber()));
}

}  // namespace

void nuv::DecodeUserInfo(const QString& Base64, QList<TNUVUserInfo>& UserInfo) {
    UserInfo.clear();

    // Strict: a telegram cut short or garbled on the way must not yield a shortened user list.
    const auto decoded = QByteArray::fromBase64Encoding(
        Base64.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw nuv::Exception(QStringLiteral("Base64-Datenfehler: ungültige Zeichen oder Länge"));

    // The bytes are read as UTF-8 text (invalid sequences become U+FFFD) and parsed as that
    // text, whatever encoding an XML declaration claims.
    QString text = QString::fromUtf8(decoded.decoded);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    checkWellFormed(text);
    const QByteArray utf8 = text.toUtf8();

    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(utf8.constData(), size_t(utf8.size()),
                                                          pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        throw nuv::Exception(QStringLiteral("XML-Parserfehler: %1 (Position %2)")
                                 .arg(QString::fromUtf8(parsed.description()))
                                 .arg(qlonglong(parsed.offset)));

    const pugi::xml_node root = doc.child("NUVuserinfo");
    if (!root)
        throw nuv::Exception(
            QStringLiteral("XML-Datenfehler: Wurzelknoten mit Namen nicht gefunden"));

    const pugi::xml_attribute version = root.attribute("version");
    if (!version)
        throw nuv::Exception(
            QStringLiteral("XML-Datenfehler: Wurzelknoten hat die falsche Version"));
    const QString versionText = QString::fromUtf8(version.value());
    bool isNumber = false;
    const double versionNumber = versionText.toDouble(&isNumber);
    if (!isNumber || !std::isfinite(versionNumber))
        throw nuv::ConversionError(
            QStringLiteral("'%1' ist kein gültiger Gleitkommawert").arg(versionText));
    if (versionNumber < 1)
        throw nuv::Exception(
            QStringLiteral("XML-Datenfehler: Wurzelknoten hat die falsche Version"));

    const std::optional<pugi::xpath_node_set> users = SelectNodes(root, QStringLiteral("user"));
    if (!users) return;

    QList<TNUVUserInfo> result;
    result.reserve(qsizetype(users->size()));
    for (const pugi::xpath_node& user : *users) {
        TNUVUserInfo info;
        info.Init(GetNodeText(user.node(), QStringLiteral("name"), QString()),
                  GetNodeText(user.node(), QStringLiteral("terminal"), QString()),
                  GetNodeText(user.node(), QStringLiteral("app"), QString()));
        result.append(info);
    }
    UserInfo = std::move(result);
}
