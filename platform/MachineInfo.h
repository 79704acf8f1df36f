// Facts about the machine the start-up and the support programs need: the network adapter's MAC
// address (stands in for the NetBIOS adapter status), the Internet connection state (stands in for
// WinINet's connection test), the OS version text (stands in for GetVersionEx) and administrator
// rights (stands in for the high integrity level). Each can be replaced by a test.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// One network interface as /sys/class/net/<name>/ describes it (the files' texts).
struct NetInterfaceText
{
    std::string name;
    std::string ifindex; // "2"
    std::string type;    // ARPHRD number, "1" Ethernet, "772" loopback
    std::string address; // "52:54:00:12:34:56"
};

// The MAC address as 12 upper-case hexadecimal digits of the first interface, in interface-index
// order, that is not a loopback and has a 6-byte non-zero hardware address; empty when none has.
std::string PickMacAddress(const std::vector<NetInterfaceText>& interfaces);
// True when the text of /proc/net/route holds a default route that is up.
bool HasDefaultRoute(std::string_view procNetRoute);

// Sets `out` to the MAC address and returns true; false (out unchanged) when no interface has one.
bool GetMacAddress(std::string& out);
// "A default route exists".
bool IsInternetConnected();
// The kernel release (uname), e.g. "6.1.0-18-amd64"; false when it cannot be read.
bool GetOsVersion(std::string& out);
// Effective uid 0.
bool IsRunAsAdmin();

// Test seams: a value replaces the machine's fact until reset with std::nullopt. An empty MAC text
// means "no adapter"; an empty OS text means "the query failed".
void SetMacAddressForTest(std::optional<std::string> mac);
void SetInternetConnectedForTest(std::optional<bool> connected);
void SetOsVersionForTest(std::optional<std::string> version);
void SetRunAsAdminForTest(std::optional<bool> admin);

} // namespace qx
