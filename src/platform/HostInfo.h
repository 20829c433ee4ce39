#pragma once
#include <string>

namespace platform {
// Network host name of this machine; empty when it cannot be read.
std::string hostName();
// Physical memory of this machine in bytes; 0 when it cannot be read.
unsigned long long physicalMemoryBytes();
// Current local time as "%Y-%m-%d.%X".
std::string localTimeString();
}  // namespace platform
