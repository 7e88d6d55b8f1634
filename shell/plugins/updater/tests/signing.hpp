// Test fixtures: a scratch directory, and minisign key pairs and signatures made by
// the real minisign tool, in the base64 forms the feed and the settings carry.
#pragma once

#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace updater_test {

namespace fs = std::filesystem;

struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "tarnu-updater-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

inline std::string base64(const std::string& data) {
    std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

inline void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A key pair of its own in `dir`, made with `minisign -G`.
class SigningKey {
public:
    SigningKey(const fs::path& dir, const std::string& name) : m_dir(dir / name) {
        fs::create_directories(m_dir);
        run("minisign -G -W -p '" + pub().string() + "' -s '" + sec().string() + "'");
    }
    // The update public key setting: base64 of the public-key file.
    std::string pubkey() const { return base64(read_file(pub())); }
    // The feed's "signature": base64 of the .sig file for `data`.
    std::string sign(const std::string& data, bool legacy = false,
                     const std::string& trusted = "timestamp:1700000000\tfile:tarnu") const {
        const auto file = m_dir / "package";
        const auto sig = m_dir / "package.minisig";
        write_file(file, data);
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec().string() + "' -m '" + file.string() +
            "' -x '" + sig.string() + "' -t '" + trusted + "'");
        return base64(read_file(sig));
    }

private:
    fs::path pub() const { return m_dir / "key.pub"; }
    fs::path sec() const { return m_dir / "key.sec"; }
    fs::path m_dir;
};

}  // namespace updater_test

namespace updater_test {

inline std::string unbase64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\n",
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::runtime_error("not base64");
    out.resize(len);
    return out;
}

}  // namespace updater_test
