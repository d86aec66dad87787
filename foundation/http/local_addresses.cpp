// Local address lookup through the interface list. (A name lookup of the empty host name, the
// usual way elsewhere, finds nothing with glibc.)
#include "foundation/http/local_addresses.h"

#include <cstring>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace Vesk {

std::vector<SocketAddressRecord> GetLocalAddresses(int addressFamily, int socketType)
{
    (void)socketType;
    std::vector<SocketAddressRecord> addresses;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return addresses;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0)
            continue;
        const int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        if (addressFamily != AF_UNSPEC && family != addressFamily)
            continue;
        SocketAddressRecord record{};
        const size_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        std::memcpy(record.data(), entry->ifa_addr, size < record.size() ? size : record.size());
        // The port of an interface address is meaningless; keep it 0 as the callers expect.
        record[2] = 0;
        record[3] = 0;
        addresses.push_back(record);
    }
    freeifaddrs(interfaces);
    return addresses;
}

}  // namespace Vesk
