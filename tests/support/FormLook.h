#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QWidget>

namespace nuv::test {

// Every visible label and button of a form shows its whole text: a label or button that wraps
// gets at least the height its text needs at its width (and its narrowest width), any other at
// least its size hint, and each lies inside the form.
inline void expectNoClippedText(QWidget& form) {
    const auto expectFits = [&](QWidget* w) {
        SCOPED_TRACE(w->objectName().toStdString());
        const QSize size = w->size();
        auto* label = qobject_cast<QLabel*>(w);
        if ((label && label->wordWrap()) || (!label && w->hasHeightForWidth())) {
            EXPECT_GE(size.height(), w->heightForWidth(size.width()));
            EXPECT_GE(size.width(), w->minimumSizeHint().width());
        } else {
            EXPECT_GE(size.width(), w->sizeHint().width());
            EXPECT_GE(size.height(), w->sizeHint().height());
        }
        EXPECT_TRUE(form.rect().contains(QRect(w->mapTo(&form, QPoint(0, 0)), size)))
            << "at " << w->mapTo(&form, QPoint(0, 0)).x() << "," << w->mapTo(&form, QPoint(0, 0)).y()
            << " size " << size.width() << "x" << size.height();
    };
    for (QLabel* label : form.findChildren<QLabel*>())
        if (label->isVisibleTo(&form) && !label->text().isEmpty()) expectFits(label);
    for (QAbstractButton* button : form.findChildren<QAbstractButton*>())
        if (button->isVisibleTo(&form)) expectFits(button);
}

// Saves an image of a form to <build>/<folder>/<name>.png, for a look by a person.
inline void savePicture(const QImage& image, const QString& folder, const QString& name) {
    const QString dir = QStringLiteral(NUV_BINARY_DIR "/") + folder;
    QDir().mkpath(dir);
    EXPECT_FALSE(image.isNull()) << name.toStdString();
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")))
        << name.toStdString();
}

}  // namespace nuv::test
