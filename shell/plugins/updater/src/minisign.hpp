// Minisign public keys and signatures as the update feed and the compiled settings
// carry them (base64 of the whole key or .sig file), and their Ed25519 check with
// libsodium. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace shell::plugins::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED": signs BLAKE2b-512 of the file; legacy "Ed": the file itself
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// `text` is the standard base64 (padding optional) of a minisign public-key file.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// `text` is the standard base64 (padding optional) of a minisign signature file.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Succeeds only when the key ids match, the signature covers `data` and the global
// signature covers the signature and its trusted comment.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& sig,
                                        std::span<const std::uint8_t> data);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const KeyId& id);

}  // namespace shell::plugins::updater
