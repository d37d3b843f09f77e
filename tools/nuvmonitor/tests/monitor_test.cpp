// The monitor on a real X server against the server stand-in and Firebird, driven as a person
// would: the login dialog typed into, the lock question answered, the stand-in stopped and
// started again. A screenshot of every state goes to NUVMONITOR_SHOTS.
//
// Environment (set by the test's wrapper): NUVMONITOR_SERVERSIM the stand-in program,
// NUVMONITOR_DB the database, NUVMONITOR_USER and NUVMONITOR_PASSWORD a user of its BENUTZER
// table, NUVMONITOR_SHOTS the screenshot folder; NUVSIM_DB_PASSWORD for the stand-in.

#include "MonitorWindow.h"

#include <nuv/LocalNames.h>
#include <nuv/LockingModule.h>
#include <nuv/NUVClientUfrmAnmeldung.h>
#include <nuv/NUVClientUfrmServerConnect.h>
#include <nuv/NUVDatabase.h>
#include <nuv/NUVQuery.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <functional>
#include <memory>

namespace {

constexpr int Deadline = 30000;

QString env(const char* name) { return qEnvironmentVariable(name); }

// The stand-in program on a fixed port, stopped and started again by the test.
class StandIn {
public:
    explicit StandIn(quint16 port) : m_port(port) {}
    ~StandIn() { stop(); }

    bool start() {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::SeparateChannels);
        m_process->start(env("NUVMONITOR_SERVERSIM"),
                         {QStringLiteral("--port"), QString::number(m_port),
                          QStringLiteral("--db-host"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--db-name"), env("NUVMONITOR_DB"),
                          QStringLiteral("--db-user"), QStringLiteral("SYSDBA"),
                          QStringLiteral("--enq-interval"), QStringLiteral("0")});
        if (!m_process->waitForStarted(Deadline)) return false;
        QByteArray err;
        return QTest::qWaitFor(
            [&] {
                err += m_process->readAllStandardError();
                return err.contains("listening") || m_process->state() == QProcess::NotRunning;
            },
            Deadline) && err.contains("listening");
    }

    void stop() {
        if (!m_process || m_process->state() == QProcess::NotRunning) return;
        m_process->terminate();
        m_process->waitForFinished(Deadline);
    }

private:
    quint16 m_port;
    std::unique_ptr<QProcess> m_process;
};

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool onScreen(QWidget* window) {
    return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

// Acts on the next modal window that satisfies Act once it is on the screen, from the event
// loop the modal runs.
void whenModal(const std::function<bool(QWidget*)>& Act) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, Act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && onScreen(modal) && Act(modal)) timer->deleteLater();
    });
    timer->start();
}

// The whole screen as the X server shows it, once every window has painted what it holds.
void screenshot(const QString& name) {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) window->repaint();
    QCoreApplication::processEvents();
    const QString folder = env("NUVMONITOR_SHOTS");
    QDir().mkpath(folder);
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(shot.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
}

TfrmServerConnect* connectionDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<TfrmServerConnect*>(w)) return dialog;
    return nullptr;
}

bool connectionDialogShown() {
    TfrmServerConnect* dialog = connectionDialog();
    return dialog && onScreen(dialog);
}

QStringList column(QTreeWidget* list, int col) {
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(col);
    return texts;
}

// A button's or menu entry's text as a person reads it: without its shortcut mark and the key
// shown beside it.
QString shown(QString text) { return text.remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0); }

// The entries of the context menu that a right click on the edit field opens.
QStringList contextMenu(QLineEdit* edit) {
    QContextMenuEvent click(QContextMenuEvent::Mouse, edit->rect().center(),
                            edit->mapToGlobal(edit->rect().center()));
    QCoreApplication::sendEvent(edit, &click);
    QMenu* menu = nullptr;
    QStringList entries;
    if (!QTest::qWaitFor([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr;
        }, Deadline))
        return entries;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator()) entries << shown(action->text());
    menu->close();
    return entries;
}

// Qt's warnings about the connection (a socket read after the close), which an administrator
// would find on the console.
QStringList socketWarnings;
QtMessageHandler defaultHandler = nullptr;
void noteSocketWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("QIODevice")) || text.contains(QLatin1String("QTcpSocket")))
        socketWarnings << text;
    defaultHandler(type, context, text);
}

