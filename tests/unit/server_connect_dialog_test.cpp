/*
 * Drives the dialog that a client shows while it has no connection to its server, first with a
 * plain owner or an unopened client, then as a running client brings it up. Tests in which the
 * application may end go through runApplication, whose return value tells whether the code under
 * test quit the event loop or let it go on. For the settings button a small shell script stands in
 * as the configuration program and leaves a marker file with its arguments. The fixture
 * ClientWithDialog begins without a listening server, so the first attempt fails and the dialog
 * appears. Dialogs are looked up among all widgets of the process, so none may outlive its test.
 */
#include "FormControl.h"
#include "FreePort.h"
#include "MessageBoxWatcher.h"
#include <nuv/NUVClient.h>
#include <nuv/NUVClientUfrmServerConnect.h>
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <functional>

namespace {

using nuv::test::control;
using nuv::test::freePort;
using nuv::test::MessageBoxWatcher;

// Hidden dialogs are found as well, so a second one or a leftover of an earlier test shows up here
// even if it is not on the screen.
QList<TfrmServerConnect*> connectionDialogs() {
    QList<TfrmServerConnect*> found;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* dlg = qobject_cast<TfrmServerConnect*>(w)) found << dlg;
    return found;
}

// Gives null when there is no dialog. With several, which one comes first is not defined, so a
// test that needs exactly one compares the whole list instead.
TfrmServerConnect* connectionDialog() {
    const auto found = connectionDialogs();
    return found.isEmpty() ? nullptr : found.first();
}

// Runs the application's event loop with Action inside it. Returns 0 when the code under test
// ended the application, 7 when the loop went on after Action, 99 when nothing ended it.
int runApplication(const std::function<void()>& action) {
    QObject guard;  // drops whatever this run left scheduled once it is over
    // The zero timer fires only once exec() has started. A quit requested before that would have
    // no running loop to end, and exec() would then go on regardless.
    QTimer::singleShot(0, &guard, [&] {
        action();
        // Scheduled only after the action has returned, so a quit requested during the action
        // takes effect first and gives 0.
        QTimer::singleShot(0, &guard, [] { QCoreApplication::exit(7); });
    });
    QTimer::singleShot(15000, &guard, [] { QCoreApplication::exit(99); });
    return QApplication::exec();
}

// The ASSERT macros return from this function only: a failure is recorded, but the calling test
// goes on.
void writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes the buffered content; a script started before that could be read incomplete.
    file.close();
    ASSERT_TRUE(file.setPermissions(permissions));
}

// The two sets differ only in the owner's execute bit. Without it the system refuses to start the
// file, which the test of the failing start relies on.
const QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
const QFile::Permissions kPlain = QFile::ReadOwner | QFile::WriteOwner;

// A configuration program that notes its arguments in "<itself>.gestartet" when it runs.
QString writeKonfigProgram(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("nuvkonfig"));
    // The script writes under a temporary name and renames the file at the end, so a marker that
    // exists is complete. Each argument is followed by a bar: the arguments "-profil" and
    // "Leitstelle Nord" give "-profil|Leitstelle Nord|", and a start without arguments gives an
    // empty file.
    writeFile(path,
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '%s|' \"$a\"; done > \"$0.gestartet.tmp\"\n"
              "mv \"$0.gestartet.tmp\" \"$0.gestartet\"\n",
              kExecutable);
    return path;
}

// Waits up to ten seconds and handles events meanwhile. The text for a missing marker differs from
// the empty content of a start without arguments, so comparing with an empty array does not pass
// when nothing was started.
QByteArray waitForStart(const QString& program) {
    QFile marker(program + QStringLiteral(".gestartet"));
    if (!QTest::qWaitFor([&] { return marker.exists(); }, 10000)) return "(not started)";
    EXPECT_TRUE(marker.open(QIODevice::ReadOnly));
    return marker.readAll();
}

