#pragma once
// The temporary file a save writes before renaming it into place. When SIGINT or
// SIGTERM ends the process in between, the signal handler (platform/signals.h)
// removes it, so an interrupted save leaves the old file and nothing else.
// Creating, renaming and removing hold both signals back, so the handler never
// sees a file that exists but is not noted. One temporary file at a time.
#include <string>

// Creates a new file from pathTemplate (its trailing XXXXXX replaced, as mkstemp
// does) and notes it. Returns its descriptor, or -1 with nothing created.
int createTemporaryFile(std::string& pathTemplate);
// Renames the noted file to target and forgets it. Returns false when the rename fails
// (the file is then still noted).
bool renameTemporaryFile(const std::string& temporary, const std::string& target);
// Removes the noted file and forgets it.
void removeTemporaryFile(const std::string& temporary);
// Removes the noted file, if any. Async-signal-safe: for signal handlers.
void removeTemporaryFileFromSignal();
