#pragma once

#include <nuv/nuvdatabase_export.h>

#include <nuv/Exceptions.h>
#include <nuv/Format.h>
#include <nuv/NUVDatabaseEvents.h>
#include <nuv/NUVEinsatzTypes.h>
#include <nuv/NUVProxyKonfig.h>
#include <nuv/NUVQuery.h>
#include <nuv/NUVTetraTypes.h>

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariant>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

// Connection settings of the dispatch database, as the server hands them over.
struct NUV_DATABASE_EXPORT TNUVDatabaseConnectionInfo {
    QString ServerHostname;
    int ServerPort = 0;
    QString Database;
    QString Benutzername;
    QString Passwort;
};

// What an own statement run through TNUVDatabase::RunQuery gave: the names of its columns (as
// the server names them, in its order), every row (one QVariant per column: a QString, qint32,
// qint64, double, QDateTime, ...; NULL as a null QVariant) and the rows it inserted, updated or
// deleted as the server counts them (0 for a SELECT; a procedure's or EXECUTE BLOCK's own
// statements are not counted).
struct NUV_DATABASE_EXPORT TNUVQueryResult {
    QStringList Columns;
    QList<QVariantList> Rows;
    qint64 ChangedRows = 0;
};

class TNUVDatabasePrivate;

// The dispatch database: its connection settings, opening and checking the database, and the
// query objects handed out on it. Typed operations of the dispatch system are declared below
// and implemented in one source file per family.
class NUV_DATABASE_EXPORT TNUVDatabase : public QObject {
    Q_OBJECT

public:
    explicit TNUVDatabase(QObject* AOwner);
    TNUVDatabase(QObject* AOwner, const TNUVDatabaseConnectionInfo& Konfig,
                 const QString& DBVersionMin);
    ~TNUVDatabase() override;

    // Settings: changeable only while not Connected (nuv::Exception with the documented text);
    // indices other than the documented ones throw nuv::IndexError.
    void Reset();
    void AssignKonfig(const TNUVDatabaseConnectionInfo& Konfig);
    void SetString(int Index, const QString& Value);
    void SetInteger(int Index, int Value);

    QString ServerName() const;
    void SetServerName(const QString& v) { SetString(0, v); }
    QString DatabaseName() const;
    void SetDatabaseName(const QString& v) { SetString(1, v); }
    QString Username() const;
    void SetUsername(const QString& v) { SetString(2, v); }
    QString Password() const;
    void SetPassword(const QString& v) { SetString(3, v); }
    QString DBVersionCheckMin() const;
    void SetDBVersionCheckMin(const QString& v) { SetString(5, v); }
    int ServerPort() const;
    void SetServerPort(int v) { SetInteger(0, v); }

    // Seconds a statement may run on the server before it is cancelled there and fails with
    // "Die Anweisung wurde nach N Sekunden abgebrochen (Höchstdauer einer Anweisung)."; the
    // connection stays. 0 (the default): a statement may run as long as the server works on it.
    // Changeable at any time; negative values count as 0.
    int StatementTimeLimit() const;
    void SetStatementTimeLimit(int Seconds);

    // Every statement is prepared once per connection and text and kept for the next call with
    // the same text, its values bound anew (at most 100 texts; the one used least recently goes
    // first). A kept statement runs against the schema as it was prepared and holds the server's
    // locks on the tables it names, so it is freed once unused for DBConnectTimeout seconds and
    // prepared anew at six times that age; a statement of the schema run here frees them all
    // first, and so does the event of the optional DDL trigger (docs/sql/schema-events.sql).
    // This frees every kept statement at once (the next call of each prepares it again).
    // Nothing when not connected.
    void ClearStatementCache();

    TNotifyEvent OnBeforeConnect;
    TNotifyEvent OnAfterConnect;
    TNotifyEvent OnBeforeClose;
    TNotifyEvent OnAfterClose;
    TFDErrorEvent OnError;

