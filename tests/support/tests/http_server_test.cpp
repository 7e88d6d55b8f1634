// The loopback test server, driven by libcurl: static files, HEAD, POST handlers,
// chosen status and delay, recorded requests, path escapes refused.
#include <test_support/http_server.hpp>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace std::chrono_literals;

// status stays 0 and length -1 when the transfer fails; length is also -1 when no Content-Length
// was received.
struct Reply {
    long status = 0;
    std::string body;
    double length = -1;
};

// Performs one blocking request; a non-null post makes it a POST with that body, sent with its
// exact size.
Reply fetch(const std::string& url, const char* method = "GET", const std::string* post = nullptr) {
    Reply r;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);  // send "/../" as written
    if (std::string(method) == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (post) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, post->c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
    }
    // The unary + turns the captureless lambda into a plain function pointer, the type curl's
    // variadic setopt expects; returning n * m tells curl every byte was taken.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t n, size_t m, void* out) {
        static_cast<std::string*>(out)->append(p, n * m);
        return n * m;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    if (curl_easy_perform(c) == CURLE_OK) {
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
        curl_off_t len = -1;
        curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
        r.length = static_cast<double>(len);
    }
    curl_easy_cleanup(c);
    return r;
}

TEST(HttpServer, StaticFilesHeadAndEscapes) {
    const auto dir = std::filesystem::temp_directory_path() / ("support-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "a.js") << "export const a = 1;\n";
    test_support::HttpServer server;
    server.serve_directory("/files/", dir);

    auto got = fetch(server.url("/files/sub/a.js"));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "export const a = 1;\n");
    auto head = fetch(server.url("/files/sub/a.js"), "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    // "export const a = 1;\n" is 20 bytes, and HEAD must report the GET's length without a body.
    EXPECT_EQ(head.length, 20);
    EXPECT_EQ(fetch(server.url("/files/missing.js")).status, 404);
    // PATH_AS_IS keeps the dots, so the server sees ".." in the path and refuses it with 403.
    EXPECT_EQ(fetch(server.url("/files/../../../../etc/passwd")).status, 403);
    EXPECT_EQ(fetch(server.url("/elsewhere")).status, 404);
    std::filesystem::remove_all(dir);

    const auto log = server.requests();
    // Every request is logged, including the 404s and the 403, so five fetches give five entries
    // in order.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[1].method, "HEAD");
    EXPECT_EQ(log[0].path, "/files/sub/a.js");
}

TEST(HttpServer, HandlersStatusDelayAndRecording) {
    test_support::HttpServer server;
    server.handle("/api", [](const test_support::Request& r) {
        test_support::Response res{r.method == "POST" ? 201 : 204};
        res.body = r.method == "POST" ? "got " + r.body : "";
        res.headers.push_back({"X-Seen", r.header("x-missing").empty() ? "no" : "yes"});
        return res;
    });
    server.handle("/slow", [](const test_support::Request&) {
        test_support::Response res{200, "late"};
        res.delay = 300ms;
        return res;
    });
    const std::string body = "{\"k\":1}";
    // Host "localhost" lets the test check the Host header below; the query must be split off
    // before /api is matched.
    auto post = fetch(server.url("/api?x=1", "localhost"), "POST", &body);
    EXPECT_EQ(post.status, 201);
    EXPECT_EQ(post.body, "got {\"k\":1}");
    EXPECT_EQ(fetch(server.url("/api")).status, 204);

    const auto start = std::chrono::steady_clock::now();
    auto slow = fetch(server.url("/slow"));
    EXPECT_EQ(slow.body, "late");
    // The 300 ms delay is taken before the reply, so the round trip cannot be shorter.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    // Three requests: the POST, the GET of /api and the GET of /slow.
    ASSERT_TRUE(server.wait_for_requests(3, 1s));
    const auto first = server.requests().at(0);
    EXPECT_EQ(first.query, "x=1");
    EXPECT_EQ(first.body, body);
    EXPECT_EQ(first.header("Host"), "localhost:" + std::to_string(server.port()));
    server.clear_requests();
    EXPECT_EQ(server.request_count(), 0u);
    // After clearing, no request is sent, so the count stays 0 and the wait times out.
    EXPECT_FALSE(server.wait_for_requests(1, 50ms));
}

}  // namespace
