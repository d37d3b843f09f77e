/*
 * Works the line breaks out afresh from the current width and stores none. heightForWidth and
 * paintEvent both take them from WrappedText, so the height a layout reserves matches the lines
 * drawn. sizeFor adds what the style puts around a text.
 */
#include "NUVClientWrapButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

TWrapButton::TWrapButton(QWidget* parent) : QPushButton(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask heightForWidth only when the policy carries this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize TWrapButton::sizeFor(const QString& Caption) const {
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = Caption;
    return style()->sizeFromContents(QStyle::CT_PushButton, &option,
                                     fontMetrics().size(Qt::TextShowMnemonic, Caption), this);
}

QString TWrapButton::WrappedText(int Width) const {
    const QString caption = text();
    // The width for an empty caption stands for the style's share beside the text.
    const int padding = sizeFor(QString()).width();
    const auto fits = [&](const QString& line) {
        return padding + fontMetrics().size(Qt::TextShowMnemonic, line).width() <= Width;
    };
    QStringList lines;
    QString line;
    for (const QString& word : caption.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
        if (fits(longer)) {
            line = longer;
            continue;
        }
        if (!line.isEmpty()) lines << line;
        line = word;
        // A word wider than the button is broken where it must.
        while (line.size() > 1 && !fits(line)) {
            // If four characters of ABCDEFG fit, n falls from 6 to 4: ABCD becomes a line and EFG
            // stays open for the next word. Since n stops at 1, the loop ends at any Width.
            qsizetype n = line.size() - 1;
            while (n > 1 && !fits(line.left(n))) --n;
            lines << line.left(n);
            line = line.mid(n);
        }
    }
    if (!line.isEmpty()) lines << line;
    return lines.join(QLatin1Char('\n'));
}

// QPushButton's own minimum is its full size hint, which would keep a layout from narrowing the
// button enough to wrap.
QSize TWrapButton::minimumSizeHint() const { return sizeFor(QStringLiteral("W")); }

int TWrapButton::heightForWidth(int Width) const { return sizeFor(WrappedText(Width)).height(); }

void TWrapButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = WrappedText(width());
    painter.drawControl(QStyle::CE_PushButton, option);
}