    // The events above as Qt signals, raised at the same moment right after the event's member
    // (also when it is empty), with the same arguments: any number of listeners, queued
    // connections and QSignalSpy work. A TNUVClient listens to its database component through
    // these, so a caller may assign the members of NUVDB() freely. A listener of error may
    // replace the error as the member may, on a direct connection only; the member's
    // replacement is what the listeners see.
Q_SIGNALS:
    void beforeConnect(QObject* Sender);
    void afterConnect(QObject* Sender);
    void beforeClose(QObject* Sender);
    void afterClose(QObject* Sender);
    void error(QObject* Sender, QObject* Initiator, nuv::DatabaseError& Error);

public:

    // The current connection object, the Sender of the connection's errors (none before the
    // first OpenDatabase), and its open state.
    QObject* Connection() const;
    bool Connected() const;

    // The settings of the last OpenDatabase as the list of "name=value" texts the original
    // programs showed: DriverID=FB, Protocol=TCPIP, Database, Server, Port, User_Name, Password
    // and CharacterSet=ISO8859_1. The password is never shown: "Password=" stays empty. Empty
    // before the first OpenDatabase.
    QStringList ConnectionParams() const;

    void OpenDatabase();
    void CloseDatabase();
    QString GetDBVersion();

    // Query objects are owned by this component; callers normally release them (TNUVQueryPtr).
    TNUVQuery* CreateNewDBQuery();
    TNUVQuery* PrepareNewDBQuery(const QString& SQLCommand);
    TNUVQuery* ExecuteNewDBQuery(const QString& SQLCommand);
    void ExecuteDBCommand(const QString& SQLCommand);
    bool CheckTabelleExistiert(const QString& NameTabelle);
    int CountRecordsets(const QString& NameTabelle, const QString& Filter);
    bool CheckSQLExecute(const QString& SQLQuery, QString& ErrorMsg);

    // Groups statements of the caller into one transaction; without it every statement commits
    // on its own. Nesting is not supported (nuv::Exception).
    // CloseDatabase, destruction and a lost connection roll an open transaction back; a failed
    // Commit rolls it back too. Without a connection: "Datenbank nicht verbunden".
    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const;

    // --- work that does not block the calling thread
    // Run(Work) calls Work(TNUVDatabase& Worker) on a thread of the library's, against a worker
    // component: a TNUVDatabase with an attachment of its own, opened with this component's
    // settings (the password is the component's own text, shared, never copied) and its
    // StatementTimeLimit at the time of the call. Every query and typed operation of the worker
    // works as on this component, with every bound of the blocking calls (silence, lock
    // timeout, statement limit). Run returns at once; the future holds Work's result, or the
    // very exception Work threw (a nuv::DatabaseError stays one, with its connectionLost()), for
    // a continuation on this thread: Run(...).then(Context, ...) (Context a QObject of this
    // thread: a Context that is gone gets nothing), .onFailed(Context, ...), or a
    // QFutureWatcher. Work must not keep the worker, nor any of its queries, beyond its return.
    //
    //   db->Run([](TNUVDatabase& w) { return w.EinsatzGetStatus(enr); })
    //       .then(window, [window](TEinsatzstatus s) { window->showStatus(s); })
    //       .onFailed(window, [window](const nuv::Exception& e) { window->showError(e); });
    //
    // Semantics:
    //  - Call it on this component's thread while Connected(); without a connection the future
    //    fails at once with nuv::Exception "Datenbank nicht verbunden".
    //  - Such a call takes no part in this component's StartTransaction and keeps no order
    //    against the blocking calls, nor against other calls of this kind running at the same
    //    time: it may wait for rows this component's own transaction holds locked (at most the
    //    lock timeout). Work may use StartTransaction on the worker for its own statements.
    //  - Errors come only through the future: neither this component's OnError nor its signal
    //    error is raised for them, nor any other of its events (a TNUVClient that listens to its
    //    component never sees them). A worker attachment that is lost fails the call in hand
    //    (its error marked connectionLost()) and is made anew for the next call; this
    //    component's connection stays as it is.
    //  - At most AsyncAttachments() calls run at once, each on a worker attachment of its own;
    //    more wait their turn in the order they came. A worker attachment is made when a call
    //    finds none free (a server that refuses it, by a limit of connections or an ON CONNECT
    //    trigger, fails that call with the server's reason and the next call tries again), and
    //    kept until this component's connection closes.
    //  - QFuture::cancel() cancels the statement in hand on the server (fb_cancel_operation), or
    //    takes a call that waits for its turn out of the queue: the future ends cancelled
    //    (isCanceled(); .then continuations do not run, .onCanceled ones do) and nothing of the
    //    call is delivered. Work's later statements, if it has any, still run on the worker
    //    unless a statement is in hand when the cancel reaches it.
    //  - CloseDatabase, a lost connection of this component and its destruction end every call:
    //    the statements in hand are cancelled on the server (their attachments cut when that
    //    did not end them within a second), waiting calls are not run, and each fails with
    //    nuv::DatabaseError "Die Datenbankverbindung wurde geschlossen; die Abfrage wurde
    //    abgebrochen." (connectionLost()) unless it had already finished. These return once
    //    every worker has ended: within a second and a half, or DBConnectTimeout seconds and a
    //    half while a worker attachment is being made.
    //  - A stop signal (see nuv::keepDatabaseConnectionsOnSignals below) cancels the statements
    //    in hand as it does a blocking call's (they fail with Firebird's "operation was
    //    cancelled"), gives a worker attach in hand up, and every call not yet begun fails with
    //    nuv::DatabaseError "Das Programm wird beendet; die Abfrage wurde nicht mehr
    //    ausgeführt.".
    //  - Work must not call Run itself; what it needs is done on the worker directly.
    template <class Work>
    auto Run(Work work) -> QFuture<std::invoke_result_t<Work&, TNUVDatabase&>>;

