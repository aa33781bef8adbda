// talkmere-backend: the stand-in chat back end as a program. See USAGE in options.cpp.

#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "options.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = backend::parse_options(args);
    if (!options) {
        std::fprintf(stderr, "talkmere-backend: %s\n%.*s", options.error().c_str(),
                     static_cast<int>(backend::USAGE.size()), backend::USAGE.data());
        return 2;
    }
    if (options->help) {
        std::fwrite(backend::USAGE.data(), 1, backend::USAGE.size(), stdout);
        return 0;
    }

    // A client that hangs up mid-answer must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    // The serving threads inherit this mask, so the signals reach only the sigwait below and the
    // server is stopped cleanly.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    options->config.log = [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
    backend::Server server(std::move(options->config));
    auto port = server.start();
    if (!port) {
        std::fprintf(stderr, "talkmere-backend: %s\n", port.error().c_str());
        return 1;
    }
    std::printf("%d\n", *port);
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
    return 0;
}
