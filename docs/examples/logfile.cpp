// The log file: one line per entry, archived at start and at the change of day.
#include <nuv/LogFile.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TLogFile log(nullptr);
    log.SetRotateLogFileDaily(true);
    log.SetFolderOldLogFiles(QCoreApplication::applicationDirPath() + QStringLiteral("/Logs"));
    // Throws nuv::IOError with the German text when the file or its folders cannot be made.
    log.Open(QCoreApplication::applicationDirPath() + QStringLiteral("/beispiel.log"), 6);

    log.Add(5, QStringLiteral("Programm gestartet"));
    log.Add(6, QStringLiteral("%d Einsätze geladen in %s"), 12, QStringLiteral("Leitstelle Nord"));
    log.Add(8, QStringLiteral("nicht geschrieben: über der Stufe 6"));
    return log.Close() ? 0 : 1;
}
