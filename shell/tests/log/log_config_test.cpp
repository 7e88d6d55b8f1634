// The logging facade with the plug-in's configuration: level filtering, record format,
// standard output and the size-capped log file with its rotation.
#include "shell/detail/log_backend.hpp"
#include "shell/log.hpp"
#include "shell/plugins/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace plog = shell::plugins::log;
using shell::log::Level;

namespace {

// Reads the bytes as written, so record sizes and the UTF-8 bytes checked below compare exactly.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A trailing line feed does not produce an empty last entry, so counts equal the number of
// records.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// "[YYYY-MM-DD HH:MM:SS.mmm]" at the start of a record.
bool has_time_stamp(const std::string& line) {
    // 'd' marks a digit position; the shape is 25 characters long, which is why the tests compare
    // substr(25) of each record.
    const std::string shape = "[dddd-dd-dd dd:dd:dd.ddd]";
    if (line.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

// Descriptors of this process that refer to `file`, and whether each is close-on-exec.
std::vector<bool> open_descriptors(const fs::path& file) {
    std::vector<bool> cloexec;
    std::error_code ec;
    // Each /proc/self/fd entry is a symbolic link to the resolved file, so the wanted path is
    // resolved the same way before comparing; a failure just leaves no match.
    const fs::path target = fs::weakly_canonical(file, ec);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        fs::path link = fs::read_symlink(entry.path(), ec);
        if (ec || link != target) continue;
        // The entry's file name is the descriptor number.
        int fd = std::stoi(entry.path().filename().string());
        cloexec.push_back((::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
    }
    return cloexec;
}

// Each test gets its own temporary directory; TearDown resets the backend before removing it, so
// files are closed and the next test starts unconfigured.
class LogConfig : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tarnu-log-XXXXXX").string();
        // mkdtemp replaces the X's in place, so tmpl then holds the created directory's name.
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override {
        shell::log::backend::reset();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // Standard output is turned off so only the file is checked; the stem "Tarnu" is what
    // log_file() expects.
    static plog::Options file_only(Level level = Level::trace) {
        plog::Options o;
        o.max_level = level;
        o.to_stdout = false;
        o.file_stem = "Tarnu";
        return o;
    }
    fs::path log_file() const { return m_dir / "Tarnu.log"; }
    fs::path m_dir;
};

// Captures what is written to file descriptor 1 while alive.
class StdoutCapture {
public:
    explicit StdoutCapture(const fs::path& into) : m_path(into) {
        // Buffered stdio output is flushed first so nothing written earlier ends up in the
        // capture.
        std::fflush(stdout);
        // The original descriptor 1 is kept so finish can put it back.
        m_saved = ::dup(1);
        int fd = ::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    std::string finish() {
        std::fflush(stdout);
        ::dup2(m_saved, 1);
        ::close(m_saved);
        // Marking the saved descriptor as gone makes the destructor skip a second restore.
        m_saved = -1;
        return read_file(m_path);
    }
    ~StdoutCapture() {
        if (m_saved >= 0) finish();
    }

private:
    fs::path m_path;
    int m_saved = -1;
};

// One record per level, three with format arguments, so the expected lines show both level
// filtering and formatting.
void write_all_levels() {
    shell::log::trace("tarnu_lib", "trace record");
    shell::log::debug("tarnu_lib::rtc", "debug record {}", 2);
    shell::log::info("tarnu_lib::config", "info record {}", 3);
    shell::log::warn("tarnu_lib::rtc", "warn record");
    shell::log::error("tarnu_lib", "error record {}", "five");
}

TEST_F(LogConfig, InfoLevelKeepsInfoWarnErrorOnStdoutAndInFile) {
    plog::Options options;
    options.max_level = Level::info;
    options.file_stem = "Tarnu";
    // The capture starts before configure, so standard-output records land in the capture file.
    StdoutCapture capture(m_dir / "stdout.txt");
    ASSERT_TRUE(plog::configure(options, m_dir).has_value());
    EXPECT_TRUE(shell::log::enabled(Level::info));
    EXPECT_FALSE(shell::log::enabled(Level::debug));
    write_all_levels();
    const std::string out = capture.finish();

    // Both sinks must hold the same three records: the trace and debug ones fall below the info
    // level.
    for (const std::string& text : {out, read_file(log_file())}) {
        auto got = lines(text);
        ASSERT_EQ(got.size(), 3u) << text;
        for (const auto& line : got) EXPECT_TRUE(has_time_stamp(line)) << line;
        EXPECT_EQ(got[0].substr(25), "[INFO][tarnu_lib::config] info record 3");
        EXPECT_EQ(got[1].substr(25), "[WARN][tarnu_lib::rtc] warn record");
        EXPECT_EQ(got[2].substr(25), "[ERROR][tarnu_lib] error record five");
    }
}

TEST_F(LogConfig, DefaultLevelIsTrace) {
    ASSERT_TRUE(plog::configure(file_only(), m_dir).has_value());
    write_all_levels();
    auto got = lines(read_file(log_file()));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].substr(25), "[TRACE][tarnu_lib] trace record");
    EXPECT_EQ(got[1].substr(25), "[DEBUG][tarnu_lib::rtc] debug record 2");
}

TEST_F(LogConfig, NothingIsWrittenOrHeldOpenAfterReset) {
    const fs::path other = m_dir / "other";
    ASSERT_TRUE(plog::configure(file_only(), m_dir).has_value());
    shell::log::info("t", "first");
    // Open while configured, and never inherited by child processes.
    EXPECT_EQ(open_descriptors(log_file()), std::vector<bool>{true});

    // Moving to another directory closes the first file.
    ASSERT_TRUE(plog::configure(file_only(), other).has_value());
    EXPECT_TRUE(open_descriptors(log_file()).empty());
    EXPECT_EQ(open_descriptors(other / "Tarnu.log").size(), 1u);

    // After reset nothing is enabled, not even errors, and the "dropped" record reaches neither
    // file.
    shell::log::backend::reset();
    EXPECT_TRUE(open_descriptors(other / "Tarnu.log").empty());
    EXPECT_FALSE(shell::log::enabled(Level::error));
    shell::log::error("t", "dropped");
    EXPECT_EQ(lines(read_file(log_file())).size(), 1u);
    EXPECT_TRUE(read_file(other / "Tarnu.log").empty());
}

// Each rejected configuration (a regular file as directory, an empty stem, a one-byte size limit)
// must leave the warn-level file set-up in place, shown by info staying off and the warn record
// being written.
TEST_F(LogConfig, ConfigurationErrorsKeepThePreviousSetUp) {
    ASSERT_TRUE(plog::configure(file_only(Level::warn), m_dir).has_value());

    std::ofstream(m_dir / "not-a-dir") << "x";
    auto bad_dir = plog::configure(file_only(), m_dir / "not-a-dir");
    ASSERT_FALSE(bad_dir.has_value());
    EXPECT_NE(bad_dir.error().find("not-a-dir"), std::string::npos) << bad_dir.error();

    plog::Options no_name = file_only();
    no_name.file_stem.clear();
    EXPECT_FALSE(plog::configure(no_name, m_dir).has_value());

    plog::Options tiny = file_only();
    tiny.max_file_size = 1;
    EXPECT_FALSE(plog::configure(tiny, m_dir).has_value());

    EXPECT_FALSE(shell::log::enabled(Level::info));
    shell::log::warn("t", "still here");
    EXPECT_EQ(lines(read_file(log_file())).size(), 1u);
}

TEST_F(LogConfig, RotatesExactlyWhenTheNextRecordWouldPassTheLimit) {
    // Probe the length of one record (fixed-width time stamp and equal messages).
    ASSERT_TRUE(plog::configure(file_only(), m_dir / "probe").has_value());
    shell::log::info("t", "record-of-fixed-length");
    const auto record = fs::file_size(m_dir / "probe" / "Tarnu.log");

    plog::Options options = file_only();
    options.max_file_size = 10 * record;
    options.backups = 2;
    ASSERT_TRUE(plog::configure(options, m_dir).has_value());
    for (int i = 0; i < 10; ++i) shell::log::info("t", "record-of-fixed-length");
    EXPECT_EQ(fs::file_size(log_file()), 10 * record);  // exactly at the limit is allowed
    EXPECT_FALSE(fs::exists(m_dir / "Tarnu.log.1"));

    // The eleventh record would pass the limit, so the full file moves to ".1" and the new file
    // holds just this record.
    shell::log::info("t", "record-of-fixed-length");
    EXPECT_EQ(fs::file_size(log_file()), record);
    EXPECT_EQ(fs::file_size(m_dir / "Tarnu.log.1"), 10 * record);

    // Trace: records 1 to 9 refill the file to 10, record 10 rotates (".1" to ".2"), 11 to 19
    // refill it, and 20 rotates again, dropping the old ".2" since only two backups are kept.
    for (int i = 0; i < 20; ++i) shell::log::info("t", "record-of-fixed-length");
    EXPECT_EQ(fs::file_size(log_file()), record);
    EXPECT_EQ(fs::file_size(m_dir / "Tarnu.log.1"), 10 * record);
    EXPECT_EQ(fs::file_size(m_dir / "Tarnu.log.2"), 10 * record);
    EXPECT_FALSE(fs::exists(m_dir / "Tarnu.log.3"));
}

TEST_F(LogConfig, FileStaysWithinFortyThousandBytes) {
    plog::Options options = file_only();
    // These checks pin the defaults the remaining assertions depend on.
    ASSERT_EQ(options.max_file_size, 40'000u);
    ASSERT_EQ(options.backups, 1u);
    ASSERT_TRUE(plog::configure(options, m_dir).has_value());
    std::uintmax_t largest = 0;
    for (int i = 0; i < 3000; ++i) {
        // Message lengths vary from 0 to 899 filler bytes, so the limit is reached at different
        // points from record to record.
        shell::log::info("tarnu_lib::rtc", "record {} {}", i, std::string(static_cast<std::size_t>(i * 37 % 900), 'x'));
        largest = std::max(largest, fs::file_size(log_file()));
    }
    EXPECT_LE(largest, 40'000u);
    // A largest size above 39,000 shows rotation happens only when the next record would not fit.
    EXPECT_GT(largest, 39'000u);  // it was filled, not emptied early
    EXPECT_LE(fs::file_size(m_dir / "Tarnu.log.1"), 40'000u);
    EXPECT_FALSE(fs::exists(m_dir / "Tarnu.log.2"));
    auto last = lines(read_file(log_file())).back();
    EXPECT_NE(last.find("record 2999 "), std::string::npos) << last;
}

TEST_F(LogConfig, OversizedRecordIsCutAtACharacterBoundary) {
    ASSERT_TRUE(plog::configure(file_only(), m_dir).has_value());
    std::string huge;
    for (int i = 0; i < 50'000; ++i) huge += "\xC3\xA9";  // "é", two bytes each
    // The 100,000-byte record is cut to fit within the limit; the following "after" record then no
    // longer fits, so the cut record ends up in ".1".
    shell::log::info("t", "{}", huge);
    shell::log::info("t", "after");

    const std::string cut = read_file(m_dir / "Tarnu.log.1");
    ASSERT_LE(cut.size(), 40'000u);
    ASSERT_GE(cut.size(), 39'990u);
    EXPECT_EQ(cut.back(), '\n');
    // '\xA9' is the second byte of "é", so the cut left no partial character.
    EXPECT_EQ(cut[cut.size() - 2], '\xA9');  // the last character before the line feed is whole
    EXPECT_EQ(lines(read_file(log_file())).back().substr(25), "[INFO][t] after");
}

TEST_F(LogConfig, OversizedExistingFileIsRotatedBeforeTheFirstRecord) {
    // A 50,001-byte file left from a previous run exceeds the default limit.
    std::ofstream(log_file(), std::ios::binary) << std::string(50'000, 'o') << '\n';
    ASSERT_TRUE(plog::configure(file_only(), m_dir).has_value());
    shell::log::info("t", "new run");
    // The old file is moved to ".1" whole, not trimmed.
    EXPECT_EQ(fs::file_size(m_dir / "Tarnu.log.1"), 50'001u);
    auto got = lines(read_file(log_file()));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(25), "[INFO][t] new run");
}

TEST_F(LogConfig, WritersRaceWithReconfiguration) {
    plog::Options options = file_only();
    options.max_file_size = 4'000;
    std::atomic<bool> stop{false};
    ASSERT_TRUE(plog::configure(options, m_dir / "a").has_value());
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&stop, t] {
            // Each writer logs at least 500 records, keeps going until stopped, and stops anyway
            // past 20,000.
            for (int i = 0; !stop.load() || i < 500; ++i) {
                shell::log::info("writer", "thread {} record {}", t, i);
                if (i > 20'000) break;
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        // Switching between "a" and "b" twenty times while the writers run tests that records are
        // never written past the limit during a reconfiguration.
        ASSERT_TRUE(plog::configure(options, m_dir / (round % 2 ? "a" : "b")).has_value());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    for (auto& w : writers) w.join();
    // Every file that exists in either directory must stay within the 4,000-byte limit.
    for (const char* sub : {"a", "b"})
        for (const char* name : {"Tarnu.log", "Tarnu.log.1"}) {
            const fs::path p = m_dir / sub / name;
            if (fs::exists(p)) {
                EXPECT_LE(fs::file_size(p), 4'000u) << p;
            }
        }
}

}  // namespace
