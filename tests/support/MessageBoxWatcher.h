#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

namespace nuv::test {

// Notes the next message box that opens (from now on, also inside a nested modal loop) and
// closes it with Closer, by default a click on its OK button. Tests use it to answer message
// boxes that the code under test shows and waits for.
class MessageBoxWatcher {
public:
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool seen = false;

    explicit MessageBoxWatcher(std::function<void(QMessageBox*)> closer = {})
        : closer_(std::move(closer)) {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            poll_.stop();
            seen = true;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            if (closer_)
                closer_(box);
            else
                QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        poll_.start();
    }

private:
    std::function<void(QMessageBox*)> closer_;
    QTimer poll_;
};

}  // namespace nuv::test
