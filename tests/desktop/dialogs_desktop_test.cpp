#include "FormControl.h"
#include "FormLook.h"
#include "FreePort.h"
#include <nuv/NUVClient.h>
#include "NUVClientDialogFrame.h"
#include <nuv/NUVClientUfrmAnmeldung.h>
#include <nuv/NUVClientUfrmServerConnect.h>
#include "XDesktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QtMath>
#include <functional>

namespace {

using nuv::test::control;
using nuv::test::currentDesktop;
using nuv::test::currentDpi;

const QString kLongHost =
    QStringLiteral("leitstellenrechner-hauptwache-nord.kreisverwaltung-musterstadt.local");
const QString kLongProgram =
    QStringLiteral("Einsatzleitrechner der Integrierten Leitstelle Musterstadt-Nord");
const int kFontSizes[] = {9, 10, 11, 12};

QString xprop(const QWidget& window, const char* property) {
    return QString::fromLatin1(currentDesktop().run(
        QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                  QStringLiteral("-notype"), QString::fromLatin1(property)}));
}

// The numbers of a property as xprop prints them ("NAME = 1, 0x2, 3").
QList<qulonglong> numbers(const QString& printed) {
    QList<qulonglong> values;
    const QString list = printed.section(QLatin1Char('='), 1);
    for (const QString& item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qulonglong value = item.trimmed().toULongLong(&ok, 0);
        if (ok) values << value;
    }
    return values;
}

// The window manager has taken the window over once it announced the window's frame. The
// deadlines are generous: the machine may be busy with the other tests.
bool waitForWindowManager(QWidget& window) {
    if (!QTest::qWaitForWindowExposed(&window, 30000)) return false;
    return QTest::qWaitFor(
        [&] { return numbers(xprop(window, "_NET_FRAME_EXTENTS")).size() == 4; }, 30000);
}

// Asks the window manager to close the window, as Alt+F4 or a close button would.
void closeThroughWindowManager(const QWidget& window) {
    currentDesktop().run(QStringLiteral("wmctrl"),
                         {QStringLiteral("-i"), QStringLiteral("-c"),
                          QStringLiteral("0x%1").arg(window.winId(), 0, 16)});
}

void useFontSize(int points) {
    QFont font = QApplication::font();
    font.setPointSize(points);
    QApplication::setFont(font);
}

// The window as the screen shows it, with the frame the window manager drew around it.
QImage screenPicture(const QWidget& window) {
    const QList<qulonglong> extents = numbers(xprop(window, "_NET_FRAME_EXTENTS"));
    EXPECT_EQ(extents.size(), 4);
    if (extents.size() != 4) return {};
    // The extents are device pixels; the grab takes the window's own coordinates.
    const auto logical = [&](int i) {
        return qCeil(static_cast<qreal>(extents[i]) / window.devicePixelRatio());
    };
    const QRect frame =
        window.geometry().marginsAdded(QMargins(logical(0), logical(2), logical(1), logical(3)));
    QImage picture;
    const bool grabbed = QTest::qWaitFor(
        [&] {
            picture = window.screen()
                          ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                          .toImage();
            return !picture.isNull();
        },
        10000);
    EXPECT_TRUE(grabbed) << "no picture of the window on the screen";
    return picture;
}

QString pictureName(const char* form, int points) {
    return QStringLiteral("%1-%2pt").arg(QString::fromUtf8(form)).arg(points);
}

QString pictureFolder() { return QStringLiteral("dialogs-desktop/%1dpi").arg(currentDpi()); }

// The server line shows the port whole, however long the host name.
void expectPortShown(const QWidget& form, int port) {
    // The library's own label type, which it does not export: seen as the QLabel it is.
    auto* server = control<QLabel>(form, "lblServer");
    ASSERT_STREQ(server->metaObject()->className(), "TServerLabel");
    const QString fullText = server->property("fullText").toString();
    const QString port_text = QStringLiteral("Port: %1").arg(port);
    EXPECT_TRUE(server->text().endsWith(port_text)) << server->text().toStdString();
    if (server->text() != fullText) {
        EXPECT_EQ(server->toolTip(), fullText);
    }
}

// Runs the event loop with Action inside it. Returns 0 when the code under test ended the
// application, 99 when nothing did.
int runApplication(const std::function<void()>& action) {
    QObject guard;
    QTimer::singleShot(0, &guard, action);
    QTimer::singleShot(60000, &guard, [] { QCoreApplication::exit(99); });
    return QApplication::exec();
}

struct LoginCase {
    const char* name;
    const char* host;
    const char* programmName;
    const char* user;
    bool ersterVersuch;
};

