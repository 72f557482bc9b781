<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>AppStrings</name>
    <message>
        <source>(自分)</source>
        <translation>(you)</translation>
    </message>
    <message>
        <source>このサーバ: %1 ポート %2</source>
        <translation>This server: %1 port %2</translation>
    </message>
    <message>
        <source>たるばねへようこそ。話す相手 (サーバか相手のパソコン) のホスト名とポート番号、あなたの名前を入れて OK を押してください。サーバとして動かすときは「サーバ動作」をチェックします。あとで「通信設定」からいつでも変えられます。</source>
        <translation>Welcome to Talvane. Enter the host and port of whom you talk to (the server or your partner&apos;s computer) and your name, then press OK. To run as the server, tick &quot;Server&quot;. You can change all this later in Settings.</translation>
    </message>
    <message>
        <source>リンクがつながるまで ONAIR できません (相手から応答がありません)。</source>
        <translation>ONAIR waits for the link (no answer from the partner).</translation>
    </message>
    <message>
        <source>相手が設定されていません (自分自身とつながっています)。通信設定で相手のホスト名とポート番号を入れてください。</source>
        <translation>No partner is set up (this copy is talking to itself). Enter the partner's host and port in Settings.</translation>
    </message>
    <message>
        <source>%1 から %2 秒応答がありません。相手は動いていますか? ポートは開いていますか? 暗証番号と合言葉は同じですか?</source>
        <translation>No answer from %1 for %2 s. Is the partner running, the port open, the same PIN and passphrase set?</translation>
    </message>
    <message>
        <source>PTTキー「%1」はほかのプログラムを使っているときには取れないキーです。
F9 などのファンクションキーを選んでください (通信設定)。</source>
        <translation>The push-to-talk key &quot;%1&quot; cannot be taken while another program is in use.
Choose a function key such as F9 (Settings).</translation>
    </message>
    <message>
        <source>PTTキー「%1」はほかのプログラムが使っています。
別のキーを選んでください (通信設定)。</source>
        <translation>The push-to-talk key &quot;%1&quot; is held by another program.
Choose another key (Settings).</translation>
    </message>
    <message>
        <source>「%1」をPTTキーにすると、たるばねが動いている間はどのプログラムでもそのキーが打てなくなります。
それでよければもう一度 OK を押してください。</source>
        <translation>With &quot;%1&quot; as the push-to-talk key, no program can type that key while Talvane runs.
Press OK again to use it anyway.</translation>
    </message>
    <message>
        <source>UDP ポート %1 は %2 が使っています。同じ機械でサーバとクライアントを動かすときは、クライアントの「固定」を外すか、別のポート番号にしてください (通信設定)。</source>
        <translation>UDP port %1 is held by %2. To run a server and a client on one machine, untick &quot;Fixed&quot; for the client or choose another port number (Settings).</translation>
    </message>
    <message>
        <source>ほかのプログラム</source>
        <translation>another program</translation>
    </message>
    <message>
        <source>(暗号化)</source>
        <translation>(encrypted)</translation>
    </message>
    <message>
        <source>再生デバイスを開けません (%1)。受信した音声は再生されません。
サウンドのない機械では TALVANE_AUDIO=null で起動してください。</source>
        <translation>The playback device cannot be opened (%1). Received voice is not played.
On a machine without sound, start with TALVANE_AUDIO=null.</translation>
    </message>
    <message>
        <source>GetHostByName</source>
        <translation>Host name</translation>
    </message>
    <message>
        <source>このフォルダではもう一つのたるばねが動いています:
%1
二つが同じ talvane.ini を書き換えないよう、別のフォルダで起動してください。</source>
        <translation>Another copy of Talvane is running in this folder:
%1
Start this one in another folder, so that the two do not overwrite the same talvane.ini.</translation>
    </message>
    <message>
        <source>なまえに送れない文字があります: %1
シフトJIS (CP932) の文字だけが使えます。たとえば「%2」としてください。</source>
        <translation>The name holds characters that cannot be sent: %1
Only characters of Shift JIS (CP932) can be used; for example &quot;%2&quot;.</translation>
    </message>
    <message>
        <source>設定を保存できません (talvane.ini): %1</source>
        <translation>The settings cannot be saved (talvane.ini): %1</translation>
    </message>
    <message>
        <source>talvane.ini の %1 の値 &quot;%2&quot; は使えません (%3 から %4 までの数)。
%5 を使います。ファイルの値は書き換えません。</source>
        <translation>The value &quot;%2&quot; of %1 in talvane.ini cannot be used (a number from %3 to %4 is needed).
%5 is used instead; the file keeps its value.</translation>
    </message>
    <message>
        <source>リモートホスト &quot;%1&quot; が見つかりません。localhost に接続します。</source>
        <translation>The remote host &quot;%1&quot; cannot be found. Connecting to localhost.</translation>
    </message>
    <message>
        <source>ユーザ名は16バイトまでです。
「%1」に縮めました。</source>
        <translation>A user name holds at most 16 bytes.
