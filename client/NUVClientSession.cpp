// Session set-up: greeting, configuration telegrams, database opening and user login.

#include <nuv/AsciiCase.h>
#include <nuv/InstallationSettings.h>
#include <nuv/NUVClient.h>
#include <nuv/NUVClientUfrmAnmeldung.h>
#include <nuv/StrToInt.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <algorithm>
#include <memory>

#include "NUVClientPrivate.h"
#include "XorString.h"
#include "TelegrammFields.h"

namespace {

// The message of the exception being handled.
QString currentExceptionMessage() {
    try {
        throw;
    } catch (const nuv::Exception& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QString();
    }
}

// Whether the key can have made the password unusable: the Firebird client refuses every byte
// outside printable ASCII in the account ("Bad international character in tag isc_dpb_password"),
// and nobody types a control character; the server's account decoded with another key than the
// server's gives such characters. A character beyond Latin-1 the key cannot have made (it changes
// the low eight bits only); the database layer refuses it with its own message.
bool isUsablePassword(const QString& password) {
    return std::all_of(password.cbegin(), password.cend(), [](QChar c) {
        return c.unicode() > 0xFF || (c.unicode() >= 0x20 && c.unicode() <= 0x7E);
    });
}

// Why the account from the server cannot open anything; empty when it may.
QString accountFailure(const QString& user, const QString& password) {
    // Nothing was sent to the database for any of these: Firebird would only answer that the
    // login failed, or the session would wait for ever for an account that never comes.
    if (user.isEmpty())
        return QStringLiteral(
            "Das Datenbankkonto vom NUV-Server hat keinen Benutzernamen; "
            "vermutlich ist auf dem NUV-Server kein Datenbankkonto eingestellt. "
            "Es wurde nichts an die Datenbank gesendet.");
    if (password.isEmpty())
        return QStringLiteral(
            "Das Datenbankkonto vom NUV-Server hat kein Passwort; vermutlich "
            "ist auf dem NUV-Server kein Datenbankpasswort eingestellt. Es "
            "wurde nichts an die Datenbank gesendet.");
    if (!isUsablePassword(password))
        return QStringLiteral(
            "Das Datenbankpasswort vom NUV-Server lässt sich mit dem ScrambleKey dieser "
            "Installation nicht entschlüsseln (es ergäbe Steuer- oder Sonderzeichen); "
            "vermutlich stimmt der ScrambleKey nicht mit dem des NUV-Servers überein. Es "
            "wurde nichts an die Datenbank gesendet.");
    return QString();
}

// The cancelled login, told apart from the other failures of the login and of OnConnected.
class LoginCancelled : public nuv::Exception {
public:
    using nuv::Exception::Exception;
};

}  // namespace

int TNUVClient::Benutzerrechte() const {
    if (!d->oNUVDB) return -1;
    return d->oNUVDB->GetNUVBenutzerRechte(d->sUsername);
}

void TNUVClientPrivate::HandleTelegrammSystem(const nuv::TelegrammFields& Fields) {
    if (Fields[1] == QLatin1String("WELCOME") && Fields[2] == QLatin1String("NUVServer")) {
        if (sUsername.isEmpty())
            q_ptr->SendTelegramm(QStringLiteral("KONFIG|USER|___"));
        else
            q_ptr->SendTelegramm(QStringLiteral("KONFIG|USER|%s"), {sUsername});
        SendSubscriptionsAtSetUp();
    } else if (Fields[1] == QLatin1String("WELCOME") && Fields[2] == QLatin1String("VERSION")) {
        sNUVversion = Fields[3];
    } else if (Fields[1] == QLatin1String("SHUTDOWN")) {
        // Only a notice: the connection stays until the server closes it.
        raise(q_ptr->OnServerShutdown, &TNUVClient::serverShutdown);
    }
}

void TNUVClientPrivate::SendSubscriptionsAtSetUp() {
    if (bSubscriptionUserInfo) SendSubscriptionUserInfo(true);
    if (bSubscriptionInterfaces) {
        SendSubscriptionSchnittstellen(true);
        SendSubscriptionAnsteuerungen(true);
    }
}

