// The connection dialog as the client shows and hides it, and whether anybody can answer a window.

#include <nuv/NUVClient.h>
#include <nuv/NUVClientUfrmServerConnect.h>

#include <QApplication>
#include <QPointer>
#include <cstdio>

#include "NUVClientPrivate.h"

namespace {

// The one connection dialog of the process. Its owner, the client that created it, destroys
// it, which clears this reference.
QPointer<TfrmServerConnect> frmServerConnect;

}  // namespace

bool TNUVClient::Unattended() const {
    if (d->bUnattended) return *d->bUnattended;
    // A QCoreApplication aborts the program at the first widget; on the offscreen platform a
    // modal window waits for ever for an answer nobody can give.
    return !qobject_cast<QApplication*>(QCoreApplication::instance()) ||
           QGuiApplication::platformName() == QLatin1String("offscreen");
}

void TNUVClient::SetUnattended(bool Value) { d->bUnattended = Value; }

bool TNUVClient::ReconnectOnDatabaseFailure() const { return d->bReconnectOnDatabaseFailure; }

void TNUVClient::SetReconnectOnDatabaseFailure(bool Value) {
    d->bReconnectOnDatabaseFailure = Value;
}

void TNUVClientPrivate::TellStandardError(const QString& Text) {
    QString lines = Text;
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    std::fputs((lines + u'\n').toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

void TNUVClientPrivate::ShowServerConnect(bool bConnected) {
    if (bServiceApplication) return;
    if (bConnected) {
        // Hidden, not destroyed: the next drop shows the same dialog again.
        if (frmServerConnect) frmServerConnect->done(QDialog::Accepted);
        return;
    }
    if (q_ptr->Unattended()) return;
    if (!frmServerConnect) frmServerConnect = new TfrmServerConnect(q_ptr);
    frmServerConnect->show();
    frmServerConnect->raise();
}

void TNUVClientPrivate::SetServerConnectStatus(const QString& sStatus) {
    if (frmServerConnect) frmServerConnect->SetStatus(sStatus);
}
