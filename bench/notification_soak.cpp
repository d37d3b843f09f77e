// A client held under a stream of notifications and a storm of reconnects, for a minute or a
// day. A sender connected to the server stand-in (the real program, tools/nuvserver-sim) writes
// "UPDATE|EMITTEL|<n>" with n counting up, as fast as the client takes them; the stand-in relays
// them to a service client on a real Firebird database, which checks every number on arrival:
// within one connection none may be missing, and none may come twice or out of order. Each time
// the session is up, 2 to 5 s later the stand-in is killed and started again, or (in turn) the
// client's socket is cut under it. Sampled all along: the process's memory, threads and
// descriptors, and the attachments to the database.
//
// Needs the local Firebird server (scripts/firebird). Exit status 1 when a notification was lost
// inside a connection or came twice or out of order, when a drop was not followed by a
// reconnect, or when no notification arrived at all.

#include "FirebirdTestDatabase.h"
#include "FreePort.h"
#include <nuv/NUVClient.h>
#include "NUVClientProbe.h"
#include "TelegrammFramer.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

using nuv::test::FirebirdTestDatabase;

struct Options {
    double seconds = 60;
    int reconnectTickMs = 100;
    double sampleSeconds = 2;
    qint64 window = 10'000;
};

// The stand-in as a process of its own, so that it can be killed as a real server dies.
class StandIn : public QObject {
public:
    StandIn(quint16 port, const FirebirdTestDatabase& db) : m_port(port) {
        m_arguments = {QStringLiteral("--port"),    QString::number(port),
                       QStringLiteral("--db-host"), db.host(),
                       QStringLiteral("--db-name"), db.path(),
                       QStringLiteral("--db-port"), QString::number(db.port()),
                       QStringLiteral("--db-user"), db.user()};
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("NUVSIM_DB_PASSWORD"), db.password());
    }
    ~StandIn() override { stop(); }

    // Starts it; returns once it listens (the moment it is back for its clients).
    void start() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            m_process = std::make_unique<QProcess>();
            m_process->setProcessEnvironment(m_environment);
            // It says on standard error when it listens.
            m_process->setReadChannel(QProcess::StandardError);
            m_process->start(QStringLiteral(NUV_BINARY_DIR "/tools/nuvserver-sim/nuvserver-sim"),
                             m_arguments);
            QByteArray said;
            while (m_process->waitForReadyRead(5000)) {
                said += m_process->readAllStandardError();
                if (said.contains("listening on")) return;
            }
            // The port of the killed one may not be free again yet.
            m_process->kill();
            m_process->waitForFinished();
            QThread::msleep(20);
        }
        qFatal("the stand-in does not start on port %u", unsigned(m_port));
    }

    void kill() {
        m_process->kill();
        m_process->waitForFinished();
    }

    void stop() {
        if (m_process && m_process->state() != QProcess::NotRunning) kill();
    }

private:
    quint16 m_port;
    QStringList m_arguments;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_process;
};

// The sender: a plain connection to the stand-in that writes numbered notifications while the
// client's session is up and has no more than `window` of them outstanding, and connects again
// after a kill. What was outstanding when the session dropped is lost with it: the stand-in
// relays to the clients connected at the time.
class Sender : public QObject {
public:
    Sender(quint16 port, qint64 window) : m_port(port), m_window(window) {
        connect(&m_socket, &QTcpSocket::connected, this, [this] { pump(); });
        connect(&m_socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        // The stand-in's greeting and probes are of no interest.
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_socket.readAll(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { retry(); });
        connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_socket.state() == QAbstractSocket::UnconnectedState) retry();
        });
        m_socket.connectToHost(QHostAddress::LocalHost, m_port);
    }

    qint64 sent() const { return m_sent; }

    // The client got number `n`; the window moves on.
    void delivered(qint64 n) { m_delivered = std::max(m_delivered, n); }
    // The client has a new session: what was outstanding before will not come.
    void resume() {
        m_paused = false;
        m_base = m_sent;
        pump();
    }
    // The client's session dropped: nothing is relayed to it until the next.
    void pause() { m_paused = true; }

    void pump() {
        if (m_paused || m_socket.state() != QAbstractSocket::ConnectedState) return;
        const qint64 allowed = std::max(m_delivered, m_base) + m_window;
        QByteArray batch;
        while (m_sent < allowed && m_socket.bytesToWrite() + batch.size() < 256 * 1024) {
            ++m_sent;
            batch += nuv::framed(QStringLiteral("UPDATE|EMITTEL|") + QString::number(m_sent))
                         .toLatin1();
            if (batch.size() > 32 * 1024) {
                m_socket.write(batch);
                batch.clear();
            }
        }
        if (!batch.isEmpty()) m_socket.write(batch);
    }

