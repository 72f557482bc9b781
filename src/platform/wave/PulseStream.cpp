#include "PulseStream.h"

#include <utility>

#include "Cp932.h"
#include "MainWindowLink.h"
#include "WaveLog.h"

CPulseStreamBase::CPulseStreamBase(CPulseLink& link, EWaveDir eDir, const SWaveFormat& wfx,
                                   std::string szWanted, bool bAway)
    : m_link(link), m_eDir(eDir), m_wfx(wfx), m_szWanted(std::move(szWanted)), m_bAway(bAway) {
    if (!m_szWanted.empty()) {
        m_szWantedLabel = m_link.LabelOf(eDir, m_szWanted);
    }
}

int64_t CPulseStreamBase::BytesToUs(const SWaveFormat& wfx, uint32_t nBytes) {
    return static_cast<int64_t>(nBytes) * 1000000 / wfx.nAvgBytesPerSec;
}

uint32_t CPulseStreamBase::UsToBytes(const SWaveFormat& wfx, int nUs) {
    const uint64_t nFrames = static_cast<uint64_t>(wfx.nSamplesPerSec) * nUs / 1000000;
    return static_cast<uint32_t>(nFrames * wfx.nBlockAlign);
}

pa_stream* CPulseStreamBase::NewStream(const char* szStreamName) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = m_wfx.nSamplesPerSec;
    spec.channels = static_cast<uint8_t>(m_wfx.nChannels);
    pa_proplist* pProps = pa_proplist_new();
    // The server's role policies (ducking or corking music while someone talks) act on this.
    pa_proplist_sets(pProps, PA_PROP_MEDIA_ROLE, "phone");
    pa_proplist_sets(pProps, PA_PROP_MEDIA_NAME, szStreamName);
    pa_proplist_sets(pProps, PA_PROP_MEDIA_ICON_NAME, "talvane");
    m_pStream = pa_stream_new_with_proplist(m_link.Context(), szStreamName, &spec, nullptr, pProps);
    pa_proplist_free(pProps);
    if (m_pStream == nullptr) {
        WaveLogText("pulse: the server refused a stream: ",
                    pa_strerror(pa_context_errno(m_link.Context())));
        return nullptr;
    }
    pa_stream_set_state_callback(m_pStream, OnState, this);
    pa_stream_set_moved_callback(m_pStream, OnMoved, this);
    return m_pStream;
}

bool CPulseStreamBase::WaitReady() {
    pa_stream_state_t eState;
    while ((eState = pa_stream_get_state(m_pStream)) != PA_STREAM_READY &&
           PA_STREAM_IS_GOOD(eState)) {
        m_link.Wait();
    }
    if (eState != PA_STREAM_READY) {
        WaveLogText(m_eDir == EWaveDir::In ? "pulse capture: the stream failed: "
                                           : "pulse playback: the stream failed: ",
                    pa_strerror(pa_context_errno(m_link.Context())));
        return false;
    }
    m_link.AddFollower(this);
    DevicesChanged();  // a device awaited may have come meanwhile
    return true;
}

void CPulseStreamBase::DropStream() {
    m_link.RemoveFollower(this);  // also while the server is gone and there is no stream
    ReleaseStream();
}

void CPulseStreamBase::ReleaseStream() {
    m_bReopening = false;
    if (m_pStream == nullptr) {
        return;
    }
    if (m_pMoveOp != nullptr) {
        pa_operation_cancel(m_pMoveOp);
        pa_operation_unref(m_pMoveOp);
        m_pMoveOp = nullptr;
    }
    pa_stream_set_state_callback(m_pStream, nullptr, nullptr);
    pa_stream_set_moved_callback(m_pStream, nullptr, nullptr);
    pa_stream_set_write_callback(m_pStream, nullptr, nullptr);
    pa_stream_set_read_callback(m_pStream, nullptr, nullptr);
    pa_stream_set_underflow_callback(m_pStream, nullptr, nullptr);
    pa_stream_set_overflow_callback(m_pStream, nullptr, nullptr);
    pa_stream_disconnect(m_pStream);
    pa_stream_unref(m_pStream);
    m_pStream = nullptr;
}

