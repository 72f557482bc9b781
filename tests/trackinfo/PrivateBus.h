#pragma once
// A D-Bus bus of the test's own: a dbus-daemon child listening on a socket in a temp directory,
// ended when the object goes.

#include <sys/types.h>

#include <string>

#include "TempDir.h"

class CPrivateBus {
public:
    CPrivateBus();
    ~CPrivateBus();
    CPrivateBus(const CPrivateBus&) = delete;
    CPrivateBus& operator=(const CPrivateBus&) = delete;

    // The bus address, or empty when the daemon did not start.
    const std::string& Address() const { return m_szAddress; }

private:
    CTempDir m_dir;
    pid_t m_pid = -1;
    std::string m_szAddress;
};