private:
    void retry() {
        QTimer::singleShot(20, this, [this] {
            if (m_socket.state() == QAbstractSocket::UnconnectedState)
                m_socket.connectToHost(QHostAddress::LocalHost, m_port);
        });
    }

    QTcpSocket m_socket;
    quint16 m_port;
    qint64 m_window;
    qint64 m_sent = 0;
    qint64 m_delivered = 0;
    qint64 m_base = 0;
    bool m_paused = true;
};

// What arrived, checked number by number.
struct Tally {
    qint64 delivered = 0;
    qint64 lostInConnection = 0;
    qint64 outOfOrder = 0;
    qint64 last = 0;                      // the highest number received
    std::optional<qint64> lastOfConnection;  // none until the connection's first

    void newConnection() { lastOfConnection.reset(); }

    void arrived(qint64 n) {
        ++delivered;
        if (n <= last) {
            ++outOfOrder;
            return;
        }
        if (lastOfConnection && n != *lastOfConnection + 1) lostInConnection += n - *lastOfConnection - 1;
        lastOfConnection = n;
        last = n;
    }
};

struct Sample {
    double seconds;
    qint64 delivered;
    int reconnects;
    double rssKiB;
    double threads;
    double descriptors;
    double attachments;
};

// From /proc/self/status: "VmRSS:" in KiB or "Threads:".
double statusField(const QByteArray& name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name)) return line.mid(name.size()).trimmed().split(' ').value(0).toDouble();
    return -1;
}

