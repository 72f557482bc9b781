// Opus voice in the session: who says it can play Opus (own record, peer's record, the server's
// status-text trailer, the roster), which codec a sender then uses, and a round trip of real
// speech through three real engines on 127.0.0.1 (speaker -> server -> listener), with the
// listener recording into an Ogg Opus file that libopusfile reads back.

#include <opusfile.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "../codec/SpeechLike.h"
#include "AdpcmCodec.h"
#include "CVoiceCapture.h"
#include "CVoicePlayout.h"
#include "OpusCapability.h"
#include "OpusVoice.h"
#include "Recording.h"
#include "SessionFixture.h"
#include "TempDir.h"
#include "VoiceSendPath.h"

namespace {

constexpr int kServerTextPayload = 512;

std::vector<uint8_t> HelloWithCaps(const char* pszName, uint8_t nCaps) {
    std::vector<uint8_t> payload(40, 0);
    std::memcpy(payload.data(), pszName, std::strlen(pszName));
    payload[17] = 1;
    payload[19] = nCaps;
    return payload;
}

// A status text as a server sends it; nTrailer < 0: none (a server without Opus).
std::vector<uint8_t> ServerText(int nTrailer) {
    std::vector<uint8_t> payload(kServerTextPayload, 0);
    std::memcpy(payload.data(), " ~ srv\n", 7);
    if (nTrailer >= 0) {
        payload[8] = SERVER_CAPS_TAG;
        payload[9] = static_cast<uint8_t>(nTrailer);
    }
    return payload;
}

TEST(OpusCapabilityTest, ServerTextTrailerIsReadOnlyBehindTheNul) {
    std::vector<uint8_t> payload(kServerTextPayload, 0);
    std::memcpy(payload.data(), "abc", 3);
    WriteServerCapabilities(payload.data(), payload.size(), 3, PRESENCE_PLAYS_OPUS);
    EXPECT_EQ(ServerTextCapabilities(payload.data(), kServerTextPayload), PRESENCE_PLAYS_OPUS);
    // A text that fills the payload leaves no room: nothing written, nothing read.
    std::vector<uint8_t> full(kServerTextPayload, 'a');
    full.back() = 0;
    WriteServerCapabilities(full.data(), full.size(), kServerTextPayload - 1, 1);
    EXPECT_EQ(full.back(), 0);
    EXPECT_EQ(ServerTextCapabilities(full.data(), kServerTextPayload), 0);
    // Cut payloads, a missing NUL, a wrong tag: none.
    EXPECT_EQ(ServerTextCapabilities(payload.data(), 5), 0);
    EXPECT_EQ(ServerTextCapabilities(full.data(), kServerTextPayload - 1), 0);
    payload[4] = 0x11;
    EXPECT_EQ(ServerTextCapabilities(payload.data(), kServerTextPayload), 0);
}

// The capability table: for each role, what the others announced -> the codec a sender with the
// Opus choice uses.
struct SCapabilityCase {
    const char* pszName;
    int nRole;      // 0 p2p, 1 s/c client, 2 server
    int nPeerCaps;  // p2p: the peer's bits; s/c: the trailer (-1 none); server: first client's
    int nSecondClientCaps;  // server only; -1: no second client
    EVoiceCodec eExpected;
};

class OpusCapabilityTable : public SessionTest,
                            public ::testing::WithParamInterface<SCapabilityCase> {};

TEST_P(OpusCapabilityTable, CodecFollowsWhatEveryListenerAnnounced) {
    const SCapabilityCase& c = GetParam();
    m_ctx.m_bUseOpus = true;
    CUdpPeer a;
    CUdpPeer b;
    switch (c.nRole) {
        case 0:
            DeliverHello(a, HelloWithCaps("peer", static_cast<uint8_t>(c.nPeerCaps)));
            break;
        case 1:
            Deliver(a, PKT_SERVER_TEXT, ServerText(c.nPeerCaps));
            break;
        default:
            m_ctx.m_bServerMode = true;
            DeliverHello(a, HelloWithCaps("a", static_cast<uint8_t>(c.nPeerCaps)));
            if (c.nSecondClientCaps >= 0) {
                DeliverHello(b, HelloWithCaps("b", static_cast<uint8_t>(c.nSecondClientCaps)));
            }
            break;
    }
    EXPECT_EQ(CodecInUse(m_ctx), c.eExpected);
    EXPECT_EQ(SendsOpusNow(m_ctx), c.eExpected == EVoiceCodec::Opus);
    OnPresenceTick(m_ctx);
    const std::string szStatus = m_wnd.Text(EShownText::Status);
    EXPECT_NE(szStatus.find(c.eExpected == EVoiceCodec::Opus ? "Codec: Opus" : "Codec: ADPCM"),
              std::string::npos)
        << szStatus;
    if (c.nRole == 2) {
        // The server passes the roster's verdict on to every client, behind its text.
        const auto texts = OfType(a.Drain(), PKT_SERVER_TEXT);
        ASSERT_EQ(texts.size(), 1u);
        const auto payload = Payload(texts[0]);
        EXPECT_EQ(ServerTextCapabilities(payload.data(), static_cast<int>(payload.size())),
                  c.eExpected == EVoiceCodec::Opus ? PRESENCE_PLAYS_OPUS : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roles, OpusCapabilityTable,
    ::testing::Values(
        SCapabilityCase{"p2p_peer_plays_opus", 0, PRESENCE_PLAYS_OPUS, -1, EVoiceCodec::Opus},
        SCapabilityCase{"p2p_peer_without_bit", 0, 0, -1, EVoiceCodec::Adpcm},
        SCapabilityCase{"sc_server_says_all_play", 1, PRESENCE_PLAYS_OPUS, -1, EVoiceCodec::Opus},
        SCapabilityCase{"sc_server_says_not_all", 1, 0, -1, EVoiceCodec::Adpcm},
        SCapabilityCase{"sc_server_without_trailer", 1, -1, -1, EVoiceCodec::Adpcm},
        SCapabilityCase{"server_roster_all_play", 2, PRESENCE_PLAYS_OPUS, PRESENCE_PLAYS_OPUS,
                        EVoiceCodec::Opus},
        SCapabilityCase{"server_roster_one_without", 2, PRESENCE_PLAYS_OPUS, 0, EVoiceCodec::Adpcm},
        SCapabilityCase{"server_roster_none_with", 2, 0, 0, EVoiceCodec::Adpcm}),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_F(SessionTest, OwnHelloCarriesTheOpusBitUnlessSwitchedOff) {
    CUdpPeer remote;
    m_socket.SetRemote("127.0.0.1", remote.Port());
    for (const bool bCan : {true, false}) {
        m_ctx.m_bCanPlayOpus = bCan;
        OnPresenceTick(m_ctx);
        const auto hello = OfType(remote.Drain(), PKT_HELLO);
        ASSERT_EQ(hello.size(), 1u);
        EXPECT_EQ(Payload(hello[0])[19], bCan ? PRESENCE_PLAYS_OPUS : 0);
    }
    // Without the Opus choice the status panel stays as it always was.
    m_ctx.m_bUseOpus = false;
    OnPresenceTick(m_ctx);
    EXPECT_EQ(m_wnd.Text(EShownText::Status).find("Codec"), std::string::npos);
}

TEST_F(SessionTest, MalformedOpusIsNeitherRelayedNorPlayed) {
    m_ctx.m_bServerMode = true;
    m_ctx.m_bListen = true;
    CUdpPeer a;
    CUdpPeer b;
    Hello(a, "a");
    Hello(b, "b");
    Deliver(a, PKT_VOICE_OPUS, std::vector<uint8_t>(OPUS_PAYLOAD_HEADER_SIZE, 0));
    Deliver(a, PKT_VOICE_OPUS, std::vector<uint8_t>(OPUS_MAX_PAYLOAD_SIZE + 1, 0));
    EXPECT_TRUE(OfType(b.Drain(50), PKT_VOICE_OPUS).empty());
    EXPECT_EQ(m_playout.Pushed(), 0u);
    EXPECT_EQ(m_ctx.m_Floor.Timer(), 0);  // nor did they take the channel
}

// REC through the engine on a server with LISTEN off: the holder's ADPCM voice is recorded
// into the Ogg file; MP3 from a client the server refuses as busy is not, so no .mp3 is left.
TEST_F(SessionTest, ServerRecordsTheHolderWithListenOffAndNotTheRefused) {
    CTempCwd cwd;
    const PFNLocalTime pfnClock = [] {
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mday = 2;
        return tm;
    };
    SetRecordingClock(pfnClock);
    m_ctx.m_bServerMode = true;
    m_ctx.m_bListen = false;
    CUdpPeer a;
    CUdpPeer b;
    Hello(a, "a");
    Hello(b, "b");
    ToggleRecording(m_ctx);
    ASSERT_TRUE(m_ctx.m_bRecording.load());
    const std::vector<int16_t> speech = SpeechLike(22050, 1.0);
    int16_t nPredictor = 0;
    int nIndex = 0;
    int nBlocks = 0;
    for (size_t n = 0; n + ADPCM_BLOCK_SAMPLES <= speech.size(); n += ADPCM_BLOCK_SAMPLES) {
        std::vector<uint8_t> block(ADPCM_BLOCK_SIZE, 0);
        AdpcmEncode(block.data(), &speech[n], ADPCM_BLOCK_SAMPLES, nPredictor, nIndex);
        Deliver(a, PKT_VOICE_ADPCM, block);
        Deliver(b, PKT_VOICE_MP3, std::vector<uint8_t>(417, 0x5a));
        ++nBlocks;
    }
    ToggleRecording(m_ctx);
    SetRecordingClock(nullptr);
    EXPECT_EQ(m_playout.Pushed(), 0u) << "LISTEN off: nothing played";
    EXPECT_FALSE(OfType(b.Drain(50), PKT_FLOOR_BUSY).empty());
    std::vector<std::string> files;
    for (const char* psz : {".mp3", ".opus"}) {
        const std::string szName = RecordingFileName(pfnClock(), psz);
        if (access(cwd.File(szName).c_str(), F_OK) == 0) {
            files.push_back(szName);
        }
    }
    ASSERT_EQ(files, std::vector<std::string>{RecordingFileName(pfnClock(), ".opus")});
    int nError = 0;
    OggOpusFile* pFile = op_open_file(cwd.File(files[0]).c_str(), &nError);
    ASSERT_NE(pFile, nullptr) << nError;
    EXPECT_NEAR(static_cast<double>(op_pcm_total(pFile, -1)),
                nBlocks * ADPCM_BLOCK_SAMPLES * 48000.0 / 22050, 960.0);
    op_free(pFile);
}

// The playback device's side, paced in real time: pulls the playout and keeps the frames that
// were decoded from received voice (not concealment, not silence).
class CPcmPuller {
public:
    explicit CPcmPuller(CVoicePlayout& playout) : m_playout(playout), m_thread([this] { Run(); }) {}
    ~CPcmPuller() {
        m_bStop = true;
        m_thread.join();
    }
    size_t Samples() const { return 2 * m_nRealFrames.load(); }
    double Rms() const {
        std::lock_guard<std::mutex> guard(m_lock);
        double d = 0;
        for (int16_t s : m_anPcm) {
            d += static_cast<double>(s) * s;
        }
        return m_anPcm.empty() ? 0 : std::sqrt(d / static_cast<double>(m_anPcm.size()));
    }

private:
    static constexpr int FRAMES = 441;  // 10 ms a step
    void Run() {
        int16_t anOut[2 * FRAMES];
        auto due = std::chrono::steady_clock::now();
        while (!m_bStop) {
            SPullInfo info;
            m_playout.Pull(anOut, FRAMES, &info);
            m_nRealFrames += static_cast<size_t>(info.nRealFrames);
            if (info.nRealFrames == FRAMES) {  // the level of whole steps of speech
                std::lock_guard<std::mutex> guard(m_lock);
                m_anPcm.insert(m_anPcm.end(), anOut, anOut + 2 * FRAMES);
            }
            due += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(due);
        }
    }

    CVoicePlayout& m_playout;
    mutable std::mutex m_lock;
    std::vector<int16_t> m_anPcm;
    std::atomic<size_t> m_nRealFrames{0};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

struct SParty {
    explicit SParty(bool bServer) {
        ctx.m_bServerMode = bServer;
        ctx.m_bListen = !bServer;
        ctx.m_pPlayout = &playout;
        socket.SetSecureCode(0x0905EC01);
        socket.Start(0);
        nPort = socket.WaitUntilBound();
        ctx.m_pSender = &socket.Sender();
    }
    ~SParty() { socket.Stop(); }
    CSessionContext ctx;
    CVoicePlayout playout{ctx.m_nSpkVolume};
    CPcmPuller playback{playout};
    CSessionSocket socket{ctx};
    int nPort = 0;
};

template <typename F>
bool WaitFor(F condition) {
    for (int i = 0; i < 400; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::tm FixedTime() {
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    return tm;
}

// Two clients through a server: the speaker has the Opus choice; whether it goes out as Opus
// depends only on what the listener announced.
class OpusThroughServer : public ::testing::TestWithParam<bool> {
protected:
    // Hellos to the server, then its status text back, until the speaker knows whether everyone
    // plays Opus.
    void Link(bool bExpectOpus) {
        for (SParty* p : {&m_speaker, &m_listener}) {
            p->socket.SetRemote("127.0.0.1", m_server.nPort);
        }
        for (int nRound = 0; nRound < 20; ++nRound) {
            OnPresenceTick(m_speaker.ctx);
            OnPresenceTick(m_listener.ctx);
            WaitFor([&] {
                const CClientList& roster = m_server.ctx.m_ClientList;
                const int nSlot = roster.Find(LoopbackAddress(m_listener.nPort));
                return nSlot >= 0 && RecordPlaysOpus(roster.GetPresence(nSlot)) ==
                                         m_listener.ctx.m_bCanPlayOpus.load();
            });
            OnPresenceTick(m_server.ctx);
            if (WaitFor([&] {
                    return m_speaker.ctx.m_bServerLink.load() &&
                           m_listener.ctx.m_bServerLink.load() &&
                           SendsOpusNow(m_speaker.ctx) == bExpectOpus;
                })) {
                return;
            }
        }
        FAIL() << "the speaker never learnt what the listener plays";
    }
    // One second of speech captured at 48 kHz in 20 ms blocks, as the capture thread delivers it.
    void Speak() {
        CVoiceCapture capture(m_speaker.ctx, NullWaveBackend());
        capture.m_nOpusRate = OPUS_VOICE_RATE;
        ASSERT_EQ(OpenOpusSend(m_speaker.ctx, OPUS_VOICE_RATE), 0);
        ASSERT_TRUE(TakeFloorForOnAir(m_speaker.ctx));
        const std::vector<int16_t> speech = SpeechLike(OPUS_VOICE_RATE, 1.0);
        // At the pace of a microphone: the listener's playout plays what comes in real time.
        auto due = std::chrono::steady_clock::now();
        for (size_t i = 0; i + OPUS_VOICE_FRAME_SAMPLES <= speech.size();
             i += OPUS_VOICE_FRAME_SAMPLES) {
            OnCapturedBlock(m_speaker.ctx, capture, speech.data() + i,
                            OPUS_VOICE_FRAME_SAMPLES * 2);
            due += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(due);
        }
        m_dInputRms = 0;
        for (int16_t s : speech) {
            m_dInputRms += static_cast<double>(s) * s;
        }
        m_dInputRms = std::sqrt(m_dInputRms / static_cast<double>(speech.size()));
    }

    CFakeMainWindow m_wnd;
    SParty m_server{true};
    SParty m_speaker{false};
    SParty m_listener{false};
    double m_dInputRms = 0;
};

TEST_P(OpusThroughServer, OpusWhenAllCanAdpcmWhenOneCannotAndRecordingIsOgg) {
    const bool bListenerPlaysOpus = GetParam();
    CTempCwd cwd;
    SetRecordingClock(FixedTime);
    WriteFileBytes(cwd.File("20260102_030405.opus"), "an older recording");
    m_speaker.ctx.m_bUseOpus = true;
    m_listener.ctx.m_bCanPlayOpus = bListenerPlaysOpus;
    ASSERT_NO_FATAL_FAILURE(Link(bListenerPlaysOpus));
    EXPECT_EQ(CodecInUse(m_speaker.ctx),
              bListenerPlaysOpus ? EVoiceCodec::Opus : EVoiceCodec::Adpcm);
    ToggleRecording(m_listener.ctx);
    ASSERT_TRUE(m_listener.ctx.m_bRecording.load());

    ASSERT_NO_FATAL_FAILURE(Speak());
    // 1 s of speech at 44100 Hz stereo; the last few ms may sit in the resamplers.
    const size_t nExpected = 2 * 44100;
    ASSERT_TRUE(WaitFor([&] { return m_listener.playback.Samples() >= nExpected * 9 / 10; }))
        << m_listener.playback.Samples();
    ToggleRecording(m_listener.ctx);
    SetRecordingClock(nullptr);

    EXPECT_NEAR(m_listener.playback.Rms() / m_dInputRms, 1.0, 0.3);

    EXPECT_EQ(ReadFileBytes(cwd.File("20260102_030405.opus")), "an older recording");
    // Opus, or the ADPCM sent when the listener cannot play Opus: both go into the Ogg file.
    const std::string szOgg = cwd.File("20260102_030405_2.opus");
    EXPECT_NE(access(cwd.File("20260102_030405.mp3").c_str(), F_OK), 0) << "no MP3: no file";
    int nError = 0;
    OggOpusFile* pFile = op_open_file(szOgg.c_str(), &nError);
    ASSERT_NE(pFile, nullptr) << nError;
    EXPECT_EQ(op_channel_count(pFile, -1), 1);
    const ogg_int64_t nTotal = op_pcm_total(pFile, -1);
    EXPECT_GE(nTotal, 48000 * 9 / 10);
    EXPECT_LE(nTotal, 48000 + 960);
    op_free(pFile);
}

INSTANTIATE_TEST_SUITE_P(ListenerPlaysOpus, OpusThroughServer, ::testing::Bool(),
                         [](const auto& info) {
                             return std::string(info.param ? "AllPlayOpus" : "ListenerCannot");
                         });

// The fallback needs no one to touch a setting: a listener that stops announcing Opus turns the
// speaker to ADPCM at the next status text, and back again.
TEST_F(OpusThroughServer, SpeakerFollowsTheRosterWithoutTouchingASetting) {
    m_speaker.ctx.m_bUseOpus = true;
    ASSERT_NO_FATAL_FAILURE(Link(true));
    m_listener.ctx.m_bCanPlayOpus = false;
    ASSERT_NO_FATAL_FAILURE(Link(false));
    EXPECT_EQ(m_speaker.ctx.m_bUseOpus.load(), true);
    m_listener.ctx.m_bCanPlayOpus = true;
    ASSERT_NO_FATAL_FAILURE(Link(true));
}

}  // namespace