It was shortened to &quot;%1&quot;.</translation>
    </message>
    <message>
        <source>ウィンドウを表示</source>
        <translation>Show window</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>サーバモード時はポート番号は固定されます。</source>
        <translation>In server mode the port number is fixed.</translation>
    </message>
    <message>
        <source>正しいポート番号を入力してください</source>
        <translation>Please enter a correct port number</translation>
    </message>
    <message>
        <source>パスフレーズに talvane.ini (Shift-JIS) に保存できない文字があります。
別のパスフレーズにするか、talvane.ini を UTF-8 で保存し直してください。</source>
        <translation>The passphrase holds characters that talvane.ini (saved in Shift-JIS) cannot hold.
Choose another passphrase, or save talvane.ini in UTF-8.</translation>
    </message>
    <message>
        <source>正しい暗証番号を入力してください</source>
        <translation>Please enter a correct PIN</translation>
    </message>
    <message>
        <source>ホスト名が解決できません。
正しいホスト名を入力してください。</source>
        <translation>The host name cannot be resolved.
Please enter a correct host name.</translation>
    </message>
    <message>
        <source>私のIPは？</source>
        <translation>What is my IP?</translation>
    </message>
    <message>
        <source>IP: %1
クリップボードにコピーしました。</source>
        <translation>IP: %1
Copied to the clipboard.</translation>
    </message>
    <message>
        <source>アドレス確認ホストが設定されていません。
talvane.ini の AddressEchoHost に設定してください。</source>
        <translation>No address-echo host is set.
Set AddressEchoHost in talvane.ini.</translation>
    </message>
</context>
<context>
    <name>CConnectDialogForm</name>
    <message>
        <source>接続</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>あなた</source>
        <translation>You</translation>
    </message>
    <message>
        <source>音声</source>
        <translation>Audio</translation>
    </message>
    <message>
        <source>プッシュトゥトーク</source>
        <translation>Push-to-talk</translation>
    </message>
    <message>
        <source>セキュリティ</source>
        <translation>Security</translation>
    </message>
    <message>
        <source>送る音声:</source>
        <translation>Voice sent as:</translation>
    </message>
    <message>
        <source>MP3 (エンコーダ ライブラリ)</source>
        <translation>MP3 (encoder library)</translation>
    </message>
    <message>
        <source>相手のホスト名またはIPアドレス</source>
        <translation>Partner's host name or IP address</translation>
    </message>
    <message>
        <source>ポート番号</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>ポート番号を固定</source>
        <translation>Fixed port</translation>
    </message>
    <message>
        <source>この番号のポートで受ける (サーバでは常に固定)</source>
        <translation>Receive on this port number (always fixed for a server)</translation>
    </message>
    <message>
        <source>サーバとして動く</source>
        <translation>Run as a server</translation>
    </message>
    <message>
        <source>なまえ</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>送る音声の方式</source>
        <translation>Codec of the voice sent</translation>
    </message>
    <message>
        <source>マイク</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>スピーカー</source>
        <translation>Speaker</translation>
    </message>
    <message>
        <source>PTTキー</source>
        <translation>Push-to-talk key</translation>
    </message>
    <message>
        <source>押している間だけ送るキー (ほかのプログラムを使っていても効く)。Backspace か Delete で消せます</source>
        <translation>The key that sends while it is held (works while another program has the focus). Backspace or Delete clears it</translation>
    </message>
    <message>
        <source>PTTキーで切り替え</source>
        <translation>Push-to-talk key toggles</translation>
    </message>
    <message>
        <source>押すたびに ONAIR を入れたり切ったりする</source>
        <translation>Each press switches ONAIR on or off</translation>
    </message>
    <message>
        <source>暗証番号</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>合言葉</source>
        <translation>Passphrase</translation>
    </message>
    <message>
        <source>通信設定</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>相手のホスト名またはIPアドレス:</source>
        <translation>Partner&apos;s host name or IP address:</translation>
    </message>
    <message>
        <source>ポート番号:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>固定</source>
        <translation>Fixed</translation>
    </message>
    <message>
        <source>暗証番号:</source>
        <translation>PIN:</translation>
    </message>
    <message>
        <source>なまえ:</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>サーバ動作</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>送る音声の方式 (Opus は全員が対応しているときだけ、ほかは ADPCM)</source>
        <translation>Codec of the voice you send (Opus only while everyone can play it, ADPCM otherwise)</translation>
    </message>
    <message>
        <source>雑音除去</source>
        <translation>Clean mic</translation>
    </message>
    <message>
        <source>マイクの雑音を除き、音量をそろえて送る</source>
        <translation>Removes noise from the microphone and evens out its level before sending</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>キャンセル</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>私のIPは？</source>
        <translation>What is my IP?</translation>
    </message>
    <message>
        <source>PTTキー:</source>
        <translation>PTT key:</translation>
    </message>
    <message>
        <source>トグル</source>
        <translation>Toggle</translation>
    </message>
    <message>
        <source>合言葉:</source>
        <translation>Passphrase:</translation>
    </message>
    <message>
        <source>マイク:</source>
        <translation>Mic:</translation>
    </message>
    <message>
        <source>スピーカー:</source>
        <translation>Speaker:</translation>
    </message>
    <message>
        <source>システムの既定</source>
        <translation>System default</translation>
    </message>
