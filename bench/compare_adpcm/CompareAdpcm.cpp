// Side by side in one process: our ADPCM coders against libavcodec's adpcm_ima_wav encoder and
// decoder, on the same in-memory speech. Input: raw signed 16-bit little-endian mono PCM at
// 22050 Hz (compare_adpcm.sh makes 60 s of it). Each coder runs over the whole input several
// times, the four measurements interleaved so machine load hits them alike; the medians are
// compared. libavcodec works in 128-byte blocks (249 samples), the nearest size it takes to ours.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "AdpcmCodec.h"

namespace {

// Used to configure both libavcodec coders and to print the input length in seconds.
constexpr int SAMPLE_RATE = 22050;
// Given to the decoder as block_align; the encoder gets the same size through its "block_size"
// option.
constexpr int FFMPEG_BLOCK = 128;  // bytes per adpcm_ima_wav block

// Prints the message and ends the process with status 1; callers go on as if it cannot return.
[[noreturn]] void Fail(const char* szWhat) {
    std::fprintf(stderr, "compare_adpcm: %s\n", szWhat);
    std::exit(1);
}

std::vector<int16_t> ReadRawPcm(const char* szPath) {
    std::ifstream in(szPath, std::ios::binary);
    if (!in) {
        Fail("cannot open the input file");
    }
    // Reads the whole file; an odd trailing byte is ignored by the / 2 below.
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Little-endian: the bytes 0x34 then 0x12 give 0x1234.
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return samples;
}

// Wall-clock seconds for one call, taken from the monotonic steady_clock.
double SecondsOf(const std::function<void()>& run) {
    const auto tStart = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // For an even count this is the upper middle value: with 4 runs, index 2 after sorting.
    return v[v.size() / 2];
}

// Compares the first nCount samples. The noise floor of 1 keeps an exact match finite, at 10·log10
// of the signal energy.
double SnrDb(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, size_t nCount) {
    double dSignal = 0;
    double dNoise = 0;
    for (size_t i = 0; i < nCount; ++i) {
        dSignal += static_cast<double>(ref[i]) * ref[i];
        dNoise += (static_cast<double>(ref[i]) - out[i]) * (static_cast<double>(ref[i]) - out[i]);
    }
    return 10 * std::log10(dSignal / std::max(dNoise, 1.0));
}

// ---- ours: 256-sample blocks of 132 bytes, one encoder state for the whole stream.

struct OursData {
    std::vector<uint8_t> blocks;
    std::vector<int16_t> decoded;
    // Whole 256-sample blocks in the input; the blocks and decoded buffers are sized from it in
    // main.
    size_t nBlocks = 0;
};

// Starts the predictor and index at 0 on every call, so each timed run repeats exactly the same
// work. The state is threaded through the blocks as one stream.
void OursEncode(const std::vector<int16_t>& speech, OursData& d) {
    int16_t nPredictor = 0;
    int nIndex = 0;
    for (size_t b = 0; b < d.nBlocks; ++b) {
        AdpcmEncode(&d.blocks[b * ADPCM_BLOCK_SIZE], &speech[b * ADPCM_BLOCK_SAMPLES],
                    ADPCM_BLOCK_SAMPLES, nPredictor, nIndex);
    }
}

// Each block is decoded from its bytes alone, in the same order as ours.blocks.
void OursDecode(OursData& d) {
    for (size_t b = 0; b < d.nBlocks; ++b) {
        AdpcmDecodePayload(&d.decoded[b * ADPCM_BLOCK_SAMPLES], &d.blocks[b * ADPCM_BLOCK_SIZE],
                           ADPCM_BLOCK_SIZE);
    }
}

// ---- libavcodec: frames prepared before timing; the timed part is send + receive per block.

struct FfmpegData {
    AVCodecContext* pEncoder = nullptr;
    AVCodecContext* pDecoder = nullptr;
    std::vector<AVFrame*> frames;    // input, one block's samples each
    std::vector<AVPacket*> packets;  // encoded blocks, kept from the first encoding
    std::vector<int16_t> decoded;
    int nFrameSamples = 0;
};

// Opens a mono, 22050 Hz, single-threaded coder. The encoder takes the codec's first listed sample
// format and a 128-byte block size. The decoder is told the block alignment and 4 bits per sample.
// Any failure ends the process.
AVCodecContext* OpenCoder(const AVCodec* pCodec, bool bEncoder) {
    if (pCodec == nullptr) {
        Fail("libavcodec has no adpcm_ima_wav");
    }
    AVCodecContext* pCtx = avcodec_alloc_context3(pCodec);
    av_channel_layout_default(&pCtx->ch_layout, 1);
    pCtx->sample_rate = SAMPLE_RATE;
    pCtx->thread_count = 1;
    AVDictionary* pOptions = nullptr;
    if (bEncoder) {
        // FfmpegPrepare copies int16_t samples straight into data[0], so the chosen format must
        // hold 16-bit samples in a single plane.
        pCtx->sample_fmt = pCodec->sample_fmts ? pCodec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        av_dict_set(&pOptions, "block_size", "128", 0);
    } else {
        pCtx->block_align = FFMPEG_BLOCK;
        pCtx->bits_per_coded_sample = 4;
    }
    if (avcodec_open2(pCtx, pCodec, &pOptions) < 0) {
        Fail("cannot open the libavcodec coder");
    }
    // Frees whatever options avcodec_open2 left unconsumed.
    av_dict_free(&pOptions);
    return pCtx;
}

void FfmpegPrepare(const std::vector<int16_t>& speech, FfmpegData& d) {
    d.pEncoder = OpenCoder(avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_WAV), true);
    d.pDecoder = OpenCoder(avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_WAV), false);
    // The frame size is set by the encoder when it opens, and every input frame is built with
    // exactly that many samples.
    d.nFrameSamples = d.pEncoder->frame_size;
    // Trailing samples that do not fill a whole frame are left out, and so are missing from
    // ff.decoded.
    const size_t nFrames = speech.size() / static_cast<size_t>(d.nFrameSamples);
    for (size_t f = 0; f < nFrames; ++f) {
        AVFrame* pFrame = av_frame_alloc();
        pFrame->nb_samples = d.nFrameSamples;
        pFrame->format = d.pEncoder->sample_fmt;
        av_channel_layout_copy(&pFrame->ch_layout, &d.pEncoder->ch_layout);
        if (av_frame_get_buffer(pFrame, 0) < 0) {
            Fail("out of memory");
        }
        std::copy_n(&speech[f * static_cast<size_t>(d.nFrameSamples)], d.nFrameSamples,
                    reinterpret_cast<int16_t*>(pFrame->data[0]));
        d.frames.push_back(pFrame);
    }
    // Sized to the samples fed in; FfmpegDecode never writes past it.
    d.decoded.resize(nFrames * static_cast<size_t>(d.nFrameSamples));
}

