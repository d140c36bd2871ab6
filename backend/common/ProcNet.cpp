#include "ProcNet.h"

#include "Files.h"
#include "Text.h"

namespace common {

namespace {
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t')
            ++at;
        if (at > start)
            out.push_back(line.substr(start, at - start));
    }
    return out;
}
bool number(std::string_view s, unsigned base, unsigned long& v)
{
    v = 0;
    if (s.empty() || s.size() > 16)
        return false;
    for (char c : s) {
        const int d = c >= '0' && c <= '9' ? c - '0'
            : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (d < 0)
            return false;
        v = v * base + unsigned(d);
    }
    return true;
}
} // namespace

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
        if (colon == std::string_view::npos || !number(w[1].substr(colon + 1), 16, port) || port > 65535
            || !number(w[9], 10, inode))
            return;
        if (queue != std::string_view::npos && !number(w[4].substr(queue + 1), 16, rx))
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