void CPulseStreamBase::OnState(pa_stream* pStream, void* pUser) {
    auto* pSelf = static_cast<CPulseStreamBase*>(pUser);
    if (pSelf->m_bReopening && pStream == pSelf->m_pStream) {
        const pa_stream_state_t eState = pa_stream_get_state(pStream);
        if (eState == PA_STREAM_READY) {
            pSelf->m_bReopening = false;
            pSelf->m_bServerGone.store(false);
            pSelf->Opened();
            pSelf->DevicesChanged();  // tells when it is not on the chosen device
        } else if (!PA_STREAM_IS_GOOD(eState)) {
            pSelf->m_bReopening = false;
            WaveLogText(pSelf->m_eDir == EWaveDir::In ? "pulse capture: could not open again: "
                                                      : "pulse playback: could not open again: ",
                        pa_strerror(pa_context_errno(pSelf->m_link.Context())));
        }
    }
    pSelf->m_link.Signal();
}

// The connection is gone with the stream; the link calls again once it is back.
void CPulseStreamBase::ConnectionLost() {
    m_bServerGone.store(true);
    ReleaseStream();
    m_bMovedOff = false;
}

// Opens the stream again on the chosen device, or on the default while it is missing; once
// ready, CheckGone tells about the default the same way as for an unplugged device.
void CPulseStreamBase::ConnectionBack() {
    if (!m_szWanted.empty()) {
        if (m_link.FindDevice(m_eDir, m_szWanted) == m_szWanted) {
            m_szWantedLabel = m_link.LabelOf(m_eDir, m_szWanted);
            m_bAway = false;
        } else if (!m_bAway) {
            m_bAway = true;
            m_bMovedOff = true;
        }
    }
    m_bReopening = true;
    if (!OpenStream()) {
        ReleaseStream();
    }
}

void CPulseStreamBase::OnMoved(pa_stream*, void* pUser) {
    static_cast<CPulseStreamBase*>(pUser)->Moved();
}

void CPulseStreamBase::Moved() {
    const char* szNow = pa_stream_get_device_name(m_pStream);
    if (m_szWanted.empty() || szNow == nullptr) {
        return;
    }
    if (m_szWanted == szNow) {
        m_bMovedOff = false;
        if (m_bAway) {
            m_bAway = false;
            WaveLogText(m_eDir == EWaveDir::In ? "waveIn: " : "waveOut: ",
                        (m_szWantedLabel + " is back, using it again").c_str());
        }
        return;
    }
    // Moved off the chosen device: unplugged, or moved by the user in the desktop's sound
    // settings (then the device is still listed, and the stream stays where the user put it).
    m_bMovedOff = !m_bAway;
    CheckGone();
}

void CPulseStreamBase::CheckGone() {
    if (!m_bMovedOff || m_link.FindDevice(m_eDir, m_szWanted) == m_szWanted) {
        return;
    }
    m_bMovedOff = false;
    m_bAway = true;
    const char* szNow = pa_stream_get_device_name(m_pStream);
    const std::string szNowLabel = m_link.LabelOf(m_eDir, szNow != nullptr ? szNow : "");
    WaveLogText(m_eDir == EWaveDir::In ? "waveIn: " : "waveOut: ",
                (m_szWantedLabel + " unplugged - using " + szNowLabel).c_str());
    MainWndShowNotice(ENotice::DeviceMoved,
                      Utf8ToCp932(m_szWantedLabel) + "\n" + Utf8ToCp932(szNowLabel));
}

// The lists changed: a device moved off may be gone; a device waited for may be back.
void CPulseStreamBase::DevicesChanged() {
    if (m_bReopening) {
        return;  // not on any device yet; the ready state calls again
    }
    if (m_pStream != nullptr) {
        CheckGone();
    }
    if (!m_bAway || m_szWanted.empty() || m_pMoveOp != nullptr || m_pStream == nullptr ||
        m_link.FindDevice(m_eDir, m_szWanted) != m_szWanted) {
        return;
    }
    m_szWantedLabel = m_link.LabelOf(m_eDir, m_szWanted);
    const uint32_t nIndex = pa_stream_get_index(m_pStream);
    m_pMoveOp = m_eDir == EWaveDir::In
                    ? pa_context_move_source_output_by_name(m_link.Context(), nIndex,
                                                            m_szWanted.c_str(), OnMoveDone, this)
                    : pa_context_move_sink_input_by_name(m_link.Context(), nIndex,
                                                         m_szWanted.c_str(), OnMoveDone, this);
}

void CPulseStreamBase::OnMoveDone(pa_context*, int bSuccess, void* pUser) {
    auto* pSelf = static_cast<CPulseStreamBase*>(pUser);
    pa_operation_unref(pSelf->m_pMoveOp);
    pSelf->m_pMoveOp = nullptr;
    if (bSuccess) {
        pSelf->Moved();  // whether or not the moved callback comes for a move we asked for
    }
}
