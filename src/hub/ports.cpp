/*
 * Picks local ports for the hub. preferredPorts builds the order in which candidates are tried,
 * with the previous port first. canBind tests one candidate on the loopback address by binding a
 * throwaway socket and then trying to connect to it.
 */
#include "hub/ports.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

std::vector<int> preferredPorts(std::optional<int> last, int from, int count) {
    std::vector<int> candidates;
    for (int i = 0; i < count; ++i) {
        candidates.push_back(from + i);
    }
    // Rotating [at, at+1) moves only `last` to the front and leaves the rest in order: with last
    // 8203 the list becomes 8203, 8200, 8201, 8202, 8204 and so on, while a `last` outside the
    // range leaves the list as built.
    auto at = last ? std::find(candidates.begin(), candidates.end(), *last) : candidates.end();
    if (at != candidates.end()) {
        std::rotate(candidates.begin(), at, at + 1);
    }
    return candidates;
}

bool canBind(int port) {
    if (port < 0 || port > 65535) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto* sa = reinterpret_cast<const sockaddr*>(&addr);

    int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        return false;
    }
    int one = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool bound = ::bind(probe, sa, sizeof addr) == 0;
    ::close(probe);
    if (!bound) {
        return false;
    }
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // If no client socket can be made, the successful bind alone decides.
    if (client < 0) {
        return true;
    }
    const bool someoneListens = ::connect(client, sa, sizeof addr) == 0;
    ::close(client);
    return !someoneListens;
}
