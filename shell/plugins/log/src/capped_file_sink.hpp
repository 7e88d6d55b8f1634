// A file sink that keeps its file at or below a byte limit by rotating, for the
// logging plug-in. Thread-safe (spdlog's base_sink serialises every call).
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace shell::plugins::log {

// Before a record is written, if it would take the file past `max_size`, the file is
// rotated: "<path>.<k>" becomes "<path>.<k+1>" for k = backups-1 .. 1 (the oldest is
// replaced), "<path>" becomes "<path>.1", and writing continues in a new, empty
// "<path>". With no backups the file is truncated instead. A single record longer
// than the limit is cut to it (at a UTF-8 boundary, still ending in a line feed). If
// a rename fails the file is truncated, so the limit holds either way. Each record
// is flushed at once, so the file's size is always what was written; a file that
// already exceeds the limit when opened is rotated before the first record.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static std::expected<std::shared_ptr<CappedFileSink>, std::string> open(std::filesystem::path path,
                                                                          std::uint64_t max_size,
                                                                          unsigned backups);
    ~CappedFileSink() override;
    CappedFileSink(const CappedFileSink&) = delete;
    CappedFileSink& operator=(const CappedFileSink&) = delete;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    CappedFileSink(std::filesystem::path path, std::uint64_t max_size, unsigned backups, std::FILE* file,
                   std::uint64_t size);
    void rotate();
    void reopen();

    std::filesystem::path m_path;
    std::uint64_t m_max_size;
    unsigned m_backups;
    std::FILE* m_file;  // null only if reopening after a rotation failed
    std::uint64_t m_size;
    bool m_started = false;
};

}  // namespace shell::plugins::log