void FfmpegEncode(FfmpegData& d) {
    // Only the first call, the warm-up in main, keeps clones of the packets. Every timed call
    // discards them, so the clone cost stays out of the timings and the decoder always reads the
    // warm-up's output.
    const bool bKeep = d.packets.empty();
    AVPacket* pPacket = av_packet_alloc();
    for (AVFrame* pFrame : d.frames) {
        if (avcodec_send_frame(d.pEncoder, pFrame) < 0) {
            Fail("libavcodec refused a frame");
        }
        // Takes every packet the encoder has ready after each frame before sending the next frame.
        while (avcodec_receive_packet(d.pEncoder, pPacket) == 0) {
            if (bKeep) {
                d.packets.push_back(av_packet_clone(pPacket));
            }
            av_packet_unref(pPacket);
        }
    }
    av_packet_free(&pPacket);
}

void FfmpegDecode(FfmpegData& d) {
    AVFrame* pFrame = av_frame_alloc();
    size_t nAt = 0;
    for (AVPacket* pPacket : d.packets) {
        if (avcodec_send_packet(d.pDecoder, pPacket) < 0) {
            Fail("libavcodec refused a packet");
        }
        while (avcodec_receive_frame(d.pDecoder, pFrame) == 0) {
            // Caps the copy at the space left in decoded.
            const size_t nTake =
                std::min(static_cast<size_t>(pFrame->nb_samples), d.decoded.size() - nAt);
            std::copy_n(reinterpret_cast<const int16_t*>(pFrame->data[0]), nTake, &d.decoded[nAt]);
            nAt += nTake;
            av_frame_unref(pFrame);
        }
    }
    av_frame_free(&pFrame);
}

