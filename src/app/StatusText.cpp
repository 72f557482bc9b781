/*
 * Builds the status panel's text from a snapshot. It writes a mode line, then that mode's body,
 * then an optional codec line. The server lists its roster, an s/c client adds the link line and
 * the server's text, and a p2p client adds the partner's name and switches. Fixed lines are ASCII
 * and names are CP932, and the whole text is cut to 1023 bytes.
 */
#include "StatusText.h"

#include "Cp932.h"

namespace {

constexpr size_t STATUS_TEXT_MAX = 1023;

// Both prefixes are converted to CP932 once, on first use, and kept as function statics.
const std::string& ListenPrefix(bool bListen) {
    static const std::string s_szListening = Utf8ToCp932(" ♪ ");
    static const std::string s_szNotListening = Utf8ToCp932(" ～ ");
    return bListen ? s_szListening : s_szNotListening;
}

const char* ModeLine(ESessionMode eMode) {
    switch (eMode) {
        case ESessionMode::Server:
            return "Mode: Server\n";
        case ESessionMode::ServerClient:
            return "Mode: s/c client\n";
        case ESessionMode::PeerClient:
            break;
    }
    return "Mode: p2p client\n";
}

const char* LinkLine(bool bLinkUp) {
    return bLinkUp ? "LINK: OK.\n" : "LINK: ERROR.\n";
}

// None gives an empty string, so no codec line is added at all.
const char* CodecLine(ECodecShown eCodec) {
    switch (eCodec) {
        case ECodecShown::Opus:
            return "Codec: Opus\n";
        case ECodecShown::AdpcmFallback:
            return "Codec: ADPCM (not all play Opus)\n";
        case ECodecShown::None:
            break;
    }
    return "";
}

// Each entry becomes one line: its listen prefix, then its name, with the holder mark only on the
// holder's line.
void AppendRoster(const SStatusSnapshot& status, std::string& sz) {
    for (const SRosterEntry& entry : status.aRoster) {
        sz += ListenPrefix(entry.bListen);
        sz += entry.szNameCp932;
        if (entry.bHolder) {
            sz += status.szHolderMark;
        }
        sz += '\n';
    }
}

// The partner's name and, while the link is up, its switches; "???" while it is not.
void AppendPeer(const SStatusSnapshot& status, std::string& sz) {
    sz += status.szPeerNameCp932;
    sz += '\n';
    sz += LinkLine(status.bLinkUp);
    if (!status.bLinkUp) {
        sz += "  ONAIR: ??? \n  LISTEN: ??? \n";
        return;
    }
    sz += status.bPeerOnAir ? "  ONAIR: YES \n" : "  ONAIR: --- \n";
    sz += status.bPeerListen ? "  LISTEN: YES \n" : "  LISTEN: --- \n";
}

}  // namespace

std::string StatusTextOf(const SStatusSnapshot& status) {
    std::string sz = ModeLine(status.eMode);
    switch (status.eMode) {
        case ESessionMode::Server:
            AppendRoster(status, sz);
            break;
        case ESessionMode::ServerClient:
            sz += LinkLine(status.bLinkUp);
            sz += status.szServerTextCp932;
            break;
        case ESessionMode::PeerClient:
            AppendPeer(status, sz);
            break;
    }
    sz += CodecLine(status.eCodec);
    // The cut counts bytes, so it may split a CP932 double-byte character or drop the codec line
    // and the last roster lines.
    if (sz.size() > STATUS_TEXT_MAX) {
        sz.resize(STATUS_TEXT_MAX);
    }
    return sz;
}
