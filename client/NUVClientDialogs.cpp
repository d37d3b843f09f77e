// The connection dialog as the client shows and hides it.

#include <nuv/NUVClient.h>
#include "NUVClientPrivate.h"
#include <nuv/NUVClientUfrmServerConnect.h>

#include <QPointer>

namespace {

// The one connection dialog of the process. Its owner, the client that created it, destroys
// it, which clears this reference.
QPointer<TfrmServerConnect> frmServerConnect;

}  // namespace

void TNUVClient::ShowServerConnect(bool bConnected) {
    if (d->bServiceApplication) return;
    if (bConnected) {
        // Hidden, not destroyed: the next drop shows the same dialog again.
        if (frmServerConnect) frmServerConnect->done(QDialog::Accepted);
        return;
    }
    if (!frmServerConnect) frmServerConnect = new TfrmServerConnect(this);
    frmServerConnect->show();
    frmServerConnect->raise();
}

void TNUVClient::SetServerConnectStatus(const QString& sStatus) {
    if (frmServerConnect) frmServerConnect->SetStatus(sStatus);
}
