// libFuzzer target: minisign signature and public-key text as the feed and the
// settings carry them, and verification of whatever parses.
#include "minisign.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace shell::plugins::updater;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto key = parse_public_key(text);
    auto sig = parse_signature(text);
    if (sig) {
        // A key with the signature's own id, so verification gets past the id check.
        PublicKey k = key ? *key : PublicKey{};
        k.key_id = sig->key_id;
        (void)verify(k, *sig, {data, size});
        (void)key_id_text(sig->key_id);
    }
    return 0;
}
