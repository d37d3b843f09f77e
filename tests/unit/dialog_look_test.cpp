/*
 * Puts the login and connection dialogs on screen in two states each, then checks their fixed size
 * and that no text is clipped. Each case fills in its texts, waits until the window is exposed,
 * and ends by saving a picture under the case's name.
 */
#include "FormLook.h"
#include <nuv/NUVClient.h>
#include <nuv/NUVClientUfrmAnmeldung.h>
#include <nuv/NUVClientUfrmServerConnect.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

namespace {

using nuv::test::expectNoClippedText;

// Renders the form as it is on screen, for a look at build/dialogs/<name>.png.
void render(QWidget& form, const QString& name) {
    const QImage image = form.grab().toImage();
    // A grab is in device pixels: at a ratio of 2, a form of 289 x 362 must give 578 x 724.
    EXPECT_EQ(image.size(), form.size() * form.devicePixelRatio());
    nuv::test::savePicture(image, QStringLiteral("dialogs"), name);
}

TEST(DialogLook, LoginDialogShowsEveryTextUnclipped) {
    struct Case {
        // Names the picture as well as the trace, so it must differ between cases.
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
        // Measured after the error label is shown or hidden, so both cases must keep the same
        // size.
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
        // A new client for each case keeps one case's program name out of the next.
        TNUVClient client(nullptr);
        client.SetServerName(QStringLiteral("nuvserver.leitstelle.local"));
        client.SetKonfigProgram(QString::fromUtf8(c.konfigProgram));
        // Any existing file shows the settings button.
        client.SetKonfigProgramFile(QCoreApplication::applicationFilePath());
        auto* dlg = new TfrmServerConnect(&client);
        dlg->SetStatus(QString::fromUtf8(c.status));
        dlg->show();
        // A window that is not exposed in time ends the whole test, remaining cases included.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
        EXPECT_EQ(dlg->size(), QSize(420, 425));
        expectNoClippedText(*dlg);
        render(*dlg, QString::fromUtf8(c.name));
    }
}

}  // namespace
