// The local machine's own addresses, as fixed-size socket-address records.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Vesk {

// The first 16 bytes of a socket address (a whole sockaddr_in; an IPv6 address is cut).
using SocketAddressRecord = std::array<uint8_t, 16>;

// The addresses of the machine's interfaces that are up, of the given family (AF_INET, AF_INET6,
// or AF_UNSPEC for both), in the system's order, ports 0. The socket type is accepted for the
// callers' sake: every address serves every type. Empty when the lookup fails.
std::vector<SocketAddressRecord> GetLocalAddresses(int addressFamily, int socketType);

}  // namespace Vesk