double openDescriptors() {
    return double(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

// User attachments to the database, the one asking aside.
double attachments(const FirebirdTestDatabase& db) {
    const QStringList rows = db.rows(QStringLiteral(
        "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
        "MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
    return rows.isEmpty() ? -1 : rows.first().toDouble();
}

// Least-squares slope of y over x; 0 when x does not vary.
double slope(const std::vector<Sample>& samples, double (*x)(const Sample&), double Sample::*y) {
    const double n = double(samples.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Sample& s : samples) {
        sx += x(s);
        sy += s.*y;
        sxx += x(s) * x(s);
        sxy += x(s) * s.*y;
    }
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

QString spread(std::vector<double> ms) {
    if (ms.empty()) return QStringLiteral("none");
    std::sort(ms.begin(), ms.end());
    return QStringLiteral("min %1 ms, median %2 ms, max %3 ms (%4)")
        .arg(ms.front(), 0, 'f', 0)
        .arg(ms[ms.size() / 2], 0, 'f', 0)
        .arg(ms.back(), 0, 'f', 0)
        .arg(ms.size());
}

Options parse(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Notifications through the server stand-in to a client, under a storm of reconnects."));
    parser.addHelpOption();
    const QCommandLineOption duration(QStringLiteral("duration"),
                                      QStringLiteral("Seconds to run (60; 86400 for a day)."),
                                      QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption tick(QStringLiteral("reconnect-tick"),
                                  QStringLiteral("The client's reconnect countdown tick in ms "
                                                 "(100; a program's is 1000: 5 s to a reconnect)."),
                                  QStringLiteral("ms"), QStringLiteral("100"));
    const QCommandLineOption sample(QStringLiteral("sample-interval"),
                                    QStringLiteral("Seconds between resource samples (2)."),
                                    QStringLiteral("seconds"), QStringLiteral("2"));
    const QCommandLineOption window(QStringLiteral("window"),
                                    QStringLiteral("Notifications the sender keeps outstanding (10000)."),
                                    QStringLiteral("count"), QStringLiteral("10000"));
    parser.addOptions({duration, tick, sample, window});
    parser.process(app);
    Options options;
    options.seconds = std::max(1.0, parser.value(duration).toDouble());
    options.reconnectTickMs = std::max(1, parser.value(tick).toInt());
    options.sampleSeconds = std::max(0.1, parser.value(sample).toDouble());
    options.window = std::max<qint64>(1, parser.value(window).toLongLong());
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options options = parse(app);

    FirebirdTestDatabase db;
    const quint16 port = nuv::test::freePort();
    StandIn standIn(port, db);
    standIn.start();
    Sender sender(port, options.window);

    QObject owner;
    auto* client = new TNUVClient(&owner);
    client->SetServerName(QStringLiteral("127.0.0.1"));
    client->SetServerPort(port);
    client->SetServiceApplication(true);
    client->SetServiceApplicationOhneAnmeldung(true);
    client->SetReconnectTickInterval(options.reconnectTickMs);

    Tally tally;
    int connected = 0, drops = 0, failedAttempts = 0, kills = 0, cuts = 0;
    bool sessionUp = false;
    QString databaseFailure;
    QElapsedTimer clock;
    clock.start();
    // When the stand-in came back (kill) or the socket was cut; none while the session is up.
    std::optional<qint64> downSince;
    bool lastWasKill = false;
    std::vector<double> killToConnected, cutToConnected;
    QTimer storm;
    storm.setSingleShot(true);

    client->OnEMStatusUpdate = [&](QObject*, const QString& number) {
        const qint64 n = number.toLongLong();
        tally.arrived(n);
        sender.delivered(n);
        if ((tally.delivered & 0xFFF) == 0) sender.pump();
    };
    client->OnConnectionStateChange = [&](QObject*, TStateNUVserver state, QTcpSocket*) {
        if (state == csNUVserverConnected) tally.newConnection();
    };
    client->OnConnected = [&](QObject*) {
        ++connected;
        sessionUp = true;
        if (downSince) {
            (lastWasKill ? killToConnected : cutToConnected).push_back(double(clock.elapsed() - *downSince));
            downSince.reset();
        }
        sender.resume();
        storm.start(int(QRandomGenerator::global()->bounded(2000, 5001)));
    };
    client->OnDisconnected = [&](QObject*) {
        if (sessionUp) ++drops;
        sessionUp = false;
        sender.pause();
    };
    client->OnError = [&](QObject*, const QString& type, const QString&) {
        if (type == QLatin1String("TCP") && !sessionUp) ++failedAttempts;
    };
    client->OnDatabaseFailure = [&](QObject*, TDatabaseFailure, const QString& message) {
        databaseFailure = message;
    };

    QObject::connect(&storm, &QTimer::timeout, [&] {
        if (!client->Connected()) return;
        lastWasKill = !lastWasKill;
        if (lastWasKill) {
            ++kills;
            standIn.kill();
            standIn.start();
        } else {
            ++cuts;
            if (QTcpSocket* socket = TNUVClientProbe::socket(*client))
                ::shutdown(int(socket->socketDescriptor()), SHUT_RDWR);
        }
        downSince = clock.elapsed();
    });

    std::vector<Sample> samples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (connected == 0) return;  // from the first session on
        samples.push_back({clock.elapsed() / 1000.0, tally.delivered, connected - 1,
                           statusField("VmRSS:"), statusField("Threads:"), openDescriptors(),
                           attachments(db)});
    });
    sampler.start(int(options.sampleSeconds * 1000));

    QTimer::singleShot(int(options.seconds * 1000), &app, &QCoreApplication::quit);
    client->Open();
    app.exec();
    // exec also returns when the client ends the application (a database it cannot open).
    const double seconds = clock.elapsed() / 1000.0;
    storm.stop();
    sampler.stop();
    const int reconnects = std::max(0, connected - 1);
    const int dropsSeen = drops;
    client->Close();
    client->WaitForCloseDelivery();
    standIn.stop();

    std::printf("duration                        %.1f s (reconnect tick %d ms, window %lld)\n",
                seconds, options.reconnectTickMs, (long long)options.window);
    std::printf("notifications sent              %lld\n", (long long)sender.sent());
    std::printf("notifications delivered         %lld (%.1f %%, %.0f/s)\n", (long long)tally.delivered,
                sender.sent() ? 100.0 * double(tally.delivered) / double(sender.sent()) : 0.0,
                double(tally.delivered) / seconds);
    std::printf("  lost inside a connection      %lld\n", (long long)tally.lostInConnection);
    std::printf("  twice or out of order         %lld\n", (long long)tally.outOfOrder);
    std::printf("  in flight at a drop (lost with the session) %lld\n",
                (long long)(sender.sent() - tally.delivered - tally.lostInConnection));
    std::printf("storms                          %d stand-in kills, %d socket cuts\n", kills, cuts);
    std::printf("drops / reconnects              %d / %d (failed attempts %d)\n", dropsSeen, reconnects,
                failedAttempts);
    std::printf("stand-in back -> OnConnected    %s\n", qPrintable(spread(killToConnected)));
    std::printf("socket cut -> OnConnected       %s\n", qPrintable(spread(cutToConnected)));
    if (!samples.empty()) {
        const auto perThousand = [](const Sample& s) { return double(s.delivered) / 1000.0; };
        const auto perReconnect = [](const Sample& s) { return double(s.reconnects); };
        std::printf("%-22s %12s %12s %18s %14s\n", "resource", "first", "last",
                    "per 1,000 notif.", "per reconnect");
        const struct {
            const char* name;
            double Sample::*value;
        } rows[] = {{"RSS (KiB)", &Sample::rssKiB},
                    {"threads", &Sample::threads},
                    {"descriptors", &Sample::descriptors},
                    {"Firebird attachments", &Sample::attachments}};
        for (const auto& row : rows)
            std::printf("%-22s %12.0f %12.0f %18.4f %14.4f\n", row.name, samples.front().*row.value,
                        samples.back().*row.value, slope(samples, perThousand, row.value),
                        slope(samples, perReconnect, row.value));
        std::printf("(%zu samples from the first OnConnected on)\n", samples.size());
    }
    if (!databaseFailure.isEmpty())
        std::printf("FAILED: the database could not be opened: %s\n", qPrintable(databaseFailure));

    const bool failed = !databaseFailure.isEmpty() || tally.delivered == 0 ||
                        tally.lostInConnection > 0 || tally.outOfOrder > 0 || reconnects < dropsSeen - 1;
    if (failed) std::printf("FAILED\n");
    return failed ? 1 : 0;
}
