// The main window under the offscreen platform: start-up from no settings and from saved ones,
// the two-state buttons, the sliders, the queued calls of other threads, minimising without a
// tray host, and the round trip of the settings through shutdown and a second start.

#include <arpa/inet.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "AppGlobals.h"
#include "CCloseOnSignal.h"
#include "CConnectDialog.h"
#include "CMainWindow.h"
#include "CMainWindowLink.h"
#include "CTrayIcon.h"
#include "CTwoStateButton.h"
#include "Cp932.h"
#include "FakeAppCore.h"
#include "MainSettings.h"
#include "MessageRecorder.h"
#include "PresenceTick.h"
#include "SessionTexts.h"
#include "Settings.h"
#include "TempDir.h"
#include "UdpPeer.h"

namespace {

// One start of the program's window in the current directory.
struct SRun {
    CFakeAppCore core;
    CMainWindowLink link;
    std::unique_ptr<CMainWindow> pWnd;

    explicit SRun(bool bWelcome = false) {
        pWnd = std::make_unique<CMainWindow>(core, link);
        pWnd->WelcomeOnFirstStart(bWelcome);
        pWnd->show();
    }
    ~SRun() {
        pWnd.reset();
        core.m_socket.Stop();
    }
    // Initialisation and the button states it queued.
    bool WaitStarted() {
        if (!QTest::qWaitFor([this] { return pWnd->IsInitialised(); }, 10000)) {
            return false;
        }
        core.m_socket.WaitUntilBound();
        QTest::qWait(50);  // the queued button states follow initialisation
        return true;
    }
    bool Down(int nId) const { return pWnd->Button(nId)->isChecked(); }
    int SliderPos(int nId) const { return pWnd->Slider(nId)->value(); }
};

class CPaintCounter : public QObject {
public:
    int m_nPaints = 0;

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override {
        m_nPaints += pEvent->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

std::string IniText() {
    return Cp932ToUtf8(ReadFileBytes("talvane.ini"));
}

void WriteIni(const std::string& szBodyUtf8) {
    WriteFileBytes("talvane.ini", Utf8ToCp932("[たるばね]\n" + szBodyUtf8));
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // A box the test did not expect (the socket's bind error when another program holds 9013)
    // is recorded rather than shown, so it can never block the test.
    void init() {
        m_pCwd.emplace();
        m_pRecorder.emplace();
    }
    void cleanup() {
        m_pRecorder.reset();
        m_pCwd.reset();
    }

    void startsWithDefaultsWithoutASettingsFile() {
        SRun run;
        QVERIFY(run.WaitStarted());
        QCOMPARE(run.pWnd->pos(), QPoint(0, 0));
        QVERIFY(run.Down(IDC_LISTEN));
        QVERIFY(!run.Down(IDC_ONAIR));
        QVERIFY(!run.Down(IDC_REC));
        QVERIFY(run.core.m_ctx.m_bListen);
        QVERIFY(!run.core.m_ctx.m_bOnAir);
        QCOMPARE(run.SliderPos(IDC_MIC_SLIDER), 24);
        QCOMPARE(run.SliderPos(IDC_SPK_SLIDER), 24);
        QCOMPARE(run.core.m_ctx.m_nMicVolume.load(), 24);
        QCOMPARE(run.core.m_ctx.m_nSpkVolume.load(), 24);
        const sockaddr_in addr = run.core.m_socket.GetRemoteAddress();
        QCOMPARE(ntohl(addr.sin_addr.s_addr), 0x7F000001u);
        QCOMPARE(ntohs(addr.sin_port), 9013);
        QCOMPARE(run.core.m_socket.WaitUntilBound(), 9013);
        QVERIFY(m_pRecorder->m_aBoxes.empty());
        QCOMPARE(run.core.m_socket.GetSecureCode(), 0u);
        QCOMPARE(QString::fromStdString(run.core.m_ctx.m_Texts.GetUserName()),
                 QStringLiteral("unnamed"));
        QVERIFY(!run.core.m_ctx.m_bServerMode);
        QVERIFY(!run.core.m_ctx.m_bUseGogo);
        QCOMPARE(run.pWnd->windowTitle(), QStringLiteral("たるばね v1.20 b22d"));
        QVERIFY(run.core.Called("ClearPresence"));
        QVERIFY(run.core.Called("OpenDecoder 112"));
        QVERIFY(!run.core.Called("OpenEncoder 112"));
    }

    void controlsHaveTheirRangesAndCaptions() {
        SRun run;
        QVERIFY(run.WaitStarted());
        for (int nId : {IDC_MIC_SLIDER, IDC_SPK_SLIDER}) {
            QCOMPARE(run.pWnd->Slider(nId)->minimum(), 0);
            QCOMPARE(run.pWnd->Slider(nId)->maximum(), 48);
            QCOMPARE(run.pWnd->Slider(nId)->orientation(), Qt::Vertical);
        }
        for (int nId : {IDC_MIC_METER, IDC_SPK_METER}) {
            QCOMPARE(run.pWnd->Meter(nId)->maximum(), 32768);
        }
        QCOMPARE(run.pWnd->Button(IDC_ONAIR)->text(), QStringLiteral("ONAIR"));
        QCOMPARE(run.pWnd->Button(IDC_LISTEN)->text(), QStringLiteral("LISTEN"));
        QCOMPARE(run.pWnd->Button(IDC_REC)->text(), QStringLiteral("REC"));
        QCOMPARE(qobject_cast<QAbstractButton*>(run.pWnd->SettingsButton())->text(),
                 QStringLiteral("通信設定"));
        QCOMPARE(run.pWnd->Label(IDC_TRACKINFO)->text(), QStringLiteral("[Meta Infomation]"));
        // Fixed size, and the layout kept its proportions: the settings button (60 x 14 units)
        // is twice as wide as ONAIR (30 x 11) and sits inside the window.
        QCOMPARE(run.pWnd->minimumSize(), run.pWnd->maximumSize());
        const QRect rcSettings = run.pWnd->SettingsButton()->geometry();
        const QRect rcOnAir = run.pWnd->Button(IDC_ONAIR)->geometry();
        QVERIFY(qAbs(rcSettings.width() - 2 * rcOnAir.width()) <= 1);
        QVERIFY(run.pWnd->rect().contains(rcSettings));
    }

    void savedOnAirStillStartsOff() {
        WriteIni("AutoOnair=1\n");
        SRun run;
        QVERIFY(run.WaitStarted());
        // The saved value was read, then ONAIR was switched off.
        QVERIFY(run.core.Called("StopOnAir(was on)"));
        QVERIFY(!run.core.m_ctx.m_bOnAir);
        QVERIFY(!run.Down(IDC_ONAIR));
    }

    void savedListenOffStartsWithListenUp() {
        WriteIni("AutoListen=0\n");
        SRun run;
        QVERIFY(run.WaitStarted());
        QVERIFY(!run.Down(IDC_LISTEN));
        QVERIFY(!run.core.m_ctx.m_bListen);
    }

    // Numbers out of range or not numbers at all are refused: each is told once, the default
    // is used (the gain is what the slider shows) and the file keeps the text as it was, unless
    // the user sets that value. Nothing wraps.
    void badNumbersAreRefusedToldOnceAndKept() {
        const std::string szDigits(50000, '9');
        const std::string szJunkPort = "54804" + std::string(1, '\0') + "junk";
        const std::vector<std::string> aBad = {"VolumeSpk=-40", "VolumeMic=99",
                                               "SecureCode=" + szDigits, "RemotePort=" + szJunkPort,
                                               "AutoListen=yes"};
        std::string szIni = "SocketBind=0\n";  // the default port stays free for others
        for (const std::string& sz : aBad) {
            szIni += sz + "\n";
        }
        WriteIni(szIni);
        {
            SRun run;
            QVERIFY(run.WaitStarted());
            QCOMPARE(run.core.m_ctx.m_nSpkVolume.load(), 24);
            QCOMPARE(run.core.m_ctx.m_nMicVolume.load(), 24);
            QCOMPARE(run.SliderPos(IDC_SPK_SLIDER), 24);
            QCOMPARE(run.core.m_socket.GetSecureCode(), 0u);
            QCOMPARE(ntohs(run.core.m_socket.GetConfiguredRemote().sin_port), 9013);
            QTRY_COMPARE(m_pRecorder->m_aBoxes.size(), aBad.size());
            for (const char* pszKey :
                 {"VolumeSpk", "VolumeMic", "SecureCode", "RemotePort", "AutoListen"}) {
                bool bTold = false;
                for (const SRecordedBox& box : m_pRecorder->m_aBoxes) {
                    bTold = bTold || box.szText.contains(QString::fromLatin1(pszKey));
                }
                QVERIFY2(bTold, pszKey);
            }
            run.pWnd->Slider(IDC_MIC_SLIDER)->setValue(30);  // the user sets this one
            run.pWnd->close();
            QCOMPARE(m_pRecorder->m_aBoxes.size(), aBad.size());
        }
        const std::string szSaved = ReadFileBytes("talvane.ini");
        for (const std::string& sz : {aBad[0], aBad[2], aBad[3], aBad[4]}) {
            QVERIFY2(szSaved.find(sz + "\n") != std::string::npos, sz.substr(0, 30).c_str());
        }
        QVERIFY(szSaved.find("VolumeMic=30\n") != std::string::npos);
        m_pRecorder->m_aBoxes.clear();
        SRun second;
        QVERIFY(second.WaitStarted());
        QCOMPARE(second.core.m_ctx.m_nMicVolume.load(), 30);
        QTRY_COMPARE(m_pRecorder->m_aBoxes.size(), aBad.size() - 1);
    }

    void twoStateButtonsChangeOnlyWhenTheProgramSetsThem() {
        SRun run;
        QVERIFY(run.WaitStarted());
        // ONAIR and REC report the click; nothing set them, so they stay up.
        QTest::mouseClick(run.pWnd->Button(IDC_ONAIR), Qt::LeftButton);
        QTest::mouseClick(run.pWnd->Button(IDC_REC), Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(run.core.Called("ToggleOnAir"));
        QVERIFY(run.core.Called("ToggleRecording"));
        QVERIFY(!run.Down(IDC_ONAIR));
        QVERIFY(!run.Down(IDC_REC));
        // LISTEN switches itself and then sets its button through the queue.
        QTest::mouseClick(run.pWnd->Button(IDC_LISTEN), Qt::LeftButton);
        QVERIFY(!run.core.m_ctx.m_bListen);
        QTRY_VERIFY(!run.Down(IDC_LISTEN));
        QTest::mouseClick(run.pWnd->Button(IDC_LISTEN), Qt::LeftButton);
        QVERIFY(run.core.m_ctx.m_bListen);
        QTRY_VERIFY(run.Down(IDC_LISTEN));
        QVERIFY(run.link.IsButtonDown(IDC_LISTEN));
    }

    void sliderGainFollowsTheThumbWhileDragged() {
        SRun run;
        QVERIFY(run.WaitStarted());
        QSlider* pSlider = run.pWnd->Slider(IDC_MIC_SLIDER);
        QStyleOptionSlider opt;
        opt.initFrom(pSlider);
        opt.orientation = Qt::Vertical;
        opt.minimum = pSlider->minimum();
        opt.maximum = pSlider->maximum();
        opt.sliderPosition = pSlider->sliderPosition();
        opt.upsideDown = pSlider->invertedAppearance();
        const QPoint ptHandle =
            pSlider->style()
                ->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, pSlider)
                .center();
        // Hold the thumb and drag it up (towards 0) in small steps: the gain follows each one.
        QTest::mousePress(pSlider, Qt::LeftButton, Qt::NoModifier, ptHandle);
        std::vector<int> aSeen;
        for (int nStep = 1; nStep <= 4; ++nStep) {
            QTest::mouseMove(pSlider, ptHandle - QPoint(0, 5 * nStep));
            aSeen.push_back(run.core.m_ctx.m_nMicVolume.load());
        }
        QTest::mouseRelease(pSlider, Qt::LeftButton, Qt::NoModifier, ptHandle - QPoint(0, 20));
        QVERIFY(pSlider->value() < 24);
        QVERIFY2(aSeen.front() < 24, "the gain did not follow the first move of the thumb");
        for (size_t i = 1; i < aSeen.size(); ++i) {
            QVERIFY(aSeen[i] <= aSeen[i - 1]);
        }
        QVERIFY(aSeen.back() < aSeen.front());
        QCOMPARE(run.core.m_ctx.m_nMicVolume.load(), pSlider->value());
        QCOMPARE(run.core.m_ctx.m_nSpkVolume.load(), 24);
    }

    void otherThreadsReachTheWindowThroughTheQueue() {
        SRun run;
        QVERIFY(run.WaitStarted());
        std::thread worker([] {
            MainWndSetText(EShownText::Status, Utf8ToCp932("Mode: server\n★ 太郎\n"));
            MainWndSetText(EShownText::TrackInfo, Utf8ToCp932("♪ 曲名"));
            MainWndPostMeter(ELevel::Microphone, 12345);
            MainWndPostMeter(ELevel::Speaker, 32768);
            MainWndPostButtonCheck(ESessionSwitch::Rec, true);
        });
        worker.join();
        QTRY_COMPARE(run.pWnd->Label(IDC_STATUS)->text(), QStringLiteral("Mode: server\n★ 太郎\n"));
        QTRY_COMPARE(run.pWnd->Label(IDC_TRACKINFO)->text(), QStringLiteral("♪ 曲名"));
        QTRY_COMPARE(run.pWnd->Meter(IDC_MIC_METER)->value(), 12345);
        QTRY_COMPARE(run.pWnd->Meter(IDC_SPK_METER)->value(), 32768);
        QTRY_VERIFY(run.Down(IDC_REC));
    }

    // A passphrase in the settings starts the socket sealed; the mode line is marked in plain
    // text (no emoji font needed), other status texts stay as they are. (No translation is
    // installed here: the Japanese texts.)
    void passphraseInTheSettingsStartsSecureMode() {
        WriteIni("SecureCode=7\nPassphrase=\" two words \"\n");
        SRun run;
        QVERIFY(run.WaitStarted());
        QVERIFY(run.core.m_socket.IsSecure());
        QCOMPARE(run.core.m_socket.GetSecureCode(), 7u);
        MainWndSetText(EShownText::Status, Utf8ToCp932("Mode: Server\n ♪ 太郎\n"));
        QTRY_VERIFY(run.pWnd->Label(IDC_STATUS)
                        ->text()
                        .startsWith(QStringLiteral(
                            "モード: サーバ (暗号化)\n ♪ 太郎\n")));  // then the address
        MainWndSetText(EShownText::Status, Utf8ToCp932("誰かが放送中。"));
        QTRY_COMPARE(run.pWnd->Label(IDC_STATUS)->text(), QStringLiteral("誰かが放送中。"));
    }

    void metersFallToZeroWhenNoAudioMovesThem() {
        SRun run;
        QVERIFY(run.WaitStarted());
        MainWndPostMeter(ELevel::Microphone, 20000);
        MainWndPostMeter(ELevel::Speaker, 30000);
        QTRY_COMPARE(run.pWnd->Meter(IDC_SPK_METER)->value(), 30000);
        QElapsedTimer timer;
        timer.start();
        QTRY_COMPARE_WITH_TIMEOUT(run.pWnd->Meter(IDC_SPK_METER)->value(), 0, 2000);
        QVERIFY2(timer.elapsed() >= 120, "the meter fell before the audio could have moved it");
        QCOMPARE(run.pWnd->Meter(IDC_MIC_METER)->value(), 0);
    }

    // The meters wake the window only while audio moves them, and an unchanged level is not
    // painted again.
    void metersRestUntilAPeakAndRepaintOnlyChanges() {
        SRun run;
        QVERIFY(run.WaitStarted());
        auto* pTimer = run.pWnd->findChild<QTimer*>(QStringLiteral("meterTimer"));
        QVERIFY(pTimer != nullptr);
        QTRY_VERIFY(!pTimer->isActive());
        CPaintCounter paints;
        QProgressBar* pSpk = run.pWnd->Meter(IDC_SPK_METER);
        pSpk->installEventFilter(&paints);

        CPaintCounter behind;  // what lies under the meter is not painted again with it
        auto* pGroup = run.pWnd->findChild<QWidget*>(QStringLiteral("groupSpk"));
        QVERIFY(pGroup != nullptr);
        QTest::qWait(50);
        pGroup->installEventFilter(&behind);

        MainWndPostMeter(ELevel::Speaker, 30000);
        QTRY_COMPARE(pSpk->value(), 30000);
        QVERIFY(pTimer->isActive());
        QTRY_VERIFY(paints.m_nPaints > 0);
        QCOMPARE(behind.m_nPaints, 0);
        paints.m_nPaints = 0;
        for (int i = 0; i < 3; ++i) {  // the same level again, a refresh apart
            MainWndPostMeter(ELevel::Speaker, 30000);
            QTest::qWait(50);
        }
        QCOMPARE(paints.m_nPaints, 0);

        QTRY_COMPARE_WITH_TIMEOUT(pSpk->value(), 0, 2000);
        QTRY_VERIFY(!pTimer->isActive());
        paints.m_nPaints = 0;
        QTest::qWait(300);
        QCOMPARE(paints.m_nPaints, 0);

        MainWndPostMeter(ELevel::Microphone, 10000);  // a new burst wakes the meters again
        QTRY_COMPARE(run.pWnd->Meter(IDC_MIC_METER)->value(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(run.pWnd->Meter(IDC_MIC_METER)->value(), 0, 2000);
        QTRY_VERIFY(!pTimer->isActive());
    }

    void callsAfterTheWindowIsGoneAreDropped() {
        auto pRun = std::make_unique<SRun>();
        QVERIFY(pRun->WaitStarted());
        pRun->pWnd.reset();
        MainWndSetText(EShownText::Status, "late");
        MainWndPostButtonCheck(ESessionSwitch::OnAir, true);
        QTest::qWait(20);
        pRun.reset();
        QCOMPARE(GetMainWindow(), nullptr);
    }

    void aFullServerShowsEveryUser() {
        SRun run;
        QVERIFY(run.WaitStarted());
        CSessionContext& ctx = run.core.m_ctx;
        ctx.m_bServerMode = true;
        ctx.m_Texts.SetUserName("operator");
        const QRect rcSettings = run.pWnd->SettingsButton()->geometry();
        const int nHeight = run.pWnd->height();
        for (int i = 0; i < MAX_CLIENTS; ++i) {
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<uint16_t>(40000 + i));
            const int nSlot = ctx.m_ClientList.Touch(addr);
            QVERIFY(nSlot >= 0);
            PresenceRecord rec{};
            std::snprintf(rec.szName, sizeof rec.szName, "listener%02d", i + 1);
            ctx.m_ClientList.SetPresence(nSlot, rec);
        }
        OnPresenceTick(ctx);
        QLabel* pStatus = run.pWnd->Label(IDC_STATUS);
        QTRY_VERIFY(pStatus->text().contains(QStringLiteral("listener16")));
        for (int i = 1; i <= MAX_CLIENTS; ++i) {
            QVERIFY(
                pStatus->text().contains(QStringLiteral("listener%1").arg(i, 2, 10, QChar('0'))));
        }
        QVERIFY(pStatus->text().contains(QStringLiteral("operator")));
        // Every line fits the panel and the panel fits the window; the rest stays in place.
        QVERIFY(pStatus->heightForWidth(pStatus->width()) <= pStatus->height());
        QVERIFY(run.pWnd->rect().contains(pStatus->geometry()));
        QCOMPARE(run.pWnd->SettingsButton()->geometry(), rcSettings);
        QVERIFY(run.pWnd->height() > nHeight);
        // With the roster empty again the window has its own size back.
        ctx.m_ClientList.Clear();
        OnPresenceTick(ctx);
        QTRY_COMPARE(run.pWnd->height(), nHeight);
    }

    // The session keeps its own clock: the window starts it once set up and stops it at close,
    // before the shutdown saves and ends anything.
    void sessionClockRunsFromStartUntilClose() {
        SRun run;
        QVERIFY(run.WaitStarted());
        QTRY_COMPARE(run.core.m_nClockStarts, 1);
        QCOMPARE(run.core.m_nClockStops, 0);
        run.pWnd->close();
        QCOMPARE(run.core.m_nClockStops, 1);
    }

    void minimiseWithoutATrayHostKeepsTheWindowReachable() {
        SRun run;
        QVERIFY(run.WaitStarted());
        QVERIFY(!CTrayIcon::IsAvailable());
        run.pWnd->setWindowState(Qt::WindowMinimized);
        QTest::qWait(50);
        QVERIFY(run.pWnd->isVisible());
        QVERIFY(!run.pWnd->Tray().IsShown());
    }

    void settingsSurviveShutdownAndASecondStart() {
        {
            SRun run;
            QVERIFY(run.WaitStarted());
            run.pWnd->Slider(IDC_MIC_SLIDER)->setValue(7);
            run.pWnd->Slider(IDC_SPK_SLIDER)->setValue(40);
            QTest::mouseClick(run.pWnd->Button(IDC_LISTEN), Qt::LeftButton);
            QTRY_VERIFY(!run.Down(IDC_LISTEN));
            // WindowX and WindowY are the client area's corner.
            run.pWnd->setGeometry(QRect(QPoint(37, 53), run.pWnd->size()));
            g_Settings.nSecureCode = 4000000000u;  // the settings own the code
            QSignalSpy closed(run.pWnd.get(), &CMainWindow::closed);
            QVERIFY(run.pWnd->close());
            QCOMPARE(closed.count(), 1);
            QVERIFY(run.core.Called("StopCapture"));
            QVERIFY(run.core.Called("StopRecording"));
        }
        const std::string szIni = IniText();
        for (const char* pszLine :
             {"VolumeMic=7", "VolumeSpk=40", "WindowX=37", "WindowY=53", "AutoListen=0",
              "AutoOnair=0", "RemoteIp=16777343", "RemotePort=9013", "SecureCode=-294967296",
              "Username=unnamed", "ServerMode=0", "UseGogo=0"}) {
            QVERIFY2(szIni.find(pszLine) != std::string::npos, pszLine);
        }
        SRun second;
        QVERIFY(second.WaitStarted());
        QCOMPARE(second.pWnd->geometry().topLeft(), QPoint(37, 53));
        QCOMPARE(second.SliderPos(IDC_MIC_SLIDER), 7);
        QCOMPARE(second.SliderPos(IDC_SPK_SLIDER), 40);
        QCOMPARE(second.core.m_ctx.m_nMicVolume.load(), 7);
        QVERIFY(!second.Down(IDC_LISTEN));
        QVERIFY(!second.core.m_ctx.m_bListen);
        QCOMPARE(second.core.m_socket.GetSecureCode(), 4000000000u);
    }

    // A datagram may teach the socket another remote address; only the configured one is saved,
    // so the next start binds the configured port again.
    void learnedAddressIsNeverSaved() {
        WriteIni("RemoteHost=127.0.0.1\nRemotePort=9013\n");
        {
            SRun run;
            QVERIFY(run.WaitStarted());
            sockaddr_in learned = run.core.m_socket.GetRemoteAddress();
            learned.sin_addr.s_addr = htonl(0x7F000002);
            learned.sin_port = htons(4444);
            run.core.m_socket.SetRemoteAddress(learned);
            run.pWnd->close();
        }
        const std::string szIni = IniText();
        QVERIFY2(szIni.find("RemotePort=9013") != std::string::npos, szIni.c_str());
        QVERIFY2(szIni.find("RemoteIp=16777343") != std::string::npos, szIni.c_str());
        QVERIFY(szIni.find("4444") == std::string::npos);
    }

    // A server started on one port, moved to another in the dialog and confirmed again keeps
    // the new port, saves it, and binds it at the next start. Its empty host is no fault.
    void aServersPortSurvivesTheDialogAndARestart() {
        int nFirst = 0;
        int nSecond = 0;
        {
            CUdpPeer first;
            CUdpPeer second;
            nFirst = first.Port();
            nSecond = second.Port();
        }
        WriteIni("ServerMode=1\nRemoteHost=\nRemotePort=" + std::to_string(nFirst) + "\n");
        {
            SRun run;
            QVERIFY(run.WaitStarted());
            QCOMPARE(run.core.m_socket.WaitUntilBound(), nFirst);
            {
                CConnectDialog dialog(run.core, run.pWnd.get());
                auto* pPort = dialog.findChild<QLineEdit*>(QStringLiteral("IDC_PORT"));
                pPort->setText(QString::number(nSecond));
                dialog.accept();
                QCOMPARE(dialog.result(), int(QDialog::Accepted));
            }
            CConnectDialog again(run.core, run.pWnd.get());
            again.accept();
            QCOMPARE(run.core.m_socket.WaitUntilBound(), nSecond);
            run.pWnd->close();
        }
        QVERIFY(IniText().find("RemotePort=" + std::to_string(nSecond) + "\n") !=
                std::string::npos);
        SRun second;
        QVERIFY(second.WaitStarted());
        QCOMPARE(second.core.m_socket.WaitUntilBound(), nSecond);
        QTest::qWait(50);
        QVERIFY(m_pRecorder->m_aBoxes.empty());
    }

    // A port in use (as the session reports a failed bind) is told with what to do about it and
    // which program holds the port: here, this test itself.
    void aPortInUseNamesItsHolder() {
        SRun run;
        QVERIFY(run.WaitStarted());
        m_pRecorder->m_aBoxes.clear();
        CUdpPeer holder;
        const std::string szPort = std::to_string(holder.Port());
        MainWndShowMessage(Utf8ToCp932("非同期ソケットエラー:98 (UDP port " + szPort +
                                       ": Address already in use)"),
                           EMessageIcon::Error);
        QTRY_COMPARE(m_pRecorder->m_aBoxes.size(), size_t(1));
        const QString szText = m_pRecorder->m_aBoxes[0].szText;
        const QString szHolder =
            QStringLiteral("MainWindowTest (pid %1)").arg(QCoreApplication::applicationPid());
        QVERIFY2(szText.contains(QStringLiteral("UDP ポート %1 は %2 が使っています")
                                     .arg(QString::fromStdString(szPort), szHolder)),
                 qPrintable(szText));
        QVERIFY(szText.contains(QStringLiteral("「固定」を外す")));
    }

    // A client whose partner is itself (localhost on its own port: the defaults) is told that no
    // partner is set up; one whose partner does not answer is told where it asked and since
    // when. A server's status gets no hint.
    void theLinkLineSaysWhatIsKnown() {
        CUdpPeer silent;  // a partner that never answers
        int nOwn = 0;
        {
            CUdpPeer free;
            nOwn = free.Port();
        }
        WriteIni("RemoteHost=127.0.0.1\nRemotePort=" + std::to_string(nOwn) + "\n");
        SRun run;
        QVERIFY(run.WaitStarted());
        QCOMPARE(run.core.m_socket.WaitUntilBound(), nOwn);
        QLabel* pStatus = run.pWnd->Label(IDC_STATUS);
        MainWndSetText(EShownText::Status, "Mode: p2p client\nunnamed\nLINK: OK.\n");
        QTRY_VERIFY2(pStatus->text().contains(QStringLiteral("相手が設定されていません")),
                     qPrintable(pStatus->text()));
        run.core.m_socket.SetRemote("127.0.0.1", silent.Port());
        const QString szWhere = QStringLiteral("127.0.0.1:%1 から ").arg(silent.Port());
        MainWndSetText(EShownText::Status, "Mode: s/c client\nLINK: ERROR.\n");
        QTRY_VERIFY2(pStatus->text().contains(szWhere + QStringLiteral("0 秒応答がありません")),
                     qPrintable(pStatus->text()));
        QVERIFY(QTest::qWaitFor(
            [&] {
                MainWndSetText(EShownText::Status, "Mode: s/c client\nLINK: ERROR.\n");
                QTest::qWait(100);
                // The seconds count up while no answer comes.
                return pStatus->text().contains(QRegularExpression(
                    QRegularExpression::escape(szWhere) + QStringLiteral("[1-9][0-9]* 秒")));
            },
            10000));
        // A server shows what a client must enter instead.
        MainWndSetText(EShownText::Status, Utf8ToCp932("Mode: Server\n ♪ unnamed\n"));
        QTRY_VERIFY2(pStatus->text().startsWith(QStringLiteral("モード: サーバ\n ♪ unnamed (自分)\n"
                                                               "このサーバ: ")) &&
                         pStatus->text().endsWith(QStringLiteral(" ポート %1").arg(nOwn)),
                     qPrintable(pStatus->text()));
    }

    // Without a settings file the connection settings open by themselves, with a welcome above
    // the groups; with one, or where the program has no display, they do not. Cancel leaves
    // the defaults in place.
    void firstStartOpensTheSettingsWithAWelcome_data() {
        QTest::addColumn<bool>("withIni");
        QTest::addColumn<bool>("welcome");  // off where the program runs without a display
        QTest::addColumn<bool>("opens");
        QTest::newRow("first start") << false << true << true;
        QTest::newRow("settings file exists") << true << true << false;
        QTest::newRow("no display") << false << false << false;
    }
    void firstStartOpensTheSettingsWithAWelcome() {
        QFETCH(bool, withIni);
        QFETCH(bool, welcome);
        QFETCH(bool, opens);
        if (withIni) {
            WriteIni("Username=known\n");
        }
        // The dialog runs its own event loop: a timer looks for it and cancels it.
        QString szWelcome;
        int nDialogs = 0;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* pTop : QApplication::topLevelWidgets()) {
                auto* pDialog = qobject_cast<CConnectDialog*>(pTop);
                if (pDialog != nullptr && pDialog->isVisible()) {
                    ++nDialogs;
                    const auto* pLabel = pDialog->findChild<QLabel*>(QStringLiteral("welcomeText"));
                    szWelcome = pLabel != nullptr ? pLabel->text() : QStringLiteral("(none)");
                    QVERIFY(pDialog->isModal());
                    pDialog->reject();
                }
            }
        });
        poll.start(20);
        SRun run(welcome);
        QVERIFY(run.WaitStarted());
        // Queued after the dialog's opening: once it has run, a dialog would have been seen.
        bool bMarker = false;
        QMetaObject::invokeMethod(
            run.pWnd.get(), [&] { bMarker = true; }, Qt::QueuedConnection);
        QTRY_VERIFY_WITH_TIMEOUT(bMarker && (!opens || nDialogs > 0), 10000);
        QCOMPARE(nDialogs, opens ? 1 : 0);
        if (opens) {
            QVERIFY2(szWelcome.contains(QStringLiteral("ようこそ")), qPrintable(szWelcome));
            QCOMPARE(QString::fromStdString(run.core.m_ctx.m_Texts.GetUserName()),
                     QStringLiteral("unnamed"));
        }
        QVERIFY(m_pRecorder->m_aBoxes.empty());
    }

