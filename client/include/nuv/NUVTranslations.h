#pragma once

#include <nuv/nuvclient_export.h>

// Qt's own German texts for the whole process. The dispatch system speaks German whatever the
// desktop's language, and Qt makes some texts itself: the standard buttons of message boxes
// ("Ja", "Nein", "OK", "Abbrechen"), the context menus of edit fields, QCommandLineParser's
// --help. Their German translation is Qt's qtbase_de (Debian package qt6-translations-l10n).

namespace nuv {

// Installs qtbase_de from Qt's translations folder into the running QCoreApplication, once per
// process; later calls change nothing. True when the German texts are in place; false without a
// QCoreApplication or when the translation is not installed (a warning says which file was
// missing, once).
NUV_CLIENT_EXPORT bool installGermanQtTranslations();

// By default a TNUVClient installs the German texts when it is created. A program that brings
// translations of its own calls setGermanQtTranslationsByClient(false) before it creates its
// first TNUVClient; translations already installed stay.
NUV_CLIENT_EXPORT void setGermanQtTranslationsByClient(bool Enabled);
NUV_CLIENT_EXPORT bool germanQtTranslationsByClient();

}  // namespace nuv
