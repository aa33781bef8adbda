// The talkmere-backend program itself: its command line, the port on its first line, its request log
// and a clean stop on SIGTERM.

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "options.hpp"

// Passed to posix_spawn so that the child gets the test's own environment.
extern char** environ;

namespace {

// A running talkmere-backend with its standard output and standard error on pipes.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int out[2], err[2];
        // The pipes are close-on-exec, so the child keeps only the copies that are duplicated onto
        // 1 and 2. If creating them fails, pid_ stays -1 and started() reports false.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // argv[0] is the same path that is spawned.
        args.insert(args.begin(), TALKMERE_BACKEND);
        std::vector<char*> argv;
        for (auto& arg : args) {
            // These pointers stay valid because args is not changed again before the spawn.
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, TALKMERE_BACKEND, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its write ends so that reading sees end of file once the child exits;
        // error_output needs this to finish.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }

    ~Program() {
        if (pid_ > 0) {
            // A test that fails early must not leave the back end running. wait_exit sets pid_ to
            // -1 after reaping, so this is skipped for a program that has already exited.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    bool started() const { return pid_ > 0; }

    // The first line on standard output, waiting for it at most `bound`.
    std::optional<std::string> first_line(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::string line;
        while (line.find('\n') == std::string::npos) {
            pollfd fd{out_, POLLIN, 0};
            // The bound applies to each wait for data, not to the whole line. A timeout or an
            // error gives no line.
            if (poll(&fd, 1, static_cast<int>(bound.count())) <= 0) {
                return std::nullopt;
            }
            std::array<char, 256> buffer;
            auto n = read(out_, buffer.data(), buffer.size());
            if (n <= 0) {
                return std::nullopt;
            }
            line.append(buffer.data(), static_cast<std::size_t>(n));
        }
        // One read may bring more than a line; only the text up to the first line feed is
        // returned.
        return line.substr(0, line.find('\n'));
    }

    // Waits at most `bound` for the exit and returns its status, or -1 when the program did not exit
    // normally in time.
    int wait_exit(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        // A pidfd becomes readable when the process exits, which gives a wait with a time limit.
        // If pidfd_open fails, the result is -1.
        int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        pollfd fd{pidfd, POLLIN, 0};
        bool exited = pidfd >= 0 && poll(&fd, 1, static_cast<int>(bound.count())) == 1;
        close(pidfd);
        int status = 0;
        // waitpid is called only once the poll has seen the exit, so it does not block.
        if (!exited || waitpid(pid_, &status, 0) != pid_) {
            return -1;
        }
        pid_ = -1;
        // A process ended by a signal also gives -1. A back end that dies from SIGTERM instead of
        // exiting cleanly therefore fails the check for 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void signal(int number) const { kill(pid_, number); }

    // All of standard error, read once the program has exited.
    std::string error_output() const {
        std::string all;
        std::array<char, 4096> buffer;
        ssize_t n;
        // Reads until end of file, which comes only after the child exits and its copies of the
        // pipe close; calling this earlier blocks.
        while ((n = read(err_, buffer.data(), buffer.size())) > 0) {
            all.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return all;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
};

TEST(BackendProgram, PrintsItsPortServesAndStopsOnSigterm) {
    // Port 0 asks for a free port, and the first line printed reports the port actually bound.
    Program program({"--port", "0", "--users=Alice", "--approve=never"});
    ASSERT_TRUE(program.started());
    auto line = program.first_line();
    ASSERT_TRUE(line.has_value());
    int port = std::stoi(*line);
    ASSERT_GT(port, 0);

    httplib::Client client("127.0.0.1", port);
    // One connection, so the requests are logged in the order sent.
    client.set_keep_alive(true);
    auto login = client.Post("/auth/google", "{}", "application/json");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->status, 200);
    EXPECT_TRUE(login->body.starts_with(R"({"state":")")) << login->body;
    // The state and ticket are made up, so the poll is refused with 400 whatever the approval
    // mode.
    auto poll = client.Post("/auth/google/poll", R"({"state":"a","ticket":"b"})", "application/json");
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->status, 400);
    client.stop();

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    // Each request gives one line on standard error with its method, path and status, in the order
    // it was served.
    EXPECT_EQ(program.error_output(), "POST /auth/google 200\nPOST /auth/google/poll 400\n");
}

TEST(BackendProgram, ShowsHelpAndRefusesABadCommandLine) {
    Program help({"--help"});
    ASSERT_TRUE(help.started());
    EXPECT_EQ(help.first_line(), "usage: talkmere-backend [options]");
    EXPECT_EQ(help.wait_exit(), 0);

    Program program({"--approve=later"});
    ASSERT_TRUE(program.started());
    // A bad command line gives exit status 2, while failing to listen gives 1.
    EXPECT_EQ(program.wait_exit(), 2);
    EXPECT_TRUE(
        program.error_output().starts_with("talkmere-backend: --approve needs now, after:N or never\n"));
}

TEST(BackendProgram, ReportsAPortInUse) {
    Program first({"--port=0"});
    ASSERT_TRUE(first.started());
    auto port = first.first_line();
    ASSERT_TRUE(port.has_value());
    // The first program still holds the port, so the second cannot bind it.
    Program second({"--port", *port});
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait_exit(), 1);
    EXPECT_EQ(second.error_output(), "talkmere-backend: cannot listen on 127.0.0.1:" + *port + "\n");
}

TEST(BackendOptions, ParsesEachOption) {
    // Turns the vector into the span that parse_options takes.
    auto parse = [](std::vector<std::string_view> args) { return backend::parse_options(args); };

    auto defaults = parse({});
    ASSERT_TRUE(defaults.has_value());
    EXPECT_EQ(defaults->config.host, "127.0.0.1");
    EXPECT_EQ(defaults->config.port, 8787);
    EXPECT_EQ(defaults->config.approval.kind, backend::Approval::Kind::now);
    EXPECT_FALSE(defaults->help);

    auto all = parse({"--host=::1", "--port", "0", "--approve=after:3", "--users=李雷,Bob", "--help"});
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->config.host, "::1");
    EXPECT_EQ(all->config.port, 0);
    EXPECT_EQ(all->config.approval.kind, backend::Approval::Kind::after);
    EXPECT_EQ(all->config.approval.polls, 3u);
    EXPECT_EQ(all->config.users, (std::vector<std::string>{"李雷", "Bob"}));
    EXPECT_TRUE(all->help);

    EXPECT_EQ(parse({"--approve", "never"})->config.approval.kind, backend::Approval::Kind::never);
}

TEST(BackendOptions, RefusesBadValues) {
    // The cases are a port out of range, a negative port, a port with trailing text, a missing
    // value, an unknown approval, an empty or negative count, empty names, an empty list, a name
    // that is not valid UTF-8, an empty host, an unknown option and an argument that is not an
    // option.
    const std::vector<std::vector<std::string_view>> cases = {
        {"--port=65536"},       {"--port=-1"},
        {"--port=80x"},         {"--port"},
        {"--approve=soon"},     {"--approve=after:"},
        {"--approve=after:-1"}, {"--users="},
        {"--users=A,,B"},       {"--users=A,"},
        {"--users=\xff"},       {"--host="},
        {"--verbose"},          {"stray"},
    };
    for (const auto& args : cases) {
        // Names the first argument so that a failing case can be told apart.
        SCOPED_TRACE(args.front());
        EXPECT_FALSE(backend::parse_options(args).has_value());
    }
}

} // namespace
