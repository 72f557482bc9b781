#pragma once
// The language of the window, the dialog, the tray and the message boxes. The Japanese texts are
// the source texts; every locale whose language is not Japanese gets the English translation
// (res/talvane_en.ts, built into the program). Texts on the wire, log lines and the settings
// file are never translated, nor are the status texts the network sends.
//
// Thread rules: InstallUiTranslation on the GUI thread before any window exists; the lookups
// from any thread once it is installed.

#include <QLocale>
#include <QString>

// Installs the translation the locale asks for, replacing one installed before. 0 when the
// English texts are in use, 1 when the Japanese source texts stay, -1 when the translation
// could not be loaded (the source texts stay).
int InstallUiTranslation(const QLocale& locale = QLocale::system());

// True when the Japanese texts are in use (InstallUiTranslation returned 1).
bool IsJapaneseUi();

// The status panel and the track line in the user's language: each whole line the program
// itself writes there ("Mode: Server", "LINK: OK.", "誰かが放送中。", ...) is replaced by its
// text in that language; every other line (names, a server's roster) stays as it came.
QString LocalStatusText(const QString& szText);

// A fixed text of the window side (AppStrings.h) in the user's language.
QString UiText(const char* pszSource);

// A fixed text the core shows through the window (a message box's text or caption, the window
// caption) in the user's language; any other text comes back unchanged.
QString TranslateCoreText(const QString& szText);
