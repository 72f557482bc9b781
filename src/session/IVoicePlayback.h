#pragma once
// Where received voice is played: the playback device in the program, a recorder in tests.
// Socket thread only.

class IVoicePlayback {
public:
    virtual ~IVoicePlayback() = default;
    virtual int Write(const void* pData, int nBytes) = 0;  // 16-bit stereo 44100 Hz PCM
    virtual int QueuedBlocks() const { return 0; }         // blocks waiting at the device
};
