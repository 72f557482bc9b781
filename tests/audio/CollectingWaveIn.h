#pragma once
// A capture device for tests that keeps every captured byte (the buffer is reserved up front, so
// OnData does not allocate in the steady state).

#include <mutex>
#include <vector>

#include "CWaveIn.h"

class CCollectingWaveIn : public CWaveIn {
public:
    explicit CCollectingWaveIn(IWaveBackend& backend) : CWaveIn(backend) {
        m_aBytes.reserve(1 << 20);
    }
    ~CCollectingWaveIn() override { Shutdown(); }
    size_t Size() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_aBytes.size();
    }
    std::vector<char> Bytes() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_aBytes;
    }

protected:
    void OnData(IWaveDevice*, const SWaveHdr& hdr) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_aBytes.insert(m_aBytes.end(), hdr.pData, hdr.pData + hdr.nBytesRecorded);
    }

private:
    mutable std::mutex m_lock;
    std::vector<char> m_aBytes;
};