    // Runs one own statement through Run: ":name" parameters as in TNUVQuery, their values by
    // name (any letter case) from Params, each bound as TNUVQuery::setParamVariant binds it (a
    // null QVariant is NULL); a value it refuses fails the call with its nuv::DatabaseError
    // before anything is sent. The rows, column names and the number of changed rows come as
    // TNUVQueryResult.
    QFuture<TNUVQueryResult> RunQuery(const QString& SQL, const QVariantMap& Params = {});

    // The number of worker attachments (1 to 16): by default the installation's setting
    // AsyncAttachments (NUV_ASYNC_ATTACHMENTS, default 4), read at the first call that needs
    // it. Changeable at any time, values outside 1 to 16 count as the nearer end; a lowered
    // number ends the workers above it once their call in hand is done.
    int AsyncAttachments() const;
    void SetAsyncAttachments(int Count);

    // Version texts compared component by component as integers; see the header comment of the
    // source for the rules.
    static bool CheckVersionMin(const QString& Ist, const QString& Soll);

    // The operations below, and CheckTabelleExistiert, compare each value they look up in a type
    // of its own (a text of up to 32765 characters, a 32-bit integer), not in the type of the
    // column it meets: a value that the column cannot hold finds nothing there, as an unknown one
    // does. A value that is stored and does not fit its column is refused before anything is
    // sent: nuv::DatabaseError "Der Text im Parameter <NAME> ist <n> Zeichen lang; die Datenbank
    // nimmt dort höchstens <m> Zeichen auf. Es wurde nichts gespeichert.".

    // --- options and proxy settings (NUVDatabaseOptions.cpp)
    // Options are name/value rows of OPTIONEN. Reading and deleting match the name in any letter
    // case; writing updates the row whose name is exactly Option or inserts one, so a name
    // written in another case adds a second row. Each is one statement committed on its own;
    // without a connection "Datenbank nicht verbunden", database errors propagate. The typed
    // readers never fail on the stored text: what does not convert gives Default.
    QString GetOptionString(const QString& Option, const QString& Default);
    void SetOptionString(const QString& Option, const QString& Value);
    void DeleteOptionValue(const QString& Option);
    QChar GetOptionChar(const QString& Option, QChar Default);  // first character of the text
    void SetOptionChar(const QString& Option, QChar Value);
    // Standard conversion of nuv::strToInt ("$1F", " 12" convert; "80a", "" and overflow do not).
    qint32 GetOptionInteger(const QString& Option, qint32 Default);
    void SetOptionInteger(const QString& Option, qint32 Value);  // decimal text
    bool GetOptionBoolean(const QString& Option, bool Default);  // true only for exactly "1"
    void SetOptionBoolean(const QString& Option, bool Value);    // "1" or "0"
    // A time of day in the long time format of the default QLocale, without its time zone. A
    // missing or NULL option gives Default to the second; a text that is no time gives Default.
    QTime GetOptionTime(const QString& Option, const QTime& Default);
    // Fills ProxyKonfig from PROXY_SERVER, PROXY_PORT (default 80), PROXY_USERNAME and
    // PROXY_PASSWORD, one read each in this order; BasicAuthentication when a user is set. A
    // failing read leaves the fields read before it changed.
    void ProxyKonfigApplyTo(TNUVProxyConnectionInfo& ProxyKonfig);
    bool ProxyKonfigAvailable();  // PROXY_SERVER is set and not empty
    // --- log and radio queries (NUVDatabaseLog.cpp)
    // Each statement commits on its own. Errors of the database layer (nuv::DatabaseError, also
    // "Datenbank nicht verbunden" as nuv::Exception) reach the caller unless said otherwise.

