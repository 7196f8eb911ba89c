#pragma once

class QCoreApplication;

// Qt's own texts in the window's language: the buttons and labels Qt adds
// to a box ("Details einblenden...") come from Qt's German translation,
// whatever the user's locale, since every other text of the window is
// German. False, and Qt's English texts stay, where the translation is
// not installed (Debian's qt6-translations-l10n).
bool InstallGermanQtTexts(QCoreApplication& application);
