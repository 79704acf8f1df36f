// The serial-port list over a devices folder and a sysfs tree made by the test.
#include "platform/SerialPortList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test starts with an empty devices folder taken from QX_DEVICES and a fresh sysfs tree
// beside it, named to the list through QX_SYSFS.
class SerialPortListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_devices = fs::path(std::getenv("QX_DEVICES"));
        // A sibling of the devices folder, removed whole before it is made again, so no tty from
        // an earlier case survives.
        m_sysfs = m_devices.parent_path() / "sysfs-list";
        fs::remove_all(m_sysfs);
        fs::create_directories(m_sysfs / "class/tty");
        // Only the folder's entries are removed; the folder named by QX_DEVICES stays.
        for (const auto& e : fs::directory_iterator(m_devices))
            fs::remove(e.path());
        ::setenv("QX_SYSFS", m_sysfs.c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto& e : fs::directory_iterator(m_devices))
            fs::remove(e.path());
        fs::remove_all(m_sysfs);
        ::unsetenv("QX_SYSFS");
    }

    // A devices-folder entry: a link to a path that need not exist.
    void Entry(const std::string& name) { fs::create_symlink("/dev/null-" + name, m_devices / name); }
    // A sysfs tty entry with its "type" (no file when type is empty).
    void Tty(const std::string& name, const std::string& type)
    {
        fs::create_directories(m_sysfs / "class/tty" / name);
        // With an empty type, the directory exists without a type file, which the fourth case
        // expects to give no port.
        if (!type.empty())
            std::ofstream(m_sysfs / "class/tty" / name / "type") << type << "\n";
    }

    fs::path m_devices;
    fs::path m_sysfs;
};

} // namespace

TEST_F(SerialPortListTest, FolderEntriesAndUartPortsInComOrder)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> entries;
        std::vector<std::pair<std::string, std::string>> ttys;
        std::vector<std::string> expected;
    };
    // Traced: ttyS0 with type 4 becomes COM1 and ttyS10 with type 16 becomes COM11. In the last
    // case, entry COM1 and ttyS0 both name COM1, and it is listed once between the sorted numbers.
    const Case cases[] = {
        {"nothing", {}, {}, {}},
        {"entries by number, not by name",
         {"COM12", "COM3", "COM1", "COM256"},
         {},
         {"COM1", "COM3", "COM12", "COM256"}},
        {"names that are no port", {"COM0", "COM257", "COM03", "COMX", "com4", "COM5x", "README"}, {}, {}},
        {"ttyS with a UART is COM n + 1; type 0 and no type are no port",
         {},
         {{"ttyS0", "4"}, {"ttyS1", "0"}, {"ttyS2", ""}, {"ttyS10", "16"}, {"ttyUSB0", "4"}, {"tty5", "4"}},
         {"COM1", "COM11"}},
        {"an entry and a ttyS of the same number once",
         {"COM1", "COM4"},
         {{"ttyS0", "4"}, {"ttyS2", "4"}},
         {"COM1", "COM3", "COM4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // TearDown followed by SetUp clears the previous case's entries and tty tree, so each case
        // sees only its own.
        TearDown();
        SetUp();
        for (const auto& e : c.entries)
            Entry(e);
        for (const auto& [tty, type] : c.ttys)
            Tty(tty, type);
        EXPECT_EQ(qx::EnumSerialPortNames(), c.expected);
    }
}

TEST_F(SerialPortListTest, MissingFoldersGiveNoPorts)
{
    fs::remove_all(m_sysfs);
    ::setenv("QX_DEVICES", (m_devices.string() + "-absent").c_str(), 1);
    // With the sysfs tree gone and the folder pointing nowhere, the list comes back empty.
    EXPECT_TRUE(qx::EnumSerialPortNames().empty());
    ::setenv("QX_DEVICES", m_devices.c_str(), 1);
    // QX_DEVICES is restored first so later tests find their folder; SysfsRoot still follows
    // QX_SYSFS, with a trailing slash.
    EXPECT_EQ(qx::SysfsRoot(), m_sysfs.string() + "/");
}
