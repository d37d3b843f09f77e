#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGINT taken over from their default action, and from the Firebird client, which
// would shut every database connection down on them: a signal is noted and reported through the
// event loop, so that the program decides when to stop. A close run under way blocks the event
// loop and polls received() instead, so that it can finish the unit or mission in hand.
class StopSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers. One instance per process, created before the first database
    // connection is opened.
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

    // The first signal that arrived (SIGTERM or SIGINT), 0 while none has.
    static int received();
    // "SIGTERM", "SIGINT".
    static QString name(int signal);

signals:
    void stopRequested(int signal);

private:
    QSocketNotifier* m_notifier = nullptr;
};
