#pragma once
// Splitting Sample names into the directory the run-mode listing groups by and
// the file name it prints.
#include <string>

// Splits name at its last separator, a backslash or a forward slash, scanning
// from the last character back to the second (the first character never
// separates): fileName gets the text after it, the directory the text before it;
// without one, fileName is the whole name and the directory is empty. Returns true
// when that directory differs from currentDirectory, which then becomes it.
bool splitPath(const std::string& name, std::string& currentDirectory, std::string& fileName);
