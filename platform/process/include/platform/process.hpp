// Runs a program found on PATH to completion: empty stdin, stdout captured whole, stderr
// discarded, no shell. Blocks the calling thread; safe from any thread, also concurrently.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace platform::process {

// How a child that did start came to an end.
struct Completion {
    bool exited = false;    // ended through exit(); otherwise killed by a signal
    int exit_code = -1;     // valid when exited
    int signal = 0;         // valid when !exited
    std::string output;     // everything the child wrote to its standard output

    bool succeeded() const { return exited && exit_code == 0; }
};

enum class FailureKind {
    start,   // the program could not be started (not found, not executable, no resources)
    output,  // it started, but reading its standard output failed
};

struct Failure {
    FailureKind kind;
    int error;             // errno value
    std::string message;   // for logs: what failed and strerror; never the arguments
};

// Runs `program` (searched on PATH when it has no slash) with `args` as argv[1..].
// The child has ended and been reaped when this returns, whatever the result.
std::expected<Completion, Failure> run(std::string_view program, std::span<const std::string> args);

}  // namespace platform::process