TEST(TfrmServerConnect, FixedTextsSizeAndWindow) {
    QObject owner;
    // Not deleted here: the owner takes the dialog with it when it goes out of scope.
    auto* dlg = new TfrmServerConnect(&owner);
    EXPECT_EQ(dlg->size(), QSize(420, 425));
    // Equal minimum and maximum sizes keep the user from resizing the window.
    EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize());
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dlg->windowFlags() & Qt::WindowCloseButtonHint);
    // Without this attribute a visible dialog does not count when Qt decides whether the last
    // window has been closed.
    EXPECT_FALSE(dlg->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(control<QLabel>(*dlg, "lblTitel")->text(), QStringLiteral("Keine Verbindung"));
    EXPECT_EQ(control<QLabel>(*dlg, "lblUntertitel")->text(),
              QStringLiteral("Es besteht keine Verbindung zum NUV-Server und/oder der Datenbank. "
                             "Möglicherweise wurde der NUV-Server heruntergefahren."));
    EXPECT_EQ(control<QLabel>(*dlg, "lblServerDaten")->text(),
              QStringLiteral("Bitte überprüfen Sie die Verbindungsdaten zum NUV-Server."));
    const QPixmap symbol = control<QLabel>(*dlg, "imgServer")->pixmap();
    // A pixmap's size is in device pixels. At a ratio of 2 it would be 64 x 64, and the division
    // gives the 32 x 32 that the user sees.
    EXPECT_EQ(symbol.size() / symbol.devicePixelRatio(), QSize(32, 32));
    EXPECT_EQ(dlg->Status(), QStringLiteral("Verbinde zu NUV Server"));
    struct Button {
        const char* name;
        const char* caption;
        const char* hint;
    } const buttons[] = {
        {"cmdStartKonfig", "&Einstellungen öffnen", "Konfigurieren"},
        {"cmdVerbinden", "&Wiederverbinden", "Verbindung herstellen"},
        {"cmdAbbrechen", "&Abbrechen", "Abbrechen && Programm beenden"},
    };
    for (const Button& b : buttons) {
        auto* button = control<QPushButton>(*dlg, b.name);
        // text() returns the caption with its ampersand, so the shortcut letter is part of the
        // comparison.
        EXPECT_EQ(button->text(), QString::fromUtf8(b.caption));
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(b.hint));
    }
    dlg->SetStatus(QStringLiteral("Nächster Verbindungsversuch zum NUV-Server in 3 Sek."));
    EXPECT_EQ(control<QLabel>(*dlg, "txtStatus")->text(),
              QStringLiteral("Nächster Verbindungsversuch zum NUV-Server in 3 Sek."));
}

// The owner takes the dialog with it; a dialog of an owner that is no client keeps its design
// values.
TEST(TfrmServerConnect, GoesWithItsOwnerAndKeepsDesignValuesForOtherOwners) {
    auto owner = std::make_unique<QObject>();
    // The QPointer becomes null when the dialog is destroyed, so the test can ask after
    // owner.reset() without touching freed memory.
    QPointer<TfrmServerConnect> dlg = new TfrmServerConnect(owner.get());
    EXPECT_EQ(dlg->Owner(), owner.get());
    EXPECT_EQ(control<QLabel>(*dlg, "lblServer")->text(), QStringLiteral("NUVServer = ????"));
    // The dialog is never shown here, so isVisible() would be false in any case; isVisibleTo()
    // tells whether the button would appear along with the dialog.
    EXPECT_TRUE(control<QPushButton>(*dlg, "cmdStartKonfig")->isVisibleTo(dlg));
    owner.reset();
    EXPECT_TRUE(dlg.isNull());
}

// One setting of the client's configuration program and the button that must follow from it. The
// path decides whether the button is visible, the program's name decides the caption: a missing
// file with a name hides the button but still puts the name in its caption.
struct KonfigCase {
    const char* name;
    enum { Leer, Fehlt, Ordner, Datei } file;
    const char* konfigProgram;
    bool visible;
    const char* caption;
};

