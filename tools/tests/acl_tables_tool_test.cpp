// The table generator on small fixtures: what two capabilities resolve to, and the
// data it refuses to turn into tables (the build then stops with its message).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Result of one tool run, as run() fills it.
struct Outcome {
    // Holds std::system's raw return value, so the tests only compare it with zero; it stays -1
    // until run sets it.
    int status = -1;
    std::string output;  // the generated source, or the error text
};

// Fixture that gives each test its own scratch directory and a shared manifest keyed "demo".
class Generator : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id plus the test name keeps test binaries and tests that run at the same
        // time from sharing files.
        dir = fs::temp_directory_path() / ("acl-tool-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        // The demo manifest has three commands, one permission that carries only a scope, and a
        // default set naming allow-read and allow-urls, which capabilities reach through
        // demo:default.
        write("demo.json", R"({"key": "demo", "commands": ["read", "write", "wipe"],
                               "permissions": [{"identifier": "allow-urls", "scope": {"allow": [{"url": "https://*"}]}}],
                               "default": ["allow-read", "allow-urls"]})");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Overwrites any existing file of that name, so cases can reuse cap.json.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }

    // Builds a shell command from the tool, the output path, "gen", the production domain and two
    // fixed domains. Each "--flag=name" argument then has its name rewritten to a path in dir. An
    // argument without '=' gets find's npos+1 = 0, so the whole string becomes the name.
    Outcome run(const std::vector<std::string>& files, const std::string& production = "example.com") {
        std::string cmd = std::string(ACL_TABLES_TOOL) + " " + (dir / "out.cpp").string() + " gen " + production +
                          " example.co.uk staging.example.co.uk";
        for (const auto& f : files) cmd += " " + f.substr(0, f.find('=') + 1) + (dir / f.substr(f.find('=') + 1)).string();
        // stderr goes to err.txt so that a refusal's message can be checked.
        cmd += " 2>" + (dir / "err.txt").string();
        Outcome r;
        r.status = std::system(cmd.c_str());
        // On success the generated source is read, and on failure the error text, so a leftover
        // out.cpp is never read after a failed run.
        std::ifstream in(dir / (r.status == 0 ? "out.cpp" : "err.txt"));
        std::stringstream text;
        text << in.rdbuf();
        r.output = text.str();
        return r;
    }

    fs::path dir;
};

// Capability a reaches read twice, through demo:default and directly, while b grants read and
// denies wipe.
TEST_F(Generator, TwoCapabilitiesShareKeysAndDenials) {
    write("a.json", R"({"windows": ["main"], "local": true, "remote": ["https://*.${production_domain}"],
                        "application_commands": true, "permissions": ["demo:default", "demo:allow-read"]})");
    write("b.json", R"({"windows": ["tool-*"], "remote": ["http://localhost"],
                        "permissions": ["demo:allow-read", "demo:deny-wipe"]})");
    const auto r = run({"--manifest=demo.json", "--capability=a.json", "--capability=b.json"});
    ASSERT_EQ(r.status, 0) << r.output;
    const auto& out = r.output;
    // read: both capabilities' entries in order (the second reference within one counts once).
    EXPECT_NE(out.find("{true, \"\", t"), std::string::npos);
    EXPECT_NE(out.find("\"https://*.example.com\""), std::string::npos) << "domain not filled in";
    const auto both = out.find("{\"plugin:demo|read\", g");
    ASSERT_NE(both, std::string::npos);
    // 21 is the length of `{"plugin:demo|read", `, so this cuts out the grant array's name up to
    // the closing brace.
    const std::string grants = out.substr(both + 21, out.find('}', both) - both - 21);
    const auto array = out.find("constexpr def::Grant " + grants + "[] = {");
    ASSERT_NE(array, std::string::npos) << grants;
    const auto body = out.substr(array, out.find("};", array) - array);
    // One newline ends the opening line and one ends each entry, so three entries give 4.
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 4) << body;  // local, remote of a; remote of b
    // Entries keep capability order, so a's remote pattern comes before b's.
    EXPECT_LT(body.find("*.example.com"), body.find("http://localhost"));
    // wipe is denied (by b only), never allowed; write is nowhere.
    EXPECT_NE(out.find("denied[] = {\n    {\"plugin:demo|wipe\""), std::string::npos) << out;
    EXPECT_EQ(out.find("plugin:demo|write"), std::string::npos);
    // The scope-only permission widens demo's global scope.
    EXPECT_NE(out.find("{\"demo\", t"), std::string::npos);
    // The scope is expected as compact JSON, escaped inside a C++ string literal.
    EXPECT_NE(out.find(R"({\"url\":\"https://*\"})"), std::string::npos);
}

// Each case must make the tool fail and name the offending item in its message.
TEST_F(Generator, RefusesDataThatWouldMeanSomethingElse) {
    struct Case {
        const char* name;
        std::string capability;
        std::string manifest_extra;  // a second manifest file, if any
        std::string production;
        const char* mentions;
    } cases[] = {
        {"unknown reference", R"({"windows": ["main"], "permissions": ["demo:allow-fly"]})", "", "example.com",
         "allow-fly"},
        {"unknown manifest", R"({"windows": ["main"], "permissions": ["nope:default"]})", "", "example.com", "nope"},
        {"pattern with a group", R"({"windows": ["main"], "remote": ["https://x.test/{a}"], "permissions": []})", "",
         "example.com", "does not compile"},
        {"unclosed window class", R"({"windows": ["main["], "permissions": []})", "", "example.com", "main["},
        {"unknown setting", R"({"windows": ["main"], "remote": ["https://*.${nowhere}"], "permissions": []})", "",
         "example.com", "${nowhere}"},
        {"domain that is not one", R"({"windows": ["main"], "permissions": []})", "", "example.com/evil",
         "not a lower-case domain"},
        {"dangling default member", R"({"windows": ["main"], "permissions": []})",
         R"({"key": "other", "commands": ["go"], "default": ["allow-stop"]})", "example.com", "allow-stop"},
        {"scope tied to a command", R"({"windows": ["main"], "permissions": ["other:allow-go"]})",
         R"({"key": "other", "permissions": [{"identifier": "allow-go", "allow": ["go"], "scope": {"allow": [1]}}]})",
         "example.com", "not supported"},
        {"permission twice", R"({"windows": ["main"], "permissions": []})",
         R"({"key": "other", "commands": ["go"], "permissions": [{"identifier": "allow-go", "allow": ["go"]}]})",
         "example.com", "twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("cap.json", c.capability);
        std::vector<std::string> files = {"--manifest=demo.json", "--capability=cap.json"};
        // Only cases that need a second manifest pass it, as "other".
        if (!c.manifest_extra.empty()) {
            write("other.json", c.manifest_extra);
            files.push_back("--manifest=other.json");
        }
        const auto r = run(files, c.production);
        // Compared with zero only, since system returns a wait status rather than the bare exit
        // code.
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find(c.mentions), std::string::npos) << r.output;
        // Removed so the directory holds no leftover manifest for the next case.
        fs::remove(dir / "other.json");
    }
}

}  // namespace
