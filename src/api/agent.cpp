#include "api/agent.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <mutex>
#include <vector>
#include <zlib.h>

#include <curl/curl.h>

#include "api/roots.hpp"

namespace api {
namespace {

constexpr int MAX_REDIRECTS = 10;
constexpr std::size_t MAX_IDLE = 10;
constexpr std::size_t MAX_IDLE_PER_ORIGIN = 3;
constexpr std::chrono::seconds IDLE_TIME{15};

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

void init_curl() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ready;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<char, CurlStringDeleter> owner(text);
    return std::string(text);
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// A request target that can go on the wire: its parsed form, the host header's value, the key
// under which its connections are pooled, and the parts the proxy choice looks at.
struct Target {
    Url url;
    std::string host;
    std::string origin;
    std::string name;   // the host as parsed; an IPv6 address in brackets
    std::string port;   // the port, the scheme's default when none is given
    bool plain = false; // http rather than https
};

std::optional<Target> parse_target(const std::string& text) {
    // curl accepts raw bytes beyond ASCII and sends them as they are; a URL may not hold them. A NUL
    // would cut the URL short where curl reads it.
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return c == '\0' || static_cast<unsigned char>(c) >= 0x80; })) {
        return std::nullopt;
    }
    Url url(curl_url());
    // No scheme guessing: a URL without one is unusable. Dot segments stay: a room id of ".." must
    // not turn the path into another one.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty()) {
        return std::nullopt;
    }
    auto port = url_part(url.get(), CURLUPART_PORT);
    Target target{std::move(url), *host, {}, {}, {}, false};
    if (port) {
        target.host += ':' + *port;
    }
    char* full_port = nullptr;
    if (curl_url_get(target.url.get(), CURLUPART_PORT, &full_port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
        return std::nullopt;
    }
    std::unique_ptr<char, CurlStringDeleter> owner(full_port);
    target.origin = *scheme + "://" + lower(*host) + ':' + full_port;
    target.name = lower(*host);
    target.port = full_port;
    target.plain = *scheme == "http";
    return target;
}

// An IPv4 or IPv6 address in binary form, in network order.
struct Address {
    int family = 0; // AF_INET or AF_INET6; 0 when the text is no address
    std::array<unsigned char, 16> bytes{};
};

Address parse_address(std::string_view text) {
    Address out;
    const std::string copy(text);
    if (inet_pton(AF_INET, copy.c_str(), out.bytes.data()) == 1) {
        out.family = AF_INET;
    } else if (inet_pton(AF_INET6, copy.c_str(), out.bytes.data()) == 1) {
        out.family = AF_INET6;
    }
    return out;
}

// Whether the first `bits` bits of two addresses of one family agree.
bool same_prefix(const Address& a, const Address& b, int bits) {
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
        if ((a.bytes[static_cast<std::size_t>(i)] & mask) != (b.bytes[static_cast<std::size_t>(i)] & mask)) {
            return false;
        }
    }
    return true;
}

