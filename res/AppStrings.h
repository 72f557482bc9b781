#pragma once
// The window's fixed texts, UTF-8 as Qt shows them. The caption itself comes from AppTitle()
// (MainWindowLink.h) so that the core and the window show the same one. Texts the user reads
// are shown through UiText() (UiTranslation.h), which gives them in the user's language.

#include <QtGlobal>

// Class name of the main window; also its object name, so tools can find the window by it.
inline constexpr const char* IDS_WINDOW_CLASS = "VAVORUVU";
// Section of talvane.ini that holds every setting.
inline constexpr const char* IDS_INI_SECTION = "たるばね";
inline constexpr const char* IDS_INI_FILE = "talvane.ini";
// The icon of the window and the tray (a Qt resource).
inline constexpr const char* IDS_ICON = ":/talvane.png";

// Tray menu.
inline constexpr const char* IDS_TRAY_SHOW = QT_TRANSLATE_NOOP("AppStrings", "ウィンドウを表示");
inline constexpr const char* IDS_TRAY_QUIT = QT_TRANSLATE_NOOP("AppStrings", "終了");

// Connection settings dialog.
inline constexpr const char* IDS_SERVER_PORT_FIXED =
    QT_TRANSLATE_NOOP("AppStrings", "サーバモード時はポート番号は固定されます。");
inline constexpr const char* IDS_BAD_PORT =
    QT_TRANSLATE_NOOP("AppStrings", "正しいポート番号を入力してください");
inline constexpr const char* IDS_NAME_SHORTENED =
    QT_TRANSLATE_NOOP("AppStrings", "ユーザ名は16バイトまでです。\n「%1」に縮めました。");
inline constexpr const char* IDS_BAD_CODE =
    QT_TRANSLATE_NOOP("AppStrings", "正しい暗証番号を入力してください");
inline constexpr const char* IDS_PASSPHRASE_NOT_HELD = QT_TRANSLATE_NOOP(
    "AppStrings",
    "パスフレーズに talvane.ini (Shift-JIS) に保存できない文字があります。\n別のパスフレーズ"
    "にするか、talvane.ini を UTF-8 で保存し直してください。");
inline constexpr const char* IDS_HOST_CAPTION = QT_TRANSLATE_NOOP("AppStrings", "GetHostByName");
inline constexpr const char* IDS_HOST_UNRESOLVED = QT_TRANSLATE_NOOP(
    "AppStrings", "ホスト名が解決できません。\n正しいホスト名を入力してください。");
inline constexpr const char* IDS_MY_IP_CAPTION = QT_TRANSLATE_NOOP("AppStrings", "私のIPは？");
inline constexpr const char* IDS_MY_IP_RESULT =
    QT_TRANSLATE_NOOP("AppStrings", "IP: %1\nクリップボードにコピーしました。");
inline constexpr const char* IDS_MY_IP_NO_HOST =
    QT_TRANSLATE_NOOP("AppStrings",
                      "アドレス確認ホストが設定されていません。\ntalvane.ini の AddressEchoHost "
                      "に設定してください。");

// Settings read at start-up.
inline constexpr const char* IDS_SETTINGS_UNSAVABLE =
    QT_TRANSLATE_NOOP("AppStrings", "設定を保存できません (talvane.ini): %1");
inline constexpr const char* IDS_BAD_SETTING =
    QT_TRANSLATE_NOOP("AppStrings",
                      "talvane.ini の %1 の値 \"%2\" は使えません (%3 から %4 までの数)。\n"
                      "%5 を使います。ファイルの値は書き換えません。");
inline constexpr const char* IDS_HOST_NOT_FOUND = QT_TRANSLATE_NOOP(
    "AppStrings", "リモートホスト \"%1\" が見つかりません。localhost に接続します。");
inline constexpr const char* IDS_NAME_NOT_CP932 =
    QT_TRANSLATE_NOOP("AppStrings",
                      "なまえに送れない文字があります: %1\n"
                      "シフトJIS (CP932) の文字だけが使えます。たとえば「%2」としてください。");

