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
#include "Settings.h"

namespace {

// Outlives every global object of the program (constant initialisation), so a worker thread
// that logs during the exit teardowns still finds it.
constinit CLogWindowLink g_LogWindowLink;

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

// The settings of this run: each option, else the state file's key, else the default.
SSettings ReadSettings(const SServerOptions& opts) {
    g_IniFile.SetBadValueHandler(LogBadSetting);
    SSettings settings = LoadSettings(g_IniFile);
    settings.bServerMode = true;
    settings.nRemotePort = opts.nPort.value_or(settings.nRemotePort);
    settings.nSecureCode = opts.nSecureCode.value_or(settings.nSecureCode);
    if (!opts.szPassphraseFile.empty()) {
        settings.szPassphrase = CleanPassphrase(opts.szPassphrase);
    }
    settings.szUserName = opts.szNameCp932.value_or(settings.szUserName);
    settings.eCodec = opts.eCodec.value_or(settings.eCodec);
    return settings;
}

void ApplySettings(IAppCore& core, const SSettings& settings) {
    CSessionContext& session = core.Session();
    CUdpSocket& socket = core.Socket();
    session.m_ClientList.ClearPresence();
    core.ClearPresence();
    session.m_bServerMode = true;
    session.m_bListen = false;  // no sound device: nothing is played
    session.m_bRecording = false;
    core.StopOnAir();
    session.m_Texts.SetUserName(settings.szUserName);
    session.m_bEncoderAvailable = core.IsEncoderLoaded();
    if (session.m_bEncoderAvailable) {
        core.OpenEncoder(MP3_KBPS);
    }
    session.m_bUseGogo = session.m_bEncoderAvailable.load() && settings.eCodec == ECodecChoice::Mp3;
    session.m_bUseOpus = settings.eCodec == ECodecChoice::Opus;
    core.OpenDecoder(MP3_KBPS);
    if (ApplySecureSettings(socket, settings) != 0) {
        DebugLog("secure mode: the key could not be derived; nothing will be understood");
    }
    socket.SetRemote("127.0.0.1", settings.nRemotePort);  // a server has no partner; no lookup
    socket.Start(settings.nRemotePort);
}

void SaveState(IAppCore& core, SSettings& settings) {
    settings.szUserName = core.Session().m_Texts.GetUserName();
    settings.bUseGogo = core.Session().m_bUseGogo.load();
    if (!SaveSettings(g_IniFile, settings, ESettingsSave::HeadlessExit)) {
        LogTextLine("settings: not saved at exit");
    }
}

void LogStart(const SSettings& settings, const CSessionContext& session, int nBoundPort,
              bool bSecure) {
    const bool bMp3Missing =
        settings.eCodec == ECodecChoice::Mp3 && !session.m_bEncoderAvailable.load();
    LogTextLine("headless server \"" + Cp932ToUtf8(settings.szUserName) +
                "\" listening on UDP port " + std::to_string(nBoundPort) + ", codec " +
                (bMp3Missing ? "adpcm (mp3 needs libgogo.so)" : CodecSettingName(settings.eCodec)) +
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
    g_Settings = ReadSettings(opts);
    SSettings& settings = g_Settings;
    ApplySettings(core, settings);
    const int nBoundPort = core.Socket().WaitUntilBound();
    if (nBoundPort == 0) {
        DebugLog("no socket could be bound on port %d: exiting", settings.nRemotePort);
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