std::string_view unbracket(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

// Whether one NO_PROXY entry (trimmed, lower case) covers a host (lower case, without brackets) and
// port. An entry is a host name, which also covers the names under it, an address or an address
// range with a prefix length, any of them with ":port" after it; an IPv6 address may stand in
// brackets, and must when a port follows it.
bool entry_covers(std::string_view entry, std::string_view host, std::string_view port) {
    std::string_view name = entry;
    std::string_view entry_port;
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        name = entry.substr(1, close - 1);
        const std::string_view rest = entry.substr(close + 1);
        if (rest.starts_with(':')) {
            entry_port = rest.substr(1);
        } else if (!rest.empty()) {
            return false;
        }
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
        const auto colon = entry.find(':');
        name = entry.substr(0, colon);
        entry_port = entry.substr(colon + 1);
    }
    if (!entry_port.empty() && entry_port != port) {
        return false;
    }
    while (name.starts_with('.')) {
        name.remove_prefix(1);
    }
    while (name.ends_with('.')) {
        name.remove_suffix(1);
    }
    if (name.empty()) {
        return false;
    }
    const Address target = parse_address(host);
    const auto slash = name.find('/');
    if (slash != std::string_view::npos) {
        const Address range = parse_address(name.substr(0, slash));
        int bits = 0;
        const std::string_view digits = name.substr(slash + 1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
        const int most = range.family == AF_INET ? 32 : 128;
        return ec == std::errc{} && end == digits.data() + digits.size() && range.family != 0 &&
               range.family == target.family && bits >= 0 && bits <= most && same_prefix(range, target, bits);
    }
    const Address address = parse_address(name);
    if (address.family != 0 || target.family != 0) {
        return address.family == target.family && address.bytes == target.bytes;
    }
    return host == name ||
           (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.');
}

// Whether a NO_PROXY list sends calls to this host and port past the proxy: "*" covers every host,
// else any of its comma-separated entries may.
bool exempt(std::string_view no_proxy, std::string_view host, std::string_view port) {
    const std::string list = lower(trim(no_proxy));
    if (list == "*") {
        return true;
    }
    std::string_view name = unbracket(host);
    while (name.ends_with('.')) {
        name.remove_suffix(1);
    }
    std::string_view rest = list;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view entry = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (!entry.empty() && entry_covers(entry, name, port)) {
            return true;
        }
    }
    return false;
}

// A byte below 32 other than tab, or DEL, cannot stand in a header value.
bool sendable_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b < 32 && b != '\t') || b == 127;
    });
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Decodes a gzip body as it arrives.
class Gunzip {
public:
    Gunzip() { ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK; }
    ~Gunzip() {
        if (ready_) {
            inflateEnd(&stream_);
        }
    }
    Gunzip(const Gunzip&) = delete;
    Gunzip& operator=(const Gunzip&) = delete;

    bool ended() const { return ended_; }

    // False on a malformed stream, on data after its end, or when out would pass the limit.
    bool feed(const char* data, std::size_t size, std::string& out) {
        if (!ready_ || (ended_ && size > 0)) {
            return false;
        }
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream_.avail_in = static_cast<uInt>(size);
        std::array<char, 16384> chunk;
        while (stream_.avail_in > 0 && !ended_) {
            stream_.next_out = reinterpret_cast<Bytef*>(chunk.data());
            stream_.avail_out = static_cast<uInt>(chunk.size());
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                return false;
            }
            const std::size_t produced = chunk.size() - stream_.avail_out;
            if (out.size() + produced > ANSWER_LIMIT) {
                return false;
            }
            out.append(chunk.data(), produced);
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if (produced == 0 && stream_.avail_in > 0) {
                return false; // no progress
            }
        }
        return stream_.avail_in == 0;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
};

// What one hop's callbacks learn while curl runs it.
struct Hop {
    long status = 0;
    bool head_done = false;
    bool gzip = false;
    std::string encodings; // every content-encoding value, comma-separated
    bool many_encodings = false;
    bool location = false;
    bool discard = false; // the body of a redirect is not wanted
    bool body_failed = false;
    std::string body;
    std::unique_ptr<Gunzip> gunzip;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    if (hop.head_done) {
        return length; // trailers after a chunked body change nothing
    }
    try {
        const std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            // A new status line: an interim 1xx answer may come before the real one.
            const auto space = line.find(' ');
            hop.status = space == std::string_view::npos
                             ? 0
                             : std::atol(std::string(line.substr(space + 1, 3)).c_str());
            hop.encodings.clear();
            hop.many_encodings = false;
            hop.location = false;
            return length;
        }
        if (trim(line).empty()) {
            if (hop.status >= 200) {
                hop.head_done = true;
                hop.gzip = !hop.many_encodings && lower(trim(hop.encodings)) == "gzip";
                hop.discard = is_redirect(hop.status) && hop.location;
                if (hop.gzip && !hop.discard) {
                    hop.gunzip = std::make_unique<Gunzip>();
                }
            }
            return length;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            return length;
        }
        const std::string name = lower(trim(line.substr(0, colon)));
        if (name == "content-encoding") {
            if (!hop.encodings.empty()) {
                hop.encodings += ',';
            }
            hop.encodings += trim(line.substr(colon + 1));
            if (hop.encodings.size() > 64) {
                hop.many_encodings = true; // far more than "gzip": the body is read as it came
                hop.encodings.clear();
            }
        } else if (name == "location") {
            hop.location = true;
        }
        return length;
    } catch (...) {
        return 0;
    }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    if (hop.discard) {
        return length;
    }
    try {
        if (hop.gunzip) {
            if (!hop.gunzip->feed(data, length, hop.body)) {
                hop.body_failed = true;
                return 0;
            }
        } else {
            if (hop.body.size() + length > ANSWER_LIMIT) {
                hop.body_failed = true;
                return 0; // an endless body stops here
            }
            hop.body.append(data, length);
        }
        return length;
    } catch (...) {
        hop.body_failed = true;
        return 0;
    }
}

