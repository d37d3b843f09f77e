#pragma once

#include <nuv/nuvclient_export.h>

#include <nuv/Format.h>
#include <nuv/NUVClientGlobal.h>
#include <nuv/NUVDatabase.h>

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>  // whole for a connection to connectionStateChange, not only declared
#include <memory>
#include <optional>

class QTimer;
class TNUVClientPrivate;

// The client component through which a program talks to the NUV-Server: one TCP connection,
// reconnected by itself after a drop; the database settings taken from the server; the database
// connection handed out; an event for everything the server announces.
//
// Ownership: the client is a QObject whose parent is its owner (the program's main form). Its
// socket, its countdown timer and its database component are created on the first Open() with
// that owner as parent (with the client itself when it has none) and live until the owner goes.
// Destroying the client ends its server connection, so that the server does not keep the session
// of a user who is gone: in order, as Close() does, but without waiting and without an event (the
// end runs on in the event loop); a pending attempt is given up and the countdown stopped. The
// database is left open, its owner's to use or close; Close() first closes it too. The client
// detaches itself from the three, so that none of their events reaches a destroyed client. When
// SIGINT or SIGTERM ends the program (see nuv::keepDatabaseConnectionsOnSignals), a client whose
// socket or database is still open is closed as by Close() once the application's main loop has
// ended.
//
// Everything runs on the GUI thread. Socket and timer events arrive through the event loop and
// never let an exception out: socket failures become OnError("TCP", code) with the Windows
// Sockets number the rest of the dispatch system logs (see WinsockErrorCode).
//
// Events are public std::function members named as the published events, an empty one not
// assigned, and Qt signals beside them (see the signals below). An exception out of a handler of a connection event (OnConnecting, OnDisconnected,
// OnReconnect, OnConnectionStateChange, OnError of a socket failure) is caught and written as a
// warning, so that the transition that raised it always completes.
class NUV_CLIENT_EXPORT TNUVClient : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE(<QTcpSocket>)