    // Inserts a system message (the user cut to 20 characters) and returns the highest ID of the
    // table afterwards, which is the new message's unless another program inserted one in
    // between; -1 when there is none. Never throws: any failure gives -2.
    int AddSystemmeldung(int Level, int Typ, int SubID, const QString& Meldung,
                         const QString& Benutzer);
    // Feedback and measures entries of a mission. The database computes the checksum over its
    // current timestamp, the user, the installation's ChecksumText and the message.
    void AddRueckmeldung(int Einsatznummer, const QString& Benutzer, const QString& Meldung,
                         const QString& Meldeweg, const QString& Meldender);
    void AddMassnahmeLog(int Einsatznummer, const QString& Benutzer, const QString& Meldung);
    // Meldung filled with Args by nuv::format first (%s a text, %d a decimal integer); a format
    // that does not fit its arguments throws nuv::ConversionError and nothing is written.
    void AddMassnahmeLog(int Einsatznummer, const QString& Benutzer, const QString& Meldung,
                         const QList<nuv::FormatArg>& Args);
    // Queues a radio task "type|circuit|data" (type and circuit in decimal); sends nothing. The
    // short form stores the mission number -1.
    void AddAufgabeFunk(int Einsatznummer, quint8 TelegrammTyp, int Funkkreis,
                        const QString& Benutzer, const QString& Daten);
    void AddAufgabeFunk(quint8 TelegrammTyp, int Funkkreis, const QString& Benutzer,
                        const QString& Daten);
    // One line of the radio history; texts over their limits are shortened with "..." (Meldung
    // 40, MeldungKurz 10, TelegrammDaten 100), Rufname and Kanal cut at 45 and 20.
    void AddHistorie(const QString& Rufname, const QString& Meldung, const QString& MeldungKurz,
                     const QString& Kanal, quint8 Richtung, quint8 TelegrammTyp,
                     const QString& TelegrammDaten);
    // The circuit's name, else "FKr <Funkkreis>"; never throws.
    QString GetFunkkreisKanal(int Funkkreis);
    // The plain text of an analogue alarm code; Kodierung itself when the code is unknown.
    QString GetAlarmierungAnalogKlartext(int Kanal, const QString& Kodierung);
    // The group's name, else "GSSI <GSSI>". The group is looked up by the low 32 bits of GSSI.
    QString GetTETRAGruppeKlartext(qint64 GSSI);
    // The device's call sign and helper; an unknown ISSI gives an empty call sign and -1.
    TTetraDeviceUser GetTETRADeviceUser(const QString& ISSI);
    // The display name of a subscriber (call sign, with " [add-on]" when asked) or, when asked, of
    // a group; else "TETRA <GoISSI>" and tetraUnbekannt. Short identities (7 digits, 8 with a
    // leading 0, long ones beginning 2621001) are looked up by their last 7 digits, alone, after
    // "0" and after "26210010"; all others exactly.
    TTetraIdentityA GetTetraIdentity(const QString& GoISSI, bool IncludeGroups,
                                     bool UseRufnameAddOn);
    // --- mission, map and patient queries (NUVDatabaseEinsatz.cpp)
    // Each is its own statement committed on its own; without a connection "Datenbank nicht
    // verbunden", database errors propagate.
    qint32 EinsatzCountEM(qint32 Einsatznummer);  // active unit assignments of the mission
    qint32 CountEinsatzmittelImEinsatz(qint32 ENR);  // the same count, statement of its own
    // Writes the status text ("Beendet", ...). esUnbekannt or any ordinal above 6 throws
    // nuv::Exception "Unbekannter Einsatzstatus" before anything is sent. No such mission: no
    // change, no error.
    void EinsatzSetStatus(qint32 Einsatznummer, TEinsatzstatus Status);
    // The status of the mission, any letter case; all seven texts are recognised. No such
    // mission: nuv::Exception "Einsatz konnte nicht gefunden werden".
    TEinsatzstatus EinsatzGetStatus(qint32 Einsatznummer);
    // As EinsatzGetStatus, but only Erfasst, Disponiert, Alarmiert, Beendet and Unwetter are
    // recognised; Termin and Geschlossen give esUnbekannt, as the other programs expect.
    TEinsatzstatus GetEinsatzStatus(qint32 ENR);
    // Missions whose status (any letter case) is in Status. A set with none of the seven known
    // states gives 0 without a statement.
    qint32 CountEinsatzInStatus(const TEinsatzstatuus& Status);
    // The statement CountEinsatzInStatus sends: its conditions always in the order Beendet,
    // Erfasst, Alarmiert, Disponiert, Unwetter, Termin, Geschlossen. Empty for a set with none
    // of them. A seam for the library's own tests, kept for programs that call it.
    [[deprecated("a test seam of the library, not for programs: "
                 "CountEinsatzInStatus counts the missions")]]
    static QString CountEinsatzInStatusStatement(const TEinsatzstatuus& Status);
    // Replaces the list with the names of the enabled user layers, in the server's order. On an
    // error the list holds the names read so far.
    void MAP_GetListUserLayer(QStringList& slLayer);
    // The ID of the user layer whose name matches LayerName with a to z in any case (-1 when the
    // ID is NULL). No such layer: nuv::DatabaseError 'Kein Layer mit Namen "<name>" gefunden.';
    // several: nuv::DatabaseError 'Layername "<name>" mehrdeutig.'.
    qint32 MAP_GetLayerIdByName(const QString& LayerName);
    // Patients still at the treatment place, by colour in any letter case. The statement groups
    // by the stored text, so spellings of one colour that differ in case come as several rows;
    // they are added up, never one replacing the other.
    TNUVPatientenCounter UHS_GetPatientenNumber(const QString& NameUHS);
    // --- user login check (NUVDatabaseLogin.cpp)
    // True when the table benutzer holds the name (compared lower-cased) with the password's
    // digest: lower-case hex MD5 over LoginHashPrefix, the name lower-cased (A-Z only), ":",
    // the password and LoginHashSuffix, each code unit above 127 hashed as "?". Never throws:
    // any failure, also "Datenbank nicht verbunden", gives false.
    bool CheckNUVBenutzerAnmeldung(const QString& Benutzername, const QString& Passwort);
    // The user's adminrechte; -1 for an unknown user, a NULL value or any failure. Never throws.
    int GetNUVBenutzerRechte(const QString& Benutzername);

private:
    // Run's half that is no template: runs Work on a worker and then calls End on that thread
    // with what Work threw (null when it returned), or with the error that ended the call
    // before Work ran; Future is the call's, for its cancel.
    void RunOnWorker(const QFuture<void>& Future, std::function<void(TNUVDatabase&)> Work,
                     std::function<void(std::exception_ptr)> End);

