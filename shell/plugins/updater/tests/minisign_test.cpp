// Minisign verification against signatures the real minisign tool made.
#include "minisign.hpp"
#include "signing.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <vector>

namespace {

using namespace shell::plugins::updater;
using namespace updater_test;

// Views a string's bytes without copying, as verify expects.
std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Splits a decoded .sig file into its four lines, lets `edit` change one, re-encodes.
std::string edit_sig(const std::string& sig_b64, int line, const std::function<void(std::string&)>& edit) {
    std::vector<std::string> lines;
    std::istringstream in(unbase64(sig_b64));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    edit(lines.at(static_cast<std::size_t>(line)));
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return base64(out);
}

class Minisign : public ::testing::Test {
protected:
    // The key pairs are made once for the whole suite and shared by every test in it.
    static void SetUpTestSuite() {
        dir = new ScratchDir;
        ours = new SigningKey(dir->path, "ours");
        theirs = new SigningKey(dir->path, "theirs");
    }
    // The keys are deleted before the scratch directory that holds their files.
    static void TearDownTestSuite() {
        delete theirs;
        delete ours;
        delete dir;
    }
    // Parses our public key afresh on each call; value() throws if it does not parse, which fails
    // the test.
    static PublicKey key() { return parse_public_key(ours->pubkey()).value(); }
    static inline ScratchDir* dir = nullptr;
    static inline SigningKey* ours = nullptr;
    static inline SigningKey* theirs = nullptr;
    const std::string package = std::string("\x7f" "ELF new program ") + std::string(100000, 'x');
};

// Both the prehashed and the legacy form must parse, report their form correctly and verify
// against the same key.
TEST_F(Minisign, PrehashedAndLegacySignaturesVerify) {
    for (bool legacy : {false, true}) {
        auto sig = parse_signature(ours->sign(package, legacy));
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->prehashed, !legacy);
        EXPECT_EQ(sig->trusted_comment, "timestamp:1700000000\tfile:tarnu");
        auto ok = verify(key(), *sig, bytes(package));
        EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
    }
}

TEST_F(Minisign, KeyIdTextMatchesTheKeyFileComment) {
    // minisign names the key id at the end of the public key's comment line, as a
    // hexadecimal number without leading zeros.
    const auto file = unbase64(ours->pubkey());
    const auto comment = file.substr(0, file.find('\n'));
    // The id is parsed as hexadecimal with stoull, and numbers are compared rather than text, so
    // the comment's missing leading zeros do not matter.
    const auto named = std::stoull(comment.substr(comment.rfind(' ') + 1), nullptr, 16);
    const auto text = key_id_text(key().key_id);
    EXPECT_EQ(text.size(), 16u);
    EXPECT_EQ(std::stoull(text, nullptr, 16), named) << file;
}

// Three changes must each fail: one flipped bit in the middle, the last byte cut off and one byte
// appended.
TEST_F(Minisign, TamperedPackageIsRejected) {
    for (bool legacy : {false, true}) {
        auto sig = parse_signature(ours->sign(package, legacy)).value();
        std::string tampered = package;
        tampered[tampered.size() / 2] ^= 1;
        EXPECT_FALSE(verify(key(), sig, bytes(tampered)));
        EXPECT_FALSE(verify(key(), sig, bytes(package.substr(0, package.size() - 1))));
        EXPECT_FALSE(verify(key(), sig, bytes(package + "!")));
    }
}

TEST_F(Minisign, SignatureByAnotherKeyIsRejected) {
    const auto foreign = theirs->sign(package);
    auto sig = parse_signature(foreign).value();
    auto refused = verify(key(), sig, bytes(package));
    ASSERT_FALSE(refused);
    // A key id mismatch is refused, and the error has to mention the key.
    EXPECT_NE(refused.error().find("key"), std::string::npos) << refused.error();

    // The same foreign signature relabelled with our key id still fails the Ed25519 check.
    const auto ours_id = key().key_id;
    // The decoded signature line holds two algorithm bytes, then the 8-byte key id from offset 2,
    // then the signature; the copy overwrites only the id.
    const auto relabelled = edit_sig(foreign, 1, [&](std::string& line) {
        auto raw = unbase64(line);
        std::copy(ours_id.begin(), ours_id.end(), raw.begin() + 2);
        line = base64(raw);
    });
    auto forged = parse_signature(relabelled).value();
    EXPECT_EQ(forged.key_id, ours_id);
    // With the ids now equal, the check passes the id comparison and has to fail at the Ed25519
    // step instead.
    EXPECT_FALSE(verify(key(), forged, bytes(package)));
}