    void settingsFaultsAreToldOnceAtStart_data() {
        QTest::addColumn<QString>("ini");  // "" for a folder named talvane.ini
        QTest::addColumn<QString>("said");
        QTest::newRow("port not a number") << "RemotePort=90x\n"
                                           << "RemotePort";
        QTest::newRow("port out of range") << "RemotePort=70000\n"
                                           << "RemotePort";
        QTest::newRow("host that does not resolve") << "RemoteHost=no-such-host.invalid\n"
                                                    << "no-such-host.invalid";
        QTest::newRow("file that cannot be read") << ""
                                                  << "talvane.ini";
    }
    void settingsFaultsAreToldOnceAtStart() {
        QFETCH(QString, ini);
        QFETCH(QString, said);
        if (ini.isEmpty()) {
            QVERIFY(QDir().mkdir(QStringLiteral("talvane.ini")));
        } else {
            WriteIni(ini.toStdString());
        }
        SRun run;
        QVERIFY(run.WaitStarted());
        QTRY_COMPARE(m_pRecorder->m_aBoxes.size(), size_t(1));
        QVERIFY2(m_pRecorder->m_aBoxes[0].szText.contains(said),
                 qPrintable(m_pRecorder->m_aBoxes[0].szText));
        QCOMPARE(ntohs(run.core.m_socket.GetRemoteAddress().sin_port), 9013);
        run.pWnd->close();
        QCOMPARE(m_pRecorder->m_aBoxes.size(), size_t(1));  // saving at exit says nothing more
    }