    NUV_DATABASE_NO_EXPORT void CheckDatabase();
    NUV_DATABASE_NO_EXPORT void DBConnectionAfterConnect();
    NUV_DATABASE_NO_EXPORT void DBConnectionAfterDisconnect();
    NUV_DATABASE_NO_EXPORT void DBConnectionError(QObject* Sender, QObject* Initiator,
                                                  nuv::DatabaseError& Error);

    // Everything else lives on the private side (NUVDatabasePrivate.h), so that it changes
    // without callers being rebuilt.
    const std::unique_ptr<TNUVDatabasePrivate> d;
    Q_DECLARE_PRIVATE_D(d, TNUVDatabase)
};

template <class Work>
auto TNUVDatabase::Run(Work work) -> QFuture<std::invoke_result_t<Work&, TNUVDatabase&>> {
    using Result = std::invoke_result_t<Work&, TNUVDatabase&>;
    // Shared, so that the callables stay copyable whatever Work is.
    const auto promise = std::make_shared<QPromise<Result>>();
    const auto held = std::make_shared<Work>(std::move(work));
    QFuture<Result> future = promise->future();
    promise->start();
    RunOnWorker(
        QFuture<void>(future),
        [promise, held](TNUVDatabase& worker) {
            if constexpr (std::is_void_v<Result>)
                (*held)(worker);
            else
                promise->addResult((*held)(worker));
        },
        [promise](std::exception_ptr error) {
            if (error) promise->setException(error);
            promise->finish();
        });
    return future;
}

