// Size-capped, rotating log file sink.
#include "capped_file_sink.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

namespace shell::plugins::log {

namespace {

// "e": close on exec, so child processes the application starts never inherit the log file.
constexpr const char* append_mode = "ae";
constexpr const char* truncate_mode = "we";

std::filesystem::path numbered(const std::filesystem::path& path, unsigned k) {
    std::filesystem::path p = path;
    p += "." + std::to_string(k);
    return p;
}

}  // namespace

std::expected<std::shared_ptr<CappedFileSink>, std::string> CappedFileSink::open(std::filesystem::path path,
                                                                              std::uint64_t max_size,
                                                                              unsigned backups) {
    if (max_size < 2) return std::unexpected("log file size limit is too small");
    std::FILE* file = std::fopen(path.c_str(), append_mode);
    if (file == nullptr) return std::unexpected("cannot open log file " + path.string() + ": " + std::strerror(errno));
    struct stat st {};
    std::uint64_t size = 0;
    if (::fstat(::fileno(file), &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
    return std::shared_ptr<CappedFileSink>(new CappedFileSink(std::move(path), max_size, backups, file, size));
}

CappedFileSink::CappedFileSink(std::filesystem::path path, std::uint64_t max_size, unsigned backups,
                               std::FILE* file, std::uint64_t size)
    : m_path(std::move(path)), m_max_size(max_size), m_backups(backups), m_file(file), m_size(size) {}

CappedFileSink::~CappedFileSink() {
    if (m_file != nullptr) std::fclose(m_file);
}

void CappedFileSink::rotate() {
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (m_backups > 0) {
        std::error_code ec;
        for (unsigned k = m_backups - 1; k >= 1; --k) {
            if (std::filesystem::exists(numbered(m_path, k), ec))
                std::filesystem::rename(numbered(m_path, k), numbered(m_path, k + 1), ec);
        }
        std::filesystem::rename(m_path, numbered(m_path, 1), ec);
    }
    // Moved away or not, the file starts empty: if the rename failed, truncating keeps the limit.
    m_file = std::fopen(m_path.c_str(), truncate_mode);
    m_size = 0;
}

void CappedFileSink::reopen() {
    if (m_file != nullptr) std::fclose(m_file);
    m_file = std::fopen(m_path.c_str(), append_mode);
    struct stat st {};
    m_size = (m_file != nullptr && ::fstat(::fileno(m_file), &st) == 0) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void CappedFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    if (!m_started) {
        // The sink this one replaces may have written or rotated since open(); start
        // from the file as it is now.
        m_started = true;
        reopen();
    }
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string_view record(formatted.data(), formatted.size());
    bool cut = false;
    if (record.size() > m_max_size) {
        std::size_t keep = static_cast<std::size_t>(m_max_size) - 1;  // room for the line feed
        while (keep > 0 && (static_cast<unsigned char>(record[keep]) & 0xC0) == 0x80) --keep;
        record = record.substr(0, keep);
        cut = true;
    }
    const std::uint64_t length = record.size() + (cut ? 1 : 0);
    if (m_file == nullptr || (m_size > 0 && m_size + length > m_max_size)) rotate();
    if (m_file == nullptr) return;  // the directory went away; try again with the next record

    std::size_t written = std::fwrite(record.data(), 1, record.size(), m_file);
    if (cut && written == record.size()) written += std::fwrite("\n", 1, 1, m_file);
    std::fflush(m_file);
    std::clearerr(m_file);
    m_size += written;
}

void CappedFileSink::flush_() {
    if (m_file != nullptr) std::fflush(m_file);
}

}  // namespace shell::plugins::log
