#include "UiTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace {

// The fixed texts the core shows in message boxes and the caption, as the core writes them.
// Only listed here so that the translation tools pick them up.
[[maybe_unused]] constexpr const char* CORE_TEXTS[] = {
    QT_TRANSLATE_NOOP("CoreText", "たるばね v1.20 b22d"),
    QT_TRANSLATE_NOOP("CoreText", "チャンネルが空くまでまってちょ。"),
    QT_TRANSLATE_NOOP("CoreText", "誰かは放送中。"),
    QT_TRANSLATE_NOOP("CoreText", "WAVE-IN Open() エラー"),
};
// Core texts that end in a number; %1 stands for it.
constexpr const char* CORE_NUMBERED_TEXTS[] = {
    QT_TRANSLATE_NOOP("CoreText", "非同期ソケットエラー:%1"),
};

std::unique_ptr<QTranslator>& Installed(int nWhich) {
    static std::unique_ptr<QTranslator> s_apTranslators[2];
    return s_apTranslators[nWhich];
}

void Uninstall() {
    for (int i = 0; i < 2; ++i) {
        if (std::unique_ptr<QTranslator>& p = Installed(i)) {
            QCoreApplication::removeTranslator(p.get());
            p.reset();
        }
    }
}

bool Install(int nWhich, const QString& szName, const QString& szDir) {
    auto pTranslator = std::make_unique<QTranslator>();
    if (!pTranslator->load(szName, szDir) ||
        !QCoreApplication::installTranslator(pTranslator.get())) {
        return false;
    }
    Installed(nWhich) = std::move(pTranslator);
    return true;
}

}  // namespace

int InstallUiTranslation(const QLocale& locale) {
    Uninstall();
    if (locale.language() == QLocale::Japanese) {
        // Qt's own buttons (OK, Cancel) in Japanese too, where its translations are installed.
        Install(1, QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
        return 1;
    }
    return Install(0, QStringLiteral("talvane_en"), QStringLiteral(":/i18n")) ? 0 : -1;
}

QString UiText(const char* pszSource) {
    return QCoreApplication::translate("AppStrings", pszSource);
}

QString TranslateCoreText(const QString& szText) {
    const QByteArray abUtf8 = szText.toUtf8();
    const QString szTranslated = QCoreApplication::translate("CoreText", abUtf8.constData());
    if (szTranslated != szText) {
        return szTranslated;
    }
    for (const char* pszPattern : CORE_NUMBERED_TEXTS) {
        const QString szPattern = QString::fromUtf8(pszPattern);
        const QString szPrefix = szPattern.left(szPattern.indexOf(QLatin1String("%1")));
        if (szText.startsWith(szPrefix)) {
            return QCoreApplication::translate("CoreText", pszPattern)
                .arg(szText.mid(szPrefix.size()));
        }
    }
    return szText;
}