</context>
<context>
    <name>CDesktopNotifier</name>
    <message>
        <source>放送できません</source>
        <translation>Cannot go on air</translation>
    </message>
    <message>
        <source>接続が切れました</source>
        <translation>Link lost</translation>
    </message>
    <message>
        <source>相手からの応答がありません。</source>
        <translation>The partner does not answer.</translation>
    </message>
    <message>
        <source>接続が戻りました</source>
        <translation>Link restored</translation>
    </message>
    <message>
        <source>相手とまた話せます。</source>
        <translation>You can talk again.</translation>
    </message>
    <message>
        <source>録音を保存しました</source>
        <translation>Recording saved</translation>
    </message>
    <message>
        <source>録音ファイルに書き込めません</source>
        <translation>Cannot write the recording</translation>
    </message>
    <message>
        <source>録音を止めました。</source>
        <translation>Recording stopped.</translation>
    </message>
    <message>
        <source>録音を止めました。%1 にそこまでの録音があります。</source>
        <translation>Recording stopped. %1 holds what was recorded until then.</translation>
    </message>
    <message>
        <source>サウンドデバイスが見つかりません</source>
        <translation>Sound device not found</translation>
    </message>
    <message>
        <source>%1 の代わりに既定のデバイスを使います。</source>
        <translation>Using the default device instead of %1.</translation>
    </message>
    <message>
        <source>サウンドデバイスが外れました</source>
        <translation>Sound device unplugged</translation>
    </message>
    <message>
        <source>%1 が外れました。%2 を使います。</source>
        <translation>%1 unplugged — using %2</translation>
    </message>
</context>
<context>
    <name>CPortalHotkey</name>
    <message>
        <source>プッシュトゥトーク（押している間 ONAIR）</source>
        <translation>Push to talk (ONAIR while held)</translation>
    </message>
</context>
<context>
    <name>CMainWindowForm</name>
    <message>
        <source>曲情報</source>
        <translation>Track information</translation>
    </message>
    <message>
        <source>接続の状態</source>
        <translation>Connection status</translation>
    </message>
    <message>
        <source>マイクの音量</source>
        <translation>Microphone volume</translation>
    </message>
    <message>
        <source>マイクの音量 (上ほど大きい)</source>
        <translation>Microphone volume (louder towards the top)</translation>
    </message>
    <message>
        <source>マイクのレベル</source>
        <translation>Microphone level</translation>
    </message>
    <message>
        <source>スピーカーの音量</source>
        <translation>Speaker volume</translation>
    </message>
    <message>
        <source>スピーカーの音量 (上ほど大きい)</source>
        <translation>Speaker volume (louder towards the top)</translation>
    </message>
    <message>
        <source>スピーカーのレベル</source>
        <translation>Speaker level</translation>
    </message>
    <message>
        <source>押すと送信を始めたり止めたりする</source>
        <translation>Starts or stops sending</translation>
    </message>
    <message>
        <source>受けた音声を鳴らすかどうか</source>
        <translation>Plays or mutes the voice received</translation>
    </message>
    <message>
        <source>聞こえる音声を録音する</source>
        <translation>Records what is heard</translation>
    </message>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>[Meta Infomation]</source>
        <translation>[Meta Infomation]</translation>
    </message>
    <message>
        <source>[RemoteUserInformation]</source>
        <translation>[RemoteUserInformation]</translation>
    </message>
    <message>
        <source>MIC</source>
        <translation>MIC</translation>
    </message>
    <message>
        <source>SPK</source>
        <translation>SPK</translation>
    </message>
    <message>
        <source>ONAIR</source>
        <translation>ONAIR</translation>
    </message>
    <message>
        <source>LISTEN</source>
        <translation>LISTEN</translation>
    </message>
    <message>
        <source>REC</source>
        <translation>REC</translation>
    </message>
    <message>
        <source>通信設定</source>
        <translation>Settings</translation>
    </message>
</context>
<context>
    <name>CoreText</name>
    <message>
        <source>たるばね v1.20 b22d</source>
        <translation>Talvane v1.20 b22d</translation>
    </message>
    <message>
        <source>チャンネルが空くまでまってちょ。</source>
        <translation>Please wait until the channel is free.</translation>
    </message>
    <message>
        <source>誰かは放送中。</source>
        <translation>Someone is on the air.</translation>
    </message>
    <message>
        <source>WAVE-IN Open() エラー</source>
        <translation>Microphone error</translation>
    </message>
    <message>
        <source>非同期ソケットエラー:%1</source>
        <translation>Socket error: %1</translation>
    </message>
</context>
</TS>
