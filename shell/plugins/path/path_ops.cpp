/*
 * Lexical POSIX path operations. normalize splits the text on '/' and rebuilds it from the
 * surviving segments, and join and resolve build one string that they pass to normalize. dirname
 * and basename first drop trailing slashes with trim_trailing, and extname reads the name that
 * basename returns.
 */
#include "path_ops.hpp"

namespace shell::detail::path_ops {

namespace {

// At least one character is kept, so "///" becomes "/" rather than "", and "" stays "".
std::string_view trim_trailing(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

std::string normalize(std::string_view path) {
    const bool absolute = path.starts_with('/');
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    // The bound is `<=` and npos is clamped to the size, so the segment after the last slash is
    // read too. For example, "a/../b" yields a, then ".." pops it, then b, giving "b".
    while (i <= path.size()) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view part = path.substr(i, end - i);
        i = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." removes a real segment. In a relative path with nothing to remove, or after
            // another "..", it is kept, so "../../x" stays as it is. In an absolute path it is
            // dropped, which pins it at the root.
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& segments) {
    std::string joined;
    for (const auto& s : segments) {
        if (s.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += s;
    }
    return normalize(joined);
}

std::string resolve(const std::string& cwd, const std::vector<std::string>& segments) {
    std::string path = cwd;
    for (const auto& s : segments) {
        if (s.empty()) continue;
        // An absolute segment discards everything gathered so far: from cwd "/w", the segments "a"
        // and "/b" give "/b".
        path = s.starts_with('/') ? s : path + "/" + s;
    }
    return normalize(path);
}

std::string dirname(std::string_view path) {
    path = trim_trailing(path);
    if (path == "/") return "/";
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    // Trimmed again so that "/a//b" gives "/a" and not "/a/".
    return std::string(trim_trailing(path.substr(0, slash)));
}

std::string basename(std::string_view path, std::optional<std::string_view> ext) {
    path = trim_trailing(path);
    if (path == "/") return "";
    const auto slash = path.rfind('/');
    std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (ext && !ext->empty()) {
        const std::string suffix = ext->starts_with('.') ? std::string(*ext) : "." + std::string(*ext);
        // The name must be longer than the suffix, so "conf" and ".conf" with ext "conf" are
        // returned unchanged, while "x.conf" gives "x".
        if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    }
    return name;
}

std::optional<std::string> extname(std::string_view path) {
    const std::string name = basename(path);
    const auto dot = name.rfind('.');
    // A name whose only dot leads it (".bashrc") or ends it ("a.") has no extension. "a.tar.gz"
    // gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace shell::detail::path_ops
