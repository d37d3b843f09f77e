#include "FormControl.h"
#include "MessageBoxWatcher.h"
#include <nuv/NUVClientUfrmAnmeldung.h>
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

using nuv::test::control;
using nuv::test::MessageBoxWatcher;

const QString kPasswortZeichen = QString(QChar(0x25CF));

// Enter as the keyboard delivers it: through the window to whatever has the focus.
void pressEnter(QWidget& form) { QTest::keyClick(form.windowHandle(), Qt::Key_Return); }

// Types text key by key, umlauts included (QTest's own helper knows only ASCII keys).
void typeInto(QWidget* widget, const QString& text) {
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

void typeIntoFocus(const QString& text) { typeInto(QApplication::focusWidget(), text); }

// A window manager hands the activation back to the dialog when a message box over it closes;
// the offscreen platform leaves no window active, so the test does it.
bool reactivate(QWidget& form) {
    form.activateWindow();
    return QTest::qWaitForWindowActive(&form);
}

// Runs Drive inside the dialog's modal loop once the window is active. A watchdog closes whatever
// a failed step left open, so that a broken case fails instead of hanging.
int showModalDriven(TfrmAnmeldung& dlg, QString& user, QString& passwort, bool ersterVersuch,
                    const std::function<void()>& drive) {
    QTimer::singleShot(0, &dlg, [&] {
        if (!QTest::qWaitForWindowActive(&dlg)) {
            ADD_FAILURE() << "login dialog not shown";
            dlg.done(-1);
            return;
        }
        drive();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &dlg, [&] {
        ADD_FAILURE() << "login dialog still open";
        while (QWidget* modal = QApplication::activeModalWidget()) {
            if (modal == &dlg) break;
            modal->close();
        }
        dlg.done(-1);
    });
    watchdog.start(10000);
    return dlg.ShowModal(user, passwort, ersterVersuch);
}

struct ShowCase {
    const char* name;
    bool ersterVersuch;
    const char* storedUser;
    const char* expectedFocus;
};

// One dialog shown several times in a row, as the client does after failed checks: each showing
// sets the user name, empties the password, shows the error line only on a repeated attempt and
// puts the focus where typing goes on.
TEST(TfrmAnmeldung, EachShowingSetsErrorLineEditsAndFocus) {
    const ShowCase cases[] = {
        {"first attempt with stored name", true, "dispo1", "txtPasswort"},
        {"repeated attempt with stored name", false, "dispo1", "txtPasswort"},
        {"repeated attempt without name", false, "", "txtBenutzername"},
        {"first attempt without name", true, "", "txtBenutzername"},
    };
    TfrmAnmeldung dlg(nullptr, QStringLiteral("Einsatzleitrechner"),
                      QStringLiteral("Host: 127.0.0.1  Port: 2200"));
    for (const ShowCase& c : cases) {
        SCOPED_TRACE(c.name);
        QString user = QString::fromUtf8(c.storedUser);
        QString passwort = QStringLiteral("geheim-vorher");
        const int result = showModalDriven(dlg, user, passwort, c.ersterVersuch, [&] {
            auto* fehler = control<QLabel>(dlg, "lblFehler");
            EXPECT_EQ(fehler->isVisible(), !c.ersterVersuch);
            EXPECT_EQ(control<QLineEdit>(dlg, "txtBenutzername")->text(),
                      QString::fromUtf8(c.storedUser));
            EXPECT_TRUE(control<QLineEdit>(dlg, "txtPasswort")->text().isEmpty());
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            EXPECT_EQ(QApplication::focusWidget()->objectName(),
                      QString::fromLatin1(c.expectedFocus));
            // Leave something in the password edit: the next showing must not bring it back.
            QTest::keyClicks(control<QLineEdit>(dlg, "txtPasswort"), QStringLiteral("x"));
            QTest::mouseClick(control<QPushButton>(dlg, "cmdAbbrechen"), Qt::LeftButton);
        });
        EXPECT_EQ(result, TfrmAnmeldung::ResultAbbrechen);
    }
}

TEST(TfrmAnmeldung, EnterMovesFromUserNameToPasswordAndConfirms) {
    TfrmAnmeldung dlg(nullptr, QString(), QString());
    QString user;
    QString passwort = QStringLiteral("alt");
    const int result = showModalDriven(dlg, user, passwort, true, [&] {
        typeIntoFocus(QStringLiteral("Müller"));
        pressEnter(dlg);
        EXPECT_EQ(QApplication::focusWidget(), control<QLineEdit>(dlg, "txtPasswort"));
        EXPECT_TRUE(dlg.isVisible()) << "Enter in the user name edit must not confirm";
        typeIntoFocus(QStringLiteral("Pä|ss wort"));
        pressEnter(dlg);
    });
    EXPECT_EQ(result, TfrmAnmeldung::ResultAnmelden);
    EXPECT_EQ(user, QStringLiteral("Müller"));
    EXPECT_EQ(passwort, QStringLiteral("Pä|ss wort"));
}

struct ButtonEnterCase {
    const char* name;
    int tabs;  // from the password edit
    int expected;
};

// A keyboard user tabs to a button and presses it with Enter (Enter used to do nothing there;
// only Space pressed it). Enter in the edits keeps its own meaning (test above).
TEST(TfrmAnmeldung, EnterPressesTheFocusedButtonWhichItUsedToIgnore) {
    const ButtonEnterCase cases[] = {
        {"Anmelden", 1, TfrmAnmeldung::ResultAnmelden},
        {"cancel link", 2, TfrmAnmeldung::ResultAbbrechen},
    };
    for (const ButtonEnterCase& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmAnmeldung dlg(nullptr, QString(), QString());
        QString user = QStringLiteral("dispo2");
        QString passwort;
        const int result = showModalDriven(dlg, user, passwort, true, [&] {
            typeIntoFocus(QStringLiteral("geheim"));
            for (int i = 0; i < c.tabs; ++i) QTest::keyClick(dlg.windowHandle(), Qt::Key_Tab);
            EXPECT_TRUE(qobject_cast<QPushButton*>(QApplication::focusWidget()));
            pressEnter(dlg);
        });
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(passwort, c.expected == TfrmAnmeldung::ResultAnmelden ? QStringLiteral("geheim")
                                                                          : QString());
    }
}

TEST(TfrmAnmeldung, AnmeldenAcceptsAnEmptyPassword) {
    TfrmAnmeldung dlg(nullptr, QString(), QString());
    QString user = QStringLiteral("dispo2");
    QString passwort = QStringLiteral("alt");
    const int result = showModalDriven(dlg, user, passwort, false, [&] {
        QTest::mouseClick(control<QPushButton>(dlg, "cmdAnmelden"), Qt::LeftButton);
    });
    EXPECT_EQ(result, TfrmAnmeldung::ResultAnmelden);
    EXPECT_EQ(user, QStringLiteral("dispo2"));
    EXPECT_EQ(passwort, QString());
}

struct EmptyNameCase {
    const char* name;
    std::function<void(TfrmAnmeldung&)> confirm;
};

// Confirming without a user name shows the message box and leaves the dialog open with the
// focus on the user name; typing a name then confirms normally.
TEST(TfrmAnmeldung, EmptyUserNameShowsMessageBoxAndKeepsDialogOpen) {
    const EmptyNameCase cases[] = {
        {"Enter in the password edit",
         [](TfrmAnmeldung& dlg) {
             control<QLineEdit>(dlg, "txtPasswort")->setFocus();
             pressEnter(dlg);
         }},
        {"click on Anmelden",
         [](TfrmAnmeldung& dlg) {
             QTest::mouseClick(control<QPushButton>(dlg, "cmdAnmelden"), Qt::LeftButton);
         }},
    };
    for (const EmptyNameCase& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmAnmeldung dlg(nullptr, QString(), QString());
        QString user;
        QString passwort = QStringLiteral("alt");
        const int result = showModalDriven(dlg, user, passwort, true, [&] {
            QTest::keyClicks(control<QLineEdit>(dlg, "txtPasswort"), QStringLiteral("pw"));
            MessageBoxWatcher box;
            c.confirm(dlg);
            EXPECT_TRUE(box.seen);
            EXPECT_EQ(box.title, QStringLiteral("Anmeldedaten"));
            EXPECT_EQ(box.text, QStringLiteral("Bitte geben Sie einen Benutzernamen ein."));
            EXPECT_EQ(box.icon, QMessageBox::Critical);
            EXPECT_TRUE(dlg.isVisible());
            EXPECT_TRUE(reactivate(dlg));
            EXPECT_EQ(QApplication::focusWidget(), control<QLineEdit>(dlg, "txtBenutzername"));
            typeIntoFocus(QStringLiteral("dispo3"));
            QTest::mouseClick(control<QPushButton>(dlg, "cmdAnmelden"), Qt::LeftButton);
        });
        EXPECT_EQ(result, TfrmAnmeldung::ResultAnmelden);
        EXPECT_EQ(user, QStringLiteral("dispo3"));
        EXPECT_EQ(passwort, QStringLiteral("pw"));
    }
}

// The Enter that closes the message box is released over the user name edit; that release must
// not carry the focus on to the password edit.
TEST(TfrmAnmeldung, EnterClosingTheMessageBoxLeavesFocusOnUserName) {
    TfrmAnmeldung dlg(nullptr, QString(), QString());
    QString user;
    QString passwort;
    bool releasedOverUserName = false;
    const int result = showModalDriven(dlg, user, passwort, true, [&] {
        MessageBoxWatcher box([&](QMessageBox* mb) {
            QTest::keyPress(mb->windowHandle(), Qt::Key_Return);
            QTimer::singleShot(0, &dlg, [&] {
                EXPECT_TRUE(reactivate(dlg));
                EXPECT_EQ(QApplication::focusWidget(), control<QLineEdit>(dlg, "txtBenutzername"));
                QTest::keyRelease(dlg.windowHandle(), Qt::Key_Return);
                releasedOverUserName = true;
                EXPECT_EQ(QApplication::focusWidget(), control<QLineEdit>(dlg, "txtBenutzername"));
                dlg.close();
            });
        });
        control<QLineEdit>(dlg, "txtPasswort")->setFocus();
        pressEnter(dlg);
        EXPECT_TRUE(box.seen);
    });
    EXPECT_TRUE(releasedOverUserName);
    EXPECT_EQ(result, TfrmAnmeldung::ResultAbbrechen);
}

struct CancelCase {
    const char* name;
    std::function<void(TfrmAnmeldung&)> cancel;
};

// Every way out but Anmelden yields 2 and leaves both values as they were, whatever was typed.
TEST(TfrmAnmeldung, CancelLinkAndClosedWindowYieldTwoAndKeepValues) {
    const CancelCase cases[] = {
        {"click on the cancel link",
         [](TfrmAnmeldung& dlg) {
             QTest::mouseClick(control<QPushButton>(dlg, "cmdAbbrechen"), Qt::LeftButton);
         }},
        {"window closed", [](TfrmAnmeldung& dlg) { dlg.close(); }},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmAnmeldung dlg(nullptr, QStringLiteral("Lagekarte"), QString());
        QString user = QStringLiteral("vorher");
        QString passwort = QStringLiteral("vorher-pw");
        const int result = showModalDriven(dlg, user, passwort, false, [&] {
            auto* name = control<QLineEdit>(dlg, "txtBenutzername");
            name->selectAll();
            QTest::keyClicks(name, QStringLiteral("anders"));
            QTest::keyClicks(control<QLineEdit>(dlg, "txtPasswort"), QStringLiteral("neu"));
            c.cancel(dlg);
        });
        EXPECT_EQ(result, TfrmAnmeldung::ResultAbbrechen);
        EXPECT_EQ(user, QStringLiteral("vorher"));
        EXPECT_EQ(passwort, QStringLiteral("vorher-pw"));
    }
}

// The form has no cancel button: Esc neither closes it nor answers for the user.
TEST(TfrmAnmeldung, EscapeLeavesTheDialogOpen) {
    TfrmAnmeldung dlg(nullptr, QString(), QString());
    QString user = QStringLiteral("u");
    QString passwort;
    const int result = showModalDriven(dlg, user, passwort, true, [&] {
        QTest::keyClick(dlg.windowHandle(), Qt::Key_Escape);
        EXPECT_TRUE(dlg.isVisible());
        QTest::mouseClick(control<QPushButton>(dlg, "cmdAnmelden"), Qt::LeftButton);
    });
    EXPECT_EQ(result, TfrmAnmeldung::ResultAnmelden);
}

struct CaptionCase {
    const char* name;
    const char* programmName;
    const char* server;
    const char* expectedLink;
};

TEST(TfrmAnmeldung, CancelLinkNamesTheProgramAndServerLineShowsServerText) {
    const CaptionCase cases[] = {
        {"no program name", "", "Host: 127.0.0.1  Port: 2200", "Vorelis beenden"},
        {"program name", "Einsatzleitrechner", "Host: nuvsrv  Port: 2201",
         "Einsatzleitrechner beenden"},
        {"empty server text", "Lagekarte", "", "Lagekarte beenden"},
    };
    for (const CaptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmAnmeldung dlg(nullptr, QString::fromUtf8(c.programmName), QString::fromUtf8(c.server));
        EXPECT_EQ(control<QPushButton>(dlg, "cmdAbbrechen")->text(),
                  QString::fromUtf8(c.expectedLink));
        EXPECT_EQ(control<QLabel>(dlg, "lblServer")->text(), QString::fromUtf8(c.server));
    }
}

TEST(TfrmAnmeldung, FixedTextsSizeAndTabOrder) {
    TfrmAnmeldung dlg(nullptr, QString(), QString());
    EXPECT_EQ(dlg.size(), QSize(289, 362));
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dlg.testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(control<QLabel>(dlg, "lblTitel")->text(), QStringLiteral("Anmelden"));
    EXPECT_EQ(control<QLabel>(dlg, "lblEingabeaufforderung")->text(),
              QStringLiteral("Geben Sie Benutzername und Passwort ein."));
    EXPECT_EQ(control<QLineEdit>(dlg, "txtBenutzername")->placeholderText(),
              QStringLiteral("Benutzername"));
    EXPECT_EQ(control<QPushButton>(dlg, "cmdAnmelden")->text(), QStringLiteral("  An&melden"));
    EXPECT_EQ(control<QLabel>(dlg, "lblFehler")->text(),
              QStringLiteral(
                  "Benutzername oder Passwort falsch. \r\nBitte wiederholen Sie die Eingabe."));
    EXPECT_EQ(control<QLabel>(dlg, "lblHinweisAbbrechen")->text(),
              QStringLiteral("Kein Benutzername bekannt?"));
    for (auto* button : dlg.findChildren<QPushButton*>())
        EXPECT_FALSE(button->autoDefault() || button->isDefault())
            << button->objectName().toStdString();

    QStringList chain;
    QWidget* w = control<QLineEdit>(dlg, "txtBenutzername");
    for (int i = 0; i < 3; ++i, w = w->nextInFocusChain()) {
        while (w->focusPolicy() == Qt::NoFocus) w = w->nextInFocusChain();
        chain << w->objectName();
    }
    EXPECT_EQ(chain, (QStringList{QStringLiteral("txtBenutzername"), QStringLiteral("txtPasswort"),
                                  QStringLiteral("cmdAnmelden")}));
}

// The password edit shows one "●" per character and lets no copy, cut or drag take the text out.
TEST(TfrmAnmeldung, PasswordIsMaskedAndNotHandedOut) {
    TfrmAnmeldung dlg(nullptr, QString(), QString());
    QString user = QStringLiteral("dispo");
    QString passwort;
    showModalDriven(dlg, user, passwort, true, [&] {
        auto* edit = control<QLineEdit>(dlg, "txtPasswort");
        QApplication::clipboard()->setText(QStringLiteral("vorher"));
        QTest::keyClicks(edit, QStringLiteral("Geheim1"));
        EXPECT_EQ(edit->displayText(), kPasswortZeichen.repeated(7));
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_X, Qt::ControlModifier);
        edit->copy();
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("vorher"));
        EXPECT_EQ(edit->text(), QStringLiteral("Geheim1"));
        EXPECT_FALSE(edit->dragEnabled());
        EXPECT_EQ(edit->contextMenuPolicy(), Qt::NoContextMenu);
        dlg.close();
    });
}

}  // namespace
