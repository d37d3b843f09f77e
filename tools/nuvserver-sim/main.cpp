// nuvserver-sim: a stand-in for the NUV-Server on the command line.

#include "NuvServerSim.h"
#include "WireCodec.h"

#include <nuv/InstallationSettings.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <algorithm>
#include <cstdio>

namespace {

// Control characters made visible, so that a line printed is one telegram.
QString visible(const QString& text) {
    // A line feed becomes "<0a>" and a DEL "<7f>": two lowercase hex digits, padded with a zero.
    // The reserved size is only a start, since each replaced character grows to four.
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            out += QStringLiteral("<%1>").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// A field of a configuration telegram arrives as given only without "|" (which would split it)
// and control characters (which end or corrupt the frame), and in the wire code page (a
// character it cannot hold arrives as "?").
bool sendable(const QString& field, nuv::WireCodec& codec) {
    const bool plain = std::none_of(field.cbegin(), field.cend(), [](QChar c) {
        return c == u'|' || c.category() == QChar::Other_Control;
    });
    const bool held = codec.decode(codec.encode(field)) == field;
    codec.resetDecoder();
    return plain && held;
}

// Returns the exit code, so that main can report and leave in one statement. Messages go to
// stderr, which leaves stdout to the printed telegrams.
int fail(const QString& message) {
    std::fprintf(stderr, "nuvserver-sim: %s\n", qPrintable(message));
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nuvserver-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Stand-in for the NUV-Server: greets every client, hands out the database location and "
        "account, probes with ENQ, relays LOCKING, UPDATE, EINSATZ and MAP telegrams between "
        "clients.\nThe database password is read from the environment variable "
        "NUVSIM_DB_PASSWORD (never from the command line, where every user of the machine could "
        "read it) and scrambled with the installation's key (NUV_SCRAMBLE_KEY) before it is sent."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOption(QStringLiteral("listen"),
                                          QStringLiteral("Address to listen on (127.0.0.1)."),
                                          QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("TCP port (2200)."),
                                        QStringLiteral("port"), QStringLiteral("2200"));
    const QCommandLineOption dbHostOption(QStringLiteral("db-host"),
                                          QStringLiteral("Database host sent in KONFIG|DBPATH "
                                                         "(\"~NUVSRVLOKAL~\" for the server's)."),
                                          QStringLiteral("host"));
    const QCommandLineOption dbNameOption(QStringLiteral("db-name"),
                                          QStringLiteral("Database name or path for KONFIG|DBPATH."),
                                          QStringLiteral("database"));
    const QCommandLineOption dbPortOption(
        QStringLiteral("db-port"), QStringLiteral("Database port for KONFIG|DBPATH, 1 to 65535 (3050)."),
        QStringLiteral("port"), QStringLiteral("3050"));
    const QCommandLineOption dbUserOption(QStringLiteral("db-user"),
                                          QStringLiteral("Database user for KONFIG|DBACCOUNT."),
                                          QStringLiteral("user"));
    const QCommandLineOption versionTextOption(QStringLiteral("server-version"),
                                               QStringLiteral("Version text of the greeting."),
                                               QStringLiteral("text"), QStringLiteral("1.0.0"));
    const QCommandLineOption enqOption(QStringLiteral("enq-interval"),
                                       QStringLiteral("ENQ probe interval in ms, 0 for none (10000)."),
                                       QStringLiteral("ms"), QStringLiteral("10000"));
    const QCommandLineOption printOption(
        QStringLiteral("print"),
        QStringLiteral("Print every received telegram, one per line, with a time stamp."));
    parser.addOptions({listenOption, portOption, dbHostOption, dbNameOption, dbPortOption,
                       dbUserOption, versionTextOption, enqOption, printOption});
    parser.process(app);

    bool ok = false;
    const QHostAddress address(parser.value(listenOption));
    if (address.isNull()) return fail(QStringLiteral("invalid address: ") + parser.value(listenOption));
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) return fail(QStringLiteral("invalid port: ") + parser.value(portOption));
    const int dbPort = parser.value(dbPortOption).toInt(&ok);
    if (!ok || dbPort < 1 || dbPort > 65535)
        return fail(QStringLiteral("invalid database port (1 to 65535): ") +
                    parser.value(dbPortOption));
    const int enqInterval = parser.value(enqOption).toInt(&ok);
    if (!ok || enqInterval < 0)
        return fail(QStringLiteral("invalid ENQ interval: ") + parser.value(enqOption));

    // Settings it cannot use stop it here, with their message: read only at the first client,
    // they would end it there, after it had said it was listening.
    std::unique_ptr<nuv::NuvServerSim> server;
    std::unique_ptr<nuv::WireCodec> codec;
    try {
        nuv::installationSettings();
        codec = std::make_unique<nuv::WireCodec>();
        server = std::make_unique<nuv::NuvServerSim>();
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
    const QString unsendable = QStringLiteral(
        "%1 cannot be sent in %2: it holds \"|\", a control character or a character that the wire "
        "code page (%3) cannot hold");
    server->setVersion(parser.value(versionTextOption));
    if (parser.isSet(dbHostOption) || parser.isSet(dbNameOption)) {
        for (const auto& [option, what] : {std::pair(&dbHostOption, "the database host"),
                                           std::pair(&dbNameOption, "the database name")}) {
            if (!sendable(parser.value(*option), *codec))
                return fail(unsendable.arg(QLatin1String(what), QStringLiteral("KONFIG|DBPATH"),
                                           codec->name()));
        }
        server->setDbPath(parser.value(dbHostOption), parser.value(dbNameOption), dbPort);
    }
    if (parser.isSet(dbUserOption)) {
        const QString password = qEnvironmentVariable("NUVSIM_DB_PASSWORD");
        if (!sendable(parser.value(dbUserOption), *codec))
            return fail(unsendable.arg(QStringLiteral("the database user"),
                                       QStringLiteral("KONFIG|DBACCOUNT"), codec->name()));
        // Which character and the key stay out of the message: both are secrets.
        if (!sendable(server->passwordScrambler(password), *codec))
            return fail(unsendable.arg(QStringLiteral("the database password (NUVSIM_DB_PASSWORD) "
                                                      "scrambled with the installation's key "
                                                      "(NUV_SCRAMBLE_KEY)"),
                                       QStringLiteral("KONFIG|DBACCOUNT"), codec->name()) +
                        QStringLiteral("; choose another password or key"));
        server->setDbAccount(parser.value(dbUserOption), password);
    }
    server->setEnqInterval(enqInterval);
    // What is received is printed when asked, never kept: the program runs unattended for months.
    server->setRecording(false);

    if (parser.isSet(printOption)) {
        QObject::connect(server.get(), &nuv::NuvServerSim::telegrammReceived, &app,
                         [](int connection, const QString& telegramm) {
                             const QString line =
                                 QStringLiteral("%1 [%2] %3\n")
                                     .arg(QDateTime::currentDateTime().toString(
                                              QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                                          QString::number(connection), visible(telegramm));
                             std::fputs(line.toLocal8Bit().constData(), stdout);
                             std::fflush(stdout);
                         });
    }

    if (!server->listen(address, quint16(port)))
        return fail(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(address.toString(), QString::number(port), server->errorString()));
    std::fprintf(stderr, "nuvserver-sim: listening on %s:%u\n", qPrintable(address.toString()),
                 unsigned(server->serverPort()));
    return app.exec();
}
