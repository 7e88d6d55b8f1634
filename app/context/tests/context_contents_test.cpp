// The production context: identity, addresses, updater settings, update key, package
// information and the default window icon.
#include "tarnu/context.hpp"
#include "tarnu/context_builder.hpp"

#include <boost/url/parse.hpp>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Checks the context that build_context makes from this build's settings, against fixed values and
// against independent readings of the same data. A single context is built before the suite's
// tests and shared by them. The portal address and updater feed are parsed with Boost.URL. The
// update key is unpacked with libsodium's base64 decoder down to its key id, and the default
// window icon is compared pixel by pixel with the first packaged PNG, decoded through gdk-pixbuf.
// A separate test reads every packaged icon file and walks the ICNS and ICO containers to check
// each embedded PNG.
const std::string domain = EXPECT_PRODUCTION_DOMAIN;

class ContextContents : public ::testing::Test {
protected:
    // Runs once before the suite's tests. The context stays on the heap until TearDownTestSuite,
    // so every test reads the same instance.
    static void SetUpTestSuite() {
        auto built = tarnu::build_context();
        ASSERT_TRUE(built.has_value()) << built.error();
        context = new shell::Context(std::move(*built));
    }
    static void TearDownTestSuite() {
        delete context;
        context = nullptr;
    }
    static shell::Context* context;
};
shell::Context* ContextContents::context = nullptr;

// Decodes standard base64 without padding into a buffer sized to the input, which bounds the
// output, then trims the buffer to the decoded length. A decoding failure, or stopping before the
// last character, gives an empty vector, which the callers' size checks then reject.
std::vector<unsigned char> base64_decode(std::string_view text) {
    std::vector<unsigned char> out(text.size());
    std::size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
        end != text.data() + text.size())
        return {};
    out.resize(len);
    return out;
}

TEST_F(ContextContents, Identity) {
    const auto& c = context->config;
    EXPECT_EQ(c.product_name, "Tarnu");
    EXPECT_EQ(c.version, "1.2.0");
    EXPECT_EQ(c.identifier, "com.quorvale.tarnu");
    EXPECT_EQ(c.dev_url, "http://portal.localhost/");
    EXPECT_FALSE(c.with_global_api);
    EXPECT_TRUE(c.bundle_active);
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                          "icons/128x128@2x.png", "icons/icon.icns",
                                                          "icons/icon.ico"}));
    EXPECT_NE(context->acl, nullptr);
}

TEST_F(ContextContents, PortalAddressAndFeedShareTheApiHost) {
    const auto* frontend = std::get_if<shell::FrontendUrl>(&context->config.frontend_dist);
    ASSERT_NE(frontend, nullptr);
    EXPECT_EQ(frontend->url, EXPECT_PORTAL_ADDRESS);
    auto portal = boost::urls::parse_uri(frontend->url);
    ASSERT_TRUE(portal.has_value());
    EXPECT_EQ(portal->scheme(), "https");
    EXPECT_EQ(portal->host(), "portal." + domain);
    EXPECT_FALSE(portal->has_port());
    EXPECT_EQ(portal->path(), "/");
    EXPECT_FALSE(portal->has_query());
    EXPECT_FALSE(portal->has_fragment());

    // The API host is the portal host with "api" in place of its first label.
    std::string api_host = portal->host();
    // Replaces everything before the first dot. In "portal.example.org" the dot is at 6, so the
    // first six characters become "api", giving "api.example.org".
    api_host.replace(0, api_host.find('.'), "api");

    const auto& updater = context->config.plugins.at("updater");
    // The feed is a template: fill its placeholders as the updater does, then parse it.
    std::string filled = updater.at("endpoints").at(0).get<std::string>();
    for (auto [name, value] : {std::pair{"{{target}}", "linux"}, std::pair{"{{current_version}}", "1.2.0"},
                               std::pair{"{{arch}}", "x86_64"}}) {
        auto at = filled.find(name);
        ASSERT_NE(at, std::string::npos) << name;
        filled.replace(at, std::string_view(name).size(), value);
    }
    auto feed = boost::urls::parse_uri(filled);
    ASSERT_TRUE(feed.has_value());
    EXPECT_EQ(feed->scheme(), "https");
    EXPECT_EQ(feed->host(), api_host);
    EXPECT_EQ(feed->host(), "api." + domain);
}

