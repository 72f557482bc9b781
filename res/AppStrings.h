#pragma once
// The window's fixed texts, UTF-8 as Qt shows them. The caption itself comes from AppTitle()
// (MainWindowLink.h) so that the core and the window show the same one.

// Class name of the main window; also its object name, so tools can find the window by it.
inline constexpr const char* IDS_WINDOW_CLASS = "VAVORUVU";
// Section of talvane.ini that holds every setting.
inline constexpr const char* IDS_INI_SECTION = "たるばね";
inline constexpr const char* IDS_INI_FILE = "talvane.ini";
// The icon of the window and the tray (a Qt resource).
inline constexpr const char* IDS_ICON = ":/talvane.png";

// Tray menu.
inline constexpr const char* IDS_TRAY_SHOW = "ウィンドウを表示";
inline constexpr const char* IDS_TRAY_QUIT = "終了";

// Connection settings dialog.
inline constexpr const char* IDS_SERVER_PORT_FIXED = "サーバモード時はポート番号は固定されます。";
inline constexpr const char* IDS_BAD_PORT = "正しいポート番号を入力してください";
inline constexpr const char* IDS_BAD_CODE = "正しい暗証番号を入力してください";
inline constexpr const char* IDS_HOST_CAPTION = "GetHostByName";
inline constexpr const char* IDS_HOST_UNRESOLVED =
    "ホスト名が解決できません。\n正しいホスト名を入力してください。";
inline constexpr const char* IDS_MY_IP_CAPTION = "私のIPは？";
inline constexpr const char* IDS_MY_IP_RESULT = "IP: %1\nクリップボードにコピーしました。";
inline constexpr const char* IDS_MY_IP_NO_HOST =
    "アドレス確認ホストが設定されていません。\ntalvane.ini の AddressEchoHost に設定してください。";
