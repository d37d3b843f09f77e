#include <nuv/NUVClientUfrmServerConnect.h>

#include <nuv/Exceptions.h>
#include <nuv/NUVClient.h>
#include "NUVClientDialogFrame.h"
#include "NUVClientFormPosition.h"
#include "ui_NUVClientUfrmServerConnect.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QShowEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProcess>

// The private side of TfrmServerConnect.
class TfrmServerConnectPrivate {
public:
    const std::unique_ptr<Ui::TfrmServerConnect> ui = std::make_unique<Ui::TfrmServerConnect>();
    QPointer<QObject> oOwner;
};

namespace {

bool namesExistingFile(const QString& FileName) {
    return !FileName.isEmpty() && QFileInfo(FileName).isFile();
}

// What the platform does with an error no handler expected: tell the user, keep running.
void showUnexpectedError(QWidget* parent, const std::exception& error) {
    const auto* own = dynamic_cast<const nuv::Exception*>(&error);
    QMessageBox::critical(parent, QGuiApplication::applicationDisplayName(),
                          own ? own->message() : QString::fromLocal8Bit(error.what()));
}

// The window the dialog belongs to: that of its owner or of the owner's owner (the client's main
// form). Without one it is a window of its own.
QWidget* ownerWindow(QObject* owner) {
    for (QObject* o = owner; o; o = o->parent())
        if (o->isWidgetType()) return static_cast<QWidget*>(o)->window();
    return nullptr;
}

// The server symbol beside the title: two rack units, the lower one without its light.
QPixmap serverSymbol(qreal ratio) {
    QPixmap pixmap(QSize(32, 32) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor body(96, 110, 128);
    for (int unit = 0; unit < 2; ++unit) {
        const QRectF box(3.5, 5.5 + unit * 12, 25, 10);
        painter.setPen(QPen(body.darker(130), 1));
        painter.setBrush(body);
        painter.drawRoundedRect(box, 2, 2);
        painter.setPen(QPen(QColor(210, 216, 224), 1.5));
        painter.drawLine(QPointF(8, box.center().y()), QPointF(18, box.center().y()));
        painter.setPen(Qt::NoPen);
        painter.setBrush(unit == 0 ? QColor(204, 0, 0) : QColor(170, 176, 186));
        painter.drawEllipse(QPointF(23, box.center().y()), 2, 2);
    }
    return pixmap;
}

}  // namespace

TfrmServerConnect::TfrmServerConnect(QObject* AOwner)
    : QDialog(ownerWindow(AOwner)), d(std::make_unique<TfrmServerConnectPrivate>()) {
    d->oOwner = AOwner;
    d->ui->setupUi(this);
    SetFixedDialogFrame(this, Qt::WindowStaysOnTopHint);
    d->ui->imgServer->setPixmap(serverSymbol(devicePixelRatio()));

    // A window cannot be a Qt child of a component that is no widget; it goes with its owner
    // all the same.
    if (AOwner) connect(AOwner, &QObject::destroyed, this, [this] { delete this; });

    if (TNUVClient* client = Client()) {
        d->ui->lblServer->setText(client->GetServerNameString());
        d->ui->cmdStartKonfig->setVisible(namesExistingFile(client->KonfigProgramFile()));
        if (!client->KonfigProgram().isEmpty())
            d->ui->cmdStartKonfig->setText(QStringLiteral("&Einstellungen öffnen (") +
                                        client->KonfigProgram() + QStringLiteral(")"));
    }

    connect(d->ui->cmdVerbinden, &QPushButton::clicked, this, &TfrmServerConnect::cmdConnectClick);
    connect(d->ui->cmdAbbrechen, &QPushButton::clicked, this, &TfrmServerConnect::cmdAbbrechenClick);
    connect(d->ui->cmdStartKonfig, &QPushButton::clicked, this,
            &TfrmServerConnect::cmdStartKonfigClick);
}

TfrmServerConnect::~TfrmServerConnect() = default;

void TfrmServerConnect::SetStatus(const QString& Text) {
    d->ui->txtStatus->setText(Text);
    // A longer text may need a smaller font.
    if (isVisible()) FitFontToFixedSize(this);
}

QString TfrmServerConnect::Status() const { return d->ui->txtStatus->text(); }

void TfrmServerConnect::showEvent(QShowEvent* event) {
    if (!event->spontaneous()) {
        FitFontToFixedSize(this);
        CenterOverMainWindow(this);
        // The dialog appears over the user's work: a reflexive Enter reconnects and neither
        // starts the settings nor ends the program.
        d->ui->cmdVerbinden->setFocus();
    }
    QDialog::showEvent(event);
}

void TfrmServerConnect::reject() { cmdAbbrechenClick(); }

TNUVClient* TfrmServerConnect::Client() const { return dynamic_cast<TNUVClient*>(d->oOwner.data()); }

void TfrmServerConnect::cmdConnectClick() {
    TNUVClient* client = Client();
    if (!client) return;
    try {
        // A new attempt at once; the dialog stays until the client reports the connection.
        client->Open();
    } catch (const std::exception& error) {
        showUnexpectedError(this, error);
    }
}

void TfrmServerConnect::cmdAbbrechenClick() { QCoreApplication::quit(); }

void TfrmServerConnect::cmdStartKonfigClick() {
    try {
        TNUVClient* client = Client();
        if (client && namesExistingFile(client->KonfigProgramFile())) {
            nuv::ShellOpen(client->KonfigProgramFile(), QString(), nuv::SW_SHOWNORMAL);
            QCoreApplication::quit();
        }
    } catch (const nuv::Exception& error) {
        QMessageBox::critical(
            this, QStringLiteral("Fehler"),
            QStringLiteral("Fehler beim Starten des Konfigurationsprogramm:\r\n") +
                error.message());
    } catch (const std::exception& error) {
        showUnexpectedError(this, error);
    }
}

void nuv::ShellOpen(const QString& FileName, const QString& Parameters, int /*ShowCmd*/) {
    QProcess process;
    process.setProgram(FileName);
    process.setArguments(QProcess::splitCommand(Parameters));
    if (!process.startDetached()) throw nuv::Exception(process.errorString());
}

QObject* TfrmServerConnect::Owner() const { return d->oOwner.data(); }