TEST_F(ContextContents, UpdaterSettingsHaveTheirExactShape) {
    const auto& plugins = context->config.plugins;
    // The updater is the only configured plug-in.
    ASSERT_EQ(plugins.size(), 1u);
    ASSERT_EQ(plugins.begin()->first, "updater");
    const auto& updater = plugins.begin()->second;
    ASSERT_TRUE(updater.is_object());
    ASSERT_EQ(updater.size(), 2u);
    // Keys in ascending order, as the serialised form shows.
    std::vector<std::string> keys;
    for (const auto& [k, v] : updater.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey"}));
    ASSERT_TRUE(updater.at("endpoints").is_array());
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    EXPECT_EQ(updater.at("endpoints").at(0),
              "https://api." + domain +
                  "/v1/tauriupdate?target={{target}}&current_version={{current_version}}&arch={{arch}}");
    ASSERT_TRUE(updater.at("pubkey").is_string());
    // The serialised text must start with the endpoints key, so the sorted key order also holds in
    // the dumped form.
    EXPECT_EQ(updater.dump().rfind("{\"endpoints\":[\"https://api.", 0), 0u);
}

TEST_F(ContextContents, UpdatePublicKeyIsAMinisignPublicKey) {
    ASSERT_EQ(sodium_init() >= 0, true);
    const std::string key = context->config.plugins.at("updater").at("pubkey");
    // 152 base64 characters without padding decode to 152 × 3 / 4 = 114 bytes: two 56-character
    // lines, with newlines at 56 and 113.
    ASSERT_EQ(key.size(), 152u);
    EXPECT_EQ(key.find('='), std::string::npos);

    auto file = base64_decode(key);
    ASSERT_EQ(file.size(), 114u) << "not standard base64";
    const std::string text(file.begin(), file.end());
    ASSERT_EQ(text[56], '\n');
    ASSERT_EQ(text[113], '\n');
    // The first line is the comment and the second the base64 key, each 56 characters without its
    // newline.
    const std::string comment = text.substr(0, 56), key_line = text.substr(57, 56);
    EXPECT_EQ(key_line.find('\n'), std::string::npos);

    const std::string prefix = "untrusted comment: minisign public key: ";
    // The 40-character prefix leaves 16 characters, which must be upper-case hex digits.
    ASSERT_EQ(comment.rfind(prefix, 0), 0u) << comment;
    const std::string comment_id = comment.substr(prefix.size());
    ASSERT_EQ(comment_id.size(), 16u);
    for (char ch : comment_id) EXPECT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F')) << comment_id;

    // Key line: "Ed", the key id (little-endian), the 32-byte Ed25519 key.
    auto raw = base64_decode(key_line);
    // 56 characters decode to 42 bytes: 2 for "Ed", 8 for the key id and 32 for the key.
    ASSERT_EQ(raw.size(), 42u);
    EXPECT_EQ(raw[0], 'E');
    EXPECT_EQ(raw[1], 'd');
    char id[17];
    // Bytes 2 to 9 hold the id little-endian, so printing raw[9] down to raw[2] as two hex digits
    // each gives the big-endian text. The size 3 leaves room for snprintf's terminating null, and
    // id's 17 bytes hold all 16 digits plus that null.
    for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", raw[9 - i]);
    EXPECT_EQ(std::string(id, 16), comment_id);
}

TEST_F(ContextContents, PackageInformation) {
    const auto& p = context->package_info;
    EXPECT_EQ(p.name, "Tarnu");
    // The parsed version must also print back as the configured version text, which keeps the two
    // settings in step.
    EXPECT_EQ(p.version, (shell::Semver{.major = 1, .minor = 2, .patch = 0}));
    EXPECT_EQ(p.version.to_string(), "1.2.0");
    EXPECT_EQ(p.version.to_string(), context->config.version);
    EXPECT_EQ(p.authors, EXPECT_COMPANY_NAME);
    EXPECT_NE(p.description.find(domain), std::string_view::npos) << p.description;
    EXPECT_EQ(p.crate_name, "tarnu");
}

TEST_F(ContextContents, DefaultWindowIconIsTheDecodedFirstIcon) {
    const auto& icon = context->default_window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    // 32 × 32 pixels at 4 bytes each gives 4096 bytes.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Refers to the program constant, not a copy.
    EXPECT_EQ(icon.rgba.data(), tarnu::generated::default_window_icon_rgba);

    // Byte 3 of each pixel is alpha; for example, pixel (16, 16) sits at (16 × 32 + 16) × 4 + 3 =
    // 2115.
    auto alpha = [&](unsigned x, unsigned y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 0), 0);
    EXPECT_EQ(alpha(0, 31), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);

    // Same pixels as the committed PNG, decoded here independently of the build step.
    const std::string path = std::string(EXPECT_SOURCE_DIR) + "/" + context->config.bundle_icons.at(0);
    GError* error = nullptr;
    GdkPixbuf* png = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(png, nullptr) << (error ? error->message : "");
    // Four channels mean RGBA, so the first 128 bytes of each file row line up with one icon row.
    ASSERT_EQ(gdk_pixbuf_get_n_channels(png), 4);
    const int stride = gdk_pixbuf_get_rowstride(png);
    const guint8* pixels = gdk_pixbuf_read_pixels(png);
    int differing = 0;
    for (int y = 0; y < 32; ++y)
        for (int i = 0; i < 32 * 4; ++i) differing += pixels[y * stride + i] != icon.rgba[y * 128 + i];
    g_object_unref(png);
    EXPECT_EQ(differing, 0);
}

