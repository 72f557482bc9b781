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

bool g_bJapaneseUi = true;

// The lines the program writes into the status panel and the track line (what the network
// sends stays as it is), and the sound device's error texts, in both languages.
struct SLocalLine {
    const char* pszSource;
    const char* pszJapanese;
    const char* pszEnglish;
};
constexpr SLocalLine LOCAL_LINES[] = {
    {"Mode: Server", "モード: サーバ", "Mode: Server"},
    {"Mode: s/c client", "モード: クライアント (サーバ経由)", "Mode: s/c client"},
    {"Mode: p2p client", "モード: クライアント (1 対 1)", "Mode: p2p client"},
    {"LINK: OK.", "リンク: OK", "LINK: OK."},
    // Only a peer-to-peer client's status has these: they tell the partner's state.
    {"ONAIR: YES", "  相手の ONAIR: YES", "  Partner's ONAIR: YES"},
    {"ONAIR: ---", "  相手の ONAIR: ---", "  Partner's ONAIR: ---"},
    {"ONAIR: ???", "  相手の ONAIR: ???", "  Partner's ONAIR: ???"},
    {"LISTEN: YES", "  相手の LISTEN: YES", "  Partner's LISTEN: YES"},
    {"LISTEN: ---", "  相手の LISTEN: ---", "  Partner's LISTEN: ---"},
    {"LISTEN: ???", "  相手の LISTEN: ???", "  Partner's LISTEN: ???"},
    {"LINK: ERROR.", "リンク: エラー", "LINK: ERROR."},
    {"Codec: Opus", "音声: Opus", "Codec: Opus"},
    {"Codec: ADPCM (not all play Opus)", "音声: ADPCM (Opus を再生できない人がいます)",
     "Codec: ADPCM (not all play Opus)"},
    {"Track Information: (no data)", "曲情報: (なし)", "Track Information: (no data)"},
    {"誰かが放送中。", "誰かが放送中。", "Someone is on the air."},
    {"チャンネルが空くまでまってちょ。", "チャンネルが空くまでまってちょ。",
     "Please wait until the channel is free."},
    {"An error occurred in the sound device.", "サウンドデバイスでエラーが起きました。",
     "An error occurred in the sound device."},
    {"No sound device is available.", "使えるサウンドデバイスがありません。",
     "No sound device is available."},
    {"The sound device is busy or cannot be opened now.",
     "サウンドデバイスは使用中か、いまは開けません。",
     "The sound device is busy or cannot be opened now."},
    {"No audio system is available (check TALVANE_AUDIO).",
     "使えるオーディオシステムがありません (TALVANE_AUDIO を確かめてください)。",
     "No audio system is available (check TALVANE_AUDIO)."},
    {"The sound device does not support this audio format.",
     "サウンドデバイスがこの音声形式に対応していません。",
     "The sound device does not support this audio format."},
    {"Unknown sound device error.", "サウンドデバイスの不明なエラーです。",
     "Unknown sound device error."},
};

QString LocalLine(const QString& szLine) {
    const QByteArray abLine = szLine.toUtf8();
    for (const SLocalLine& line : LOCAL_LINES) {
        if (abLine == line.pszSource) {
            return QString::fromUtf8(g_bJapaneseUi ? line.pszJapanese : line.pszEnglish);
        }
    }
    return szLine;
}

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
    g_bJapaneseUi = locale.language() == QLocale::Japanese;
    if (g_bJapaneseUi) {
        // Qt's own texts (OK, Cancel, the key field's prompt) in Japanese too: Qt's
        // translations where they are installed, else the few the program carries.
        if (!Install(1, QStringLiteral("qtbase_ja"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            Install(1, QStringLiteral("talvane_ja"), QStringLiteral(":/i18n"));
        }
        return 1;
    }
    return Install(0, QStringLiteral("talvane_en"), QStringLiteral(":/i18n")) ? 0 : -1;
}

bool IsJapaneseUi() {
    return g_bJapaneseUi;
}

QString LocalStatusText(const QString& szText) {
    QStringList aLines = szText.split(QLatin1Char('\n'));
    for (QString& szLine : aLines) {
        // The panel's ONAIR and LISTEN lines keep their padding: the match ignores it.
        const QString szTrimmed = szLine.trimmed();
        const QString szLocal = LocalLine(szTrimmed);
        if (szLocal != szTrimmed) {
            szLine = szLocal;
        }
    }
    return aLines.join(QLatin1Char('\n'));
}

QString UiText(const char* pszSource) {
    return QCoreApplication::translate("AppStrings", pszSource);
}

QString TranslateCoreText(const QString& szText) {
    if (const QString szLocal = LocalLine(szText); szLocal != szText) {
        return szLocal;
    }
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
