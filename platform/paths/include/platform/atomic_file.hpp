// Replacing a small per-user file whole, so a crash or a full disk never leaves it
// half-written. Blocking; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it
// over `path` (keeping the old file's permission bits). The directory must exist.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The text of an OS error number, as the messages of this program write it.
std::string errno_text(int err);

}  // namespace platform
