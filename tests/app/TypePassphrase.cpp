// Types a secure code and a passphrase into the connection dialog and presses OK, as a user
// would, in the talvane.ini of the given folder (Qt's offscreen platform, no window needed).
// The dialog applies secure mode, which logs its key check on stdout; its messages are in the
// language LANG asks for, as in the program. Exits 0 when OK was
// taken, 1 when the dialog refused it (its message on stderr), 2 on wrong use.
//
// TypePassphrase FOLDER SECURE_CODE [PASSPHRASE]   (without it, the passphrase field is left
// as the dialog shows it)

#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <cstdio>

#include "AppGlobals.h"
#include "CConnectDialog.h"
#include "Cp932.h"
#include "FakeAppCore.h"
#include "MessageBox.h"
#include "Settings.h"
#include "UiTranslation.h"

namespace {

bool SetText(QWidget& dialog, const char* pszName, const QString& szText) {
    auto* pEdit = dialog.findChild<QLineEdit*>(QString::fromLatin1(pszName));
    if (pEdit == nullptr) {
        return false;
    }
    pEdit->setText(szText);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3 || argc > 4 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: TypePassphrase FOLDER SECURE_CODE [PASSPHRASE]\n");
        return 2;
    }
    bool bRefused = false;
    SetMessageBoxFunction(
        [&bRefused](QWidget*, EMessageIcon eIcon, const QString&, const QString& szText) {
            bRefused = bRefused || eIcon == EMessageIcon::Warning;
            std::fprintf(stderr, "%s\n", szText.toUtf8().constData());
        });
    InstallUiTranslation(QLocale());  // the language of LANG, as the program picks it
    g_IniFile.Init("talvane.ini", Utf8ToCp932("たるばね").c_str());
    g_Settings = LoadSettings(g_IniFile);
    CFakeAppCore core;
    CConnectDialog dialog(core, nullptr);
    auto* pOk = dialog.findChild<QPushButton*>(QStringLiteral("IDOK"));
    if (pOk == nullptr || !SetText(dialog, "IDC_REMOTE_HOST", QStringLiteral("127.0.0.1")) ||
        !SetText(dialog, "IDC_SECURE_CODE", QString::fromUtf8(argv[2])) ||
        (argc == 4 && !SetText(dialog, "IDC_PASSPHRASE", QString::fromUtf8(argv[3])))) {
        std::fprintf(stderr, "the dialog lacks a control\n");
        return 2;
    }
    pOk->click();
    return !bRefused && dialog.result() == QDialog::Accepted ? 0 : 1;
}