public:
    // Installs Qt's German texts for the process unless the program opted out
    // (NUVTranslations.h).
    explicit TNUVClient(QObject* AOwner);
    ~TNUVClient() override;

    // Starts (or restarts) the connection: resets the database component's settings (which
    // throws its own error while the database is connected; Open then changes nothing further),
    // raises OnConnecting, arms the reconnect, sets ConnectionState to csWaiting and opens the
    // socket. A connected socket is left as it is; a pending attempt is replaced by a new one.
    // The outcome arrives later through the socket's events. The first Open also throws
    // nuv::Exception when the installation's wire code page is unknown.
    void Open();
    // Ends the connection and stops reconnecting: disarms the reconnect, stops the countdown,
    // closes the database (whose before-close handling closes the socket) and the socket, and
    // raises OnDisconnected; from csConnected that event comes four times in all. A pending
    // connection attempt is not cancelled, and ConnectionState changes only through the
    // handlings this triggers (from the countdown it stays csWaiting).
    // The server connection ends in order: what is still on its way is written, the sending
    // side is shut, and what the server still sends is read and discarded (a probe is no longer
    // answered), until the server's system has acknowledged every byte and the server has
    // closed too; nothing is left unread, so the connection ends without a reset. The socket
    // counts as closed when Close returns; the end itself runs on in the event loop (or in
    // WaitForCloseDelivery) and gives up once the server has taken nothing for the installation
    // setting ServerCloseTimeout (seconds, default 30). When it is over, OnCloseDelivery reports
    // whether everything arrived. An end given up, also with a server that took everything but
    // never closed, can be followed by a reset that costs the server what it has not read yet:
    // its report names every telegram of the connection (see TCloseDelivery).
    void Close();
    // Waits, without the event loop, until the end of the connection that the last Close (or
    // the drop after a lost database connection) began is over, and returns its report; at most
    // ServerCloseTimeout seconds after the server last took something. OnCloseDelivery has been
    // raised by then. Once the end is over it returns its report at once; Delivered when no
    // connection has been ended yet. A program that ends right after Close calls it, since an
    // end still running when the application goes is cut off without a report.
    TCloseDelivery WaitForCloseDelivery();

    // True while the session stands (Connected). Looks at the socket itself, without the event
    // loop, so that a caller that keeps the loop from running (a run of database changes inside
    // OnConnected) learns at once that the server has closed or reset the connection; such a
    // connection is dropped here and now, with the drop handling of a socket that disconnects
    // (the database closed, the countdown armed), and false is returned.
    bool CheckServerConnection();

    // --- published properties
    // The guarded setters (ServerName, UserName, Passwort: "Eigenschaften (String <index>) ...";
    // ServerPort: "Eigenschaften (Int 0) ...") throw nuv::Exception while ConnectionState is
    // csConnected and keep the old value; otherwise they store at once. A new server name or
    // port takes effect at the next Open.
    QString ProgrammName() const;
    void SetProgrammName(const QString& Value);
    QString ServerName() const;
    void SetServerName(const QString& Value);
    int ServerPort() const;
    void SetServerPort(int Value);
    QString UserName() const;
    void SetUserName(const QString& Value);
    QString Passwort() const;
    void SetPasswort(const QString& Value);
    QString KonfigProgram() const;
    void SetKonfigProgram(const QString& Value);
    QString KonfigProgramFile() const;
    void SetKonfigProgramFile(const QString& Value);
    QString DBServerOverride() const;
    void SetDBServerOverride(const QString& Value);
    bool ServiceApplication() const;
    void SetServiceApplication(bool Value);
    bool ServiceApplicationOhneAnmeldung() const;
    void SetServiceApplicationOhneAnmeldung(bool Value);
    QString DbVersionMin() const;
    void SetDbVersionMin(const QString& Value);
    // Their setters send the subscription telegrams (tasks section below).
    bool SubscriptionUserInfo() const;
    bool SubscriptionInterfaces() const;

    // Not a property of the original component: whether nobody can answer a window of the
    // client. On by default where that is so: without a QApplication (a QCoreApplication cannot
    // build a widget) and on Qt's offscreen platform (a service, a container, a machine without
    // a display); off otherwise. A program or a test sets it either way; SetUnattended applies
    // from the next window on. While it is on the client builds no window: the login dialog is
    // answered as cancelled, the lock question of GetLocking as No, the message box of a
    // database that cannot be opened and the connection dialog are not shown; what the login
    // dialog, the lock question and the message box would have shown goes to standard error
    // instead, and an end of the application comes through applicationEnding as always.
    bool Unattended() const;
    void SetUnattended(bool Value);

    // Not a property of the original component, off by default: whether a database that the
    // server hands over and that cannot be opened (Firebird restarting, the database shut down)
    // is ridden out like a lost database connection instead of ending the application. On, the
    // failed open raises OnDatabaseFailure (once per outage, not at every attempt) and closes
    // the server connection in order; the countdown runs, an interactive client shows its
    // connection dialog, and the next session opens the database again and raises OnConnected
    // once it opens. A database that opens but fails its check, and an account the server hands
    // over that cannot be used, still end the application. Programs that want the
    // installation's choice set it from nuv::InstallationSettings::reconnectOnDatabaseFailure.
    bool ReconnectOnDatabaseFailure() const;
    void SetReconnectOnDatabaseFailure(bool Value);

    // The tick of the reconnect countdown in milliseconds (default 1000). The countdown runs
    // five ticks; tests shorten the tick. Values below 1 count as 1.
    int ReconnectTickInterval() const;
    void SetReconnectTickInterval(int Milliseconds);

    // --- public read-only properties
    QString ServerVersion() const;
    TConnectionState ConnectionState() const;
    bool Connected() const;
    // The database component; none before the first Open.
    TNUVDatabase* NUVDB() const;

    // --- database pass-through: before the first Open each throws nuv::Exception
    // "Datenbank nicht initalisiert"; otherwise the database component's operation of the same
    // name, its result and its failures unchanged.
    TNUVQuery* CreateNewDBQuery();
    TNUVQuery* PrepareNewDBQuery(const QString& SQLCommand);
    TNUVQuery* ExecuteNewDBQuery(const QString& SQLCommand);
    void ExecuteDBCommand(const QString& SQLCommand);

    // "Host: <ServerName>  Port: <ServerPort>" (two blanks before "Port").
    QString GetServerNameString() const;
    // "nuvsrv://<ServerName>:<ServerPort>".
    QString GetServerNameString1() const;

    // --- telegrams
    // Sends STX, the text and ETX in one write. STX, ETX, ENQ and ACK are removed from the text
    // first, so that no value can cut a frame or inject a telegram. Characters outside the wire
    // code page go out as "?". Raises nothing: without a connection the telegram is lost.
    void SendTelegramm(const QString& Telegramm);
    // Fills the format (nuv::format: %s a text, %d a decimal integer, ...) and sends the result.
    // A format that does not fit its arguments throws nuv::ConversionError; nothing is sent then.
    void SendTelegramm(const QString& sFormat, const QList<nuv::FormatArg>& Data);

    // The Windows Sockets number reported in OnError for a socket failure: refused 10061,
    // timed out 10060, reset or closed by the peer 10054, host not found 11001, network
    // unreachable 10051, access denied 10013, no buffer space 10055, message too large 10040,
    // address in use 10048, address not available 10049, operation not supported 10045,
    // operation in progress 10036, invalid operation 10022; proxy failures as the matching
    // connection failure (refused 10061, closed 10054, timed out 10060, not found 11001);
    // everything else 10000.
    static int WinsockErrorCode(QAbstractSocket::SocketError Error);

    // --- published events, in the order of their fields
    TNotifyEvent OnConnected;
    TNotifyEvent OnConnecting;
    TNotifyEvent OnReconnect;
    TNotifyEvent OnDisconnected;
    TNotifyEvent OnLagekarteUpdate;
    TOnError OnError;
    TOnFunkTelegramm OnFunkTelegramm;
    TOnEMUpdate OnEMStatusUpdate;
    TOnEMUpdate OnEMGeoposUpdate;
    TOnIDUpdate OnEinsatzUpdate;
    TOnIDUpdate OnEinsatzHelferUpdate;
    TOnIDUpdate OnObjektUpdate;
    TOnIDUpdate OnHydrantUpdate;
    TOnIDUpdate OnWacheUpdate;
    TOnIDUpdate OnSperrungUpdate;
    TOnIDUpdate OnVerbrennungUpdate;
    TOnIDUpdate OnLayerLagekarteUpdate;
    TOnIDUpdate OnEinsatzabschnittUpdate;
    TOnLockingOverride OnLockingOverride;
    // Every telegram received, as it arrived, before its own event; a database account
    // "KONFIG|DBACCOUNT|<user>|<password>" with the password as "***" (each field after the user
    // as "***", as many as arrived), while the client uses the real one.
    TOnTelegramm OnTelegrammRX;
    TOnConnectionStateChange OnConnectionStateChange;
    TOnSchnittstelleStatusUpdate OnSchnittstelleStatusUpdate;
    TOnSchnittstelleStatusUpdate OnAnsteuerungStatusUpdate;
    TOnIDUpdate OnFunkkreisDatenUpdate;
    TOnUserInfo OnUserInfo;
    TOnPatientUpdate OnPatientUHSUpdate;
    TOnIDUpdate OnWetterUpdate;
    TNotifyEvent OnServerShutdown;
    TOnTelegramm OnKonfigUpdate;
    TOnTelegramm2 OnNUVConnectTelegramm;
    // Not a published event of the original component: a service application shows no message
    // box, so this is how it learns why the session never came up. Raised when the database
    // that the server handed over cannot be opened (dbfOpen, with the database layer's message)
    // or fails its check (dbfCheck, with the check's text), before the message box of an
    // interactive client and before the application is ended. The message never holds the
    // database password. An exception out of the handler is written as a warning.
    TOnDatabaseFailure OnDatabaseFailure;
    // Not a published event of the original component either: raised once for every ended
    // server connection, when its end is over (see Close), so that a program can tell its user
    // which telegrams may not have reached the server. An exception out of the handler is
    // written as a warning.
    TOnCloseDelivery OnCloseDelivery;

    // Every event above is also a Qt signal, named as the event without "On" and with a
    // lower-case first letter (OnConnected: connected, OnEMStatusUpdate: emStatusUpdate,
    // OnNUVConnectTelegramm: nuvConnectTelegramm), with the same arguments, right after the
    // event's member (also when the member is empty), so that any number of listeners connect,
    // queued connections and QSignalSpy work. Where a telegram is read further only for an
    // assigned event, a listener on the signal counts as assigned. Every handler hears every
    // event in the order the events happened: an event that a handler's own work raises (Close
    // in OnConnected) reaches the handlers once the current one has reached them all, so a
    // handler may find the state moved on. A member or listener that throws keeps no other
    // handler from the event; its exception is then treated as one out of the member (guide,
    // "The order of events").
