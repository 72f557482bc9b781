#include "HeadlessServer.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AppGlobals.h"
#include "AppStrings.h"
#include "CCloseOnSignal.h"
#include "CLogWindowLink.h"
#include "CRosterLog.h"
#include "CUdpSocket.h"
#include "Cp932.h"
#include "DebugLog.h"
#include "FolderLock.h"
#include "IAppCore.h"
#include "MainSettings.h"
#include "NatSetup.h"
#include "SecureMode.h"
#include "ServerOptions.h"
#include "SessionContext.h"

namespace {

// Outlives every global object of the program (constant initialisation), so a worker thread
// that logs during the exit teardowns still finds it.
constinit CLogWindowLink g_LogWindowLink;

const char* CodecName(ECodecChoice eCodec) {
    switch (eCodec) {
        case ECodecChoice::Mp3:
            return "mp3";
        case ECodecChoice::Opus:
            return "opus";
        case ECodecChoice::Adpcm:
            break;
    }
    return "adpcm";
}

// The settings of this run: each option, else the state file's key, else the default.
struct SServerSettings {
    int nPort = DEFAULT_PORT;
    uint32_t nSecureCode = 0;
    std::string szPassphrase;  // UTF-8; empty: secure mode off
    std::string szNameCp932;
    ECodecChoice eCodec = ECodecChoice::Adpcm;
};

int PortSetting(const SServerOptions& opts) {
    if (opts.nPort) {
        return *opts.nPort;
    }
    // A value that is no port is logged once and kept in the file; the default is used.
    return static_cast<int>(g_IniFile.ReadChecked(KEY_REMOTE_PORT, 0, 65535, DEFAULT_PORT));
}

ECodecChoice CodecSetting(const SServerOptions& opts) {
    if (opts.eCodec) {
        return *opts.eCodec;
    }
    char szCodec[16];
    g_IniFile.ReadString(KEY_CODEC, szCodec, sizeof szCodec, "");
    const std::string_view codec(szCodec);
    if (codec == "opus") {
        return ECodecChoice::Opus;
    }
    const bool bMp3 = codec.empty() ? g_IniFile.ReadInt(KEY_USE_GOGO, 0) != 0 : codec == "mp3";
    return bMp3 ? ECodecChoice::Mp3 : ECodecChoice::Adpcm;
}

// A value in the state file that is refused (no number, out of range) is logged once; it stays
// in the file and the default stands in for it.
void LogBadSetting(const char* pszKey, const std::string& szValue, int64_t nMin, int64_t nMax,
                   int64_t nUsed) {
    // A hand-edited value may be any length: the log shows its start and its size.
    constexpr size_t MAX_SHOWN = 40;
    std::string szShown = Cp932ToUtf8(szValue.substr(0, MAX_SHOWN));
    if (szValue.size() > MAX_SHOWN) {
        szShown += "… (" + std::to_string(szValue.size()) + " bytes)";
    }
    LogTextLine(std::string("talvane.ini: ") + pszKey + " \"" + szShown +
                "\" is not a number from " + std::to_string(nMin) + " to " + std::to_string(nMax) +
                "; using " + std::to_string(nUsed));
}

SServerSettings ReadSettings(const SServerOptions& opts) {
    g_IniFile.SetBadValueHandler(LogBadSetting);
    SServerSettings settings;
    settings.nPort = PortSetting(opts);
    settings.nSecureCode = opts.nSecureCode ? *opts.nSecureCode
                                            : static_cast<uint32_t>(g_IniFile.ReadChecked(
                                                  KEY_SECURE_CODE, INT32_MIN, UINT32_MAX, 0));
    settings.szPassphrase = opts.szPassphraseFile.empty() ? ReadPassphraseSetting()
                                                          : CleanPassphrase(opts.szPassphrase);
    if (opts.szNameCp932) {
        settings.szNameCp932 = *opts.szNameCp932;
    } else {
        char szName[USER_NAME_SIZE + 1];
        g_IniFile.ReadString(KEY_USERNAME, szName, sizeof szName, "unnamed");
        settings.szNameCp932 = szName;
    }
    settings.eCodec = CodecSetting(opts);
    return settings;
}

void ApplySettings(IAppCore& core, const SServerSettings& settings) {
    CSessionContext& session = core.Session();
    CUdpSocket& socket = core.Socket();
    session.m_ClientList.ClearPresence();
    core.ClearPresence();
    session.m_bServerMode = true;
    session.m_bListen = false;  // no sound device: nothing is played
    session.m_bRecording = false;
    core.StopOnAir();
    session.m_Texts.SetUserName(settings.szNameCp932);
    session.m_bEncoderAvailable = core.IsEncoderLoaded();
    if (session.m_bEncoderAvailable) {
        core.OpenEncoder(MP3_KBPS);
    }
    session.m_bUseGogo = session.m_bEncoderAvailable.load() && settings.eCodec == ECodecChoice::Mp3;
    session.m_bUseOpus = settings.eCodec == ECodecChoice::Opus;
    core.OpenDecoder(MP3_KBPS);
    socket.SetSecureCode(settings.nSecureCode);
    if (ApplySecureMode(socket, settings.szPassphrase, settings.nSecureCode) != 0) {
        DebugLog("secure mode: the key could not be derived; nothing will be understood");
    }
    socket.SetRemote("127.0.0.1", settings.nPort);  // a server has no partner; no lookup
    socket.Start(settings.nPort);
}

// What the window's close writes, less what a server without a window has not got.
void SaveState(IAppCore& core, const SServerSettings& settings) {
    CSessionContext& session = core.Session();
    const CResult saved = g_IniFile.WriteTexts({
        Number(KEY_REMOTE_PORT, settings.nPort),
        Number(KEY_SECURE_CODE, static_cast<int>(core.Socket().GetSecureCode())),
        Cp932Text(KEY_USERNAME, session.m_Texts.GetUserName()),
        Number(KEY_SERVER_MODE, 1),
        Number(KEY_USE_GOGO, session.m_bUseGogo ? 1 : 0),
        Cp932Text(KEY_CODEC, CodecName(settings.eCodec)),
    });
    if (!saved) {
        LogTextLine("settings: not saved at exit");
    }
}

void LogStart(const SServerSettings& settings, const CSessionContext& session, int nBoundPort,
              bool bSecure) {
    const bool bMp3Missing =
        settings.eCodec == ECodecChoice::Mp3 && !session.m_bEncoderAvailable.load();
    LogTextLine("headless server \"" + Cp932ToUtf8(settings.szNameCp932) +
                "\" listening on UDP port " + std::to_string(nBoundPort) + ", codec " +
                (bMp3Missing ? "adpcm (mp3 needs libgogo.so)" : CodecName(settings.eCodec)) +
                ", secure mode " + (bSecure ? "on" : "off") + ", state in " + g_IniFile.GetPath());
}

}  // namespace

