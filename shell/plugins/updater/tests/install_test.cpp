// The install step against a temporary installation directory.
#include "install.hpp"
#include "signing.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace shell::plugins::updater;
using namespace updater_test;

// Both start with the same header bytes. The new program is padded to over 200000 bytes so that a
// 4096-byte file size limit stops its write part way through.
const std::string old_program = std::string("\x7f" "ELF old program");
const std::string new_program = std::string("\x7f" "ELF new program ") + std::string(200000, 'n');

std::span<const std::uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A fresh installation for each test: bin/ holding the old program with mode 0750.
struct Installation {
    ScratchDir dir;
    fs::path program = dir.path / "bin" / "tarnu";
    Installation() {
        fs::create_directories(program.parent_path());
        write_file(program, old_program);
        fs::permissions(program, fs::perms(0750));
    }
    // Nothing but the program itself: no temporary file left behind.
    std::vector<std::string> entries() const {
        // Lists only the program's directory, so any temporary file left beside the program shows
        // up as an extra name.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(program.parent_path())) names.push_back(e.path().filename().string());
        return names;
    }
};

TEST(Install, ReplacesTheProgramKeepingItsMode) {
    Installation inst;
    auto ok = install_program(inst.program, bytes(new_program));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(read_file(inst.program), new_program);
    // Masked to the permission bits; the replacement must carry over the old program's 0750.
    EXPECT_EQ(fs::status(inst.program).permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_EQ(inst.entries(), std::vector<std::string>{"tarnu"});
}

// Installing through a symlink must replace the file it points to and leave the link itself in
// place.
TEST(Install, FollowsALinkToTheProgram) {
    Installation inst;
    const auto link = inst.dir.path / "tarnu-link";
    fs::create_symlink(inst.program, link);
    ASSERT_TRUE(install_program(link, bytes(new_program)));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_file(inst.program), new_program);
}

TEST(Install, RunningProgramIsThisTest) {
    auto self = running_program();
    ASSERT_TRUE(self) << self.error();
    EXPECT_TRUE(fs::equivalent(*self, "/proc/self/exe"));
}

TEST(Install, FailuresLeaveTheOldProgramInPlace) {
    {
        Installation inst;
        EXPECT_FALSE(install_program(inst.program, bytes("#!/bin/sh\nrm -rf ~\n")));  // not a program of ours
        EXPECT_FALSE(install_program(inst.program, bytes("")));
        EXPECT_EQ(read_file(inst.program), old_program);
        EXPECT_EQ(inst.entries(), std::vector<std::string>{"tarnu"});
    }
    {
        Installation inst;
        // A target that does not exist and a target that is a directory must both be refused
        // without touching the real program.
        EXPECT_FALSE(install_program(inst.dir.path / "bin" / "absent", bytes(new_program)));
        EXPECT_FALSE(install_program(inst.program.parent_path(), bytes(new_program)));  // a directory
        EXPECT_EQ(read_file(inst.program), old_program);
    }
    {
        // The disk fills up while the new program is written (a file size limit stands in).
        Installation inst;
        // With SIGXFSZ ignored, writing past the limit makes the write fail with an error instead
        // of killing the test process.
        const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit small = previous;
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        auto failed = install_program(inst.program, bytes(new_program));
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previous_handler);
        ASSERT_FALSE(failed);
        EXPECT_NE(failed.error().find("cannot write"), std::string::npos) << failed.error();
        EXPECT_EQ(read_file(inst.program), old_program);
        EXPECT_EQ(inst.entries(), std::vector<std::string>{"tarnu"});
    }
}

}  // namespace
