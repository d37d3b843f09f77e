#pragma once

#include "FirebirdTestDatabase.h"
#include "NuvServerSim.h"
#include "OutputLines.h"
#include "QtPrinters.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>

namespace nuv::test {

// Runs the real close tool program, copied into a folder of its own so that its log file and
// Logs folder start empty, against a stand-in server on 127.0.0.1:2200 that hands out a fresh
// test database.
class CloseToolRunner {
public:
    struct Outcome {
        int exitCode = -1;
        OutputLines log{"log"};  // each entry as "<level name padded> | <text>"
        OutputLines journal{"journal"};  // the entries on standard error, line by line
        OutputLines standardError{"standard error"};  // every line, the library's own too
        QString output;         // standard output
        QStringList telegrams;  // the close run's announcements the server received, in order
        double seconds = 0;     // from the start of the program to its end
        qint64 peakKiB = 0;     // the program's peak resident memory, as far as it was seen
    };

    CloseToolRunner();

    // Whether a telegram is one of the close run's announcements (a unit or a mission changed).
    static bool isAnnouncement(const QString& telegram);

    FirebirdTestDatabase& db() { return m_db; }
    NuvServerSim& server() { return m_server; }
    QString programDir() const { return m_dir.path(); }

    // Starts the server stand-in on the tool's fixed port.
    void startServer();
    // Runs the program to its end and collects what it left. A program still running after the
    // run limit is killed and fails the test: a hang is found by this deadline.
    Outcome run(const QStringList& arguments = {});
    // How long run() waits for the program to end before it kills it; 60 s unless set.
    void setRunLimitMs(int ms) { m_runLimitMs = ms; }

    // Runs in the program's process before the program itself, between fork and exec: only
    // async-signal-safe calls. Empty: nothing.
    void setChildSetup(std::function<void()> setup) { m_childSetup = std::move(setup); }

    // The program's settings file beside it: "Key=value" lines of the section [NUV].
    void writeSettings(const QByteArray& lines);
    // An environment variable for the following runs.
    void setEnvironmentVariable(const QString& name, const QString& value) {
        m_environment.insert(name, value);
    }
    // While run() waits: the program's process id (0 otherwise) and its log entries so far.
    qint64 pid() const { return m_pid; }
    QStringList log() const;

private:
    FirebirdTestDatabase m_db;
    NuvServerSim m_server;
    QTemporaryDir m_dir;
    QProcessEnvironment m_environment;
    int m_runLimitMs;
    qint64 m_pid = 0;
    std::function<void()> m_childSetup;
};

}  // namespace nuv::test