Q_SIGNALS:
    void connected(QObject* Sender);
    void connecting(QObject* Sender);
    void reconnect(QObject* Sender);
    void disconnected(QObject* Sender);
    void lagekarteUpdate(QObject* Sender);
    void error(QObject* Sender, const QString& sType, const QString& sDescription);
    void funkTelegramm(QObject* Sender, quint8 Typ, int Kanal, const QString& Daten);
    void emStatusUpdate(QObject* Sender, const QString& Rufname);
    void emGeoposUpdate(QObject* Sender, const QString& Rufname);
    void einsatzUpdate(QObject* Sender, int ID);
    void einsatzHelferUpdate(QObject* Sender, int ID);
    void objektUpdate(QObject* Sender, int ID);
    void hydrantUpdate(QObject* Sender, int ID);
    void wacheUpdate(QObject* Sender, int ID);
    void sperrungUpdate(QObject* Sender, int ID);
    void verbrennungUpdate(QObject* Sender, int ID);
    void layerLagekarteUpdate(QObject* Sender, int ID);
    void einsatzabschnittUpdate(QObject* Sender, int ID);
    void lockingOverride(QObject* Sender, TLockingModule Module, const QString& UserName, const QString& Computer);
    void telegrammRX(QObject* Sender, const QString& Daten);
    void connectionStateChange(QObject* Sender, TStateNUVserver ConnectionState, QTcpSocket* Socket);
    void schnittstelleStatusUpdate(QObject* Sender, int ID, TNUVSchnittstelleStatus Status, int AnzAufgaben);
    void ansteuerungStatusUpdate(QObject* Sender, int ID, TNUVSchnittstelleStatus Status, int AnzAufgaben);
    void funkkreisDatenUpdate(QObject* Sender, int ID);
    void userInfo(QObject* Sender, const QList<TNUVUserInfo>& UserInfo);
    void patientUHSUpdate(QObject* Sender, int Patient, const QString& UHS);
    void wetterUpdate(QObject* Sender, int ID);
    void serverShutdown(QObject* Sender);
    void konfigUpdate(QObject* Sender, const QString& Daten);
    void nuvConnectTelegramm(QObject* Sender, const QString& Daten1, const QString& Daten2);
    void databaseFailure(QObject* Sender, TDatabaseFailure Failure, const QString& Message);
    void closeDelivery(QObject* Sender, const TCloseDelivery& Delivery);
    // Not an event of the original component, and a signal only: raised once, right before the
    // client ends the application (QCoreApplication::exit(ExitStatus(End))), with the cause and
    // its German text: for aeDatabaseFailure the text of the message box "Fehler bei der
    // Verbindung zur Datenbank\r\n<reason>\r\nDas Programm wird beendet." (shown or not);
    // for aeLoginRefused "Benutzeranmeldung fehlgeschlagen" (or the database's message when the
    // check failed); for aeLoginCancelled "Benutzeranmeldung abgbrochen", with the reason
    // appended when Unattended cancelled it; for aeConnectedFailed the handler's message. An
    // exception out of a listener is written as a warning; the application ends all the same.
    void applicationEnding(QObject* Sender, TApplicationEnd End, const QString& Message);
    // Not an event of the original component, and a signal only: raised whenever
    // ConnectionState changes, with the new state. Open makes it csWaiting; the session that
    // stands makes it csConnected, right before OnConnected; a drop, the database's close and
    // Close make it csDisconnected, and a drop with the reconnect armed makes it csWaiting
    // again before OnReconnect. An exception out of a listener is written as a warning.
    void connectionStateChanged(QObject* Sender, TConnectionState State);
    // Not an event of the original component, and a signal only: raised for every change of a
    // module's lock, once per LOCKING telegram: one this client receives (another
    // workstation's change, which the server relays) and one it sends itself (GetLocking,
    // TryLocking, ReleaseLocking; the server relays those only to the others), right after it
    // is sent, before its statement runs, as the other clients hear it. Modul is the module's
    // identifier ("LAGEKARTE"); Holder is the holder after the change as the telegram names it:
    // for LOCKING|ADD its user and computer, for LOCKING|FORCEDEL the workstation that took the
    // lock over (the ADD that follows raises the signal again with the same holder), for
    // LOCKING|DEL none. Zeit is when this client sent or received the telegram, which carries
    // no time (LockingHolder gives the table's). The table is not read: the row of a change
    // that another workstation announces is written only after its telegram, so a re-read at
    // this moment can still find the old holder. A telegram of an unknown module (the empty
    // identifier of lmUndefined included), or one too short to name the holder, raises
    // nothing. An exception out of a listener is written as a warning.
    void lockingChanged(QObject* Sender, const QString& Modul,
                        const std::optional<TLockingHolder>& Holder);

    // --- session set-up
    // The server drives the session: its greeting is answered with "KONFIG|USER|<UserName>"
    // ("KONFIG|USER|___" without a name) and the subscriptions that are switched on; its KONFIG
    // telegrams DBPATH and DBACCOUNT fill the database settings, and the database is opened as
    // soon as host, user and password are set. An account whose password decodes to a Latin-1
    // character outside printable ASCII with the installation's ScrambleKey (a control
    // character, a letter beyond ASCII) is not sent to the database: it fails
    // as a database that cannot be opened, with "Das Datenbankpasswort vom NUV-Server lässt sich
    // mit dem ScrambleKey dieser Installation nicht entschlüsseln ...; vermutlich stimmt der
    // ScrambleKey nicht mit dem des NUV-Servers überein. ...". After the database's own checks
    // the user is logged in (a service application without login skips it; an interactive
    // client asks with the login dialog until the check passes), "KONFIG|USER|<UserName>" is
    // sent again, ConnectionState becomes csConnected and OnConnected is raised. A database that
    // cannot be opened (message box "Datenbankfehler" unless a service application), a refused
    // or cancelled login and an exception out of OnConnected end the application
    // (QCoreApplication::exit with the cause's exit value, after applicationEnding); the last two
    // after Close. An account whose user name or password is empty fails as a database that
    // cannot be opened ("Das Datenbankkonto vom NUV-Server hat kein Passwort; ..."), as does
    // one that does not decode. After every drop the whole session is built up again.
