// The serial ports this PC has, as the system names them ("COM3"): stands in for the values of
// HARDWARE\DEVICEMAP\SERIALCOMM. The ports are the devices folder's COMn entries (see
// SerialDevicePath) and the /dev/ttyS* ports that have a UART, found through sysfs without opening
// them ($QX_SYSFS, else /sys). Operator dialogs fill their port lists from it.
#pragma once

#include <string>
#include <vector>

namespace qx {

// The sysfs root with a trailing "/".
std::string SysfsRoot();
// "COMn" of every port, each once, in COM-number order.
std::vector<std::string> EnumSerialPortNames();

} // namespace qx
