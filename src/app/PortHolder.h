#pragma once
// Which program holds a local UDP port, for the message that the port is taken: the sockets of
// /proc/net/udp bound to the port, matched to the processes of this user whose descriptors they
// are. Programs of other users cannot be looked into; then only the port is known.
//
// Thread rules: any thread.

#include <string>

// "name (pid N)" of the first process found holding nPort (IPv4 or IPv6), or "" when none of
// this user's processes does.
std::string UdpPortHolder(int nPort);
