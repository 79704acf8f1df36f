/*
 * Reads machine facts from the kernel. The MAC address comes from /sys/class/net, the connection
 * state from /proc/net/route, the OS version from uname and admin rights from the effective uid.
 * Each public query first checks its own optional override under one shared mutex, which the test
 * setters write. The text parsing lives in PickMacAddress and HasDefaultRoute, which take strings,
 * so file contents can be fed to them directly.
 */
#include "platform/MachineInfo.h"

#include "platform/Hex.h"

#include <algorithm>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/utsname.h>
#include <unistd.h>

namespace qx {
namespace {

constexpr int kArphrdLoopback = 772;
constexpr unsigned kRouteUp = 0x0001; // RTF_UP

// Each optional, while set, replaces the real fact. The single mutex guards all four because
// setters and queries may run on different threads.
struct Overrides
{
    std::mutex lock;
    std::optional<std::string> mac;
    std::optional<bool> connected;
    std::optional<std::string> osVersion;
    std::optional<bool> admin;
};

// A function-local static is built on first use, and C++ makes that first construction
// thread-safe.
Overrides& Seams()
{
    static Overrides seams;
    return seams;
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Trims, then requires from_chars to consume the whole text. "2\n" parses as 2, while "2x" or an
// empty text fail.
template <typename T> bool ParseNumber(std::string_view text, T& value, int base = 10)
{
    text = Trim(text);
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

constexpr auto HexDigit = HexDigitValue;

// "52:54:00:12:34:56" -> "525400123456"; empty unless exactly six well-formed bytes.
std::string SixByteAddress(std::string_view text)
{
    // Example: "52:54:00:12:34:56\n" trims to six pairs, each followed by ':' except the last,
    // giving "525400123456". The digits are re-emitted from kHex, so the output is upper-case.
    // Five pairs, or any text after the sixth, give an empty result.
    text = Trim(text);
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 6; ++i) {
        if (text.size() < 2 || HexDigit(text[0]) < 0 || HexDigit(text[1]) < 0)
            return {};
        int byte = HexDigit(text[0]) * 16 + HexDigit(text[1]);
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
        text.remove_prefix(2);
        if (i < 5) {
            if (text.empty() || text[0] != ':')
                return {};
            text.remove_prefix(1);
        }
    }
    return text.empty() ? out : std::string();
}

std::string ReadSmallFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // Stops at end of file, on a read error, or once more than 1 MiB has been collected. A
        // file that cannot be opened reads as empty.
        if (n <= 0 || out.size() > (1u << 20))
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

std::vector<NetInterfaceText> ReadInterfaces()
{
    std::vector<NetInterfaceText> list;
    DIR* dir = opendir("/sys/class/net");
    if (!dir)
        return list;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // Files that cannot be read leave empty texts, which PickMacAddress then skips. readdir
        // gives no order, which is why the pick sorts by ifindex.
        std::string base = "/sys/class/net/" + name + "/";
        list.push_back(
            {name, ReadSmallFile(base + "ifindex"), ReadSmallFile(base + "type"), ReadSmallFile(base + "address")});
    }
    closedir(dir);
    return list;
}

} // namespace

std::string PickMacAddress(const std::vector<NetInterfaceText>& interfaces)
{
    struct Candidate
    {
        long index;
        std::string mac;
    };
    std::vector<Candidate> found;
    for (const auto& itf : interfaces) {
        long index = 0;
        int type = 0;
        // Skips an interface whose index or type is not a clean number, and skips loopback.
        if (!ParseNumber(itf.ifindex, index) || !ParseNumber(itf.type, type) || type == kArphrdLoopback)
            continue;
        std::string mac = SixByteAddress(itf.address);
        if (mac.empty() || mac == "000000000000")
            continue;
        found.push_back({index, mac});
    }
    // min_element keeps the first of equal indices. Example: candidates with indices 3 and 2 give
    // the MAC of index 2.
    auto first =
        std::min_element(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    return first == found.end() ? std::string() : first->mac;
}

bool HasDefaultRoute(std::string_view procNetRoute)
{
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the first line is the header.
    bool header = true;
    while (!procNetRoute.empty()) {
        size_t eol = procNetRoute.find('\n');
        std::string_view line = procNetRoute.substr(0, eol);
        // A last line without a newline is taken whole, because find returns npos.
        procNetRoute.remove_prefix(eol == std::string_view::npos ? procNetRoute.size() : eol + 1);
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string_view> cols;
        while (!line.empty()) {
            size_t start = line.find_first_not_of(" \t\r");
            if (start == std::string_view::npos)
                break;
            line.remove_prefix(start);
            size_t end = line.find_first_of(" \t\r");
            cols.push_back(line.substr(0, end));
            line.remove_prefix(end == std::string_view::npos ? line.size() : end);
        }
        unsigned long destination = 1, mask = 1;
        unsigned flags = 0;
        if (cols.size() < 8 || !ParseNumber(cols[1], destination, 16) || !ParseNumber(cols[3], flags, 16) ||
            !ParseNumber(cols[7], mask, 16))
            continue;
        // Example row "eth0 00000000 0102A8C0 0003 0 0 100 00000000": destination 0, mask 0 and
        // flags 3, which has the up bit, so the row counts as a default route.
        if (destination == 0 && mask == 0 && (flags & kRouteUp))
            return true;
    }
    return false;
}

bool GetMacAddress(std::string& out)
{
    std::string mac;
    {
        // The lock is held across the interface read as well. An override of an empty text yields
        // false below.
        std::lock_guard guard(Seams().lock);
        if (Seams().mac)
            mac = *Seams().mac;
        else
            mac = PickMacAddress(ReadInterfaces());
    }
    if (mac.empty())
        return false;
    out = mac;
    return true;
}

bool IsInternetConnected()
{
    {
        std::lock_guard guard(Seams().lock);
        if (Seams().connected)
            return *Seams().connected;
    }
    return HasDefaultRoute(ReadSmallFile("/proc/net/route"));
}

bool GetOsVersion(std::string& out)
{
    {
        std::lock_guard guard(Seams().lock);
        if (Seams().osVersion) {
            // An empty override stands for a failed query.
            if (Seams().osVersion->empty())
                return false;
            out = *Seams().osVersion;
            return true;
        }
    }
    utsname un{};
    // An empty release string is treated as a failed query, too.
    if (uname(&un) != 0 || un.release[0] == '\0')
        return false;
    out = un.release;
    return true;
}

bool IsRunAsAdmin()
{
    {
        std::lock_guard guard(Seams().lock);
        if (Seams().admin)
            return *Seams().admin;
    }
    return geteuid() == 0;
}

// Passing std::nullopt to a setter restores the real query.
void SetMacAddressForTest(std::optional<std::string> mac)
{
    std::lock_guard guard(Seams().lock);
    Seams().mac = std::move(mac);
}

void SetInternetConnectedForTest(std::optional<bool> connected)
{
    std::lock_guard guard(Seams().lock);
    Seams().connected = connected;
}

void SetOsVersionForTest(std::optional<std::string> version)
{
    std::lock_guard guard(Seams().lock);
    Seams().osVersion = std::move(version);
}

void SetRunAsAdminForTest(std::optional<bool> admin)
{
    std::lock_guard guard(Seams().lock);
    Seams().admin = admin;
}

} // namespace qx