// All settings are made before the dialog is constructed, so the cases cover what a new dialog
// takes from its client, not changes made later.
TEST(TfrmServerConnect, SettingsButtonFollowsTheClientsConfigurationProgram) {
    const KonfigCase cases[] = {
        {"no file", KonfigCase::Leer, "", false, "&Einstellungen öffnen"},
        {"missing file", KonfigCase::Fehlt, "NUV Konfiguration", false,
         "&Einstellungen öffnen (NUV Konfiguration)"},
        {"folder", KonfigCase::Ordner, "", false, "&Einstellungen öffnen"},
        {"existing file", KonfigCase::Datei, "", true, "&Einstellungen öffnen"},
        {"existing file and name", KonfigCase::Datei, "NUV Konfiguration", true,
         "&Einstellungen öffnen (NUV Konfiguration)"},
    };
    QTemporaryDir dir;
    const QString program = writeKonfigProgram(dir);
    for (const KonfigCase& c : cases) {
        SCOPED_TRACE(c.name);
        TNUVClient client(nullptr);
        client.SetServerName(QStringLiteral("nuvsrv.leitstelle"));
        client.SetServerPort(2201);
        client.SetKonfigProgram(QString::fromUtf8(c.konfigProgram));
        switch (c.file) {
            case KonfigCase::Leer:
                break;
            case KonfigCase::Fehlt:
                client.SetKonfigProgramFile(dir.filePath("fehlt"));
                break;
            case KonfigCase::Ordner:
                // The path exists but is a folder, so a mere check for existence would wrongly
                // show the button.
                client.SetKonfigProgramFile(dir.path());
                break;
            case KonfigCase::Datei:
                client.SetKonfigProgramFile(program);
                break;
        }
        // The client owns the dialog and lives for one pass of the loop, so each case starts with
        // a fresh pair.
        auto* dlg = new TfrmServerConnect(&client);
        EXPECT_EQ(control<QLabel>(*dlg, "lblServer")->text(), client.GetServerNameString());
        auto* button = control<QPushButton>(*dlg, "cmdStartKonfig");
        EXPECT_EQ(button->isVisibleTo(dlg), c.visible);
        EXPECT_EQ(button->text(), QString::fromUtf8(c.caption));
    }
}

// One way for the user to leave the dialog. The function is called inside the running event loop,
// with the dialog shown.
struct EndCase {
    const char* name;
    std::function<void(TfrmServerConnect&)> end;
};

TEST(TfrmServerConnect, AbbrechenAndEscEndTheApplication) {
    const EndCase cases[] = {
        {"click on Abbrechen",
         [](TfrmServerConnect& dlg) {
             QTest::mouseClick(control<QPushButton>(dlg, "cmdAbbrechen"), Qt::LeftButton);
         }},
        {"Esc",
         [](TfrmServerConnect& dlg) { QTest::keyClick(dlg.windowHandle(), Qt::Key_Escape); }},
        // What the window manager's close request does: hiding the dialog would help nobody,
        // the next countdown tick brought it back.
        {"window closed", [](TfrmServerConnect& dlg) { dlg.close(); }},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        QObject owner;
        auto* dlg = new TfrmServerConnect(&owner);
        const int code = runApplication([&] {
            dlg->show();
            // A key press goes to the focus widget of the window, which is settled only once the
            // window is active.
            if (!QTest::qWaitForWindowActive(dlg)) ADD_FAILURE() << "dialog not shown";
            c.end(*dlg);
        });
        // A 7 would mean that the dialog may have gone but the program ran on.
        EXPECT_EQ(code, 0);
    }
}

// What Enter must do on one button. The exit code is that of runApplication, so 7 stands for a
// program that goes on.
struct ButtonEnterCase {
    const char* button;
    int exitCode;  // 0: the button ended the program
    int attempts;  // connection attempts the button started
    bool konfigStarted;
};

