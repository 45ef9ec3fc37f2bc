#pragma once
// Output of the log and of printed error records.

#include <cstddef>

namespace qel {
namespace platform {

// Appends one line (the bytes, then a line feed) to a file in a single write, creating the file,
// or truncating it first when asked. False when the file cannot be opened or written.
bool appendLineToFile(char const* path, char const* text, size_t length, bool truncate);

// Writes bytes to the process's standard output.
void writeToStandardOutput(char const* text, size_t length);

} // namespace platform
} // namespace qel