// Start-up.
inline constexpr const char* IDS_FOLDER_IN_USE = QT_TRANSLATE_NOOP(
    "AppStrings",
    "このフォルダではもう一つのたるばねが動いています:\n%1\n"
    "二つが同じ talvane.ini を書き換えないよう、別のフォルダで起動してください。");

// Main window.
inline constexpr const char* IDS_SECURE_MARK = QT_TRANSLATE_NOOP("AppStrings", "(暗号化)");
inline constexpr const char* IDS_NO_PLAYBACK =
    QT_TRANSLATE_NOOP("AppStrings",
                      "再生デバイスを開けません (%1)。受信した音声は再生されません。\n"
                      "サウンドのない機械では TALVANE_AUDIO=null で起動してください。");
inline constexpr const char* IDS_PRESS_KEY =
    QT_TRANSLATE_NOOP("AppStrings", "キーを押してください");
inline constexpr const char* IDS_PORT_IN_USE = QT_TRANSLATE_NOOP(
    "AppStrings",
    "UDP ポート %1 は %2 が使っています。同じ機械でサーバとクライアントを動かすときは、"
    "クライアントの「固定」を外すか、別のポート番号にしてください (通信設定)。");
inline constexpr const char* IDS_PORT_HOLDER_UNKNOWN =
    QT_TRANSLATE_NOOP("AppStrings", "ほかのプログラム");

// Push-to-talk key.
inline constexpr const char* IDS_PTT_KEY_UNUSABLE =
    QT_TRANSLATE_NOOP("AppStrings",
                      "PTTキー「%1」はほかのプログラムを使っているときには取れないキーです。\n"
                      "F9 などのファンクションキーを選んでください (通信設定)。");
inline constexpr const char* IDS_PTT_KEY_TAKEN =
    QT_TRANSLATE_NOOP("AppStrings",
                      "PTTキー「%1」はほかのプログラムが使っています。\n"
                      "別のキーを選んでください (通信設定)。");
inline constexpr const char* IDS_PTT_TYPING_KEY =
    QT_TRANSLATE_NOOP("AppStrings",
                      "「%1」をPTTキーにすると、たるばねが動いている間はどのプログラムでも"
                      "そのキーが打てなくなります。\nそれでよければもう一度 OK を押してください。");

// The connection settings on the very first start.
inline constexpr const char* IDS_FIRST_START = QT_TRANSLATE_NOOP(
    "AppStrings",
    "たるばねへようこそ。話す相手 (サーバか相手のパソコン) のホスト名とポート番号、"
    "あなたの名前を入れて OK を押してください。サーバとして動かすときは「サーバ動作」を"
    "チェックします。あとで「通信設定」からいつでも変えられます。");

// Status panel hints.
inline constexpr const char* IDS_LINK_TO_SELF = QT_TRANSLATE_NOOP(
    "AppStrings",
    "相手が設定されていません (自分自身とつながっています)。通信設定で相手のホスト名と"
    "ポート番号を入れてください。");
inline constexpr const char* IDS_LINK_NO_ANSWER = QT_TRANSLATE_NOOP(
    "AppStrings",
    "%1 から %2 秒応答がありません。相手は動いていますか? ポートは開いていますか? "
    "暗証番号と合言葉は同じですか?");
inline constexpr const char* IDS_ONAIR_NEEDS_LINK = QT_TRANSLATE_NOOP(
    "AppStrings", "リンクがつながるまで ONAIR できません (相手から応答がありません)。");
inline constexpr const char* IDS_SERVER_ADDRESS =
    QT_TRANSLATE_NOOP("AppStrings", "このサーバ: %1 ポート %2");
inline constexpr const char* IDS_OWN_ENTRY = QT_TRANSLATE_NOOP("AppStrings", "(自分)");
