#include "MonitorWindow.h"

#include "ui_MonitorWindow.h"

#include <nuv/Exceptions.h>
#include <nuv/LocalNames.h>
#include <nuv/LockingModule.h>
#include <nuv/NUVDatabase.h>

#include <nuv/NUVClientUfrmServerConnect.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QMessageBox>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cstdio>

namespace {

// Zero-based index of the program column in lstBenutzer; it must match the position of user.App in
// the row that ShowUsers builds.
constexpr int ProgrammSpalte = 2;

}  // namespace

// The client is created as a child of this window, so Qt's parent-child ownership deletes it.
// setupUi has to run first, because the connects and ConnectionLost use the widgets it creates.
MonitorWindow::MonitorWindow(const Settings& settings, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::MonitorWindow>()), oClient(new TNUVClient(this)) {
    ui->setupUi(this);
    oClient->SetProgrammName(QStringLiteral("NUV Monitor"));
    oClient->SetServerName(settings.ServerName);
    oClient->SetServerPort(settings.ServerPort);
    oClient->SetUserName(settings.UserName);
    oClient->SetSubscriptionUserInfo(true);
    AssignEvents();
    connect(ui->cmdSperren, &QPushButton::clicked, this, &MonitorWindow::cmdSperrenClick);
    connect(ui->cmdFreigeben, &QPushButton::clicked, this, &MonitorWindow::cmdFreigebenClick);
    // A filter on the application object sees the events of other objects too, which is why
    // eventFilter compares watched with qApp.
    qApp->installEventFilter(this);
    // Puts the widgets into their disconnected state until the client reports a connection.
    ConnectionLost();
}

// Defaulted here because deleting the unique_ptr's Ui::MonitorWindow needs the complete type,
// which the header only forward-declares.
MonitorWindow::~MonitorWindow() = default;

void MonitorWindow::Start() { oClient->Open(); }

// The notice can be read only after exec returns, since eventFilter sets it while the loop is
// handling the quit. The loop's status is returned with or without a notice.
int MonitorWindow::Exec() {
    const int status = QApplication::exec();
    const QString notice = EndingNotice();
    if (notice.isEmpty()) return status;
    std::fprintf(stderr, "nuvmonitor: %s\n", qUtf8Printable(notice));
    // The connection dialog stays on top; it would hide the notice.
    if (auto* dialog = findChild<TfrmServerConnect*>()) dialog->hide();
    QMessageBox::information(this, windowTitle(), notice);
    return status;
}

// Only the first quit event sets the notice; a later one finds sEndingNotice filled and leaves it
// alone. The event is then passed to the base class, so noting the reason does not hold up the
// quit.
bool MonitorWindow::eventFilter(QObject* watched, QEvent* event) {
    // The application's quit closes every window first; what was on the screen is noted before.
    if (watched == qApp && event->type() == QEvent::Quit && !bClosedByUser &&
        sEndingNotice.isEmpty()) {
        // A visible connection dialog means the quit came while the connection was still being set
        // up or restored; otherwise a session is reported as ended.
        const auto* dialog = findChild<TfrmServerConnect*>();
        sEndingNotice =
            dialog && dialog->isVisible()
                ? QStringLiteral("Der Verbindungsaufbau zum NUV-Server wurde abgebrochen. "
                                 "NUV Monitor wird beendet.")
                : QStringLiteral("Die Sitzung mit dem NUV-Server wurde beendet. "
                                 "NUV Monitor wird beendet.");
    }
    return QWidget::eventFilter(watched, event);
}

// The flag is set before the base class handles the close, so it already stands when closing the
// last window leads to a quit, and eventFilter then records no notice.
void MonitorWindow::closeEvent(QCloseEvent* event) {
    // The user's close comes from the window system; the quit's own closing does not.
    if (event->spontaneous()) bClosedByUser = true;
    QWidget::closeEvent(event);
}

