#include "platform/SerialPortList.h"

#include "platform/SerialPort.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace {

// The number n of a name "<prefix>n" (decimal digits, no sign, no leading zero), else -1.
int NumberAfter(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const std::string digits = name.substr(prefix.size());
    if (digits.size() > 4 || (digits[0] == '0' && digits.size() > 1))
        return -1;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            names.emplace_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// A ttyS port has a UART when its sysfs "type" is not 0 (PORT_UNKNOWN): the kernel keeps a ttyS
// entry for every possible legacy port, present or not.
bool HasUart(const std::string& sysfs, const std::string& tty)
{
    std::ifstream in(sysfs + "class/tty/" + tty + "/type");
    int type = 0;
    return in && (in >> type) && type != 0;
}

} // namespace

namespace qx {

std::string SysfsRoot()
{
    std::string root = "/sys";
    if (const char* env = std::getenv("QX_SYSFS"); env && *env)
        root = env;
    if (root.back() != '/')
        root += '/';
    return root;
}

std::vector<std::string> EnumSerialPortNames()
{
    std::set<int> numbers;
    if (const std::string folder = SerialDevicesFolder(); !folder.empty())
        for (const std::string& name : FolderEntries(folder))
            if (const int n = NumberAfter(name, "COM"); n >= 1 && n <= kMaxComNumber)
                numbers.insert(n);
    const std::string sysfs = SysfsRoot();
    for (const std::string& name : FolderEntries(sysfs + "class/tty")) {
        // ttyS<k> is COM<k + 1>
        const int n = NumberAfter(name, "ttyS");
        if (n >= 0 && n + 1 <= kMaxComNumber && HasUart(sysfs, name))
            numbers.insert(n + 1);
    }
    std::vector<std::string> names;
    for (int n : numbers)
        names.push_back("COM" + std::to_string(n));
    return names;
}

} // namespace qx
