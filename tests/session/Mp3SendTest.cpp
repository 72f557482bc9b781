// The encoder's output function on the wire: each piece of MP3 leaves as one PKT_VOICE_MP3
// datagram to the linked peer, and the peer's decoder gives back the signal.

#include <gtest/gtest.h>

#include "CAcmMp3Dec.h"
#include "CMp3Enc.h"
#include "CSocketSender.h"
#include "CUdpSocket.h"
#include "Mp3TestSupport.h"
#include "PacketTypes.h"
#include "SessionState.h"
#include "UdpPeer.h"
#include "VoiceSendPath.h"

namespace {

constexpr uint32_t SECURE_CODE = 0x12345678;

class Mp3SendTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_socket.SetSecureCode(SECURE_CODE);
        m_socket.Start(0);
        ASSERT_NE(m_socket.WaitUntilBound(), 0);
        m_socket.SetRemoteAddress(m_peer.Address());
        m_ctx.m_pSender = &m_sender;
        m_ctx.m_nLinkTimer = LINK_TTL;  // a client linked to its peer
    }
    void TearDown() override { m_socket.Stop(); }

    CSessionContext m_ctx;
    CUdpSocket m_socket;
    CSocketSender m_sender{m_socket};
    CUdpPeer m_peer;
};

TEST_F(Mp3SendTest, EncodedVoiceReachesThePeerAndDecodes) {
    const std::vector<int16_t> anSignal = MakeTestSignal(44100);
    CMp3Enc enc;
    ASSERT_TRUE(enc.IsLoaded());
    m_ctx.m_pEncoder = &enc;
    ASSERT_EQ(OpenVoiceEncoder(m_ctx, CMp3Enc::DEFAULT_KBPS), 0);

    const size_t nBlockSamples = CMp3Enc::BLOCK_BYTES / 2;
    Payloads aPayloads;
    for (size_t i = 0; i + nBlockSamples <= anSignal.size(); i += nBlockSamples) {
        ASSERT_EQ(enc.EncodeBlock(anSignal.data() + i, CMp3Enc::BLOCK_BYTES), 0);
        // Waiting for each datagram keeps the loopback socket's queue short on a loaded machine.
        if (i > 0) {
            const auto datagram = m_peer.Receive(5000);
            ASSERT_TRUE(datagram.has_value()) << "block " << i / nBlockSamples;
            SPacketView view;
            ASSERT_TRUE(ParsePacket(datagram->abData.data(), datagram->abData.size(), view));
            EXPECT_EQ(view.nSecureCode, SECURE_CODE);
            ASSERT_EQ(view.nType, PKT_VOICE_MP3);
            aPayloads.emplace_back(view.pPayload, view.pPayload + view.nLength);
        }
    }
    EXPECT_TRUE(m_peer.Drain(100).empty());

    CAcmMp3Dec dec;
    ASSERT_EQ(dec.Open(112), 0);
    const SDecodeResult result = DecodePayloads(dec, aPayloads);
    int nLag = 0;
    EXPECT_GE(StereoCorrelation(anSignal, result.anPcm, 3000, nLag), 0.95);
}

TEST_F(Mp3SendTest, NothingLeavesWithoutALink) {
    CMp3Enc enc;
    m_ctx.m_pEncoder = &enc;
    ASSERT_EQ(OpenVoiceEncoder(m_ctx, CMp3Enc::DEFAULT_KBPS), 0);
    m_ctx.m_nLinkTimer = 0;
    const std::vector<uint8_t> abPayload(365, 0xFF);
    EXPECT_EQ(Mp3OutputCallback(abPayload.data(), static_cast<uint32_t>(abPayload.size())), 0);
    EXPECT_FALSE(m_peer.Receive(200).has_value());
}

}  // namespace