TEST_F(Minisign, AlteredTrustedCommentIsRejected) {
    const auto good = ours->sign(package);
    // The new trusted comment is no longer covered by the global signature, so verification, not
    // parsing, must refuse it.
    const auto altered = edit_sig(good, 2, [](std::string& line) { line = "trusted comment: timestamp:1\tfile:evil"; });
    auto sig = parse_signature(altered).value();
    auto refused = verify(key(), sig, bytes(package));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("trusted comment"), std::string::npos) << refused.error();
}

TEST_F(Minisign, MalformedSignaturesAreParseErrors) {
    const auto good = ours->sign(package);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"not base64", "%%%not base64%%%"},
        {"raw text, not encoded", unbase64(good)},
        {"three lines", base64("untrusted comment: x\nAAAA\ntrusted comment: y\n")},
        {"no untrusted comment", edit_sig(good, 0, [](std::string& l) { l = "comment: x"; })},
        {"no trusted comment", edit_sig(good, 2, [](std::string& l) { l = "timestamp:1"; })},
        {"unknown algorithm", edit_sig(good, 1, [](std::string& l) { auto r = unbase64(l); r[1] = 'X'; l = base64(r); })},
        {"short signature", edit_sig(good, 1, [](std::string& l) { l = base64(unbase64(l).substr(0, 73)); })},
        {"short global signature", edit_sig(good, 3, [](std::string& l) { l = base64(unbase64(l).substr(0, 63)); })},
        {"signature line not base64", edit_sig(good, 1, [](std::string& l) { l = "!!" + l; })},
    };
    for (const auto& [name, text] : cases) EXPECT_FALSE(parse_signature(text)) << name;
    // Padding and a trailing line break around the base64 are tolerated.
    auto trimmed = good;
    while (!trimmed.empty() && trimmed.back() == '=') trimmed.pop_back();
    EXPECT_TRUE(parse_signature(trimmed));
    EXPECT_TRUE(parse_signature(good + "\n"));
}

TEST_F(Minisign, MalformedPublicKeysAreParseErrors) {
    const auto file = unbase64(ours->pubkey());
    const auto nl = file.find('\n');
    const auto comment = file.substr(0, nl + 1);
    // The raw key line is 2 algorithm bytes, an 8-byte id and a 32-byte key, 42 in all. The substr
    // drops the trailing newline before decoding.
    const auto raw = unbase64(file.substr(nl + 1, file.size() - nl - 2));
    // "Xd" replaces the algorithm bytes, and 41 bytes is one short of a full key line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"not base64", "!!!!"},
        {"key line only", base64(file.substr(nl + 1))},
        {"wrong algorithm", base64(comment + base64("Xd" + raw.substr(2)) + "\n")},
        {"short key", base64(comment + base64(raw.substr(0, 41)) + "\n")},
        {"extra line", base64(file + "more\n")},
    };
    for (const auto& [name, text] : cases) EXPECT_FALSE(parse_public_key(text)) << name;
}

TEST(MinisignSetting, CommittedUpdateKeyParses) {
    const char* source = std::getenv("TARNU_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    auto text = read_file(std::filesystem::path(source) / "app/context/update.pub.b64");
    auto key = parse_public_key(text);
    ASSERT_TRUE(key) << key.error();
    // The decoded key file must contain the full 16-digit id text, so the key file's comment names
    // the same id that key_id_text prints.
    EXPECT_NE(unbase64(text).find(key_id_text(key->key_id)), std::string::npos);
}

}  // namespace