void MonitorWindow::AssignEvents() {
    const auto byId = [this](const char* kind) {
        return [this, kind](QObject*, int id) {
            AddNotification(notificationText(QString::fromLatin1(kind), id));
        };
    };
    const auto byText = [this](const char* kind) {
        return [this, kind](QObject*, const QString& text) {
            AddNotification(notificationText(QString::fromLatin1(kind), -1, text));
        };
    };
    oClient->OnConnected = [this](QObject*) { ClientConnected(); };
    oClient->OnDisconnected = [this](QObject*) { ConnectionLost(); };
    oClient->OnError = [this](QObject*, const QString& type, const QString& description) {
        ShowError(type, description);
    };
    oClient->OnUserInfo = [this](QObject*, const QList<TNUVUserInfo>& users) { ShowUsers(users); };
    oClient->OnEinsatzUpdate = byId("EinsatzUpdate");
    oClient->OnEinsatzHelferUpdate = byId("EinsatzHelferUpdate");
    oClient->OnEinsatzabschnittUpdate = byId("EinsatzabschnittUpdate");
    oClient->OnObjektUpdate = byId("ObjektUpdate");
    oClient->OnHydrantUpdate = byId("HydrantUpdate");
    oClient->OnWacheUpdate = byId("WacheUpdate");
    oClient->OnSperrungUpdate = byId("SperrungUpdate");
    oClient->OnVerbrennungUpdate = byId("VerbrennungUpdate");
    oClient->OnLayerLagekarteUpdate = byId("LayerLagekarteUpdate");
    oClient->OnFunkkreisDatenUpdate = byId("FunkkreisDatenUpdate");
    oClient->OnWetterUpdate = byId("WetterUpdate");
    oClient->OnEMStatusUpdate = byText("EMStatusUpdate");
    oClient->OnEMGeoposUpdate = byText("EMGeoposUpdate");
    oClient->OnKonfigUpdate = byText("KonfigUpdate");
    oClient->OnLagekarteUpdate = [this](QObject*) {
        AddNotification(notificationText(QStringLiteral("LagekarteUpdate")));
    };
    oClient->OnServerShutdown = [this](QObject*) {
        AddNotification(notificationText(QStringLiteral("ServerShutdown")));
    };
    oClient->OnPatientUHSUpdate = [this](QObject*, int patient, const QString& uhs) {
        AddNotification(notificationText(QStringLiteral("PatientUHSUpdate"), patient, uhs));
    };
    oClient->OnLockingOverride = [this](QObject*, TLockingModule, const QString& user,
                                        const QString& computer) {
        bLockHeld = false;
        ++iLockChanges;
        ShowLockState();
        AddNotification(notificationText(QStringLiteral("LockingOverride"), -1,
                                         QStringLiteral("%1 (%2)").arg(user, computer)));
    };
}

void MonitorWindow::ClientConnected() {
    ui->lblVerbindung->setText(QStringLiteral("Verbunden mit %1 als %2")
                                   .arg(oClient->GetServerNameString(), oClient->UserName()));
    // Whatever failed before holds no more.
    ui->lblFehler->clear();
    // The list the server sent during the set-up still named this monitor without its user.
    oClient->SendReadUserInfo();
    ui->cmdSperren->setEnabled(true);
    ShowLockState();
    ReadLockState();
}

// Serves both as the disconnect handler and as the constructor's initial state, so it must work
// when no session has existed yet.
void MonitorWindow::ConnectionLost() {
    ui->lblVerbindung->setText(QStringLiteral("Keine Verbindung zum NUV-Server"));
    // The list is the server's; without it, it would only show who was there.
    ui->lstBenutzer->clear();
    ui->lstBenutzer->setColumnHidden(ProgrammSpalte, true);
    ui->lblBenutzerAnzahl->clear();
    ui->cmdSperren->setEnabled(false);
    ui->cmdFreigeben->setEnabled(false);
}

