/*
 * Runs the Qt event loop for a test and answers the modal windows that open meanwhile, both by
 * polling timers. runMainLoop leaves exec() with one of two exit codes of its own; any other code
 * counts as the application's own end and is kept for applicationExitCode(). ModalAnswers notes
 * modal windows in an application-wide event filter and answers them later from its timer, which
 * also fires in a dialog's nested loop.
 */
#include "MainLoop.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QThread>
#include <QWidget>

namespace nuv::test {

namespace {
constexpr int kReached = 0x4E5501;
constexpr int kTimedOut = 0x4E5502;
int g_exitCode = 0;
}  // namespace

int applicationExitCode() { return g_exitCode; }

LoopEnd runMainLoop(const std::function<bool()>& reached, int timeoutMs) {
    QApplication::setQuitOnLastWindowClosed(false);
    // A condition that already holds returns without running the loop, so no events are processed
    // then.
    if (reached && reached()) return LoopEnd::Reached;

    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Level 1 is the exec() below; a dialog's own exec() runs at level 2, where the condition
        // is not even evaluated.
        if (QThread::currentThread()->loopLevel() == 1 && reached && reached())
            QCoreApplication::exit(kReached);
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(kTimedOut); });
    poll.start();
    deadline.start(timeoutMs);

    switch (const int code = QCoreApplication::exec()) {
        case kReached:
            return LoopEnd::Reached;
        case kTimedOut:
            return LoopEnd::TimedOut;
        default:
            g_exitCode = code;
            return LoopEnd::ApplicationEnded;
    }
}

ModalAnswers::ModalAnswers(QList<Answer> answers) : m_answers(std::move(answers)) {
    qApp->installEventFilter(this);
    m_poll.setInterval(5);
    connect(&m_poll, &QTimer::timeout, this, &ModalAnswers::poll);
    m_poll.start();
}

ModalAnswers::~ModalAnswers() { qApp->removeEventFilter(this); }

bool ModalAnswers::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // Only noted here: during its Show event a dialog has not entered its own loop yet.
        if (widget->isWindow() && widget->isModal()) m_pending.append(widget);
    }
    return false;
}

void ModalAnswers::poll() {
    QWidget* active = QApplication::activeModalWidget();
    if (!active) return;
    const qsizetype index = m_pending.indexOf(active);
    if (index < 0) return;
    // Removed before answering, so a window that stays open is not answered again at the next
    // tick; a new showing enters it again.
    m_pending.removeAt(index);
    ++m_shown;
    m_titles.append(active->windowTitle());
    if (m_next < m_answers.size()) {
        // A copy, as the answer may call add(), which can reallocate the list it came from.
        const Answer answer = m_answers.at(m_next++);
        answer(active);
    } else if (auto* dialog = qobject_cast<QDialog*>(active)) {
        dialog->reject();
    } else {
        active->close();
    }
}

}  // namespace nuv::test