void TNUVClientPrivate::HandleTelegrammKonfig(const nuv::TelegrammFields& Fields) {
    if (Fields[0] != QLatin1String("KONFIG"))
        throw nuv::Exception(QStringLiteral("Datenfehler Konfig-Telegramm"));
    TNUVDatabase* database = RequireDatabase();

    QString accountRefused;
    // While the database is open its setters refuse, so a late KONFIG telegram changes nothing.
    if (Fields[1] == QLatin1String("DBPATH")) {
        if (Fields.count() < 5) throw nuv::Exception(QStringLiteral("Datenfehler"));
        database->SetServerName(Fields[2]);
        // The database runs on the server's machine, reached under the name by which this
        // client reaches the server.
        if (nuv::asciiUpper(Fields[2]) == QLatin1String("~NUVSRVLOKAL~"))
            database->SetServerName(sServerName);
        if (!sDatabaseServerOverride.isEmpty())
            database->SetServerName(sDatabaseServerOverride);
        database->SetDatabaseName(Fields[3]);
        database->SetServerPort(nuv::integerOrThrow(nuv::strToInt(Fields[4]), Fields[4]));
    } else if (Fields[1] == QLatin1String("DBACCOUNT")) {
        database->SetUsername(Fields[2]);
        // The server's account wins over DefaultDBPassword, also when it cannot open anything.
        database->SetPassword(nuv::XorString(Fields[3], nuv::installationSettings().scrambleKey));
        accountRefused = accountFailure(database->Username(), database->Password());
        bDBAccountExtraFields = Fields.count() > 4;
    }

    // The database name is not part of the check: the server sends DBPATH before DBACCOUNT,
    // and the password is empty after the reset, so the open waits for the account.
    if (accountRefused.isEmpty() &&
        (database->ServerName().isEmpty() || database->Username().isEmpty() ||
         database->Password().isEmpty() || database->Connected()))
        return;
    try {
        if (!accountRefused.isEmpty()) throw nuv::DatabaseError(accountRefused);
        try {
            database->OpenDatabase();
        } catch (const nuv::Exception& e) {
            // A "|" in the password on the wire splits the account, and the password tried was
            // only the part before it.
            if (!bDBAccountExtraFields || database->Connected()) throw;
            throw nuv::DatabaseError(
                e.message() +
                QStringLiteral(
                    "\r\nDas Datenbankkonto vom NUV-Server hat mehr Felder als erwartet; "
                    "vermutlich ist der ScrambleKey die Ursache: er macht aus einem "
                    "Zeichen des Datenbankpassworts ein \"|\", das das Passwort teilt. "
                    "Ein anderer ScrambleKey (beim NUV-Server und hier derselbe) oder ein "
                    "anderes Passwort behebt das."));
        }
    } catch (...) {
        // An account that cannot be used is no outage: waiting does not mend it.
        if (accountRefused.isEmpty() && !bDBAccountExtraFields &&
            RideOutDatabaseFailure(database))
            return;
        DatabaseOpenFailed(database);
    }
}

bool TNUVClientPrivate::RideOutDatabaseFailure(TNUVDatabase* Database) {
    // A database that opened and failed its check is the wrong one, not one that restarts.
    if (!bReconnectOnDatabaseFailure || !connection->reconnecting() || Database->Connected())
        return false;
    if (!std::exchange(bDatabaseOutage, true)) ReportDatabaseFailure(Database);
    // As for a lost database connection: the server connection is closed in order and the
    // countdown starts.
    DropSessionLater();
    return true;
}

void TNUVClientPrivate::DatabaseOpenFailed(TNUVDatabase* Database) {
    const QString text = QStringLiteral(
                             "Fehler bei der Verbindung zur Datenbank\r\n%1\r\n"
                             "Das Programm wird beendet.")
                             .arg(ReportDatabaseFailure(Database));
    if (!bServiceApplication) {
        if (q_ptr->Unattended()) {
            TellStandardError(text);
        } else {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Datenbankfehler"), text,
                            QMessageBox::Ok);
            box.exec();
        }
    }
    // The client is not closed: the server connection goes with the application.
    EndApplication(aeDatabaseFailure, text);
}

QString TNUVClientPrivate::ReportDatabaseFailure(TNUVDatabase* Database) {
    // The connection is up when the failure came from the check that follows it.
    const TDatabaseFailure failure = Database->Connected() ? dbfCheck : dbfOpen;
    QString message = currentExceptionMessage();
    // No database layer puts the password into its messages; should one ever do, it still
    // reaches no log and no screen.
    if (!Database->Password().isEmpty())
        message.replace(Database->Password(), QStringLiteral("***"));
    try {
        raise(q_ptr->OnDatabaseFailure, &TNUVClient::databaseFailure, failure, message);
    } catch (...) {
        // The application is ended next in any case.
        qWarning("TNUVClient: OnDatabaseFailure failed");
    }
    return message;
}

