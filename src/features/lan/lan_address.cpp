/*
 * Finds the address iPads on the LAN should use. It walks the kernel's interface list, keeps each
 * IPv4 entry as numeric text with its interface name and up flag, frees the list, and leaves the
 * choice to firstLanIPv4 with the Linux name prefixes.
 */
#include "features/lan/lan_address.h"

#include "features/lan/lan_rules.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

std::optional<std::string> lanIPv4() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::vector<InterfaceAddress> records;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        char host[1025] = {0};
        if (getnameinfo(i->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0,
                        NI_NUMERICHOST) != 0) {
            continue;
        }
        records.push_back({i->ifa_name, (i->ifa_flags & IFF_UP) != 0, host});
    }
    freeifaddrs(list);
    return firstLanIPv4(records, linuxLanPrefixes());
}
