// The status panel as the window shows it: each snapshot of the session worded in the program's
// source text, then in Japanese and in English.

#include <QTest>

#include "Cp932.h"
#include "StatusText.h"
#include "UiTranslation.h"

namespace {

// Holds one snapshot and the text expected for it in three forms: the source text, Japanese and
// English.
struct SCase {
    const char* pszName;
    SStatusSnapshot status;
    const char* pszSource;    // the worded text (UTF-8 here, CP932 in the program)
    const char* pszJapanese;  // as shown in a Japanese locale
    const char* pszEnglish;
};

// The expected text shows the first roster entry with ♪ and the second with ～, followed by the
// holder mark.
SStatusSnapshot Server() {
    SStatusSnapshot s;
    s.eMode = ESessionMode::Server;
    s.aRoster = {{Utf8ToCp932("太郎"), true, false}, {"B", false, true}};
    s.szHolderMark = " ) ";
    s.eCodec = ECodecShown::Opus;
    return s;
}

// The server's own CP932 text appears unchanged after the LINK line. AdpcmFallback is worded as
// ADPCM with a note about Opus.
SStatusSnapshot ServerClient(bool bLinkUp) {
    SStatusSnapshot s;
    s.eMode = ESessionMode::ServerClient;
    s.bLinkUp = bLinkUp;
    s.szServerTextCp932 = Utf8ToCp932(" ～ srv\n ♪ 花子\n");
    s.eCodec = ECodecShown::AdpcmFallback;
    return s;
}

SStatusSnapshot Peer(bool bLinkUp) {
    SStatusSnapshot s;
    s.bLinkUp = bLinkUp;
    s.szPeerNameCp932 = "Pia";
    s.bPeerOnAir = true;
    return s;
}

// The source lines "  ONAIR: YES \n" keep a trailing space, but both translations drop it, so the
// translation replaces whole lines rather than single words.
const SCase CASES[] = {
    {"server", Server(), "Mode: Server\n ♪ 太郎\n ～ B ) \nCodec: Opus\n",
     "モード: サーバ\n ♪ 太郎\n ～ B ) \n音声: Opus\n",
     "Mode: Server\n ♪ 太郎\n ～ B ) \nCodec: Opus\n"},
    {"server client, link up", ServerClient(true),
     "Mode: s/c client\nLINK: OK.\n ～ srv\n ♪ 花子\nCodec: ADPCM (not all play Opus)\n",
     "モード: クライアント (サーバ経由)\nリンク: OK\n ～ srv\n ♪ 花子\n"
     "音声: ADPCM (Opus を再生できない人がいます)\n",
     "Mode: s/c client\nLINK: OK.\n ～ srv\n ♪ 花子\nCodec: ADPCM (not all play Opus)\n"},
    {"server client, no link", ServerClient(false),
     "Mode: s/c client\nLINK: ERROR.\n ～ srv\n ♪ 花子\nCodec: ADPCM (not all play Opus)\n",
     "モード: クライアント (サーバ経由)\nリンク: エラー\n ～ srv\n ♪ 花子\n"
     "音声: ADPCM (Opus を再生できない人がいます)\n",
     "Mode: s/c client\nLINK: ERROR.\n ～ srv\n ♪ 花子\nCodec: ADPCM (not all play Opus)\n"},
    {"peer, link up", Peer(true),
     "Mode: p2p client\nPia\nLINK: OK.\n  ONAIR: YES \n  LISTEN: --- \n",
     "モード: クライアント (1 対 1)\nPia\nリンク: OK\n  相手の ONAIR: YES\n  相手の LISTEN: ---\n",
     "Mode: p2p client\nPia\nLINK: OK.\n  Partner's ONAIR: YES\n  Partner's LISTEN: ---\n"},
    {"peer, no link", Peer(false),
     "Mode: p2p client\nPia\nLINK: ERROR.\n  ONAIR: ??? \n  LISTEN: ??? \n",
     "モード: クライアント (1 対 1)\nPia\nリンク: エラー\n  相手の ONAIR: ???\n  相手の LISTEN: "
     "???\n",
     "Mode: p2p client\nPia\nLINK: ERROR.\n  Partner's ONAIR: ???\n  Partner's LISTEN: ???\n"},
};

// StatusTextOf produces CP932. The text is turned into UTF-8 before LocalStatusText translates it
// with whichever translation is installed.
QString Shown(const SStatusSnapshot& status) {
    return LocalStatusText(QString::fromStdString(Cp932ToUtf8(StatusTextOf(status))));
}

}  // namespace

class StatusTextTest : public QObject {
    Q_OBJECT
private slots:
    // A translation is installed right before each Shown, so each comparison uses the locale just
    // set. The source comparison does not depend on any translation.
    void WordsEverySnapshotInBothLanguages() {
        for (const SCase& c : CASES) {
            const std::string szSource = Cp932ToUtf8(StatusTextOf(c.status));
            QCOMPARE(QString::fromStdString(szSource), QString::fromUtf8(c.pszSource));
            InstallUiTranslation(QLocale(QLocale::Japanese, QLocale::Japan));
            QCOMPARE(Shown(c.status), QString::fromUtf8(c.pszJapanese));
            InstallUiTranslation(QLocale(QLocale::English, QLocale::UnitedStates));
            QCOMPARE(Shown(c.status), QString::fromUtf8(c.pszEnglish));
        }
    }

    // The server's text fills the panel at most to its old size, never past it.
    void LongServerTextIsCutAtThePanelsSize() {
        // The status lines come first, so it is the 2000-byte server text that gets cut, leaving
        // the whole text at 1023 bytes.
        SStatusSnapshot status = ServerClient(true);
        status.szServerTextCp932 = std::string(2000, 'x');
        const std::string sz = StatusTextOf(status);
        QCOMPARE(sz.size(), size_t{1023});
        QVERIFY(sz.starts_with("Mode: s/c client\nLINK: OK.\nxxx"));
    }
};

// Runs the tests without a GUI application, because only text is compared here.
QTEST_GUILESS_MAIN(StatusTextTest)
#include "StatusTextTest.moc"
