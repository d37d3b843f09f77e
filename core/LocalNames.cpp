/*
 * Both names are looked up afresh on each call; a "ComputerName" that is set but empty counts as
 * unset.
 */
#include <nuv/LocalNames.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

namespace nuv {

QString localComputerName() {
    const QString name = qEnvironmentVariable("ComputerName");
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

QString localProgramName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

}  // namespace nuv