int RunHeadlessServer(int argc, char** argv, IAppCore& core, const SServerOptions& opts) {
    int nQtArgc = argc > 0 ? 1 : 0;  // Qt's own options are not read
    QCoreApplication app(nQtArgc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("talvane"));
    SetMainWindow(&g_LogWindowLink);
    // From here a signal that comes while the key is derived ends the run cleanly once the
    // event loop runs.
    CCloseOnSignal closeOnSignal([] { QCoreApplication::quit(); });

    // Two servers in one state folder would share talvane.ini: the second one ends.
    std::string szFolder;
    if (!LockWorkingFolder(szFolder)) {
        std::fprintf(stderr,
                     "talvane: another copy runs in %s; two would overwrite each other's "
                     "talvane.ini: use another --state-dir\n",
                     szFolder.c_str());
        return EXIT_FAILURE;
    }
    g_IniFile.Init(IDS_INI_FILE, Utf8ToCp932(IDS_INI_SECTION).c_str());
    g_IniFile.SetFailureHandler(
        [](const std::string& szReason) { LogTextLine("cannot save talvane.ini: " + szReason); });
    // A state file that holds a passphrase (written by hand) is readable by its owner alone.
    g_IniFile.KeepPrivate(KEY_PASSPHRASE);
    g_IniFile.ReportUnsavable();
    const SServerSettings settings = ReadSettings(opts);
    ApplySettings(core, settings);
    const int nBoundPort = core.Socket().WaitUntilBound();
    if (nBoundPort == 0) {
        DebugLog("no socket could be bound on port %d: exiting", settings.nPort);
        return EXIT_FAILURE;
    }
    LogStart(settings, core.Session(), nBoundPort, core.Socket().IsSecure());
    // A server behind a home router asks it to forward the port, as the desktop program does;
    // the mapping is removed when the worker threads end.
    StartNatTraversal(core.Socket(), true, true);

    CRosterLog rosterLog;
    QTimer tick;
    core.StartSessionClock();
    // The roster's changes go to the log once a second, as the session's clock sees them.
    QObject::connect(&tick, &QTimer::timeout, [&core, &rosterLog] {
        for (const std::string& szLine : rosterLog.Update(SRosterView::Of(core.Session()))) {
            LogTextLine(szLine);
        }
    });
    tick.start(1000);
    const int nExitCode = QCoreApplication::exec();

    tick.stop();
    core.StopSessionClock();
    core.StopCapture();
    core.Socket().PostQuit();
    core.StopRecording();
    SaveState(core, settings);
    DebugLog("headless server: stopped");
    return nExitCode;
}
