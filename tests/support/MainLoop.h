#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

class QWidget;

namespace nuv::test {

enum class LoopEnd {
    Reached,           // the condition came true
    TimedOut,          // the time ran out first
    ApplicationEnded,  // the code under test ended the application (QCoreApplication::exit/quit)
};

// Runs the application's main loop (QApplication::exec) as a program does, until `reached` is
// true, the code under test ends the application, or timeoutMs passes. The condition is checked
// only on the main loop's level, never inside a nested loop of a dialog. Closing the last window
// does not end the loop here (there is no main form in a test).
LoopEnd runMainLoop(const std::function<bool()>& reached, int timeoutMs = 20000);
// What QApplication::exec returned when the last runMainLoop ended with ApplicationEnded.
int applicationExitCode();

// Answers modal windows while it lives: each showing of a modal window is handed, from the loop
// that shows it, to the next answer in order. A modal window beyond the answers is recorded and
// closed, so that a test never hangs on one.
class ModalAnswers : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;
    explicit ModalAnswers(QList<Answer> answers = {});
    ~ModalAnswers() override;

    void add(Answer answer) { m_answers.append(std::move(answer)); }
    int shown() const { return m_shown; }
    const QStringList& titles() const { return m_titles; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void poll();

    QList<Answer> m_answers;
    qsizetype m_next = 0;
    QList<QPointer<QWidget>> m_pending;
    int m_shown = 0;
    QStringList m_titles;
    QTimer m_poll;
};

}  // namespace nuv::test