std::string user_agent() {
    const auto* info = curl_version_info(CURLVERSION_NOW);
    return std::string("curl/") + (info && info->version ? info->version : LIBCURL_VERSION);
}

bool append(HeaderList& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) {
        return false;
    }
    (void)list.release();
    list.reset(grown);
    return true;
}

} // namespace

std::optional<std::string> proxy_url(std::string_view value) {
    if (value.empty() || !sendable_header_value(value)) {
        return std::nullopt;
    }
    std::string text(value);
    if (text.find("://") == std::string::npos) {
        text = "http://" + text;
    }
    Url url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    static constexpr std::array<std::string_view, 6> schemes{"http",    "https",  "socks4",
                                                             "socks4a", "socks5", "socks5h"};
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    auto host = url_part(url.get(), CURLUPART_HOST);
    if (!scheme || std::find(schemes.begin(), schemes.end(), *scheme) == schemes.end() || !host ||
        host->empty()) {
        return std::nullopt;
    }
    return text;
}

// Idle easy handles, each keeping at most one connection alive. A call takes a handle whose
// connection leads to its origin when there is one, and gives it back afterwards.
class Agent::Pool {
public:
    Easy take(const std::string& origin) {
        std::vector<Idle> expired;
        std::lock_guard lock(mutex_);
        prune(expired);
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if (it->origin == origin) {
                Easy handle = std::move(it->handle);
                idle_.erase(std::next(it).base());
                return handle;
            }
        }
        return nullptr;
    }

    void give(Easy handle, std::string origin) {
        std::vector<Idle> dropped; // closed after the lock is released
        std::lock_guard lock(mutex_);
        prune(dropped);
        const auto same =
            std::count_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.origin == origin; });
        if (static_cast<std::size_t>(same) >= MAX_IDLE_PER_ORIGIN) {
            auto oldest =
                std::find_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.origin == origin; });
            dropped.push_back(std::move(*oldest));
            idle_.erase(oldest);
        }
        if (idle_.size() >= MAX_IDLE) {
            dropped.push_back(std::move(idle_.front()));
            idle_.erase(idle_.begin());
        }
        idle_.push_back({std::move(handle), std::move(origin), Clock::now()});
    }

private:
    struct Idle {
        Easy handle;
        std::string origin;
        Clock::time_point since;
    };

    // idle_ is ordered from the oldest to the most recently returned.
    void prune(std::vector<Idle>& out) {
        const auto limit = Clock::now() - IDLE_TIME;
        auto keep = std::find_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.since > limit; });
        std::move(idle_.begin(), keep, std::back_inserter(out));
        idle_.erase(idle_.begin(), keep);
    }

    std::mutex mutex_;
    std::vector<Idle> idle_;
};

Agent::Agent(AgentConfig config) : config_(std::move(config)), pool_(std::make_unique<Pool>()) {}

Agent::~Agent() = default;

namespace {

// Options that stay the same for every call of an agent.
bool configure(CURL* h, const AgentConfig& config) {
    bool ok = true;
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L));
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(IDLE_TIME.count())));
    // Only the built-in roots: the system's bundle and folder are switched off.
    set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_CAINFO, nullptr));
    set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
    set(curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    set(curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, nullptr));
    set(curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, nullptr));
    set(curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L));
    // The proxy is chosen for each hop (see exempt); both are always explicit, so curl's own reading
    // of the environment never applies.
    set(curl_easy_setopt(h, CURLOPT_PROXY, config.proxy.c_str()));
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, ""));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
    return ok;
}

} // namespace