public:
    // The user's rights from the user table; -1 before the first Open, for an unknown user and on
    // any database failure.
    int Benutzerrechte() const;
    // The value QCoreApplication::exec() returns when the client ended the application for End:
    // aeLoginCancelled 67, aeDatabaseFailure 69, aeConnectedFailed 70, aeLoginRefused 77 (the
    // BSD exit values NOUSER, UNAVAILABLE, SOFTWARE and NOPERM, as systemd names them). None is
    // 0, none lies in the close tool's 1 to 5 or among 128 + a signal's number.
    static int ExitStatus(TApplicationEnd End);

    // --- module locking
    // A cooperative lock per module, held as a row of LOCKINGS (user name and computer name of
    // the holder) and announced by LOCKING telegrams, each sent before its statement. Both
    // operations work on the database component directly and need the first Open before them
    // (else "Datenbank nicht initalisiert"); they do not check the connection.
    // True when this client holds the lock on return. A lock held by another user or computer
    // is taken over only after the user said Yes to the modal question "Locking" (shown also
    // in a service application); No returns false and changes nothing. Database failures reach
    // the caller, after a telegram already sent in this call. Unattended, the question is not
    // shown: it is written to standard error, answered No.
    bool GetLocking(TLockingModule Modul);
    // Gives the lock up: "LOCKING|DEL|..." and the module's row deleted, whoever it names.
    void ReleaseLocking(TLockingModule Modul);
    // Not operations of the original component. Modul is a module's identifier, as LOCKINGS
    // and the LOCKING telegrams hold it ("LAGEKARTE"), its ASCII letters in any case; any other
    // text throws nuv::ListError "Locking-Identifer unbekannt". Both need the first Open (else
    // "Datenbank nicht initalisiert"); database failures reach the caller.
    // The module's holder as its row in LOCKINGS names it, read now (the first row, as
    // GetLocking reads it): user and computer (empty where NULL) and lockdate (an invalid
    // QDateTime where NULL); none when the module is free.
    std::optional<TLockingHolder> LockingHolder(const QString& Modul);
    // Takes the lock only when the module is free or already this client's, and never asks: no
    // window and no text on standard error, in an interactive program as in a service. Free:
    // "LOCKING|ADD|..." is sent and the row inserted, as by GetLocking, and true is returned;
    // this client's (its user and computer): true, nothing sent or written; another's: false,
    // nothing sent or written. As in GetLocking, the read and the insert are separate
    // statements with nothing held between them: two workstations that try a free module at
    // the same moment can both take it. Both then get true, the table holds a row of each, and
    // each hears the other's LOCKING|ADD (lockingChanged) after its own.
    bool TryLocking(const QString& Modul);

    // --- tasks, interface control, subscriptions and system messages
    // Tasks (rows of the table aufgaben, stamped with UserName, program and computer name).
    // Each throws nuv::Exception "NUV-Server nicht verbunden" unless Connected, before anything
    // is written or sent. Database failures reach the caller; a failed insert sends nothing.
    // A negative Einsatznummer is stored as NULL. AddAufgabe sends nothing; ExecuteAufgabe then
    // sends "ALARM|AUSLOESEN".
    void AddAufgabe(int ansteuerungid, const QString& Text, int Einsatznummer,
                    const QString& Daten);
    void ExecuteAufgabe(int ansteuerungid, const QString& Text, int Einsatznummer,
                        const QString& Daten);
    // A radio task "$<type, two upper-case hex digits>|<Kanal>|<Daten>" with mission number -1,
    // then "ALARM|AUSLOESEN"; ExecuteAufgabeFunk sends that telegram a second time.
    void AddAufgabeFunk(quint8 TelegrammTyp, int Kanal, const QString& Daten);
    void ExecuteAufgabeFunk(quint8 TelegrammTyp, int Kanal, const QString& Daten);
    // Tells the server to run the queued tasks: "ALARM|AUSLOESEN".
    void ExecuteAufgaben();

    // Interface control and requests: sent as they are, connected or not (a telegram without a
    // connection is lost); the answers arrive as SCHN, ANST and INFO telegrams.
    void SendControlMessageSchnittstelle(int idSchnittstelle, TAktionSchnittstelle Aktion);
    void SendControlMessageAnsteuerung(int idSchnittstelle, TAktionSchnittstelle Aktion);
    void SendReadDataSchnittstellen();
    void SendReadDataAnsteuerungen();
    void SendReadUserInfo();

    // A subscription is told to the server at once when it changes while Connected, and again
    // at every connection set-up while it is on.
    void SetSubscriptionUserInfo(bool Value);
    void SetSubscriptionInterfaces(bool Value);

    // "MAP|UPDATE|LAYER|<idLayer>" and "UPDATE|ABSCHNITT|<idAbschnitt>".
    void SendLagekarteLayerUpdateTelegramm(int idLayer);
    void SendEinsatzabschnittUpdateTelegramm(int idAbschnitt);

    // --- announcing a change
    // Not operations of the original component: one per change notification that a workstation
    // causes. Each sends the telegram that raises the matching event at every other client (the
    // server relays it; this client does not hear its own), and returns it as it was sent, for a
    // log. Like SendTelegramm they send whether connected or not (without a connection the
    // telegram is lost). A text that would not arrive as one field as it is, one holding "|" or
    // one of the frame's control characters (STX, ETX, ENQ, ACK) or beginning with a double
    // quote, throws nuv::ConversionError "Der Text "<text>" kann nicht gemeldet werden: ..."
    // and nothing is sent. A map layer and a mission section are announced by
    // SendLagekarteLayerUpdateTelegramm and SendEinsatzabschnittUpdateTelegramm above.
    // A unit's status: "UPDATE|EMITTEL|<Rufname>", OnEMStatusUpdate there.
    QString AnnounceEmittelStatus(const QString& Rufname);
    // A unit on the situation map: "UPDATE|EMMAP|<Rufname>", OnEMStatusUpdate there.
    QString AnnounceEmittelLagekarte(const QString& Rufname);
    // A unit's position: "UPDATE|EMGEOPOS|<Rufname>", OnEMGeoposUpdate there.
    QString AnnounceEmittelGeoposition(const QString& Rufname);
    // The situation map: "UPDATE|LAGEKARTE", OnLagekarteUpdate there.
    QString AnnounceLagekarte();
    // "UPDATE|<kind>|<ID>" for an object (OBJEKT, OnObjektUpdate there), a burn area
    // (VERBRENNUNG, OnVerbrennungUpdate), a road closure (SPERRUNG, OnSperrungUpdate), a hydrant
    // (HYDRANT, OnHydrantUpdate), a station (WACHE, OnWacheUpdate), a radio circle's data
    // (FUNKKREIS, OnFunkkreisDatenUpdate) and the weather (WETTER, OnWetterUpdate).
    QString AnnounceObjekt(int ID);
    QString AnnounceVerbrennung(int ID);
    QString AnnounceSperrung(int ID);
    QString AnnounceHydrant(int ID);
    QString AnnounceWache(int ID);
    QString AnnounceFunkkreis(int ID);
    QString AnnounceWetter(int ID);
    // A patient's accident aid post: "UPDATE|PATUHS|<Patient>|<UHS>", OnPatientUHSUpdate there.
    QString AnnouncePatientUHS(int Patient, const QString& UHS);
    // A configuration: "UPDATE|KONFIG|<Daten>", OnKonfigUpdate there.
    QString AnnounceKonfig(const QString& Daten);
    // A mission, each raising OnEinsatzUpdate there: changed "EINSATZ|UPDATE|<EinsatzNr>", new
    // "EINSATZ|NEW|<EinsatzNr>", its sections "EINSATZ|ABSCHNITTE|<EinsatzNr>", on the map
    // "MAP|EINSATZ|<EinsatzNr>"; its helpers "EINSATZ|HELFER|<EinsatzNr>", OnEinsatzHelferUpdate
    // there.
    QString AnnounceEinsatz(int EinsatzNr);
    QString AnnounceEinsatzNeu(int EinsatzNr);
    QString AnnounceEinsatzAbschnitte(int EinsatzNr);
    QString AnnounceEinsatzLagekarte(int EinsatzNr);
    QString AnnounceEinsatzHelfer(int EinsatzNr);

    // Writes a system message under UserName and announces it: "UPDATE|SYSMESSAGE|<ID>", or
    // "UPDATE|SYSMESSAGE" when the database gave no ID (its failures are not raised, also
    // before the first Open).
    void AddSystemmeldung(int Level, int Typ, int SubID, const QString& Meldung);

    // The ISSI of the unit's primary TETRA terminal, -1 when it has none. Throws nuv::Exception
    // "Datenbank nicht initalisiert" before the first Open; database failures, and an ISSI that
    // is no number (nuv::ConversionError), reach the caller.
    qint64 GetISSI4Rufname(const QString& Rufname);

private:
    // Everything else, data, logic and the connection's engine, lives on the private side, so
    // that it changes without callers being rebuilt.
    const std::unique_ptr<TNUVClientPrivate> d;
    Q_DECLARE_PRIVATE_D(d, TNUVClient)
};
