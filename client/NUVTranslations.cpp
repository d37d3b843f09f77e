/*
 * Loads Qt's German qtbase texts at most once per application object and keeps a process-wide
 * switch beside them. Installing does not consult the switch, so a caller that honours it must ask
 * germanQtTranslationsByClient first.
 */
#include <nuv/NUVTranslations.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace nuv {

namespace {

bool byClient = true;

}  // namespace

bool installGermanQtTranslations() {
    // Owned by the application, so that a later application of the same process (tests) loads
    // its own.
    static QPointer<QTranslator> installed;
    // Outlives the application object: a failed load is tried again at the next call, but warned
    // about once per process.
    static bool warned = false;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    // The QPointer turns null when the application deletes its translator; until then no second
    // one is installed.
    if (installed) return true;
    auto* translator = new QTranslator(app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("qtbase"),
                          QStringLiteral("_"), folder)) {
        delete translator;
        if (!warned)
            qWarning("NUV: Qt's German texts (%s/qtbase_de.qm, package qt6-translations-l10n) "
                     "are not installed; Qt's own buttons and menus stay English.",
                     qPrintable(folder));
        warned = true;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

void setGermanQtTranslationsByClient(bool Enabled) { byClient = Enabled; }

bool germanQtTranslationsByClient() { return byClient; }

}  // namespace nuv
