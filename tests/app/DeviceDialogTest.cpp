// The connection dialog's sound devices against a private PulseAudio server: listed by the
// names people see, saved by their stable names, chosen again when the dialog reopens, and the
// lists updated while the dialog is open when a device comes or goes.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <optional>

#include "AppGlobals.h"
#include "CConnectDialog.h"
#include "Cp932.h"
#include "DeviceSettings.h"
#include "FakeAppCore.h"
#include "MessageRecorder.h"
#include "PulseServer.h"
#include "Settings.h"
#include "TempDir.h"
#include "WaveDeviceChoice.h"

// Each test shares one PulseAudio server started once in initTestCase, while the working folder,
// settings and fake core are built afresh in init and dropped in cleanup.
class DeviceDialogTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Without pulseaudio, or with a server that never becomes ready, the whole class is
        // skipped rather than failed.
        if (!CPulseServer::IsInstalled()) {
            QSKIP("pulseaudio is not installed");
        }
        m_pServer = std::make_unique<CPulseServer>(m_serverDir.Path());
        if (!m_pServer->IsReady()) {
            QSKIP("the PulseAudio server did not start here");
        }
        // Two null sinks and two null sources give each list stable names that differ from their
        // descriptions, so a test can tell a shown description from a saved name.
        Pactl(
            "load-module module-null-sink sink_name=talvane_a "
            "sink_properties=device.description=Speakers");
        Pactl(
            "load-module module-null-sink sink_name=talvane_b "
            "sink_properties=device.description=Headset");
        Pactl(
            "load-module module-null-source source_name=talvane_mic_a "
            "\"description='Desk microphone'\"");
        Pactl(
            "load-module module-null-source source_name=talvane_mic_b "
            "\"description='Headset microphone'\"");
        // Before the program's backend is first chosen.
        qputenv("TALVANE_AUDIO", "pulse");
        // PULSE_SERVER points the program's client at the private server instead of the user's own
        // session.
        qputenv("PULSE_SERVER", QByteArray::fromStdString(m_pServer->Address()));
    }
    void init() {
        // The temporary working folder comes first, because the ini file is opened by a relative
        // name and so lands inside it.
        m_pCwd.emplace();
        g_IniFile.Init("talvane.ini", Utf8ToCp932("たるばね").c_str());
        g_Settings = LoadSettings(g_IniFile);
        m_pCore.emplace();
        m_pCore->m_ctx.m_Texts.SetUserName("unnamed");
        m_pCore->m_socket.SetRemote("127.0.0.1", 9013);
    }
    void cleanup() {
        // Empty device names are saved before the core and folder go, so the next test starts with
        // no saved choice.
        SaveDevices("", "");
        m_pCore.reset();
        m_pCwd.reset();
    }

    void devicesAreListedByDescriptionAndSavedByName() {
        CMessageRecorder recorder;
        CConnectDialog dialog(*m_pCore, nullptr);
        dialog.show();
        QComboBox* pPlayback = List(dialog, "IDC_PLAYBACK_DEVICE");
        QComboBox* pCapture = List(dialog, "IDC_CAPTURE_DEVICE");
        QCOMPARE(pPlayback->currentIndex(), 0);  // the system default, for a new user
        const int nHeadset = pPlayback->findText(QStringLiteral("Headset"));
        // findText gives -1 when absent; requiring more than zero also keeps a real device apart
        // from the default entry at index 0.
        QVERIFY(nHeadset > 0);
        QVERIFY(pPlayback->findText(QStringLiteral("Speakers")) > 0);
        // The item's data holds the stable sink name, while its text holds the description shown
        // to the user.
        QCOMPARE(pPlayback->itemData(nHeadset).toString(), QStringLiteral("talvane_b"));
        QVERIFY(pCapture->findText(QStringLiteral("Desk microphone")) > 0);
        const int nMic = pCapture->findText(QStringLiteral("Headset microphone"));
        QVERIFY(nMic > 0);
        pPlayback->setCurrentIndex(nHeadset);
        pCapture->setCurrentIndex(nMic);
        dialog.findChild<QLineEdit*>(QStringLiteral("IDC_REMOTE_HOST"))
            ->setText(QStringLiteral("localhost"));
        Click(dialog, "IDOK");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        char szName[64];
        // ReadString copies into the 64-byte buffer; names such as "talvane_b" fit well within it.
        g_IniFile.ReadString("PlaybackDevice", szName, sizeof szName);
        QCOMPARE(QByteArray(szName), QByteArray("talvane_b"));
        g_IniFile.ReadString("CaptureDevice", szName, sizeof szName);
        QCOMPARE(QByteArray(szName), QByteArray("talvane_mic_b"));

        // As after a restart: the saved names are read back and shown by description.
        SetWaveDeviceChoice(EWaveDir::Out, "");
        // Only the playback choice was cleared above, so the reopened dialog must take "Headset"
        // from what ApplySavedDevices reads back.
        ApplySavedDevices();
        CConnectDialog again(*m_pCore, nullptr);
        again.show();
        QCOMPARE(List(again, "IDC_PLAYBACK_DEVICE")->currentText(), QStringLiteral("Headset"));
        QCOMPARE(List(again, "IDC_CAPTURE_DEVICE")->currentText(),
                 QStringLiteral("Headset microphone"));
    }

    void theOpenDialogFollowsDevicesComingAndGoing() {
        CMessageRecorder recorder;
        CConnectDialog dialog(*m_pCore, nullptr);
        dialog.show();
        QComboBox* pPlayback = List(dialog, "IDC_PLAYBACK_DEVICE");
        pPlayback->setCurrentIndex(pPlayback->findText(QStringLiteral("Speakers")));
        // load-module prints the new module's index; trimming drops the line end so the index can
        // be passed to unload-module later.
        const QString szModule = Pactl(
                                     "load-module module-null-sink sink_name=talvane_dock "
                                     "sink_properties=device.description=Dock")
                                     .trimmed();
        // The new sink reaches the open dialog only after a server event, so the list is polled
        // for up to 10 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(pPlayback->findText(QStringLiteral("Dock")) > 0, 10000);
        QCOMPARE(pPlayback->currentText(), QStringLiteral("Speakers"));  // the choice stays
        Pactl("unload-module " + szModule.toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(pPlayback->findText(QStringLiteral("Dock")) < 0, 10000);
        QCOMPARE(pPlayback->currentText(), QStringLiteral("Speakers"));
    }

private:
    // A failed pactl is only warned about and whatever output was gathered is returned, so the
    // test's own checks are what fail.
    QString Pactl(const std::string& szArgs) {
        std::string out;
        if (!m_pServer->Pactl(szArgs, out)) {
            qWarning("pactl %s failed", szArgs.c_str());
        }
        return QString::fromStdString(out);
    }
    // Controls are looked up by object name, for example "IDC_PLAYBACK_DEVICE".
    static QComboBox* List(CConnectDialog& dialog, const char* pszName) {
        return dialog.findChild<QComboBox*>(QString::fromLatin1(pszName));
    }
    static void Click(CConnectDialog& dialog, const char* pszName) {
        dialog.findChild<QPushButton*>(QString::fromLatin1(pszName))->click();
    }

    // Members are destroyed in reverse order, so this folder outlives the server declared after
    // it.
    CTempDir m_serverDir;
    std::unique_ptr<CPulseServer> m_pServer;
    // Held as optionals so init and cleanup can build and tear down the working folder and fake
    // core for each test.
    std::optional<CTempCwd> m_pCwd;
    std::optional<CFakeAppCore> m_pCore;
};

// QTEST_MAIN supplies main and the application object the dialogs need.
QTEST_MAIN(DeviceDialogTest)
#include "DeviceDialogTest.moc"
