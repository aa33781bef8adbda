/*
 * Builds an Api from the environment and settings, and runs its requests through one shared Agent.
 * create picks the base URL and the proxy configuration. request joins the base and path,
 * serializes any JSON body, runs the exchange and maps the outcome to a value or an ApiError.
 * Transport failures carry status 0. A non-2xx answer carries the server's error member when its
 * body is complete, else a generic text, and an unreadable 2xx body becomes a decode error with
 * its status.
 */
#include "api/api.hpp"

#include <array>
#include <cstdlib>

#include "api/agent.hpp"
#include "api/build_settings.hpp"
#include "api/reader.hpp"

namespace api {
namespace {

constexpr std::string_view TRANSPORT_TEXT = "无法连接聊天服务。请检查后端是否已启动。";
constexpr std::string_view DECODE_TEXT = "无法读取服务响应。";
constexpr std::string_view UNAVAILABLE_TEXT = "服务暂时不可用，请重试。";

// Status 0 marks that no answer head arrived, so callers can tell it apart from any HTTP status.
ApiError transport_error() {
    return {std::string(TRANSPORT_TEXT), 0};
}
ApiError decode_error(std::uint16_t status) {
    return {std::string(DECODE_TEXT), status};
}

// error_member is only tried on a complete body; a cut-off body or one without a message falls
// back to the generic text, keeping the answer's status.
ApiError error_text(const Answer& answer) {
    std::optional<std::string> message;
    if (answer.complete) {
        message = error_member(answer.body);
    }
    return {message ? std::move(*message) : std::string(UNAVAILABLE_TEXT), answer.status};
}

std::optional<std::string> variable(const Environment& environment, const std::string& name) {
    auto value = environment(name);
    if (value && !valid_utf8(*value)) {
        return std::nullopt; // a value that is not Unicode counts as unset
    }
    return value;
}

AgentConfig agent_config(const Environment& environment, Settings settings) {
    AgentConfig config{settings.timeout, {}, {}};
    static const std::array<std::string, 6> proxies{"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                                    "https_proxy", "HTTP_PROXY", "http_proxy"};
    for (const auto& name : proxies) {
        if (auto value = variable(environment, name)) {
            if (auto url = proxy_url(*value)) {
                config.proxy = std::move(*url);
                break;
            }
        }
    }
    auto no_proxy = variable(environment, "NO_PROXY");
    if (!no_proxy) {
        no_proxy = variable(environment, "no_proxy");
    }
    config.no_proxy = no_proxy.value_or("");
    return config;
}

template <typename T>
std::expected<T, ReadFailure> read_answer(std::string_view body) {
    return read<T>(body);
}

// Json answers are read by read_json instead of the generic read<T>.
template <>
std::expected<Json, ReadFailure> read_answer<Json>(std::string_view body) {
    return read_json(body);
}

} // namespace

Environment process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

Api Api::create() {
    return create(process_environment(), Settings{});
}

Api Api::create(const Environment& environment, Settings settings) {
    std::string url;
    if (auto value = variable(environment, "TALKMERE_API_URL")) {
        url = std::move(*value);
    } else {
        // An empty build-time default falls back to FALLBACK_BASE_URL.
        url = std::string(DEFAULT_BASE_URL.empty() ? FALLBACK_BASE_URL : DEFAULT_BASE_URL);
    }
    auto agent = std::make_shared<const Agent>(agent_config(environment, settings));
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return Api{std::move(url), std::move(agent)};
}

template <typename T>
std::expected<T, ApiError> Api::request(std::string_view path, std::optional<std::string> token,
                                        std::optional<Json> body) const {
    // Without an agent the call fails as a transport error before any I/O.
    if (!agent) {
        return std::unexpected(transport_error());
    }
    std::optional<Answer> answer;
    try {
        std::string url = base;
        url += path;
        std::optional<std::string> payload;
        if (body) {
            payload = body->dump(2); // throws on a text that is not UTF-8: it cannot be sent
            // The Json is freed once its text exists, before the exchange runs.
            body.reset();
        }
        answer = agent->exchange(url, token, payload);
    } catch (const std::exception&) {
        return std::unexpected(transport_error());
    }
    if (!answer) {
        return std::unexpected(transport_error());
    }
    try {
        // Status is checked before completeness: a non-2xx answer becomes an ApiError with its own
        // status even when its body was cut off.
        if (answer->status < 200 || answer->status > 299) {
            return std::unexpected(error_text(*answer));
        }
        if (!answer->complete) {
            return std::unexpected(decode_error(answer->status));
        }
        auto value = read_answer<T>(answer->body);
        if (!value) {
            return std::unexpected(decode_error(answer->status));
        }
        return std::move(*value);
    } catch (const std::exception&) { // memory ran out while reading
        return std::unexpected(decode_error(answer->status));
    }
}

// request is defined in this file, so these explicit instantiations provide the answer types the
// rest of the program requests.
template std::expected<std::vector<Person>, ApiError>
    Api::request(std::string_view, std::optional<std::string>, std::optional<Json>) const;
template std::expected<std::vector<Message>, ApiError>
    Api::request(std::string_view, std::optional<std::string>, std::optional<Json>) const;
template std::expected<std::optional<Session>, ApiError>
    Api::request(std::string_view, std::optional<std::string>, std::optional<Json>) const;
template std::expected<Login, ApiError> Api::request(std::string_view, std::optional<std::string>,
                                                     std::optional<Json>) const;
template std::expected<Json, ApiError> Api::request(std::string_view, std::optional<std::string>,
                                                    std::optional<Json>) const;

} // namespace api
