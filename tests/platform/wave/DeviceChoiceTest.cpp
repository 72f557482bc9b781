// The chosen sound device: opened by name, and when it is gone the default opens instead with
// one notice per choice; backends with a single device (null, wav, the test backend) list it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeMainWindow.h"
#include "MessageQueue.h"
#include "TestWaveBackend.h"
#include "WaveDeviceChoice.h"

namespace {

// Two named devices per direction; remembers which one the last open reached.
class CNamedDeviceBackend : public CTestWaveBackend {
public:
    // The same two names for both directions.
    int ListDevices(EWaveDir, std::vector<std::string>& aNames) override {
        aNames = {"Card A", "Card B"};
        return WAVE_OK;
    }
    int Open(EWaveDir eDir, const SWaveFormat& wfx, CMessageQueue* pQueue,
             IWaveDevice** ppDevice) override {
        // Set before the base open, so a default open is recorded even while the chosen name is
        // being passed over.
        m_szOpened = "(default)";
        return CTestWaveBackend::Open(eDir, wfx, pQueue, ppDevice);
    }
    int OpenNamed(EWaveDir eDir, const std::string& szName, const SWaveFormat& wfx,
                  CMessageQueue* pQueue, IWaveDevice** ppDevice) override {
        // Any other name behaves like a device that has gone, so WaveOpen must fall back to the
        // default.
        if (szName != "Card A" && szName != "Card B") {
            *ppDevice = nullptr;
            return WAVE_ERR_NODEVICE;
        }
        const int r = CTestWaveBackend::Open(eDir, wfx, pQueue, ppDevice);
        m_szOpened = szName;
        return r;
    }
    std::string m_szOpened;
};

class DeviceChoiceTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The choice outlives a test, so clearing it keeps one test's choice from reaching the
        // next.
        SetWaveDeviceChoice(EWaveDir::In, "");
        SetWaveDeviceChoice(EWaveDir::Out, "");
    }
    // Opens and closes at once; the open's result.
    int OpenOnce(IWaveBackend& backend, EWaveDir eDir) {
        IWaveDevice* pDevice = nullptr;
        // The device is closed at once; only the result, which device was reached and any notice
        // matter.
        const int r = WaveOpen(backend, eDir, MakePcmFormat(1, 22050, 16), &m_queue, &pDevice);
        WaveClose(pDevice);
        return r;
    }

    CFakeMainWindow m_wnd;
    CMessageQueue m_queue;
};

TEST_F(DeviceChoiceTest, TheChosenDeviceOpensAndAGoneOneFallsBackWithOneNotice) {
    CNamedDeviceBackend backend;
    const struct {
        EWaveDir eDir;
        const char* pszChoice;
        const char* pszOpened;
        size_t nNotices;  // after this open, in all
    } aSteps[] = {
        {EWaveDir::In, "", "(default)", 0},         {EWaveDir::In, "Card B", "Card B", 0},
        {EWaveDir::Out, "Card A", "Card A", 0},     {EWaveDir::In, "USB Mic", "(default)", 1},
        {EWaveDir::In, "USB Mic", "(default)", 1},   // the same gone device: no second notice
        {EWaveDir::Out, "Headset", "(default)", 2},  // another choice, another notice
        {EWaveDir::In, "Card A", "Card A", 2},      {EWaveDir::In, "USB Mic", "(default)", 3},
    };
    for (const auto& step : aSteps) {
        SCOPED_TRACE(step.pszChoice);
        SetWaveDeviceChoice(step.eDir, step.pszChoice);
        EXPECT_EQ(OpenOnce(backend, step.eDir), WAVE_OK);
        // "(default)" here means the named open was refused and Open was used instead.
        EXPECT_EQ(backend.m_szOpened, step.pszOpened);
        EXPECT_EQ(m_wnd.Notices().size(), step.nNotices);
    }
    const auto aNotices = m_wnd.Notices();
    EXPECT_EQ(aNotices[0].first, ENotice::DeviceMissing);
    EXPECT_EQ(aNotices[0].second, "USB Mic");
    EXPECT_EQ(aNotices[1].second, "Headset");
}

TEST_F(DeviceChoiceTest, ADeviceFoundGoneBeforeTheWindowExistsIsToldOnceItDoes) {
    CNamedDeviceBackend backend;
    // With no main window the missing device cannot be told yet and has to be kept for later.
    SetMainWindow(nullptr);
    SetWaveDeviceChoice(EWaveDir::Out, "Headset");
    EXPECT_EQ(OpenOnce(backend, EWaveDir::Out), WAVE_OK);
    SetMainWindow(&m_wnd);
    EXPECT_TRUE(m_wnd.Notices().empty());
    // Called twice yet one notice: the kept notice is given only once.
    NoticeMissingWaveDevices();
    NoticeMissingWaveDevices();
    ASSERT_EQ(m_wnd.Notices().size(), 1u);
    EXPECT_EQ(m_wnd.Notices()[0].second, "Headset");
}

TEST_F(DeviceChoiceTest, SingleDeviceBackendsListTheirOneDevice) {
    // The nullptr entry selects the CTestWaveBackend built inside the loop, so one body covers
    // both backends.
    for (IWaveBackend* pBackend : {&NullWaveBackend(), static_cast<IWaveBackend*>(nullptr)}) {
        CTestWaveBackend test;
        IWaveBackend& backend = pBackend != nullptr ? *pBackend : test;
        SCOPED_TRACE(backend.Name());
        for (EWaveDir eDir : {EWaveDir::In, EWaveDir::Out}) {
            std::vector<std::string> aNames;
            ASSERT_EQ(WaveListDevices(backend, eDir, aNames), WAVE_OK);
            // Each backend lists exactly its own name, and choosing that name then opens with no
            // notice.
            ASSERT_EQ(aNames, std::vector<std::string>{backend.Name()});
            SetWaveDeviceChoice(eDir, aNames[0]);
            EXPECT_EQ(OpenOnce(backend, eDir), WAVE_OK);
        }
        EXPECT_TRUE(m_wnd.Notices().empty());
    }
}

}  // namespace
