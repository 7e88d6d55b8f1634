// The "path" module's text operations on POSIX paths: purely lexical, they never
// touch the file system (a page learns nothing of what exists). Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::detail::path_ops {

// "." and ".." resolved, repeated and trailing separators dropped; ".." above the
// root stays at the root; an empty result is ".".
std::string normalize(std::string_view path);
// The non-empty segments joined with "/", then normalized; "." when all are empty.
std::string join(const std::vector<std::string>& segments);
// From `cwd`, each segment in turn (an absolute one starts over), normalized.
std::string resolve(const std::string& cwd, const std::vector<std::string>& segments);
// Trailing separators ignored: "/a/b/" -> "/a", "a" -> ".", "/" -> "/".
std::string dirname(std::string_view path);
// The last segment, trailing separators ignored; without `ext` ("conf" or ".conf")
// at its end when given and something remains.
std::string basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);
// The extension of the last segment without its dot; nullopt when there is none
// (".bashrc" has none).
std::optional<std::string> extname(std::string_view path);

}  // namespace shell::detail::path_ops