// A keyboard user tabs to any button and presses it with Enter.
TEST(TfrmServerConnect, EnterPressesTheFocusedButton) {
    const ButtonEnterCase cases[] = {
        {"cmdVerbinden", 7, 1, false},
        {"cmdAbbrechen", 0, 0, false},
        {"cmdStartKonfig", 0, 0, true},
    };
    for (const ButtonEnterCase& c : cases) {
        SCOPED_TRACE(c.button);
        QTemporaryDir dir;
        TNUVClient client(nullptr);
        client.SetServerName(QStringLiteral("127.0.0.1"));
        client.SetServerPort(freePort());
        // The interval is so long that no countdown can add an attempt during the test; the
        // counter holds only what the button started.
        client.SetReconnectTickInterval(60000);
        client.SetKonfigProgramFile(writeKonfigProgram(dir));
        int attempts = 0;
        client.OnConnecting = [&](QObject*) { ++attempts; };
        auto* dlg = new TfrmServerConnect(&client);
        const int code = runApplication([&] {
            dlg->show();
            if (!QTest::qWaitForWindowActive(dlg)) ADD_FAILURE() << "dialog not shown";
            // Moves the focus as the Tab key would, so Enter has to follow the focus and not one
            // fixed default button.
            control<QPushButton>(*dlg, c.button)->setFocus(Qt::TabFocusReason);
            QTest::keyClick(dlg->windowHandle(), Qt::Key_Return);
        });
        EXPECT_EQ(code, c.exitCode);
        EXPECT_EQ(attempts, c.attempts);
        if (c.konfigStarted) {
            // Empty content proves that the program ran and was given no arguments.
            EXPECT_EQ(waitForStart(client.KonfigProgramFile()), QByteArray());
        }
        // The OnConnecting handler refers to attempts, which is destroyed before the client, so
        // the client is closed while the counter still exists.
        client.Close();
    }
}

// Closing the program's main window ends the program while the dialog shows: the dialog is no
// window that keeps the program running, whether it belongs to the main window (the client's
// owner) or, for a client without a window, to no window at all.
TEST(TfrmServerConnect, ClosingTheMainWindowEndsTheProgramWhichTheDialogKeptRunning) {
    for (const bool clientOfMainWindow : {true, false}) {
        SCOPED_TRACE(clientOfMainWindow ? "client of the main window" : "client of no window");
        QWidget mainWindow;
        // Declared after mainWindow, the client is destroyed first, while its owner still exists.
        auto client = std::make_unique<TNUVClient>(clientOfMainWindow ? &mainWindow : nullptr);
        // The dialog is answered here, on the offscreen platform.
        client->SetUnattended(false);
        client->SetServerName(QStringLiteral("127.0.0.1"));
        client->SetServerPort(freePort());
        client->SetReconnectTickInterval(60000);
        QPointer<TfrmServerConnect> dlg;
        QObject guard;
        QTimer::singleShot(0, &guard, [&] {
            mainWindow.show();
            client->Open();
            // The predicate stores the dialog on each poll, since the client creates it only after
            // its attempt has failed.
            if (!QTest::qWaitFor([&] { return (dlg = connectionDialog()) && dlg->isVisible(); },
                                 10000)) {
                // Returning here leaves the main window open, so the time limit below ends the run
                // with 99.
                ADD_FAILURE() << "no connection dialog";
                return;
            }
            EXPECT_EQ(dlg->parentWidget(), clientOfMainWindow ? &mainWindow : nullptr);
            // The dialog is still visible at this moment. Qt quits with 0 if no other window that
            // counts for quitting is left.
            mainWindow.close();
        });
        // The program ends by itself once its main window is closed, or never.
        QTimer::singleShot(15000, &guard, [] { QCoreApplication::exit(99); });
        // Run directly and not through runApplication, whose exit with 7 follows the action at
        // once; here the loop has to end by itself.
        const int code = QApplication::exec();
        EXPECT_EQ(code, 0);
        client->Close();
    }
}

