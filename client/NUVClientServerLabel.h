#pragma once

#include <QLabel>

// The server line of the dialogs, "Host: <host>  Port: <port>". A host name too long for the
// line gives way in its middle ("nuvserver-haupt…kreis.local"); the port, which the user is asked
// to check, always stays whole. The full text is the tooltip. Internal to the library, which
// exports it to nobody: a test reads the full text through the property.
class TServerLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(QString fullText READ fullText)

public:
    using QLabel::QLabel;

    // Hides QLabel::setText on purpose: the forms set the server text through this type.
    void setText(const QString& Text);
    QString fullText() const { return sFullText; }

    // What fits Width with Metrics: Text itself, or Text with the middle of its host elided.
    static QString ElideServerText(const QString& Text, const QFontMetrics& Metrics, int Width);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void showFitting();

    QString sFullText;
};
