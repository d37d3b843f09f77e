#pragma once

#include <QPushButton>

// A button of the dialogs whose caption carries a name given at run time (the program's, the
// configuration program's) and may be wider than the window: the caption then wraps, between
// words or, for a word wider than the button, inside it, and the button grows in height. text()
// stays the caption as set.
class TWrapButton : public QPushButton {
    Q_OBJECT

public:
    explicit TWrapButton(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    int heightForWidth(int Width) const override;
    // The caption with the line breaks it is shown with at Width.
    QString WrappedText(int Width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize sizeFor(const QString& Caption) const;
};
