/*
 * Keeps the complete server line in sFullText and shows as much of it as the label's width allows.
 * Setting the text, a resize and a font or style change all end in showFitting, which starts again
 * from sFullText, so a widened label regains what it had lost.
 */
#include "NUVClientServerLabel.h"

#include <QEvent>

namespace {

// Where the port part begins: the last "Port:" and the blanks before it.
qsizetype portStart(const QString& text) {
    qsizetype at = text.lastIndexOf(QStringLiteral("Port:"));
    if (at < 0) return -1;
    while (at > 0 && text.at(at - 1).isSpace()) --at;
    return at;
}

}  // namespace

QString TServerLabel::ElideServerText(const QString& Text, const QFontMetrics& Metrics, int Width) {
    if (Metrics.horizontalAdvance(Text) <= Width) return Text;
    const qsizetype split = portStart(Text);
    // Without a port, or with nothing before it, there is no host to shorten, so the whole text is
    // elided.
    if (split <= 0) return Metrics.elidedText(Text, Qt::ElideMiddle, Width);
    const QString port = Text.mid(split);
    return Metrics.elidedText(Text.left(split), Qt::ElideMiddle,
                              qMax(0, Width - Metrics.horizontalAdvance(port))) +
           port;
}

void TServerLabel::setText(const QString& Text) {
    sFullText = Text;
    showFitting();
}

void TServerLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    showFitting();
}

void TServerLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) showFitting();
}

void TServerLabel::showFitting() {
    // Until a layout has given the label its width, there is nothing to fit.
    const int width = testAttribute(Qt::WA_Resized)
                          ? contentsRect().width() - 2 * (margin() + qMax(0, indent()))
                          : QWIDGETSIZE_MAX;
    const QString shown = ElideServerText(sFullText, fontMetrics(), qMax(0, width));
    // Must be the base version: the own setText would overwrite sFullText with the elided text and
    // call showFitting again.
    QLabel::setText(shown);
    setToolTip(shown == sFullText ? QString() : sFullText);
}
