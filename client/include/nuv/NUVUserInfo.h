#pragma once

#include <nuv/nuvclient_export.h>

#include <QList>
#include <QString>

// One user logged in at the NUV-Server, as its user-information document lists them.
struct NUV_CLIENT_EXPORT TNUVUserInfo {
    QString UserName;
    QString Terminal;
    QString App;

    void Init(const QString& AUserName, const QString& ATerminal, const QString& AApp) {
        UserName = AUserName;
        Terminal = ATerminal;
        App = AApp;
    }

    friend bool operator==(const TNUVUserInfo&, const TNUVUserInfo&) = default;
};

namespace nuv {
// Decodes the user-information document of an INFO|USERS telegram (base64 of UTF-8 XML with
// the root "NUVuserinfo" and a "version" of at least 1) into UserInfo, one entry per direct
// "user" child of the root in document order. UserInfo is emptied first and stays empty on
// every error. Throws nuv::Exception:
//   "Base64-Datenfehler: ungültige Zeichen oder Länge" for text that is not strict base64;
//   the XML parser's description for a document that is not well-formed;
//   "XML-Datenfehler: Wurzelknoten mit Namen nicht gefunden" without the root;
//   "XML-Datenfehler: Wurzelknoten hat die falsche Version" without "version" or below 1;
// and nuv::ConversionError when "version" is not a number.
NUV_CLIENT_EXPORT void DecodeUserInfo(const QString& Base64, QList<TNUVUserInfo>& UserInfo);
}  // namespace nuv
