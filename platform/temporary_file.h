#pragma once
// The temporary file a save is writing before it renames it into place. When
// SIGINT or SIGTERM ends the process in between, the signal handler removes it,
// so an interrupted save leaves the old file and nothing else.

// Notes path as the temporary file being written (one at a time; a path too long
// for the fixed buffer is not noted).
void noteTemporaryFile(const char* path);
// Forgets the noted file, once it is renamed or removed.
void forgetTemporaryFile();
// Removes the noted file, if any. Async-signal-safe: for signal handlers.
void removeTemporaryFileFromSignal();
