/*
 * Keeps the settings of one Firebird database, opens and checks it, and hands out queries on it.
 * Settings can change only while no connection is open, apart from the statement time limit.
 * OpenDatabase validates them, builds a new connection object and ties its callbacks to this one;
 * the after-connect callback checks the database before OnAfterConnect is raised. Queries and
 * transactions all go through that connection and need it open. A scope guard for transactions,
 * some forwards for signal handling and two helpers on connection info close the file.
 */
#include <nuv/AsciiCase.h>
#include <nuv/InstallationSettings.h>
#include <nuv/LocalNames.h>
#include <nuv/NUVDatabase.h>
#include <nuv/StopSignals.h>
#include <nuv/StrToInt.h>
#include <nuv/Wipe.h>

#include <utility>

#include "NUVDatabasePrivate.h"
#include "RaiseEvent.h"
#include "firebird/StopOnSignals.h"
#include "firebird/BoundedCall.h"
#include "firebird/FirebirdClient.h"
#include "firebird/NUVDatabaseConnection.h"

namespace {

const QString kNotConnected = QStringLiteral("Datenbank nicht verbunden");

[[noreturn]] void throwNotConnected() { throw nuv::Exception(kNotConnected); }

// Blanks and control characters at either end, as the version setting is compared.
QString trimControls(const QString& text) {
    // The second loop stops at begin, so a text of blanks only gives an empty result. Blanks
    // inside stay: " 4.8 b" becomes "4.8 b".
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20) ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

TNUVDatabase::TNUVDatabase(QObject* AOwner)
    : QObject(AOwner), d(std::make_unique<TNUVDatabasePrivate>()) {
    // The defaults come from Reset, so a new object and a reset one start from the same settings.
    Reset();
}

// The delegated constructor has already set the defaults, so Konfig overwrites them. Since that
// constructor has completed, the destructor still runs if one of the calls here throws.
TNUVDatabase::TNUVDatabase(QObject* AOwner, const TNUVDatabaseConnectionInfo& Konfig,
                           const QString& DBVersionMin)
    : TNUVDatabase(AOwner) {
    AssignKonfig(Konfig);
    SetDBVersionCheckMin(DBVersionMin);
}

TNUVDatabase::~TNUVDatabase() {
    // Closing runs the after-disconnect handling (OnAfterClose), not OnBeforeClose.
    if (d->DBConnection) {
        // Close calls back into DBConnectionAfterDisconnect, which uses d, so it has to run while
        // d still exists.
        try {
            d->DBConnection->Close();
        } catch (...) {
            // best effort: a handler's failure must not escape a destructor
        }
        // Deleted by hand while d is alive; QObject's own cleanup of children would come only
        // after the members are gone.
        delete d->DBConnection;
        d->DBConnection = nullptr;
    }
}

// Puts every connection setting back to its default and removes the minimum version, which
// switches the version check off. The statement time limit keeps its value.
void TNUVDatabase::Reset() {
    if (Connected())
        throw nuv::Exception(
            QStringLiteral("Die Datenbank-Konfiguration kann nicht geändert werden, während die "
                           "Datenbank verbunden ist."));
    d->sServerName = QStringLiteral("127.0.0.1");
    d->sDatabaseName = QStringLiteral("nuvdb");
    d->sUsername = QStringLiteral("sysdba");
    // The old password is moved out before the default goes in, so wipe gets the replaced text and
    // not the new one.
    QString replaced = std::exchange(d->sPassword, nuv::installationSettings().defaultDbPassword);
    nuv::wipe(replaced);
    d->sDBVersionMin.clear();
    d->iServerPort = 3050;
}

// Each setter refuses while connected, so a refusal comes from the first call and nothing is left
// half assigned. The minimum version is not part of Konfig and keeps its value.
void TNUVDatabase::AssignKonfig(const TNUVDatabaseConnectionInfo& Konfig) {
    SetServerName(Konfig.ServerHostname);
    SetServerPort(Konfig.ServerPort);
    SetUsername(Konfig.Benutzername);
    SetPassword(Konfig.Passwort);
    SetDatabaseName(Konfig.Database);
}

// Backs the text setters: 0 server, 1 database, 2 user, 3 password, 5 minimum version. Index 4 is
// not assigned and ends in IndexError like other unknown ones. The connection is checked first, so
// a wrong index while connected is reported as a refused change.
void TNUVDatabase::SetString(int Index, const QString& Value) {
    if (Connected())
        throw nuv::Exception(
            QStringLiteral("Die Datenbank-Konfiguration (String%1) kann nicht geändert "
                           "werden, während die Datenbank verbunden ist.")
                .arg(Index));
    switch (Index) {
        case 0:
            d->sServerName = Value;
            break;
        case 1:
            d->sDatabaseName = Value;
            break;
        case 2:
            d->sUsername = Value;
            break;
        case 3:
        {
            // The password replaced leaves nothing behind, unless another holder still has it.
            QString replaced = d->sPassword;
            d->sPassword = Value;
            nuv::wipe(replaced);
        }
            break;
        case 5:
            d->sDBVersionMin = Value;
            break;
        default:
            throw nuv::IndexError(QStringLiteral("SetString: Index out of bounds"));
    }
}

// Integer settings are numbered apart from the text ones: 0 is the port here, but the server name
// in SetString.
void TNUVDatabase::SetInteger(int Index, int Value) {
    if (Connected())
        throw nuv::Exception(
            QStringLiteral("Die Datenbank-Konfiguration (Int%1) kann nicht geändert "
                           "werden, während die Datenbank verbunden ist.")
                .arg(Index));
    if (Index != 0) throw nuv::IndexError(QStringLiteral("SetString: Index out of bounds"));
    d->iServerPort = Value;
}

// Negative values become 0. Unlike the other settings this one may change while connected: a
// current connection is told at once, and OpenDatabase hands the stored value to each new one.
void TNUVDatabase::SetStatementTimeLimit(int Seconds) {
    d->iStatementTimeLimit = qMax(0, Seconds);
    if (d->DBConnection) d->DBConnection->SetStatementTimeLimit(d->iStatementTimeLimit);
}

void TNUVDatabase::ClearStatementCache() {
    if (d->DBConnection) d->DBConnection->ClearStatements();
}

// A connection object can exist and be closed, for instance after CloseDatabase, so the pointer
// alone does not answer this.
bool TNUVDatabase::Connected() const { return d->DBConnection && d->DBConnection->Connected(); }

// Reads the settings kept by the connection object, not those in d. A server name changed after
// CloseDatabase therefore shows up only after the next OpenDatabase.
QStringList TNUVDatabase::ConnectionParams() const {
    if (!d->DBConnection) return {};
    // The settings the connection was opened with, as the original programs' database layer
    // listed them; the password is never shown.
    const nuv::fb::ConnectionSettings& settings = d->DBConnection->Settings();
    return {QStringLiteral("DriverID=FB"),
            QStringLiteral("Protocol=TCPIP"),
            QStringLiteral("Database=") + settings.database,
            QStringLiteral("Server=") + settings.server,
            QStringLiteral("Port=") + QString::number(settings.port),
            QStringLiteral("User_Name=") + settings.user,
            QStringLiteral("Password="),
            QStringLiteral("CharacterSet=") + QLatin1String(nuv::fb::kConnectionCharacterSet)};
}

// OnBeforeConnect comes before the checks, so settings its handler fills in still count. The
// checks in turn come before the old connection is released, so an incomplete configuration leaves
// that connection as it was.
void TNUVDatabase::OpenDatabase() {
    nuv::raiseDirect(this, OnBeforeConnect, &TNUVDatabase::beforeConnect, this);
    if (d->sServerName.isEmpty())
        throw nuv::Exception(QStringLiteral("Kein NUVDB Servername definiert"));
    if (d->sDatabaseName.isEmpty())
        throw nuv::Exception(QStringLiteral("Kein NUVDB Datenbankname definiert"));
    if (d->sUsername.isEmpty())
        throw nuv::Exception(QStringLiteral("Kein NUVDB Datenbankbenutzer definiert"));
    if (d->sPassword.isEmpty())
        throw nuv::Exception(QStringLiteral("Kein NUVDB Passwort definiert"));

    // The connection used before is replaced; its queries then report that they are not
    // connected instead of reaching a connection that no longer exists. Its own Open may still
    // be on the call stack (a session rebuilt in a nested event loop), so it goes by Release.
    if (d->DBConnection) std::exchange(d->DBConnection, nullptr)->Release();
    d->DBConnection = new TNUVDatabaseConnection(this, d->connectionSettings());
    d->DBConnection->SetStatementTimeLimit(d->iStatementTimeLimit);
    // The callbacks must be in place before Open, which calls AfterConnect itself before it
    // returns; set later, they would miss the check of the database.
    d->DBConnection->AfterConnect = [this](QObject*) { DBConnectionAfterConnect(); };
    d->DBConnection->AfterDisconnect = [this](QObject*) { DBConnectionAfterDisconnect(); };
    d->DBConnection->OnError = [this](QObject* Sender, QObject* Initiator,
                                      nuv::DatabaseError& Error) {
        DBConnectionError(Sender, Initiator, Error);
    };
    d->DBConnection->Open();
}

// Still runs inside Open. When the check throws, OnAfterConnect is not raised and the exception
// travels through Open to the caller of OpenDatabase.
void TNUVDatabase::DBConnectionAfterConnect() {
    CheckDatabase();
    nuv::raiseDirect(this, OnAfterConnect, &TNUVDatabase::afterConnect, this);
}

// Reached from CloseDatabase, the destructor, the replacement of an open connection and a lost
// connection, since all of them end in the connection's Close.
void TNUVDatabase::DBConnectionAfterDisconnect() {
    // The calls of Run end with the connection they belong to, before anyone hears of it.
    if (d->workers) d->workers->endAll();
    nuv::raiseDirect(this, OnAfterClose, &TNUVDatabase::afterClose, this);
}

void TNUVDatabase::DBConnectionError(QObject* Sender, QObject* Initiator,
                                     nuv::DatabaseError& Error) {
    nuv::raiseDirect(this, OnError, &TNUVDatabase::error, Sender, Initiator, Error);
}

// Goes from the general to the particular: connection, table OPTIONEN, the DBNAME entry, then the
// version. Each step relies on the one before and names its own fault.
void TNUVDatabase::CheckDatabase() {
    if (!Connected()) throwNotConnected();
    // Asked through the system tables first, because selecting from a missing table would give a
    // server error in place of this message.
    if (!CheckTabelleExistiert(QStringLiteral("OPTIONEN")))
        throw nuv::Exception(
            QStringLiteral("Datenbank fehlerhaft (Tabelle OPTIONEN nicht vorhanden)"));
    {
        // The surrounding block releases this query before the version is read.
        TNUVQueryPtr query(PrepareNewDBQuery(
            QStringLiteral("SELECT * FROM OPTIONEN WHERE NAME='DBNAME' AND WERT='NUVNET'")));
        query->open();
        if (query->eof())
            throw nuv::Exception(QStringLiteral("Datenbank fehlerhaft (DBNAME ungültig)"));
    }
    const QString version = GetDBVersion();
    if (version.isEmpty())
        throw nuv::Exception(QStringLiteral("Datenbank fehlerhaft (DBVERSION fehlerhaft)."));
    // A minimum that is empty or only blanks means no check. Trimming serves this test alone; the
    // comparison gets the text as it was set.
    if (!trimControls(d->sDBVersionMin).isEmpty() && !CheckVersionMin(version, d->sDBVersionMin))
        throw nuv::Exception(QStringLiteral("Die NUV-Datenbank hat die falsche Version\r\n") +
                             version + QStringLiteral(" (ist) < ") + d->sDBVersionMin +
                             QStringLiteral(" (soll)"));
}

// Version texts split at every "." (blanks stay inside a component, "4.8." ends in an empty one);
// the shorter list is padded with "0"; components compare as integers from the first on, the
// first difference decides, all equal is true. A component that is no integer (empty, letters,
// trailing blanks, overflow) makes the result false once the walk reaches it.
bool TNUVDatabase::CheckVersionMin(const QString& Ist, const QString& Soll) {
    // Splitting an empty text would give one empty component, which is no integer. The empty list
    // is padded with zeros instead, so "" counts as equal to "0.0".
    auto components = [](const QString& text) {
        return text.isEmpty() ? QStringList() : text.split(u'.');
    };
    QStringList ist = components(Ist);
    QStringList soll = components(Soll);
    while (ist.size() < soll.size()) ist << QStringLiteral("0");
    while (soll.size() < ist.size()) soll << QStringLiteral("0");
    // "4.10" against "4.9" is true, as 10 > 9 decides in the second step. "4.8" against "4.8.1" is
    // walked as 4.8.0 and is false, as 0 < 1.
    for (qsizetype i = 0; i < ist.size(); ++i) {
        const auto a = nuv::strToInt(ist[i]);
        const auto b = nuv::strToInt(soll[i]);
        // Tested step by step and not up front: "5.x" against "4.1" is true, because 5 > 4 decides
        // before the "x" is reached.
        if (!a || !b) return false;
        if (*a > *b) return true;
        if (*a < *b) return false;
    }
    return true;
}

// A missing row is an error, while a row whose WERT yields no text gives an empty string;
// CheckDatabase rejects that with a message of its own.
QString TNUVDatabase::GetDBVersion() {
    if (!Connected()) throwNotConnected();
    TNUVQueryPtr query(
        ExecuteNewDBQuery(QStringLiteral("SELECT * FROM OPTIONEN WHERE NAME='DBVERSION'")));
    if (query->eof())
        throw nuv::Exception(QStringLiteral("Datenbank fehlerhaft (DBVERSION nicht gefunden)."));
    return nuv::FieldAsStringDef(query.get(), QStringLiteral("WERT"), QString());
}

// OnBeforeClose is raised even when nothing is open; OnAfterClose comes from the connection's
// Close and only if it was open. The connection object stays, so ConnectionParams keeps answering.
void TNUVDatabase::CloseDatabase() {
    nuv::raiseDirect(this, OnBeforeClose, &TNUVDatabase::beforeClose, this);
    if (d->DBConnection) d->DBConnection->Close();
}

TNUVQuery* TNUVDatabase::CreateNewDBQuery() {
    if (!Connected()) throwNotConnected();
    return new TNUVQuery(this);
}

// The query comes back unopened, so the caller can still set parameters. It belongs to the caller
// from here on, who normally puts it into a TNUVQueryPtr.
TNUVQuery* TNUVDatabase::PrepareNewDBQuery(const QString& SQLCommand) {
    TNUVQuery* query = CreateNewDBQuery();
    query->setSql(SQLCommand);
    return query;
}

TNUVQuery* TNUVDatabase::ExecuteNewDBQuery(const QString& SQLCommand) {
    // A query that failed to open is released here: the caller never receives it, and a
    // long-running program must not collect one per failed statement.
    TNUVQuery* query = PrepareNewDBQuery(SQLCommand);
    try {
        query->open();
    } catch (...) {
        delete query;
        throw;
    }
    return query;
}

void TNUVDatabase::ExecuteDBCommand(const QString& SQLCommand) {
    TNUVQueryPtr query(PrepareNewDBQuery(SQLCommand));
    query->execute();
}

// Firebird stores names written without quotes in upper case, so "optionen" is looked up as
// "OPTIONEN". RDB$RELATIONS lists views as well, so a view of that name also gives true.
bool TNUVDatabase::CheckTabelleExistiert(const QString& NameTabelle) {
    TNUVQueryPtr query(PrepareNewDBQuery(
        QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE (RDB$RELATION_NAME = "
                       "CAST(:tabelle AS VARCHAR(32765) CHARACTER SET ISO8859_1));")));
    query->setParam(QStringLiteral("tabelle"), nuv::asciiUpper(NameTabelle));
    query->open();
    return !query->eof();
}

// Both arguments become part of the SQL text, so Filter must be a complete condition without
// WHERE. "patienten" and "uhs_pat = 1" give "SELECT COUNT(*) AS result FROM patienten WHERE
// uhs_pat = 1;".
int TNUVDatabase::CountRecordsets(const QString& NameTabelle, const QString& Filter) {
    QString sql = QStringLiteral("SELECT COUNT(*) AS result FROM ") + NameTabelle;
    if (!Filter.isEmpty()) sql += QStringLiteral(" WHERE ") + Filter;
    sql += u';';
    TNUVQueryPtr query(ExecuteNewDBQuery(sql));
    return nuv::FieldAsIntegerDef(query.get(), QStringLiteral("result"), 0);
}

// The statement is really run, not just prepared, so one that writes has its effect. ErrorMsg is
// set only on failure and keeps its old content on success.
bool TNUVDatabase::CheckSQLExecute(const QString& SQLQuery, QString& ErrorMsg) {
    try {
        TNUVQueryPtr query(PrepareNewDBQuery(SQLQuery));
        query->open();
        query->close();
        return true;
    } catch (const nuv::Exception& e) {
        ErrorMsg = e.message();
    } catch (const std::exception& e) {
        ErrorMsg = QString::fromLocal8Bit(e.what());
    }
    return false;
}

void TNUVDatabase::StartTransaction() {
    // Being connected also means that d->DBConnection is set, which the call at the end relies on.
    if (!Connected()) throwNotConnected();
    if (InTransaction())
        throw nuv::Exception(
            QStringLiteral("Es läuft bereits eine Transaktion; Transaktionen können nicht "
                           "verschachtelt werden."));
    d->DBConnection->StartTransaction();
}

// A lost connection has already dropped its transaction, so a Commit after the loss reports that
// none is running.
void TNUVDatabase::Commit() {
    if (!InTransaction()) throw nuv::Exception(QStringLiteral("Es läuft keine Transaktion."));
    d->DBConnection->Commit();
}

void TNUVDatabase::Rollback() {
    if (!InTransaction()) throw nuv::Exception(QStringLiteral("Es läuft keine Transaktion."));
    d->DBConnection->Rollback();
}

bool TNUVDatabase::InTransaction() const {
    return d->DBConnection && d->DBConnection->InTransaction();
}

// If starting fails, the exception leaves the constructor and the destructor never runs, so
// nothing is rolled back that was not begun here. db must outlive this object.
TNUVTransaction::TNUVTransaction(TNUVDatabase* db) : m_db(db) { m_db->StartTransaction(); }

TNUVTransaction::~TNUVTransaction() {
    // Also does nothing when the transaction was ended on the database directly or went with a
    // lost connection.
    if (m_done || !m_db->InTransaction()) return;
    try {
        m_db->Rollback();
    } catch (...) {
        // best effort: the error was reported through OnError; a lost connection ends it anyway
    }
}

void TNUVTransaction::commit() {
    m_db->Commit();
    // Set only after Commit has returned. If it throws, the destructor still looks for an open
    // transaction and rolls it back.
    m_done = true;
}

void nuv::keepDatabaseConnectionsOnSignals() { nuv::fb::keepConnectionsOnSignals(); }

void nuv::cancelDatabaseCallsOnSignal() { nuv::StopSignals::cancelCallsFromHandler(); }

int nuv::stopSignalReceived() { return nuv::StopSignals::ending(); }

int nuv::abandonedDatabaseCalls() { return nuv::fb::abandonedCalls(); }

QString nuv::ConnectionInfoToText(const TNUVDatabaseConnectionInfo& Info) {
    return QStringLiteral("fdb://") + Info.Benutzername + QStringLiteral(":****@") +
           Info.ServerHostname + u':' + QString::number(Info.ServerPort) + u'/' + Info.Database;
}

bool nuv::ConnectionInfoIsLocal(const TNUVDatabaseConnectionInfo& Info) {
    // Where COMPUTERNAME is not set (every Linux machine) the workstation's own name stands in.
    QString computer = qEnvironmentVariable("COMPUTERNAME");
    if (computer.isEmpty()) computer = nuv::localComputerName();
    // Plain text comparison with no name lookup: another address of this same machine gives false.
    return Info.ServerHostname == QLatin1String("localhost") ||
           Info.ServerHostname == computer.toLower() ||
           Info.ServerHostname == QLatin1String("127.0.0.1");
}

QString TNUVDatabase::ServerName() const { return d->sServerName; }
QString TNUVDatabase::DatabaseName() const { return d->sDatabaseName; }
QString TNUVDatabase::Username() const { return d->sUsername; }
QString TNUVDatabase::Password() const { return d->sPassword; }
QString TNUVDatabase::DBVersionCheckMin() const { return d->sDBVersionMin; }
int TNUVDatabase::ServerPort() const { return d->iServerPort; }
int TNUVDatabase::StatementTimeLimit() const { return d->iStatementTimeLimit; }
QObject* TNUVDatabase::Connection() const { return d->DBConnection; }