// Types the test's user and password into the login dialog and sends it.
void logIn(TfrmAnmeldung* login) {
    QTest::keyClicks(login->findChild<QLineEdit*>(QStringLiteral("txtBenutzername")),
                     env("NUVMONITOR_USER"));
    QTest::keyClicks(login->findChild<QLineEdit*>(QStringLiteral("txtPasswort")),
                     env("NUVMONITOR_PASSWORD"));
    QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("cmdAnmelden")),
                      Qt::LeftButton);
}

// A service workstation on the stand-in, to announce changes to the monitor.
std::unique_ptr<TNUVClient> secondWorkstation(quint16 port) {
    auto second = std::make_unique<TNUVClient>(nullptr);
    second->SetServerName(QStringLiteral("127.0.0.1"));
    second->SetServerPort(port);
    second->SetUserName(QStringLiteral("zweiter"));
    second->SetProgrammName(QStringLiteral("Leitstelle 2"));
    second->SetServiceApplication(true);
    second->SetServiceApplicationOhneAnmeldung(true);
    second->Open();
    return second;
}

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"NUVMONITOR_SERVERSIM", "NUVMONITOR_DB", "NUVMONITOR_USER",
                                 "NUVMONITOR_PASSWORD", "NUVMONITOR_SHOTS"})
            ASSERT_FALSE(env(name).isEmpty()) << name << " not set";
        ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("offscreen"))
            << "the monitor is tested on an X server";
        port = freePort();
        standIn = std::make_unique<StandIn>(port);
        ASSERT_TRUE(standIn->start());
    }

    template <typename T>
    T* child(const char* name) {
        T* widget = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    quint16 port = 0;
    std::unique_ptr<StandIn> standIn;
    std::unique_ptr<MonitorWindow> window;
};