    void windowOffEveryScreenIsMovedOntoOne_data() {
        QTest::addColumn<QPoint>("saved");
        QTest::addColumn<QPoint>("shown");
        QTest::newRow("on the screen") << QPoint(37, 53) << QPoint(37, 53);
        QTest::newRow("on the second screen") << QPoint(2000, 100) << QPoint(2000, 100);
        QTest::newRow("saved on a larger screen") << QPoint(3500, 1500) << QPoint(1600, 780);
        QTest::newRow("left of every screen") << QPoint(-900, 40) << QPoint(0, 40);
        QTest::newRow("above every screen") << QPoint(100, -500) << QPoint(100, 0);
    }
    void windowOffEveryScreenIsMovedOntoOne() {
        QFETCH(QPoint, saved);
        QFETCH(QPoint, shown);
        const QList<QRect> screens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
        QCOMPARE(ClampWindowPosition(saved, QSize(320, 300), screens), shown);
    }

    void encoderChoiceIsReadOnlyWhenTheLibraryLoaded() {
        WriteIni("UseGogo=1\n");
        {
            SRun run;
            QVERIFY(run.WaitStarted());
            QVERIFY(!run.core.m_ctx.m_bUseGogo);
            run.pWnd->close();
        }
        QVERIFY(IniText().find("UseGogo=0") != std::string::npos);
        WriteIni("UseGogo=1\n");
        CFakeAppCore core;
        core.m_bEncoderLoaded = true;
        CMainWindowLink link;
        CMainWindow wnd(core, link);
        QTRY_VERIFY(wnd.IsInitialised());
        QVERIFY(core.m_ctx.m_bEncoderAvailable);
        QVERIFY(core.m_ctx.m_bUseGogo);
        QVERIFY(core.Called("OpenEncoder 112"));
        core.m_socket.Stop();
    }

    void sigtermClosesTheWindowLikeTheCloseBox() {
        SRun run;
        QVERIFY(run.WaitStarted());
        CCloseOnSignal closeOnSignal(run.pWnd.get());
        QSignalSpy closed(run.pWnd.get(), &CMainWindow::closed);
        run.pWnd->Slider(IDC_SPK_SLIDER)->setValue(11);
        QVERIFY(::raise(SIGTERM) == 0);
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(!run.pWnd->isVisible());
        QVERIFY(IniText().find("VolumeSpk=11") != std::string::npos);
    }

private:
    std::optional<CTempCwd> m_pCwd;
    std::optional<CMessageRecorder> m_pRecorder;
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