TEST(TfrmServerConnect, SettingsButtonStartsTheConfigurationProgramAndEndsTheApplication) {
    QTemporaryDir dir;
    const QString program = writeKonfigProgram(dir);
    TNUVClient client(nullptr);
    client.SetKonfigProgramFile(program);
    auto* dlg = new TfrmServerConnect(&client);
    const int code = runApplication([&] {
        dlg->show();
        QTest::mouseClick(control<QPushButton>(*dlg, "cmdStartKonfig"), Qt::LeftButton);
    });
    EXPECT_EQ(code, 0);
    // The configuration program is a process of its own and may write its marker only after the
    // application's loop has ended, hence the wait.
    EXPECT_EQ(waitForStart(program), QByteArray());
}

// A configuration program that cannot be started is reported with the system's text; the
// program and the dialog go on.
TEST(TfrmServerConnect, SettingsButtonReportsAProgramThatCannotStart) {
    QTemporaryDir dir;
    const QString notAProgram = dir.filePath(QStringLiteral("konfig.txt"));
    writeFile(notAProgram, "kein Programm\n", kPlain);
    TNUVClient client(nullptr);
    client.SetKonfigProgramFile(notAProgram);
    auto* dlg = new TfrmServerConnect(&client);
    // The watcher has to be in place before the click that brings up the message box.
    MessageBoxWatcher box;
    const int code = runApplication([&] {
        dlg->show();
        QTest::mouseClick(control<QPushButton>(*dlg, "cmdStartKonfig"), Qt::LeftButton);
        EXPECT_TRUE(dlg->isVisible());
    });
    // A 7 shows that the failed start did not end the program, unlike the successful start, which
    // gives 0.
    EXPECT_EQ(code, 7);
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.title, QStringLiteral("Fehler"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    const QString prefix = QStringLiteral("Fehler beim Starten des Konfigurationsprogramm:\r\n");
    EXPECT_TRUE(box.text.startsWith(prefix)) << box.text.toStdString();
    // Only the presence of further text after the prefix is checked, because the system's wording
    // depends on its language.
    EXPECT_GT(box.text.size(), prefix.size());
}

// The parameters are passed as one string. The quotes hold "Leitstelle Nord" together as a single
// argument and are not passed on themselves.
TEST(ShellOpen, StartsTheProgramWithItsParametersWithoutWaiting) {
    QTemporaryDir dir;
    const QString program = writeKonfigProgram(dir);
    nuv::ShellOpen(program, QStringLiteral("-profil \"Leitstelle Nord\""), nuv::SW_SHOWNORMAL);
    EXPECT_EQ(waitForStart(program), QByteArray("-profil|Leitstelle Nord|"));
}

TEST(ShellOpen, MissingProgramRaisesTheSystemsText) {
    QTemporaryDir dir;
    try {
        nuv::ShellOpen(dir.filePath(QStringLiteral("fehlt")));
        ADD_FAILURE() << "no error";
    } catch (const nuv::Exception& error) {
        // The expected text comes from the running system, so the comparison does not depend on
        // its language.
        EXPECT_TRUE(error.message().contains(QString::fromLocal8Bit(std::strerror(ENOENT))))
            << error.message().toStdString();
    }
}

// --- the dialog as a real client shows it

class ClientWithDialog : public ::testing::Test {
protected:
    void SetUp() override {
        // A leftover dialog could be returned by connectionDialog() in place of the one under
        // test.
        ASSERT_EQ(connectionDialog(), nullptr) << "a dialog outlived its client";
        port = freePort();
        // The dialog is answered here, on the offscreen platform.
        client.SetUnattended(false);
        client.SetServerName(QStringLiteral("127.0.0.1"));
        client.SetServerPort(port);
        client.OnConnecting = [this](QObject*) { ++connecting; };
    }
    void TearDown() override { client.Close(); }

    quint16 port = 0;
    int connecting = 0;
    // Declared last and so destroyed first: its OnConnecting handler writes to connecting, which
    // must outlive it.
    TNUVClient client{nullptr};
};

// A refused attempt shows the dialog; "&Wiederverbinden" starts the next attempt at once (the
// countdown is far too slow to reach it here); the connection hides the dialog, and the next drop
// shows the same one again.
TEST_F(ClientWithDialog, WiederverbindenConnectsAtOnceAndTheConnectionHidesTheDialog) {
    client.SetReconnectTickInterval(60000);
    client.Open();
    QPointer<TfrmServerConnect> dlg;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dlg = connectionDialog()) && dlg->isVisible(); }, 10000));
    EXPECT_EQ(dlg->Owner(), &client);
    EXPECT_EQ(control<QLabel>(*dlg, "lblServer")->text(), client.GetServerNameString());

    QTcpServer server;
    // Listening starts only now, on the same port, so the attempt made by Open() was refused and
    // the next one can succeed.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    QTest::mouseClick(control<QPushButton>(*dlg, "cmdVerbinden"), Qt::LeftButton);
    // One attempt came from Open(), the second from the click, and it has already begun when
    // mouseClick returns.
    EXPECT_EQ(connecting, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg && !dlg->isVisible(); }, 10000));
    EXPECT_EQ(dlg->result(), QDialog::Accepted);

    // The server is the parent of this socket. Declared after the server, the pointer deletes the
    // socket first, so it is not deleted twice.
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    peer->abort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg && dlg->isVisible(); }, 10000));
    // Comparing the whole list shows that no second dialog was created for the second drop.
    EXPECT_EQ(connectionDialogs(), QList<TfrmServerConnect*>{dlg.data()});
}