// Rolls the database's transaction back unless commit() was called.
class NUV_DATABASE_EXPORT TNUVTransaction {
public:
    explicit TNUVTransaction(TNUVDatabase* db);
    ~TNUVTransaction();
    TNUVTransaction(const TNUVTransaction&) = delete;
    TNUVTransaction& operator=(const TNUVTransaction&) = delete;
    void commit();

private:
    TNUVDatabase* m_db;
    bool m_done = false;
};

namespace nuv {
NUV_DATABASE_EXPORT QString ConnectionInfoToText(const TNUVDatabaseConnectionInfo& Info);
NUV_DATABASE_EXPORT bool ConnectionInfoIsLocal(const TNUVDatabaseConnectionInfo& Info);
}  // namespace nuv

namespace nuv {
// From the first database connection on (the Firebird client library takes SIGINT and SIGTERM
// there, and would shut every connection down and leave the program running), the signals end a
// program on the library as they end any program, only in order: the statement in hand is
// cancelled (it fails with Firebird's "operation was cancelled"; a commit or rollback under way
// is waited for), an attach under way is given up at once, as at its bound, and so is every
// later one ("Die Anmeldung an der Datenbank wurde abgebrochen, da das Programm beendet
// wird."), the application is asked to
// quit (QCoreApplication::quit; a TNUVClient then closes its database and its server connection
// in order), and once main has returned, or after 3 seconds if it has not, or at once on a
// second signal, the signal's default action ends the process. A handler the program installed
// before its first connection stays in place. The handler is core's one (nuv::StopSignals in
// StopSignals.h, with the policy nuv::kEndInOrder), unless the program took it over before.
// A program that handles these signals itself calls this once, before its first connection:
// the signals then neither cancel nor end anything, and its connections stay until it closes
// them.
NUV_DATABASE_EXPORT void keepDatabaseConnectionsOnSignals();
// For such a program's own handler, so that a stop does not wait for the database: the
// statements in hand are cancelled and the attaches given up as described above, soon after, on
// a thread of the library's (the program's own thread may be the one waiting inside the
// Firebird client). Async-signal-safe; nothing is asked to quit or ended.
NUV_DATABASE_EXPORT void cancelDatabaseCallsOnSignal();
// The signal (SIGINT or SIGTERM) that is ending the program in this way, 0 while none has come
// and in a program that keeps its connections.
NUV_DATABASE_EXPORT int stopSignalReceived();

// The digest the table benutzer holds in passwort for a user's password (see
// CheckNUVBenutzerAnmeldung), for a program that sets up users: lower-case hex MD5 over the
// installation's LoginHashPrefix, the name lower-cased (A-Z only), ":", the password and
// LoginHashSuffix, each code unit above 127 hashed as "?". Throws nuv::Exception when the
// installation settings are not valid.
NUV_DATABASE_EXPORT QString loginDigest(const QString& Benutzername, const QString& Passwort);

// Database calls given up at their bound (an attach to a server that answered once and then
// fell silent) whose thread is still inside the Firebird client. A program that ends while
// there are any leaves with _exit once its files are written: the client's own clean-up at the
// process's exit would wait for them, or meet them half-way.
NUV_DATABASE_EXPORT int abandonedDatabaseCalls();
}  // namespace nuv
