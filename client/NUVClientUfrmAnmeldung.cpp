#include <nuv/NUVClientUfrmAnmeldung.h>

#include "NUVClientDialogFrame.h"
#include "NUVClientFormPosition.h"
#include "ui_NUVClientUfrmAnmeldung.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMessageBox>

namespace {

bool isEnter(const QEvent* event) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    return !key->isAutoRepeat() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
}

}  // namespace

TfrmAnmeldung::TfrmAnmeldung(QWidget* AOwner, const QString& ProgrammName, const QString& NUVServer)
    : QDialog(AOwner), ui(std::make_unique<Ui::TfrmAnmeldung>()) {
    ui->setupUi(this);
    SetFixedDialogFrame(this);
    // The error line keeps its place while hidden, so the form does not jump between attempts.
    QSizePolicy fehlerPolicy = ui->lblFehler->sizePolicy();
    fehlerPolicy.setRetainSizeWhenHidden(true);
    ui->lblFehler->setSizePolicy(fehlerPolicy);
    // Designer files cannot keep a carriage return; the line break is the system's CR LF.
    ui->lblFehler->setText(QStringLiteral(
        "Benutzername oder Passwort falsch. \r\nBitte wiederholen Sie die Eingabe."));

    if (!ProgrammName.isEmpty())
        ui->cmdAbbrechen->setText(ProgrammName + QStringLiteral(" beenden"));
    ui->lblServer->setText(NUVServer);

    ui->txtBenutzername->installEventFilter(this);
    ui->txtPasswort->installEventFilter(this);
    connect(ui->cmdAnmelden, &QPushButton::clicked, this, &TfrmAnmeldung::cmdAnmeldenClick);
    connect(ui->cmdAbbrechen, &QPushButton::clicked, this, &TfrmAnmeldung::cmdAbbrechenClick);
}

TfrmAnmeldung::~TfrmAnmeldung() = default;

int TfrmAnmeldung::ShowModal(QString& sUsername, QString& sPasswort, bool ErsterVersuch) {
    ui->txtBenutzername->setText(sUsername);
    ui->txtPasswort->clear();
    ui->lblFehler->setVisible(!ErsterVersuch);
    pEnterGedrueckt = nullptr;
    CenterOverMainWindow(this);

    const int result = exec();
    if (result == ResultAnmelden) {
        sUsername = ui->txtBenutzername->text();
        sPasswort = ui->txtPasswort->text();
    }
    // The password is not kept in the hidden dialog longer than needed.
    ui->txtPasswort->clear();
    return result;
}

void TfrmAnmeldung::reject() { done(ResultAbbrechen); }

void TfrmAnmeldung::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) FitFontToFixedSize(this);
    QDialog::showEvent(event);
    FormShow();
}

void TfrmAnmeldung::keyPressEvent(QKeyEvent* event) {
    // The form has no cancel button: Esc leaves it open.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // Nor a default button, so that Enter in the edits does only what their key handlers do; a
    // button with the focus is pressed by Enter as by Space.
    auto* button = qobject_cast<QAbstractButton*>(focusWidget());
    if (button && isEnter(event)) {
        event->accept();
        button->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TfrmAnmeldung::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    // The password never leaves the edit: copy and cut do nothing there (the line edit itself
    // would delete the selection on cut without copying it).
    if (edit == ui->txtPasswort &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut)) {
            event->accept();
            return event->type() == QEvent::KeyPress;
        }
    }
    if (edit && (edit == ui->txtBenutzername || edit == ui->txtPasswort)) {
        if (event->type() == QEvent::KeyPress && isEnter(event)) {
            pEnterGedrueckt = edit;
        } else if (event->type() == QEvent::KeyRelease && isEnter(event)) {
            const bool pressedHere = pEnterGedrueckt == edit;
            pEnterGedrueckt = nullptr;
            if (pressedHere) {
                if (edit == ui->txtBenutzername)
                    txtBenutzernameKeyUp();
                else
                    txtPasswortKeyUp();
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmAnmeldung::FormShow() {
    if (!ui->txtBenutzername->text().isEmpty())
        ui->txtPasswort->setFocus();
    else
        ui->txtBenutzername->setFocus();
}

void TfrmAnmeldung::txtBenutzernameKeyUp() { ui->txtPasswort->setFocus(); }

void TfrmAnmeldung::txtPasswortKeyUp() { cmdAnmeldenClick(); }

void TfrmAnmeldung::cmdAnmeldenClick() {
    if (ui->txtBenutzername->text().isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Anmeldedaten"),
                              QStringLiteral("Bitte geben Sie einen Benutzernamen ein."),
                              QMessageBox::Ok);
        ui->txtBenutzername->setFocus();
        return;
    }
    // An empty password is a valid entry; the user check decides.
    done(ResultAnmelden);
}

void TfrmAnmeldung::cmdAbbrechenClick() { done(ResultAbbrechen); }
