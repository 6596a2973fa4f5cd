#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace lumetra::app {

// The one answer channel of a page call. Copies share one state, and only the first answer is
// delivered, so a call is answered exactly once whichever thread gets there first.
class Responder {
public:
    // ok = true: payload is the compact JSON answer; ok = false: payload is the failure text.
    using Deliver = std::function<void(bool ok, std::string payload)>;

    explicit Responder(Deliver deliver);

    void resolve(std::string json_text) const;
    void reject(std::string message) const;
    [[nodiscard]] bool answered() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// What the shell hands to the dispatcher for one call of the page.
struct CommandCall {
    std::string name;
    nlohmann::json args; // one object, keys are the argument names in camelCase
    Responder responder;
};

} // namespace lumetra::app