void TNUVClientPrivate::NUVDBAfterConnect() {
    Q_Q(TNUVClient);
    if (!oNUVDB || !oNUVDB->Connected() || !connection->isConnected()) return;
    // An outage ridden out is over: the next one is reported again.
    bDatabaseOutage = false;
    const quint64 verbindung = connection->count();
    TApplicationEnd end = aeLoginRefused;
    QString message;
    try {
        if (!BenutzerAnmelden(verbindung)) return;
        q->SendTelegramm(QStringLiteral("KONFIG|USER|%s"), {sUsername});
        // The confirmation's write can find the server gone; that drop has already closed the
        // database, and the session it would have completed does not exist any more.
        if (SessionGone(verbindung)) return;
        SetConnectionState(csConnected);
        // A listener of the new state may have ended the session already.
        if (SessionGone(verbindung)) return;
        RaiseConnected();
        return;
    } catch (const LoginCancelled& e) {
        end = aeLoginCancelled;
        message = e.message();
    } catch (...) {
        message = currentExceptionMessage();
    }
    EndSession(end, message);
}

void TNUVClientPrivate::RaiseConnected() {
    // Whenever the event is delivered: it may wait for one being delivered when it is raised.
    const auto failed = [this](std::exception_ptr failure) {
        QString message;
        try {
            std::rethrow_exception(failure);
        } catch (...) {
            message = currentExceptionMessage();
        }
        // The session's close raises its own events, after this one and those it caused.
        events.afterwards([this, message] { EndSession(aeConnectedFailed, message); });
    };
    try {
        events.deliver(
            [this] { nuv::raiseToAll(q_ptr, q_ptr->OnConnected, &TNUVClient::connected, q_ptr); },
            failed);
    } catch (...) {
        failed(std::current_exception());
    }
}

void TNUVClientPrivate::EndSession(TApplicationEnd End, const QString& Message) {
    // A refused or cancelled login, or a failing OnConnected handler, ends the program. It is
    // told why before the end, after the session was closed.
    try {
        q_ptr->Close();
    } catch (...) {
    }
    EndApplication(End, Message);
}

bool TNUVClientPrivate::SessionGone(quint64 Verbindung) const {
    return Verbindung != connection->count() || !oNUVDB || !oNUVDB->Connected() ||
           !connection->isConnected();
}

bool TNUVClientPrivate::BenutzerAnmelden(quint64 Verbindung) {
    if (bServiceApplication) {
        if (bServiceApplicationOhneAnmeldung) return true;
        if (!oNUVDB->CheckNUVBenutzerAnmeldung(sUsername, sPasswort))
            throw nuv::Exception(QStringLiteral("Benutzeranmeldung fehlgeschlagen"));
        return true;
    }
    if (oNUVDB->CheckNUVBenutzerAnmeldung(sUsername, sPasswort)) return true;
    if (q_ptr->Unattended()) {
        const QString text =
            QStringLiteral(
                "Benutzeranmeldung abgbrochen: Benutzername oder Passwort falsch; im "
                "unbeaufsichtigten Betrieb wird kein Anmeldedialog gezeigt (%1).")
                .arg(q_ptr->GetServerNameString());
        TellStandardError(text);
        throw LoginCancelled(text);
    }

    // The dialog's modal loop goes on handling the connection: if the session drops meanwhile
    // (and perhaps is built up again inside it), this login belongs to a session that is gone,
    // and the rebuilt one logs in afresh.
    const auto dialog =
        std::make_unique<TfrmAnmeldung>(nullptr, sProgrammName, q_ptr->GetServerNameString());
    bool ersterVersuch = true;
    while (!oNUVDB->CheckNUVBenutzerAnmeldung(sUsername, sPasswort)) {
        const int result = dialog->ShowModal(sUsername, sPasswort, ersterVersuch);
        ersterVersuch = false;
        if (result == TfrmAnmeldung::ResultAbbrechen)
            throw LoginCancelled(QStringLiteral("Benutzeranmeldung abgbrochen"));
        if (result != TfrmAnmeldung::ResultAnmelden)
            throw nuv::Exception(QStringLiteral("Benutzeranmeldung fehlgeschlagen"));
        if (SessionGone(Verbindung)) return false;
    }
    return true;
}

int TNUVClient::ExitStatus(TApplicationEnd End) {
    switch (End) {
        case aeLoginCancelled:
            return 67;  // EX_NOUSER
        case aeDatabaseFailure:
            return 69;  // EX_UNAVAILABLE
        case aeConnectedFailed:
            return 70;  // EX_SOFTWARE
        case aeLoginRefused:
            return 77;  // EX_NOPERM
    }
    return 70;
}

void TNUVClientPrivate::EndApplication(TApplicationEnd End, const QString& Message) {
    try {
        Q_EMIT q_ptr->applicationEnding(q_ptr, End, Message);
    } catch (...) {
        qWarning("TNUVClient: applicationEnding failed");
    }
    // Last, so that no quit() of a listener or of Close's handlers turns the end into success.
    // The main loop ends once the current event returns; the process is never killed here.
    QCoreApplication::exit(TNUVClient::ExitStatus(End));
}