// Both states of the login dialog, with short and long server and program names, at every font
// size: every text is whole and inside the fixed window.
TEST(DialogsOnTheDesktop, LoginDialogShowsEveryTextWhole) {
    const LoginCase cases[] = {
        {"Anmeldung", "127.0.0.1", "", "", true},
        {"Anmeldung-lang", nullptr, nullptr, "", true},
        {"Anmeldung-Wiederholung-lang", nullptr, nullptr, "Disponent Müller", false},
    };
    for (const int points : kFontSizes) {
        useFontSize(points);
        for (const LoginCase& c : cases) {
            SCOPED_TRACE(pictureName(c.name, points).toStdString());
            const QString host = c.host ? QString::fromUtf8(c.host) : kLongHost;
            TfrmAnmeldung dlg(nullptr, c.programmName ? QString::fromUtf8(c.programmName) : kLongProgram,
                              QStringLiteral("Host: %1  Port: 2200").arg(host));
            QTimer::singleShot(0, &dlg, [&] {
                if (waitForWindowManager(dlg)) {
                    EXPECT_EQ(dlg.size(), QSize(289, 362));
                    EXPECT_EQ(control<QLabel>(dlg, "lblFehler")->isVisible(), !c.ersterVersuch);
                    expectPortShown(dlg, 2200);
                    nuv::test::expectNoClippedText(dlg);
                    nuv::test::savePicture(screenPicture(dlg), pictureFolder(),
                                           pictureName(c.name, points));
                } else {
                    ADD_FAILURE() << "login dialog not shown";
                }
                dlg.done(TfrmAnmeldung::ResultAbbrechen);
            });
            QString user = QString::fromUtf8(c.user);
            QString passwort;
            dlg.ShowModal(user, passwort, c.ersterVersuch);
        }
    }
}

struct ConnectCase {
    const char* name;
    const char* host;
    int port;
    const char* konfigProgram;
    bool konfigButton;
    const char* status;
};

// The connection dialog in its states (counting down, connecting; with and without the settings
// button), with short and long server names, at every font size.
TEST(DialogsOnTheDesktop, ConnectionDialogShowsEveryTextWhole) {
    const ConnectCase cases[] = {
        {"Verbindung", "127.0.0.1", 2200, "", false,
         "Nächster Verbindungsversuch zum NUV-Server in 4 Sek."},
        {"Verbindung-lang", nullptr, 65535, "", false,
         "Nächster Verbindungsversuch zum NUV-Server in 4 Sek."},
        {"Verbindung-Einstellungen-lang", nullptr, 2200, "NUV Konfiguration Leitstelle Nord",
         true, "Verbindung zum NUV-Server wird hergestellt."},
    };
    for (const int points : kFontSizes) {
        useFontSize(points);
        for (const ConnectCase& c : cases) {
            SCOPED_TRACE(pictureName(c.name, points).toStdString());
            TNUVClient client(nullptr);
            client.SetServerName(c.host ? QString::fromUtf8(c.host) : kLongHost);
            client.SetServerPort(c.port);
            client.SetKonfigProgram(QString::fromUtf8(c.konfigProgram));
            if (c.konfigButton) client.SetKonfigProgramFile(QCoreApplication::applicationFilePath());
            auto* dlg = new TfrmServerConnect(&client);
            dlg->SetStatus(QString::fromUtf8(c.status));
            dlg->show();
            ASSERT_TRUE(waitForWindowManager(*dlg));
            EXPECT_EQ(dlg->size(), QSize(420, 425));
            EXPECT_EQ(control<QPushButton>(*dlg, "cmdStartKonfig")->isVisible(), c.konfigButton);
            expectPortShown(*dlg, c.port);
            nuv::test::expectNoClippedText(*dlg);
            nuv::test::savePicture(screenPicture(*dlg), pictureFolder(),
                                   pictureName(c.name, points));
        }
    }
}

