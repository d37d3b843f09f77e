// Every event of TNUVClient with its handler's full signature. The first argument is always the
// sender, the client itself. Lambdas, free functions and bound members all fit.
#include <nuv/NUVClient.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTextStream>

namespace {

// The temporary stream is destroyed at the end of the statement and flushes then, so each line is
// out before the handler returns, although '\n' by itself does not flush.
void ausgabe(const QString& text) { QTextStream(stdout) << text << '\n'; }

}  // namespace

// Only assigns handlers and returns. None of the lambdas captures anything, so they stay valid
// after this function has ended, and they may be copied freely.
void weiseAlleEreignisseZu(TNUVClient* client) {
    // The connection's life.
    client->OnConnecting = [](QObject* Sender) { Q_UNUSED(Sender); };
    client->OnConnected = [](QObject*) { ausgabe(QStringLiteral("verbunden")); };
    // An empty body still counts as an assigned event, unlike an empty std::function.
    client->OnReconnect = [](QObject*) {};
    client->OnDisconnected = [](QObject*) {};
    client->OnConnectionStateChange = [](QObject*, TStateNUVserver ConnectionState,
                                         QTcpSocket* Socket /* none after a socket error */) {
        // The null test has to stand before peerAddress(), because the state can be reported
        // without a socket.
        if (ConnectionState == csNUVserverConnected && Socket)
            ausgabe(Socket->peerAddress().toString());
    };
    client->OnError = [](QObject*, const QString& sType, const QString& sDescription) {
        // Both texts go in with one arg call, so a "%1" or "%2" inside sType or sDescription is
        // printed as it is and not filled in again.
        ausgabe(QStringLiteral("Fehler %1: %2").arg(sType, sDescription));  // "TCP", "10061"
    };
    client->OnDatabaseFailure = [](QObject*, TDatabaseFailure Failure, const QString& Message) {
        // Any failure other than dbfOpen gets the second prefix.
        ausgabe((Failure == dbfOpen ? QStringLiteral("Öffnen: ") : QStringLiteral("Prüfung: ")) +
                Message);
    };
    client->OnServerShutdown = [](QObject*) {};
    client->OnCloseDelivery = [](QObject*, const TCloseDelivery& Delivery) {
        // The count is filled in before the telegrams are appended, so a "%1" in one of them stays
        // untouched. With 12 bytes and the entries "A" and "B" the line reads "12 Bytes offen: A,
        // B".
        if (!Delivery.Delivered)  // at most these telegrams may be missing at the server
            ausgabe(QStringLiteral("%1 Bytes offen: ").arg(Delivery.UndeliveredBytes) +
                    Delivery.MaybeLost.join(QStringLiteral(", ")));
    };

    // Change notifications by ID (TOnIDUpdate).
    const TOnIDUpdate nachId = [](QObject*, int ID) { ausgabe(QString::number(ID)); };
    // Each member takes its own copy of nachId, so replacing one handler later leaves the others
    // alone. The output is the bare ID and does not tell which event it came from.
    client->OnEinsatzUpdate = nachId;
    client->OnEinsatzHelferUpdate = nachId;
    client->OnEinsatzabschnittUpdate = nachId;
    client->OnObjektUpdate = nachId;
    client->OnHydrantUpdate = nachId;
    client->OnWacheUpdate = nachId;
    client->OnSperrungUpdate = nachId;
    client->OnVerbrennungUpdate = nachId;
    client->OnLayerLagekarteUpdate = nachId;
    client->OnFunkkreisDatenUpdate = nachId;
    client->OnWetterUpdate = nachId;
    client->OnLagekarteUpdate = [](QObject*) {};

    // Units by call sign (TOnEMUpdate), patients, configuration.
    client->OnEMStatusUpdate = [](QObject*, const QString& Rufname) { ausgabe(Rufname); };
    client->OnEMGeoposUpdate = [](QObject*, const QString& Rufname) { ausgabe(Rufname); };
    client->OnPatientUHSUpdate = [](QObject*, int Patient, const QString& UHS) {
        ausgabe(QStringLiteral("%1 %2").arg(Patient).arg(UHS));
    };
    client->OnKonfigUpdate = [](QObject*, const QString& Daten) { ausgabe(Daten); };

    // Users, interfaces, locks.
    client->OnUserInfo = [](QObject*, const QList<TNUVUserInfo>& UserInfo) {
        // UserInfo is a reference to the sender's list; a handler that needs the users after it
        // returns has to copy them.
        for (const TNUVUserInfo& user : UserInfo)
            ausgabe(user.UserName + u' ' + user.Terminal + u' ' + user.App);
    };
    const TOnSchnittstelleStatusUpdate schnittstelle =
        [](QObject*, int ID, TNUVSchnittstelleStatus Status, int AnzAufgaben) {
            // The cast prints the status as its number: ID 3, status 1 and 4 tasks give "3: 1, 4
            // Aufgaben".
            ausgabe(QStringLiteral("%1: %2, %3 Aufgaben").arg(ID).arg(int(Status)).arg(AnzAufgaben));
        };
    client->OnSchnittstelleStatusUpdate = schnittstelle;
    client->OnAnsteuerungStatusUpdate = schnittstelle;
    client->OnLockingOverride = [](QObject*, TLockingModule Module, const QString& UserName,
                                   const QString& Computer) {
        // Overrides in other modules are passed over without output.
        if (Module == lmLagekarte) ausgabe(UserName + QStringLiteral(" an ") + Computer);
    };

    // Raw and radio telegrams.
    client->OnTelegrammRX = [](QObject*, const QString& Daten) { ausgabe(Daten); };
    client->OnFunkTelegramm = [](QObject*, quint8 Typ, int Kanal, const QString& Daten) {
        // Daten is filled in last, when no placeholder is left to replace, so percent signs in the
        // telegram come out unchanged.
        ausgabe(QStringLiteral("%1 %2 %3").arg(Typ).arg(Kanal).arg(Daten));
    };
    client->OnNUVConnectTelegramm = [](QObject*, const QString& Daten1, const QString& Daten2) {
        ausgabe(Daten1 + u' ' + Daten2);
    };
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Declared after app and therefore destroyed before it, so the client never outlives the
    // application object.
    TNUVClient client(nullptr);
    weiseAlleEreignisseZu(&client);
    return 0;
}
