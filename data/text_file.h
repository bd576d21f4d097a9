#pragma once
// Reading a whole text file (list, network, header or text sample file) into memory.
#include <string>

// Reads everything at path into out. Returns false when the path cannot be opened
// for reading or names a directory or a device other than a terminal. Pipes and
// terminals are read to their end.
bool readTextFile(const std::string& path, std::string& out);
