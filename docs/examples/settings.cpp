// The installation settings: nuv.ini beside the program, /etc/nuv/nuv.ini, the environment.
#include <nuv/InstallationSettings.h>

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const nuv::InstallationSettings& settings = nuv::installationSettings();
    // Secrets (passwords, the digest's parts, the scramble key) are never printed or logged.
    QTextStream(stdout) << "Code-Page: " << settings.wireCodepage << '\n'
                        << "Sperrzeit: " << settings.dbLockTimeoutSeconds << " s\n";

    // A program that keeps its settings elsewhere hands them over before the first Open.
    nuv::InstallationSettings own = settings;
    own.dbLockTimeoutSeconds = 5;
    nuv::setInstallationSettings(own);
    return 0;
}