TEST_F(MonitorTest, LogsInListsUsersShowsNotificationsTakesTheLockAndRidesOutAServerStop) {
    const QString user = env("NUVMONITOR_USER");
    window = std::make_unique<MonitorWindow>(
        MonitorWindow::Settings{QStringLiteral("127.0.0.1"), port, QString()});
    window->Client()->SetReconnectTickInterval(200);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), Deadline));
    auto* users = child<QTreeWidget>("lstBenutzer");
    auto* notifications = child<QTreeWidget>("lstMeldungen");
    auto* lockState = child<QLabel>("lblSperre");
    auto* userCount = child<QLabel>("lblBenutzerAnzahl");
    auto* error = child<QLabel>("lblFehler");

    // The login: the stored credentials are empty, so the client asks with its dialog.
    bool loginShown = false;
    whenModal([&](QWidget* modal) {
        auto* login = qobject_cast<TfrmAnmeldung*>(modal);
        if (!login) return false;
        loginShown = true;
        // Before the login the server's list names this monitor "___": nothing of it is shown.
        EXPECT_EQ(users->topLevelItemCount(), 0);
        EXPECT_EQ(userCount->text(), QString());
        screenshot(QStringLiteral("1-anmeldung"));
        const QStringList menu = contextMenu(login->findChild<QLineEdit*>(QStringLiteral("txtBenutzername")));
        for (const char* entry : {"Rückgängig", "Ausschneiden", "Kopieren", "Einfügen", "Alles auswählen"})
            EXPECT_TRUE(menu.contains(QString::fromUtf8(entry))) << entry << ": " << menu.join(u',').toStdString();
        logIn(login);
        return true;
    });
    window->Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Client()->Connected(); }, Deadline));
    EXPECT_TRUE(loginShown);
    ASSERT_TRUE(QTest::qWaitFor([&] { return column(users, 0).contains(user); }, Deadline))
        << column(users, 0).join(u',').toStdString();
    EXPECT_EQ(column(users, 1).value(0), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(column(users, 0).contains(QStringLiteral("___")));
    EXPECT_EQ(userCount->text(), QStringLiteral("%1 angemeldet").arg(users->topLevelItemCount()));
    // The stand-in reports no programs: the column would stay empty.
    EXPECT_TRUE(users->isColumnHidden(2));
    EXPECT_FALSE(connectionDialogShown());
    screenshot(QStringLiteral("2-benutzer"));

    // A second workstation announces a change; the stand-in relays it to the monitor.
    std::unique_ptr<TNUVClient> second = secondWorkstation(port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->Connected(); }, Deadline));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return column(users, 0).contains(QStringLiteral("zweiter")); }, Deadline));
    second->SendTelegramm(QStringLiteral("EINSATZ|UPDATE|4711"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return column(notifications, 2).contains(QStringLiteral("Einsatz 4711 geändert")); },
        Deadline));
    EXPECT_EQ(notifications->topLevelItem(0)->text(1), QStringLiteral("Einsatz"));
    EXPECT_EQ(notifications->topLevelItem(0)->text(0).size(), 8);  // HH:mm:ss
    screenshot(QStringLiteral("3-meldung"));

    // The lock, held by the second workstation: taken over after the question.
    ASSERT_TRUE(second->GetLocking(lmLagekarte));
    bool takenFrom = false;
    second->OnLockingOverride = [&](QObject*, TLockingModule, const QString& by, const QString&) {
        takenFrom = by == user;
    };
    bool questionShown = false;
    whenModal([&](QWidget* modal) {
        auto* question = qobject_cast<QMessageBox*>(modal);
        if (!question) return false;
        questionShown = question->text().contains(QStringLiteral("zweiter"));
        EXPECT_EQ(shown(question->button(QMessageBox::Yes)->text()), QStringLiteral("Ja"));
        EXPECT_EQ(shown(question->button(QMessageBox::No)->text()), QStringLiteral("Nein"));
        screenshot(QStringLiteral("4-sperrfrage"));
        QTest::mouseClick(question->button(QMessageBox::Yes), Qt::LeftButton);
        return true;
    });
    QTest::mouseClick(child<QPushButton>("cmdSperren"), Qt::LeftButton);
    EXPECT_TRUE(questionShown);
    EXPECT_TRUE(window->LockHeld());
    EXPECT_EQ(lockState->text(), QStringLiteral("Lagekarte: von diesem Arbeitsplatz gesperrt"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return takenFrom; }, Deadline));
    screenshot(QStringLiteral("5-gesperrt"));

    QTest::mouseClick(child<QPushButton>("cmdFreigeben"), Qt::LeftButton);
    EXPECT_FALSE(window->LockHeld());
    const TNUVQueryPtr locks(
        second->ExecuteNewDBQuery(QStringLiteral("SELECT COUNT(*) AS N FROM LOCKINGS")));
    EXPECT_EQ(locks->asInteger(QStringLiteral("N")), 0);
    screenshot(QStringLiteral("6-freigegeben"));
    second->Close();
    second.reset();

    // The server goes away: the connection dialog, then back to the list.
    standIn->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectionDialogShown(); }, Deadline));
    EXPECT_FALSE(window->Client()->Connected());
    EXPECT_EQ(users->topLevelItemCount(), 0);
    EXPECT_EQ(userCount->text(), QString());
    // The refused reconnects are shown while they last.
    EXPECT_TRUE(QTest::qWaitFor([&] { return error->text() == QStringLiteral("Fehler TCP: 10061"); },
                                Deadline))
        << error->text().toStdString();
    screenshot(QStringLiteral("7-keine-verbindung"));

    ASSERT_TRUE(standIn->start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Client()->Connected(); }, Deadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return column(users, 0).contains(user); }, Deadline));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !connectionDialogShown(); }, Deadline));
    EXPECT_EQ(error->text(), QString());
    EXPECT_FALSE(column(users, 0).contains(QStringLiteral("___")));
    screenshot(QStringLiteral("8-wieder-verbunden"));

    // Away again, and the administrator gives up: "Abbrechen" ends the monitor, which says so.
    standIn->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return connectionDialogShown(); }, Deadline));
    QTimer::singleShot(0, [] {
        QTest::mouseClick(connectionDialog()->findChild<QPushButton*>(QStringLiteral("cmdAbbrechen")),
                          Qt::LeftButton);
    });
    QString notice;
    whenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return false;
        notice = box->text();
        EXPECT_EQ(shown(box->button(QMessageBox::Ok)->text()), QStringLiteral("OK"));
        screenshot(QStringLiteral("9-beendet"));
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        return true;
    });
    window->Exec();
    EXPECT_EQ(notice, QStringLiteral("Der Verbindungsaufbau zum NUV-Server wurde abgebrochen. "
                                     "NUV Monitor wird beendet."));

    // Time for a late socket warning to show.
    QTest::qWait(2000);
    EXPECT_EQ(socketWarnings, QStringList());
}

