#pragma once

#include <nuv/nuvdatabase_export.h>

#include <QString>

class QNetworkProxy;

// The proxy settings of the dispatch system, as TNUVDatabase::ProxyKonfigApplyTo takes them from
// the options table. The database component fills it and keeps no reference to it.
struct NUV_DATABASE_EXPORT TNUVProxyConnectionInfo {
    QString ProxyServer;
    int ProxyPort = 0;
    QString Username;
    QString Password;  // never logged or shown
    bool BasicAuthentication = false;

    // An HTTP proxy at ProxyServer:ProxyPort, with the user and password only when
    // BasicAuthentication is set; no proxy at all when ProxyServer is empty. A port outside
    // 0..65535 throws nuv::ConversionError ("Ungültiger Proxy-Port " and the port) rather than
    // pointing the connection at a truncated port.
    QNetworkProxy toNetworkProxy() const;
};
