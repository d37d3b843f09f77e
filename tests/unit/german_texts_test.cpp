// Qt's own texts in German once a program has its client: the standard buttons, the edit
// fields' context menus, the command line's help. Each test runs in a process of its own, so the
// once-per-process installation starts afresh in each.

#include <nuv/NUVClient.h>
#include <nuv/NUVTranslations.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QCommandLineParser>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <memory>

namespace {

// A button's or menu entry's text as a person reads it: without its shortcut mark and the key
// shown beside it.
QString shown(QString text) { return text.remove(QLatin1Char('&')).section(QLatin1Char('\t'), 0, 0); }

QStringList buttons(QMessageBox::StandardButtons which) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Locking"), QStringLiteral("?"), which);
    QStringList texts;
    for (QAbstractButton* button : box.buttons()) texts << shown(button->text());
    texts.sort();
    return texts;
}

QStringList contextMenu() {
    QLineEdit edit;
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions())
        if (!action->isSeparator()) texts << shown(action->text());
    return texts;
}

TEST(GermanTexts, AreInstalledWhenTheFirstClientIsCreated) {
    EXPECT_EQ(buttons(QMessageBox::Yes | QMessageBox::No), (QStringList{"No", "Yes"}));
    QObject owner;
    TNUVClient client(&owner);
    EXPECT_EQ(buttons(QMessageBox::Yes | QMessageBox::No), (QStringList{"Ja", "Nein"}));
    EXPECT_EQ(buttons(QMessageBox::Ok | QMessageBox::Cancel), (QStringList{"Abbrechen", "OK"}));
    const QStringList menu = contextMenu();
    for (const char* entry : {"Rückgängig", "Ausschneiden", "Kopieren", "Einfügen", "Alles auswählen"})
        EXPECT_TRUE(menu.contains(QString::fromUtf8(entry))) << entry << ": " << menu.join(u',').toStdString();
    QCommandLineParser parser;
    parser.addHelpOption();
    EXPECT_TRUE(parser.helpText().contains(QStringLiteral("Optionen:"))) << parser.helpText().toStdString();
}

TEST(GermanTexts, StayEnglishWhenTheProgramOptsOut) {
    nuv::setGermanQtTranslationsByClient(false);
    QObject owner;
    TNUVClient client(&owner);
    EXPECT_EQ(buttons(QMessageBox::Yes | QMessageBox::No), (QStringList{"No", "Yes"}));
    // Installing them explicitly still works, once.
    EXPECT_TRUE(nuv::installGermanQtTranslations());
    EXPECT_TRUE(nuv::installGermanQtTranslations());
    EXPECT_EQ(buttons(QMessageBox::Yes | QMessageBox::No), (QStringList{"Ja", "Nein"}));
    EXPECT_EQ(QCoreApplication::instance()->findChildren<QTranslator*>().size(), 1);
}

}  // namespace