// The monitor learns from the database whether the map lock is its own (left from a run that
// did not give it up), and reads it off the window's thread: while the read waits behind a long
// statement on the only worker attachment, the window goes on showing what the server sends.
TEST_F(MonitorTest, ReadsItsOwnLockFromTheDatabaseWhileTheWindowStaysLive) {
    window = std::make_unique<MonitorWindow>(
        MonitorWindow::Settings{QStringLiteral("127.0.0.1"), port, QString()});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), Deadline));
    auto* notifications = child<QTreeWidget>("lstMeldungen");
    auto* lockState = child<QLabel>("lblSperre");
    auto* release = child<QPushButton>("cmdFreigeben");
    const QString heldHere = QStringLiteral("Lagekarte: von diesem Arbeitsplatz gesperrt");

    // The database is open once the login is asked for, and the session not yet up.
    QFuture<TNUVQueryResult> longStatement;
    whenModal([&](QWidget* modal) {
        auto* login = qobject_cast<TfrmAnmeldung*>(modal);
        if (!login) return false;
        TNUVDatabase* db = window->Client()->NUVDB();
        const TNUVQueryPtr row(
            db->PrepareNewDBQuery(QStringLiteral("INSERT INTO LOCKINGS (modul, benutzer, computer) "
                                                 "VALUES (:modul, :benutzer, :computer)")));
        row->setParam(QStringLiteral("modul"), nuv::LockingModuleToIdentifier(lmLagekarte));
        row->setParam(QStringLiteral("benutzer"), env("NUVMONITOR_USER"));
        row->setParam(QStringLiteral("computer"), nuv::localComputerName());
        row->execute();
        // Until it is cancelled, the one worker attachment is busy; the monitor's read waits.
        db->SetAsyncAttachments(1);
        longStatement = db->RunQuery(QStringLiteral(
            "EXECUTE BLOCK RETURNS (N BIGINT) AS DECLARE T0 TIMESTAMP; BEGIN "
            "T0 = CAST('NOW' AS TIMESTAMP); N = 0; "
            "WHILE (DATEDIFF(SECOND FROM T0 TO CAST('NOW' AS TIMESTAMP)) < 60) DO N = N + 1; "
            "SUSPEND; END"));
        logIn(login);
        return true;
    });
    window->Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Client()->Connected(); }, Deadline));

    std::unique_ptr<TNUVClient> second = secondWorkstation(port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->Connected(); }, Deadline));
    second->SendTelegramm(QStringLiteral("EINSATZ|UPDATE|4712"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return column(notifications, 2).contains(QStringLiteral("Einsatz 4712 geändert")); },
        Deadline));
    // Shown while the read still waits for its turn.
    ASSERT_FALSE(longStatement.isFinished());
    EXPECT_FALSE(window->LockHeld());
    EXPECT_NE(lockState->text(), heldHere);
    screenshot(QStringLiteral("10-sperre-wird-gelesen"));

    longStatement.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->LockHeld(); }, Deadline))
        << lockState->text().toStdString();
    EXPECT_TRUE(longStatement.isCanceled());
    EXPECT_EQ(lockState->text(), heldHere);
    EXPECT_TRUE(release->isEnabled());
    screenshot(QStringLiteral("11-sperre-gelesen"));

    // The lock read from the database is given up as one taken in this window.
    QTest::mouseClick(release, Qt::LeftButton);
    EXPECT_FALSE(window->LockHeld());
    const TNUVQueryPtr locks(
        second->ExecuteNewDBQuery(QStringLiteral("SELECT COUNT(*) AS N FROM LOCKINGS")));
    EXPECT_EQ(locks->asInteger(QStringLiteral("N")), 0);
    second->Close();
}

}  // namespace

int main(int argc, char** argv) {
    defaultHandler = qInstallMessageHandler(noteSocketWarnings);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