std::optional<Answer> Agent::exchange(const std::string& url, const std::optional<std::string>& token,
                                      const std::optional<std::string>& body) const {
    const auto deadline = Clock::now() + config_.timeout;
    // On the first call rather than in create(), which does no I/O (TLS set-up reads its configuration).
    init_curl();
    if (token && !sendable_header_value(*token)) {
        return std::nullopt;
    }
    auto target = parse_target(url);
    if (!target) {
        return std::nullopt;
    }
    static const std::string agent_header = "user-agent: " + user_agent();
    HeaderList proxy_headers;
    if (!append(proxy_headers, "Proxy-Connection:")) {
        return std::nullopt;
    }

    bool post = body.has_value();
    bool first = true;
    for (int redirects = 0;; ++redirects) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 1) {
            return std::nullopt;
        }
        // Curl would rewrite a custom host header to "Host:" unless its own is removed first.
        HeaderList headers;
        bool ok = append(headers, "Host:") && append(headers, "host: " + target->host);
        if (first && token) {
            ok = ok && append(headers, "authorization: Bearer " + *token);
        }
        if (post) {
            ok = ok && append(headers, "content-type: application/json; charset=utf-8") &&
                 append(headers, "content-length: " + std::to_string(body->size()));
        }
        ok = ok && append(headers, agent_header) && append(headers, "accept: */*") &&
             append(headers, "accept-encoding: gzip") && append(headers, "Expect:") &&
             append(headers, "Proxy-Connection:");
        if (!ok) {
            return std::nullopt;
        }

        Easy handle = pool_->take(target->origin);
        if (!handle) {
            handle.reset(curl_easy_init());
            if (!handle || !configure(handle.get(), config_)) {
                return std::nullopt;
            }
        }
        CURL* h = handle.get();
        Hop hop;
        const bool proxied = !config_.proxy.empty() && !exempt(config_.no_proxy, target->name, target->port);
        // The roots go only to hops that speak TLS: curl copies them into every transfer it is given them
        // for.
        const std::string& roots = root_certificates();
        curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
        const bool tls_proxy = proxied && lower(config_.proxy).starts_with("https://");
        bool set = curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, target->plain ? nullptr : &blob) == CURLE_OK &&
                   curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, tls_proxy ? &blob : nullptr) == CURLE_OK &&
                   curl_easy_setopt(h, CURLOPT_PROXY, proxied ? config_.proxy.c_str() : "") == CURLE_OK &&
                   curl_easy_setopt(h, CURLOPT_CURLU, target->url.get()) == CURLE_OK &&
                   curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                   curl_easy_setopt(h, CURLOPT_PROXYHEADER, proxy_headers.get()) == CURLE_OK &&
                   curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())) == CURLE_OK &&
                   curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop) == CURLE_OK &&
                   curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop) == CURLE_OK;
        if (post) {
            set = set && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data()) == CURLE_OK &&
                  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size())) ==
                      CURLE_OK;
        } else {
            set = set && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
        }
        if (!set) {
            return std::nullopt;
        }
        const CURLcode rc = curl_easy_perform(h);

        std::optional<std::string> next;
        if (hop.head_done && is_redirect(hop.status) && rc == CURLE_OK) {
            char* location = nullptr;
            if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
                next = location;
            }
        }
        // Unset the pointers into this hop before the handle goes back to the pool.
        curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(h, CURLOPT_PROXYHEADER, nullptr);
        curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
        pool_->give(std::move(handle), target->origin);

        if (!hop.head_done) {
            return std::nullopt;
        }
        // Over a plain http proxy its own refusal comes as an answer; it is no answer of the back end,
        // just as it is not when the proxy refuses a tunnel.
        if (proxied && target->plain && hop.status == 407) {
            return std::nullopt;
        }
        if (!next) {
            Answer answer;
            answer.status = static_cast<std::uint16_t>(hop.status);
            answer.complete = rc == CURLE_OK && !hop.body_failed && (!hop.gunzip || hop.gunzip->ended());
            if (answer.complete) {
                answer.body = std::move(hop.body);
            }
            return answer;
        }
        if (redirects == MAX_REDIRECTS) {
            return std::nullopt;
        }
        target = parse_target(*next);
        // No credentials follow a redirect: curl would turn user info in the target into a Basic
        // authorization header.
        if (!target || curl_url_set(target->url.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
            curl_url_set(target->url.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK) {
            return std::nullopt;
        }
        // The ordinary rules: 303 always, and 301 and 302 after a POST, continue as a GET.
        if (hop.status == 303 || ((hop.status == 301 || hop.status == 302) && post)) {
            post = false;
        }
        first = false;
    }
}

} // namespace api
