#include "ProcNet.h"

#include "Files.h"
#include "Port.h"
#include "Text.h"

namespace common {

std::vector<TcpSocket> parseTcpTable(std::string_view table)
{
    std::vector<TcpSocket> out;
    eachLine(table, [&](std::string_view line) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        const auto w = words(line);
        if (w.size() < 10)
            return;
        const size_t colon = w[1].rfind(':'), queue = w[4].find(':');
        unsigned long port = 0, rx = 0, inode = 0;
        if (colon == std::string_view::npos || !readNumber(w[1].substr(colon + 1), 16, port) || !isPort(port)
            || !readNumber(w[9], 10, inode))
            return;
        if (queue != std::string_view::npos && !readNumber(w[4].substr(queue + 1), 16, rx))
            rx = 0;
        out.push_back({std::string(w[1]), std::string(w[2]), std::string(w[3]), int(port), rx, inode});
    });
    return out;
}

std::vector<TcpSocket> tcpSocketsOn(int port)
{
    std::vector<TcpSocket> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
        if (const auto text = readFile(table))
            for (TcpSocket& s : parseTcpTable(*text))
                if (s.localPort == port)
                    out.push_back(std::move(s));
    return out;
}

std::vector<unsigned long> parseListeners(std::string_view table, int port)
{
    std::vector<unsigned long> inodes;
    for (const TcpSocket& s : parseTcpTable(table))
        if (s.localPort == port && s.state == tcpListening && s.inode != 0)
            inodes.push_back(s.inode);
    return inodes;
}

} // namespace common
