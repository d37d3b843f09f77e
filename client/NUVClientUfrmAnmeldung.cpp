#include <nuv/NUVClientUfrmAnmeldung.h>

#include "NUVClientDialogFrame.h"
#include "NUVClientFormPosition.h"
#include "ui_NUVClientUfrmAnmeldung.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMessageBox>

// The private side of TfrmAnmeldung.
class TfrmAnmeldungPrivate {
public:
    const std::unique_ptr<Ui::TfrmAnmeldung> ui = std::make_unique<Ui::TfrmAnmeldung>();
    // The edit in which Enter went down; the key-up acts only there, so the release of an Enter
    // that closed the message box does not move the focus on.
    QLineEdit* pEnterGedrueckt = nullptr;
};

namespace {

bool isEnter(const QEvent* event) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    return !key->isAutoRepeat() && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
}

}  // namespace

TfrmAnmeldung::TfrmAnmeldung(QWidget* AOwner, const QString& ProgrammName, const QString& NUVServer)
    : QDialog(AOwner), d(std::make_unique<TfrmAnmeldungPrivate>()) {
    d->ui->setupUi(this);
    SetFixedDialogFrame(this);
    // The error line keeps its place while hidden, so the form does not jump between attempts.
    QSizePolicy fehlerPolicy = d->ui->lblFehler->sizePolicy();
    fehlerPolicy.setRetainSizeWhenHidden(true);
    d->ui->lblFehler->setSizePolicy(fehlerPolicy);
    // Designer files cannot keep a carriage return; the line break is the system's CR LF.
    d->ui->lblFehler->setText(QStringLiteral(
        "Benutzername oder Passwort falsch. \r\nBitte wiederholen Sie die Eingabe."));

    if (!ProgrammName.isEmpty())
        d->ui->cmdAbbrechen->setText(ProgrammName + QStringLiteral(" beenden"));
    d->ui->lblServer->setText(NUVServer);

    d->ui->txtBenutzername->installEventFilter(this);
    d->ui->txtPasswort->installEventFilter(this);
    connect(d->ui->cmdAnmelden, &QPushButton::clicked, this, &TfrmAnmeldung::cmdAnmeldenClick);
    connect(d->ui->cmdAbbrechen, &QPushButton::clicked, this, &TfrmAnmeldung::cmdAbbrechenClick);
}

TfrmAnmeldung::~TfrmAnmeldung() = default;

int TfrmAnmeldung::ShowModal(QString& sUsername, QString& sPasswort, bool ErsterVersuch) {
    d->ui->txtBenutzername->setText(sUsername);
    d->ui->txtPasswort->clear();
    d->ui->lblFehler->setVisible(!ErsterVersuch);
    d->pEnterGedrueckt = nullptr;
    CenterOverMainWindow(this);

    const int result = exec();
    if (result == ResultAnmelden) {
        sUsername = d->ui->txtBenutzername->text();
        sPasswort = d->ui->txtPasswort->text();
    }
    // The password is not kept in the hidden dialog longer than needed.
    d->ui->txtPasswort->clear();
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
    if (edit == d->ui->txtPasswort &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut)) {
            event->accept();
            return event->type() == QEvent::KeyPress;
        }
    }
    if (edit && (edit == d->ui->txtBenutzername || edit == d->ui->txtPasswort)) {
        if (event->type() == QEvent::KeyPress && isEnter(event)) {
            d->pEnterGedrueckt = edit;
        } else if (event->type() == QEvent::KeyRelease && isEnter(event)) {
            const bool pressedHere = d->pEnterGedrueckt == edit;
            d->pEnterGedrueckt = nullptr;
            if (pressedHere) {
                if (edit == d->ui->txtBenutzername)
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
    if (!d->ui->txtBenutzername->text().isEmpty())
        d->ui->txtPasswort->setFocus();
    else
        d->ui->txtBenutzername->setFocus();
}

void TfrmAnmeldung::txtBenutzernameKeyUp() { d->ui->txtPasswort->setFocus(); }

void TfrmAnmeldung::txtPasswortKeyUp() { cmdAnmeldenClick(); }

void TfrmAnmeldung::cmdAnmeldenClick() {
    if (d->ui->txtBenutzername->text().isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Anmeldedaten"),
                              QStringLiteral("Bitte geben Sie einen Benutzernamen ein."),
                              QMessageBox::Ok);
        d->ui->txtBenutzername->setFocus();
        return;
    }
    // An empty password is a valid entry; the user check decides.
    done(ResultAnmelden);
}

void TfrmAnmeldung::cmdAbbrechenClick() { done(ResultAbbrechen); }
