/*
 * Writes a network to text in memory and parses it back, so both directions use the file format's
 * own code.
 */
#include "training/memory_report.h"

#include <cstdio>
#include <cstdlib>

#include "net/network_file.h"

std::string networkText(const Network& network) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* stream = ::open_memstream(&buffer, &size);
  if (stream == nullptr) return std::string();
  const bool written = writeNetwork(network, stream);
  // Closing comes before reading buffer and size, which are only current after a flush or close.
  const bool closed = std::fclose(stream) == 0;
  std::string text = written && closed && buffer != nullptr ? std::string(buffer, size) : std::string();
  std::free(buffer);
  return text;
}

Network reloadedNetwork(const Network& network) {
  Network reloaded;
  loadNetworkText(reloaded, networkText(network));
  return reloaded;
}