// The free calls also set each pointer to null.
void FfmpegClose(FfmpegData& d) {
    for (AVFrame*& pFrame : d.frames) {
        av_frame_free(&pFrame);
    }
    for (AVPacket*& pPacket : d.packets) {
        av_packet_free(&pPacket);
    }
    avcodec_free_context(&d.pEncoder);
    avcodec_free_context(&d.pDecoder);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: compare_adpcm speech.raw [runs]\n"
                     "  speech.raw: signed 16-bit little-endian mono PCM at 22050 Hz\n");
        return 2;
    }
    // Runs default to 9; a count below 1, or one that does not parse, becomes 1.
    const int nRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const std::vector<int16_t> speech = ReadRawPcm(argv[1]);
    // Needs at least 16 blocks, which is 4096 samples.
    if (speech.size() < static_cast<size_t>(ADPCM_BLOCK_SAMPLES) * 16) {
        Fail("the input is shorter than 16 blocks");
    }
    av_log_set_level(AV_LOG_ERROR);

    OursData ours;
    // A trailing part-block is left uncoded.
    ours.nBlocks = speech.size() / ADPCM_BLOCK_SAMPLES;
    ours.blocks.resize(ours.nBlocks * ADPCM_BLOCK_SIZE);
    ours.decoded.resize(ours.nBlocks * ADPCM_BLOCK_SAMPLES);
    FfmpegData ff;
    FfmpegPrepare(speech, ff);
    FfmpegEncode(ff);  // warm-up; keeps the packets the decoder times on
    // Warms up our encoder as well, so neither coder's first timed run is its first ever.
    OursEncode(speech, ours);

    std::vector<double> adOursEnc, adOursDec, adFfEnc, adFfDec;
    // All four measurements happen within each run, so a change in machine load hits every coder
    // alike.
    for (int nRun = 0; nRun < nRuns; ++nRun) {
        adOursEnc.push_back(SecondsOf([&] { OursEncode(speech, ours); }));
        adFfEnc.push_back(SecondsOf([&] { FfmpegEncode(ff); }));
        adOursDec.push_back(SecondsOf([&] { OursDecode(ours); }));
        adFfDec.push_back(SecondsOf([&] { FfmpegDecode(ff); }));
    }

    // Each coder's own sample count: a multiple of 256 for ours, and of the encoder frame size for
    // libavcodec.
    const double dOursSamples = static_cast<double>(ours.nBlocks * ADPCM_BLOCK_SAMPLES);
    const double dFfSamples = static_cast<double>(ff.decoded.size());
    // Rate is samples over the median seconds; the ratios below are above 1 when ours is faster.
    const double dOursEnc = dOursSamples / Median(adOursEnc);
    const double dOursDec = dOursSamples / Median(adOursDec);
    const double dFfEnc = dFfSamples / Median(adFfEnc);
    const double dFfDec = dFfSamples / Median(adFfDec);

    std::printf("input: %.1f s of speech, %zu samples; median of %d runs\n",
                static_cast<double>(speech.size()) / SAMPLE_RATE, speech.size(), nRuns);
    std::printf(
        "ours   (132-byte blocks, 256 samples): encode %7.1f M samples/s, decode %7.1f "
        "M samples/s, SNR %.1f dB\n",
        dOursEnc / 1e6, dOursDec / 1e6, SnrDb(speech, ours.decoded, ours.decoded.size()));
    std::printf(
        "ffmpeg (128-byte blocks, %d samples): encode %7.1f M samples/s, decode %7.1f "
        "M samples/s, SNR %.1f dB\n",
        ff.nFrameSamples, dFfEnc / 1e6, dFfDec / 1e6, SnrDb(speech, ff.decoded, ff.decoded.size()));
    std::printf("encode ratio ours/ffmpeg: %.2f\n", dOursEnc / dFfEnc);
    std::printf("decode ratio ours/ffmpeg: %.2f\n", dOursDec / dFfDec);
    // Frees the frames, the kept packets and both coder contexts.
    FfmpegClose(ff);
    return 0;
}
