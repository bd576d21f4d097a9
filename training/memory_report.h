#pragma once
// Networks a front end keeps in memory instead of files: a network's file text,
// and the network as reading its saved file back gives it (what the closing
// reports of a run with networks in memory are made on).
#include <string>

#include "net/network.h"

// Returns the text writeNetwork writes for network ("" when it has fewer than 2 layers).
std::string networkText(const Network& network);

// Returns network as reading its saved file back gives it: every real rounded as
// the file writes it, status complete. A network of fewer than 2 layers comes back
// unusable (status -1).
Network reloadedNetwork(const Network& network);