std::string read_icon(const std::string& name) {
    std::ifstream in(std::string(EXPECT_SOURCE_DIR) + "/" + name, std::ios::binary);
    // A file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Side length of a square PNG with fully transparent corners; 0 if it is not one.
int transparent_cornered_png(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* png = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    int side = 0;
    // The image must have an alpha channel and be square; the corner and centre reads then take
    // four bytes per pixel.
    if (png != nullptr && gdk_pixbuf_get_has_alpha(png) && gdk_pixbuf_get_width(png) == gdk_pixbuf_get_height(png)) {
        const int n = gdk_pixbuf_get_width(png), stride = gdk_pixbuf_get_rowstride(png);
        const guint8* p = gdk_pixbuf_read_pixels(png);
        auto alpha = [&](int x, int y) { return p[y * stride + x * 4 + 3]; };
        if (alpha(0, 0) == 0 && alpha(n - 1, 0) == 0 && alpha(0, n - 1) == 0 && alpha(n - 1, n - 1) == 0 &&
            alpha(n / 2, n / 2) == 255)
            side = n;
    }
    // The loader owns the pixbuf it returned, so releasing the loader also releases the pixbuf.
    g_object_unref(loader);
    return side;
}

// Reads four bytes as a big-endian number, for example 00 00 01 00 gives 256. Each byte goes
// through uint8_t so a char above 127 is not sign-extended.
std::uint32_t be32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint8_t(b[at + 3]);
}
// The same read in little-endian order, so 00 01 00 00 gives 256.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at + 3])) << 24 | std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 1])) << 8 | std::uint8_t(b[at]);
}

TEST(IconFiles, PackagedIconsAreWellFormed) {
    const auto& icons = tarnu::compiled_sources().icons;
    // Three square PNGs of sides 32, 128 and 256, then the ICNS file and the ICO file.
    ASSERT_EQ(icons.size(), 5u);
    EXPECT_EQ(transparent_cornered_png(read_icon(std::string(icons[0]))), 32);
    EXPECT_EQ(transparent_cornered_png(read_icon(std::string(icons[1]))), 128);
    EXPECT_EQ(transparent_cornered_png(read_icon(std::string(icons[2]))), 256);

    // ICNS: "icns", total length, then (type, length incl. header, PNG) entries.
    const std::string icns = read_icon(std::string(icons[3]));
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(icns.substr(0, 4), "icns");
    // The length in the header must equal the file size.
    EXPECT_EQ(be32(icns, 4), icns.size());
    std::vector<std::pair<std::string, int>> entries;
    // Walks the entries until fewer than eight bytes remain. Each length counts its own 8-byte
    // header, so it must be at least 8 and the entry must fit inside the file.
    for (std::size_t at = 8; at + 8 <= icns.size();) {
        const std::uint32_t len = be32(icns, at + 4);
        ASSERT_GE(len, 8u);
        ASSERT_LE(at + len, icns.size());
        entries.emplace_back(icns.substr(at, 4), transparent_cornered_png(icns.substr(at + 8, len - 8)));
        at += len;
    }
    // The ICNS file must hold exactly two entries: a 128-pixel PNG and a 256-pixel PNG.
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, int>>{{"ic07", 128}, {"ic08", 256}}));

    // ICO: reserved 0, type 1, count, then 16-byte entries pointing at PNG data.
    const std::string ico = read_icon(std::string(icons[4]));
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
    // The image count is a little-endian 16-bit number at offset 4.
    const unsigned count = std::uint8_t(ico[4]) | std::uint8_t(ico[5]) << 8;
    ASSERT_GE(count, 1u);
    ASSERT_GE(ico.size(), 6u + 16u * count);
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t e = 6 + 16 * i;
        // A width byte of 0 stands for 256 pixels.
        const int side = std::uint8_t(ico[e]) == 0 ? 256 : std::uint8_t(ico[e]);
        const std::uint32_t size = le32(ico, e + 8), offset = le32(ico, e + 12);
        // The sum is taken in 64 bits, so a large offset plus size cannot wrap round and pass the
        // check.
        ASSERT_LE(std::uint64_t(offset) + size, ico.size());
        EXPECT_EQ(transparent_cornered_png(ico.substr(offset, size)), side) << "entry " << i;
    }
}

}  // namespace
