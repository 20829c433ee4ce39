#pragma once
#include <string>

namespace platform {
// Network host name of this machine; empty when it cannot be read.
std::string hostName();
// Current local time as "%Y-%m-%d.%X".
std::string localTimeString();
}  // namespace platform
