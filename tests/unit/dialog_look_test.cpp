#include "NUVClient.h"
#include "NUVClientUfrmAnmeldung.h"
#include "NUVClientUfrmServerConnect.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

namespace {

// Every label and button shows its whole text at the default font: a plain one gets at least
// its size hint, a word-wrapped one at least the height its text needs at its width.
void expectNoClippedText(QWidget& form) {
    for (QLabel* label : form.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&form) || label->text().isEmpty()) continue;
        SCOPED_TRACE(label->objectName().toStdString());
        const QSize size = label->size();
        if (label->wordWrap()) {
            EXPECT_GE(size.height(), label->heightForWidth(size.width()));
            EXPECT_GE(size.width(), label->minimumSizeHint().width());
        } else {
            EXPECT_GE(size.width(), label->sizeHint().width());
            EXPECT_GE(size.height(), label->sizeHint().height());
        }
        EXPECT_TRUE(form.rect().contains(QRect(label->mapTo(&form, QPoint(0, 0)), size)));
    }
    for (QAbstractButton* button : form.findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(&form)) continue;
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_GE(button->width(), button->sizeHint().width());
        EXPECT_GE(button->height(), button->sizeHint().height());
        EXPECT_TRUE(
            form.rect().contains(QRect(button->mapTo(&form, QPoint(0, 0)), button->size())));
    }
}

// Renders the form as it is on screen, for a look at build/dialogs/<name>.png.
void render(QWidget& form, const QString& name) {
    const QString dir = QStringLiteral(NUV_BINARY_DIR "/dialogs");
    QDir().mkpath(dir);
    const QImage image = form.grab().toImage();
    EXPECT_EQ(image.size(), form.size() * form.devicePixelRatio());
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

TEST(DialogLook, LoginDialogShowsEveryTextUnclipped) {
    struct Case {
        const char* name;
        const char* programmName;
        bool fehlerSichtbar;
    } const cases[] = {
        {"TfrmAnmeldung", "", false},
        {"TfrmAnmeldung-Wiederholung", "Einsatzleitrechner", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TfrmAnmeldung dlg(nullptr, QString::fromUtf8(c.programmName),
                          QStringLiteral("Host: nuvserver.leitstelle.local  Port: 2200"));
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        dlg.findChild<QWidget*>(QStringLiteral("lblFehler"))->setVisible(c.fehlerSichtbar);
        QTest::keyClicks(dlg.findChild<QWidget*>(QStringLiteral("txtPasswort")), "geheim");
        EXPECT_EQ(dlg.size(), QSize(289, 362));
        expectNoClippedText(dlg);
        render(dlg, QString::fromUtf8(c.name));
    }
}

TEST(DialogLook, ConnectionDialogShowsEveryTextUnclipped) {
    struct Case {
        const char* name;
        const char* konfigProgram;
        const char* status;
    } const cases[] = {
        {"TfrmServerConnect", "", "Verbindung zum NUV-Server wird hergestellt."},
        {"TfrmServerConnect-Konfigprogramm", "NUV Konfiguration",
         "Nächster Verbindungsversuch zum NUV-Server in 4 Sek."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNUVClient client(nullptr);
        client.SetServerName(QStringLiteral("nuvserver.leitstelle.local"));
        client.SetKonfigProgram(QString::fromUtf8(c.konfigProgram));
        // Any existing file shows the settings button.
        client.SetKonfigProgramFile(QCoreApplication::applicationFilePath());
        auto* dlg = new TfrmServerConnect(&client);
        dlg->SetStatus(QString::fromUtf8(c.status));
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
        EXPECT_EQ(dlg->size(), QSize(420, 425));
        expectNoClippedText(*dlg);
        render(*dlg, QString::fromUtf8(c.name));
    }
}

}  // namespace