// Rebuilds the whole list from each report instead of merging. A list dropped here before the
// session stands is made up for by the fresh one that ClientConnected requests.
void MonitorWindow::ShowUsers(const QList<TNUVUserInfo>& Users) {
    // Until the session stands the server's list names this monitor as "___", before its login.
    if (!oClient->Connected()) return;
    ui->lstBenutzer->clear();
    bool programmBekannt = false;
    for (const TNUVUserInfo& user : Users) {
        ui->lstBenutzer->addTopLevelItem(
            new QTreeWidgetItem(QStringList{user.UserName, user.Terminal, user.App}));
        // One user with a program is enough to show the column: with the programs "" and
        // "Leitstelle 2" it appears, with one blank cell.
        programmBekannt = programmBekannt || !user.App.isEmpty();
    }
    // Not every server reports the users' programs; an empty column would look like a fault.
    ui->lstBenutzer->setColumnHidden(ProgrammSpalte, !programmBekannt);
    ui->lblBenutzerAnzahl->setText(QStringLiteral("%1 angemeldet").arg(Users.size()));
}

void MonitorWindow::AddNotification(const NotificationText& Text) {
    const QString time = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
    ui->lstMeldungen->insertTopLevelItem(
        0, new QTreeWidgetItem(QStringList{time, Text.Klasse, Text.Aenderung}));
    // Entries are inserted at the top, so the oldest is last: the 501st entry pushes out the
    // first. takeTopLevelItem only detaches the item, so it has to be deleted here.
    while (ui->lstMeldungen->topLevelItemCount() > MaxNotifications)
        delete ui->lstMeldungen->takeTopLevelItem(ui->lstMeldungen->topLevelItemCount() - 1);
}

// Replaces the previous error; the text stays until ClientConnected clears it.
void MonitorWindow::ShowError(const QString& sType, const QString& sDescription) {
    ui->lblFehler->setText(QStringLiteral("Fehler %1: %2").arg(sType, sDescription));
}

void MonitorWindow::cmdSperrenClick() {
    try {
        // A lock held elsewhere is taken over only when the user agrees to the client's question.
        bLockHeld = oClient->GetLocking(lmLagekarte);
        ++iLockChanges;
    } catch (const nuv::Exception& e) {
        QMessageBox::warning(this, windowTitle(), e.message());
    }
    ShowLockState();
}

void MonitorWindow::cmdFreigebenClick() {
    try {
        oClient->ReleaseLocking(lmLagekarte);
        bLockHeld = false;
        ++iLockChanges;
    } catch (const nuv::Exception& e) {
        QMessageBox::warning(this, windowTitle(), e.message());
    }
    ShowLockState();
}

// The label follows bLockHeld alone, while the buttons also need a connection. At most one of them
// is enabled, and neither is without a connection.
void MonitorWindow::ShowLockState() {
    ui->lblSperre->setText(bLockHeld
                               ? QStringLiteral("Lagekarte: von diesem Arbeitsplatz gesperrt")
                               : QStringLiteral("Lagekarte: nicht von diesem Arbeitsplatz gesperrt"));
    const bool connected = oClient->Connected();
    ui->cmdSperren->setEnabled(connected && !bLockHeld);
    ui->cmdFreigeben->setEnabled(connected && bLockHeld);
}

void MonitorWindow::ReadLockState() {
    // A lock this workstation took before (the monitor ended without giving it up) is still its
    // own: only the database knows. Read off the window's thread, so that a slow database never
    // freezes the window; the answer comes through the event loop, to a window that still exists.
    const int changes = ++iLockChanges;
    const QString user = oClient->UserName();
    oClient->NUVDB()
        ->RunQuery(QStringLiteral("SELECT benutzer, computer FROM LOCKINGS WHERE modul=:modul"),
                   {{QStringLiteral("modul"), nuv::LockingModuleToIdentifier(lmLagekarte)}})
        .then(this,
              [this, changes, user](const TNUVQueryResult& result) {
                  if (changes != iLockChanges || !oClient->Connected()) return;
                  // As GetLocking recognises its own lock.
                  bLockHeld = std::any_of(
                      result.Rows.cbegin(), result.Rows.cend(), [&](const QVariantList& row) {
                          return row.value(0).toString() == user &&
                                 row.value(1).toString() == nuv::localComputerName();
                      });
                  ShowLockState();
              })
        .onFailed(this, [this, changes](const nuv::Exception& e) {
            // A read ended by the session's end is read again when it stands again.
            if (changes == iLockChanges && oClient->Connected())
                ShowError(QStringLiteral("Datenbank"), e.message());
        });
}
