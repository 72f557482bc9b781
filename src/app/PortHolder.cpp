/*
 * Finds which local process holds a UDP port by reading procfs. AddInodes collects the inode
 * numbers of the sockets in the IPv4 and IPv6 tables whose local port matches. UdpPortHolder then
 * walks the numeric entries of /proc and asks HoldsSocket whether any descriptor link of that
 * process reads "socket:[inode]" for one of those inodes. The first process found is named from
 * its comm file.
 */
#include "PortHolder.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The socket inodes bound to the port in one /proc/net table ("sl local rem st ... inode").
void AddInodes(const char* pszTable, int nPort, std::set<std::string>& aInodes) {
    std::ifstream table(pszTable);
    std::string szLine;
    // The first line is the column header, not a socket.
    std::getline(table, szLine);  // the header
    while (std::getline(table, szLine)) {
        std::istringstream fields(szLine);
        std::string szSlot, szLocal, szRemote, szState, szQueues, szTimer, szRetrans, szUid,
            szTimeout, szInode;
        fields >> szSlot >> szLocal >> szRemote >> szState >> szQueues >> szTimer >> szRetrans >>
            szUid >> szTimeout >> szInode;
        // The local field is a hex address, a colon and a hex port: "0100007F:2335" gives port
        // 0x2335 = 9013. Entries with no inode or inode 0 cannot be matched to a descriptor, so
        // they are skipped.
        const size_t nColon = szLocal.rfind(':');
        if (nColon == std::string::npos || szInode.empty() || szInode == "0") {
            continue;
        }
        unsigned nLocalPort = 0;
        if (std::sscanf(szLocal.c_str() + nColon + 1, "%x", &nLocalPort) == 1 &&
            static_cast<int>(nLocalPort) == nPort) {
            aInodes.insert(szInode);
        }
    }
}

std::string ProcessName(const std::string& szPid) {
    std::ifstream comm("/proc/" + szPid + "/comm");
    std::string szName;
    std::getline(comm, szName);
    return szName;
}

// True when one of the process's descriptors is one of the sockets.
bool HoldsSocket(const std::string& szPid, const std::set<std::string>& aInodes) {
    const std::string szFdDir = "/proc/" + szPid + "/fd";
    DIR* pDir = opendir(szFdDir.c_str());
    if (pDir == nullptr) {
        return false;  // another user's process, or gone
    }
    bool bHolds = false;
    while (const dirent* pEntry = readdir(pDir)) {
        char szTarget[64];
        const std::string szLink = szFdDir + "/" + pEntry->d_name;
        // One byte of the buffer is held back, and readlink writes no NUL, so n alone bounds the
        // text. Longer targets are cut.
        const ssize_t n = readlink(szLink.c_str(), szTarget, sizeof szTarget - 1);
        if (n <= 0) {
            continue;
        }
        const std::string szWhat(szTarget, static_cast<size_t>(n));
        // "socket:[" is 8 bytes and the closing bracket 1, so "socket:[12345]" yields "12345" for
        // the lookup.
        if (szWhat.rfind("socket:[", 0) == 0 &&
            aInodes.count(szWhat.substr(8, szWhat.size() - 9)) != 0) {
            bHolds = true;
            break;
        }
    }
    closedir(pDir);
    return bHolds;
}

}  // namespace

std::string UdpPortHolder(int nPort) {
    std::set<std::string> aInodes;
    AddInodes("/proc/net/udp", nPort, aInodes);
    AddInodes("/proc/net/udp6", nPort, aInodes);
    // When no socket is bound to the port, the process scan is skipped.
    if (aInodes.empty()) {
        return {};
    }
    DIR* pProc = opendir("/proc");
    if (pProc == nullptr) {
        return {};
    }
    std::string szHolder;
    while (const dirent* pEntry = readdir(pProc)) {
        const std::string szPid = pEntry->d_name;
        // Only all-digit names are process directories; ".", ".." and the like are skipped.
        if (szPid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        if (HoldsSocket(szPid, aInodes)) {
            szHolder = ProcessName(szPid) + " (pid " + szPid + ")";
            break;
        }
    }
    closedir(pProc);
    return szHolder;
}