// The dialog appears over whatever the user is doing: a reflexive Enter must reconnect, never
// start the settings or end the program.
TEST_F(ClientWithDialog, EnterOnTheFreshDialogReconnects) {
    QTemporaryDir dir;
    // With an existing program the settings button is visible and could wrongly take the Enter;
    // the missing marker below shows that it did not.
    client.SetKonfigProgramFile(writeKonfigProgram(dir));
    client.SetReconnectTickInterval(60000);
    client.Open();
    QPointer<TfrmServerConnect> dlg;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (dlg = connectionDialog()) && dlg->isVisible(); }, 10000));
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
    EXPECT_EQ(QApplication::focusWidget(), control<QPushButton>(*dlg, "cmdVerbinden"));
    QTest::keyClick(dlg->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(connecting, 2);
    EXPECT_FALSE(QFile::exists(client.KonfigProgramFile() + QStringLiteral(".gestartet")));
}

TEST_F(ClientWithDialog, CountdownWritesTheStatusLine) {
    client.SetReconnectTickInterval(400);
    client.Open();
    const QString expected[] = {
        QStringLiteral("Nächster Verbindungsversuch zum NUV-Server in 4 Sek."),
        QStringLiteral("Nächster Verbindungsversuch zum NUV-Server in 3 Sek."),
        QStringLiteral("Nächster Verbindungsversuch zum NUV-Server in 2 Sek."),
        QStringLiteral("Nächster Verbindungsversuch zum NUV-Server in 1 Sek."),
        QStringLiteral("Verbindung zum NUV-Server wird hergestellt."),
    };
    // Each wait starts where the last one ended and passes over other texts on the way.
    for (const QString& text : expected) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                TfrmServerConnect* dlg = connectionDialog();
                return dlg && dlg->isVisible() && dlg->Status() == text;
            },
            5000))
            << text.toStdString();
    }
    // A lower bound, because a further countdown may already have led to another attempt.
    EXPECT_GE(connecting, 2);
}

TEST_F(ClientWithDialog, ServiceApplicationNeverCreatesTheDialog) {
    // Set before Open(), so it already holds for the first failed attempt.
    client.SetServiceApplication(true);
    client.SetReconnectTickInterval(5);
    client.Open();
    // Three attempts: two full countdowns ran, each tick of which shows the dialog in an
    // interactive client.
    ASSERT_TRUE(QTest::qWaitFor([&] { return connecting >= 3; }, 10000));
    EXPECT_EQ(connectionDialog(), nullptr);
}

}  // namespace