// What the window manager makes of the dialogs: the Motif hints offer no minimise, maximise,
// close or resize and no title bar, and openbox (which keeps a title bar's buttons whatever the
// functions say) draws a border only, so no button is anywhere; nor may the window be resized
// or maximised.
TEST(DialogsOnTheDesktop, NeitherDialogHasTitleBarButtons) {
    TNUVClient client(nullptr);
    TfrmAnmeldung login(nullptr, QString(), QStringLiteral("Host: 127.0.0.1  Port: 2200"));
    auto* connect = new TfrmServerConnect(&client);
    for (QWidget* dlg : {static_cast<QWidget*>(&login), static_cast<QWidget*>(connect)}) {
        SCOPED_TRACE(dlg->metaObject()->className());
        const Qt::WindowFlags buttons = Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                        Qt::WindowMaximizeButtonHint |
                                        Qt::WindowCloseButtonHint;
        EXPECT_EQ(dlg->windowFlags() & buttons, Qt::WindowFlags());
        EXPECT_EQ(dlg->windowType(), Qt::Dialog);
        dlg->show();
        ASSERT_TRUE(waitForWindowManager(*dlg));

        const QList<qulonglong> motif = numbers(xprop(*dlg, "_MOTIF_WM_HINTS"));
        ASSERT_GE(motif.size(), 3) << xprop(*dlg, "_MOTIF_WM_HINTS").toStdString();
        EXPECT_EQ(motif[0], MotifWmHints::Flags);
        EXPECT_EQ(motif[1], MotifWmHints::Functions);
        EXPECT_EQ(motif[2], MotifWmHints::Decorations);

        const QList<qulonglong> frame = numbers(xprop(*dlg, "_NET_FRAME_EXTENTS"));
        ASSERT_EQ(frame.size(), 4);
        EXPECT_EQ(frame[2], frame[0]) << "a title bar above the window";
        const QString allowed = xprop(*dlg, "_NET_WM_ALLOWED_ACTIONS");
        EXPECT_TRUE(allowed.contains(QStringLiteral("_NET_WM_ACTION_MOVE"))) << allowed.toStdString();
        for (const char* action : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                   "_NET_WM_ACTION_MAXIMIZE_VERT"})
            EXPECT_FALSE(allowed.contains(QString::fromLatin1(action))) << action;
        dlg->hide();
    }
}

// The window manager's close request (Alt+F4) on the login dialog is its cancel link.
TEST(DialogsOnTheDesktop, CloseRequestOnTheLoginDialogCancels) {
    TfrmAnmeldung dlg(nullptr, QString(), QStringLiteral("Host: 127.0.0.1  Port: 2200"));
    QTimer::singleShot(0, &dlg, [&] {
        if (waitForWindowManager(dlg)) closeThroughWindowManager(dlg);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &dlg, [&] { dlg.done(-1); });
    watchdog.start(60000);
    QString user = QStringLiteral("vorher");
    QString passwort = QStringLiteral("alt");
    EXPECT_EQ(dlg.ShowModal(user, passwort, true), TfrmAnmeldung::ResultAbbrechen);
    EXPECT_EQ(user, QStringLiteral("vorher"));
    EXPECT_EQ(passwort, QStringLiteral("alt"));
}

// The window manager's close request on the connection dialog is "&Abbrechen": the program ends.
TEST(DialogsOnTheDesktop, CloseRequestOnTheConnectionDialogEndsTheProgram) {
    QObject owner;
    auto* dlg = new TfrmServerConnect(&owner);
    const int code = runApplication([&] {
        dlg->show();
        if (waitForWindowManager(*dlg)) closeThroughWindowManager(*dlg);
    });
    EXPECT_EQ(code, 0);
}

// Closing the program's main window ends the program while the client shows its connection
// dialog and counts down to the next attempt, whether the client belongs to the main window or
// to no window at all.
TEST(DialogsOnTheDesktop, ClosingTheMainWindowEndsTheProgramDuringTheConnectionDialog) {
    for (const bool clientOfMainWindow : {true, false}) {
        SCOPED_TRACE(clientOfMainWindow ? "client of the main window" : "client of no window");
        QWidget mainWindow;
        mainWindow.setWindowTitle(QStringLiteral("Hauptfenster"));
        mainWindow.resize(600, 400);
        auto client = std::make_unique<TNUVClient>(clientOfMainWindow ? &mainWindow : nullptr);
        client->SetServerName(QStringLiteral("127.0.0.1"));
        client->SetServerPort(nuv::test::freePort());
        QPointer<TfrmServerConnect> dialog;
        const int code = runApplication([&] {
            mainWindow.show();
            if (!waitForWindowManager(mainWindow)) return;
            client->Open();
            if (!QTest::qWaitFor(
                    [&] {
                        for (QWidget* w : QApplication::topLevelWidgets())
                            if ((dialog = qobject_cast<TfrmServerConnect*>(w)) && w->isVisible())
                                return true;
                        return false;
                    },
                    30000))
                return;
            if (!waitForWindowManager(*dialog)) return;
            closeThroughWindowManager(mainWindow);
        });
        EXPECT_TRUE(dialog) << "no connection dialog";
        EXPECT_EQ(code, 0);
        client->Close();
    }
}

}  // namespace
