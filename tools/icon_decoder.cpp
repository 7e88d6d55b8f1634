// Build-time host tool: decodes a PNG with gdk-pixbuf and writes a C++ source that
// defines its pixels as a constant array (RGBA, 8 bits per channel, rows top to
// bottom, no padding). Single-threaded command-line program.
//
//   tarnu_icon_decoder <in.png> <out.cpp> <namespace> <symbol> <width> <height>
//
// Fails (exit 1, nothing written) unless the image has exactly the expected size,
// so a wrong icon stops the build instead of shipping a distorted window icon.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "tarnu_icon_decoder: %s\n", text.c_str());
    return 1;
}

bool parse_size(const char* text, int& out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v <= 0 || v > 4096) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) return fail("usage: tarnu_icon_decoder <in.png> <out.cpp> <namespace> <symbol> <width> <height>");
    const std::string in = argv[1], out = argv[2], ns = argv[3], symbol = argv[4];
    int want_w = 0, want_h = 0;
    if (!parse_size(argv[5], want_w) || !parse_size(argv[6], want_h)) return fail("bad width or height");

    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(in.c_str(), &error);
    if (pixbuf == nullptr) {
        std::string why = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return fail(in + ": " + why);
    }
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int bits = gdk_pixbuf_get_bits_per_sample(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    if (w != want_w || h != want_h) {
        g_object_unref(pixbuf);
        return fail(in + ": expected " + std::to_string(want_w) + "x" + std::to_string(want_h) + ", got " +
                    std::to_string(w) + "x" + std::to_string(h));
    }
    if (bits != 8 || channels < 3 || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB) {
        g_object_unref(pixbuf);
        return fail(in + ": not an 8-bit RGB(A) image");
    }
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);

    const std::string tmp = out + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr) {
        g_object_unref(pixbuf);
        return fail(tmp + ": " + std::strerror(errno));
    }
    const long total = static_cast<long>(w) * h * 4;
    std::fprintf(f, "// Generated at build time from %s by tarnu_icon_decoder; do not edit.\n", in.c_str());
    std::fprintf(f, "#include <cstdint>\n\nnamespace %s {\n\n", ns.c_str());
    std::fprintf(f, "extern const std::uint8_t %s[%ld];\n", symbol.c_str(), total);
    std::fprintf(f, "alignas(4) const std::uint8_t %s[%ld] = {\n", symbol.c_str(), total);
    for (int y = 0; y < h; ++y) {
        const guint8* row = pixels + static_cast<long>(y) * stride;
        for (int x = 0; x < w; ++x) {
            const guint8* p = row + static_cast<long>(x) * channels;
            // An image without alpha is opaque.
            std::fprintf(f, "%s%u,%u,%u,%u,", x % 4 == 0 ? "\n    " : " ", p[0], p[1], p[2], alpha ? p[3] : 255u);
        }
    }
    std::fprintf(f, "\n};\n\n}  // namespace %s\n", ns.c_str());
    g_object_unref(pixbuf);
    const bool write_ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !write_ok) {
        std::remove(tmp.c_str());
        return fail(tmp + ": write failed");
    }
    if (std::rename(tmp.c_str(), out.c_str()) != 0) {
        std::remove(tmp.c_str());
        return fail(out + ": " + std::strerror(errno));
    }
    return 0;
}
