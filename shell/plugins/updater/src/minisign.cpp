// Minisign key and signature files, decoded and checked with libsodium.
#include "minisign.hpp"

#include <sodium.h>

#include <fmt/format.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace shell::plugins::updater {

namespace {

// Line prefixes of a decoded minisign file: the untrusted comment starts the first line of keys
// and signatures, and the trusted comment starts the third line of signatures.
constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

void init_sodium() {
    static std::once_flag once;
    // Runs once per process, whichever thread gets here first; the result is ignored.
    std::call_once(once, [] {
        // Only fails when the system has no randomness source, which verification never uses.
        [[maybe_unused]] const int status = sodium_init();
    });
}

// Standard base64 with or without padding; surrounding white space is ignored.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' || text.front() == '\r'))
        text.remove_prefix(1);
    std::size_t padding = 0;
    // At most two '=' are removed; a third stays in the text and makes the decoder refuse it.
    while (!text.empty() && text.back() == '=' && padding < 2) {
        text.remove_suffix(1);
        ++padding;
    }
    // With padding, the original length must be a multiple of four: "QQ==" passes (2 + 2), "QQQ=="
    // does not. Unpadded input is handed to the decoder as is.
    if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
    // Three bytes per four characters, plus three for a final partial group: 2 characters get a
    // 3-byte buffer.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

// Lines of a decoded file: split at line feeds, a carriage return before one dropped,
// an empty last piece (the file's final line feed) left out.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Interior empty lines are kept, so "a\n\nb" gives three lines, while "a\nb\n" gives two.
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// The key and the signature arrive as base64 of the whole minisign file, so they are decoded
// twice: once here, and once for the payload lines.
std::optional<std::string> decode_file(std::string_view text) {
    auto bytes = base64_decode(text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    // minisign prints the id as a little-endian 64-bit number.
    std::string out;
    // Bytes are printed last first, so id bytes 01 02 … 08 print as "0807060504030201".
    for (auto it = id.rbegin(); it != id.rend(); ++it) out += fmt::format("{:02X}", *it);
    return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
    const auto file = decode_file(text);
    if (!file) return std::unexpected(std::string("the update public key is not base64"));
    const auto lines = split_lines(*file);
    // Exactly two lines: the comment and the key payload.
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return std::unexpected(std::string("the update public key is not a minisign public key"));
    const auto raw = base64_decode(lines[1]);
    // 42 bytes: the algorithm "Ed" (2), the key id (8) and the Ed25519 public key (32).
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(std::string("the update public key is not an Ed25519 minisign key"));
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
    const auto file = decode_file(text);
    if (!file) return std::unexpected(std::string("the signature is not base64"));
    const auto lines = split_lines(*file);
    // Exactly four lines: the untrusted comment, the signature payload, the trusted comment and
    // the global signature.
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return std::unexpected(std::string("the signature is not a minisign signature"));
    const auto raw = base64_decode(lines[1]);
    // 74 bytes: the algorithm (2), the key id (8) and the signature (64); "ED" marks a signature
    // over a hash of the file, "Ed" one over the file itself.
    if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd'))
        return std::unexpected(std::string("the signature is not an Ed25519 minisign signature"));
    const auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return std::unexpected(std::string("the signature's trusted comment has no valid global signature"));
    Signature sig;
    sig.prehashed = (*raw)[1] == 'D';
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    // Only the text after the prefix is kept, since that text is what the global signature covers.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::span<const std::uint8_t> data) {
    init_sodium();
    // Checked first, so a signature from another key is reported by id rather than as a mismatch.
    if (sig.key_id != key.key_id)
        return std::unexpected(fmt::format("the signature was made with key {}, not with the update key {}",
                                           key_id_text(sig.key_id), key_id_text(key.key_id)));
    int ok = -1;
    if (sig.prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        // BLAKE2b of the whole package with a 64-byte digest; the signature covers this digest,
        // not the package bytes.
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        ok = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), key.key.data());
    } else {
        ok = crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
    }
    if (ok != 0) return std::unexpected(std::string("the signature does not match the downloaded package"));
    // The global signature covers the 64 signature bytes followed by the trusted comment, which
    // ties the comment to this very signature.
    std::vector<std::uint8_t> global_data(sig.signature.begin(), sig.signature.end());
    global_data.insert(global_data.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    // Both signatures must verify under the same key; a package whose signature matches still
    // fails if the trusted comment was changed.
    if (crypto_sign_verify_detached(sig.global_signature.data(), global_data.data(), global_data.size(),
                                    key.key.data()) != 0)
        return std::unexpected(std::string("the signature's trusted comment has been altered"));
    return {};
}

}  // namespace shell::plugins::updater
