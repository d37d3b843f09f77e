#pragma once

#include <QObject>

// SIGTERM and SIGINT taken over from their default action, and from the Firebird client, which
// would shut every database connection down on them: a signal is noted and reported through the
// event loop, so that the program decides when to stop. A close run under way blocks the event
// loop and polls received() instead; the database call it waits for (an attach, a statement
// waiting for a row lock) is cancelled at once, a commit is waited for.
class StopSignals : public QObject {
    Q_OBJECT

public:
    // Puts the handlers in place for the rest of the process and unblocks both signals (a starter
    // may have blocked them; one that was sent meanwhile arrives now). Called first in main, so
    // that no signal finds the default action; before the first database connection, which the
    // Firebird client refuses to shut down from then on.
    static void install();

    // Reports the signals that arrive, and one that arrived before, through the event loop.
    explicit StopSignals(QObject* parent = nullptr);

    // The first signal that arrived (SIGTERM or SIGINT), 0 while none has.
    static int received();
    // "SIGTERM", "SIGINT".
    static QString name(int signal);

signals:
    void stopRequested(int signal);
};
