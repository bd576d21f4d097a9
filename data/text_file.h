#pragma once
// Reading a whole text file (list, network, header or text sample file) into memory.
#include <string>

#include "platform/error.h"

// Returns everything at path. Error FileNotOpened (path, and the reason in
// errnoValue: that of the open or the read, EISDIR for a directory, ENODEV for a
// device other than a terminal). Pipes and terminals are read to their end.
[[nodiscard]] Result<std::string> readTextFile(const std::string& path);
