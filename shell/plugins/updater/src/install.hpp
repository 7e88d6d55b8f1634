// Puts a verified update package in place of the installed program: written beside
// it, flushed, then renamed over it, so the old program stays whole until the new
// one is complete. Blocking file work: run it on the pool for blocking work.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace shell::plugins::updater {

// The program that runs now (the file an update replaces by default).
std::expected<std::filesystem::path, std::string> running_program();

// `package` is the new program file (an ELF executable). `program` is the installed one;
// a symbolic link is followed, so the file it names is replaced and the link kept.
std::expected<void, std::string> install_program(const std::filesystem::path& program,
                                                 std::span<const std::uint8_t> package);

}  // namespace shell::plugins::updater
