// The byte frame every serial card device speaks: STX, a 2-byte big-endian length L (command
// bytes through ETX), command bytes and data, ETX, and an XOR check byte over the length bytes
// through ETX; plus the receive assembly that finds frames in the bytes a port delivers.
#pragma once

#include "platform/WinTypes.h"
