#pragma once

// What the client's tests share: the three error texts and a client built from a made-up environment.

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "api/api.hpp"

namespace test {

inline const std::string TRANSPORT = "无法连接聊天服务。请检查后端是否已启动。";
inline const std::string DECODE = "无法读取服务响应。";
inline const std::string UNAVAILABLE = "服务暂时不可用，请重试。";

inline api::Environment environment(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
        auto it = variables.find(name);
        if (it == variables.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

// A client of base with a time limit short enough for tests, and any further variables.
inline api::Api api_at(const std::string& base, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::map<std::string, std::string> variables = {}) {
    variables["TALKMERE_API_URL"] = base;
    return api::Api::create(environment(std::move(variables)), {timeout});
}

} // namespace test
