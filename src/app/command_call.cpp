/*
 * Keeps each page call to one answer: all copies of a Responder share one State, whose flag is
 * claimed before `deliver` runs.
 */
#include "app/command_call.hpp"

#include <atomic>

namespace lumetra::app {

struct Responder::State {
    Deliver deliver;
    std::atomic<bool> answered { false };
};

Responder::Responder(Deliver deliver)
    : m_state(std::make_shared<State>())
{
    m_state->deliver = std::move(deliver);
}

void Responder::resolve(std::string json_text) const
{
    // `exchange` claims the flag atomically, so a later resolve or reject is dropped.
    if (!m_state->answered.exchange(true))
        m_state->deliver(true, std::move(json_text));
}

void Responder::reject(std::string message) const
{
    if (!m_state->answered.exchange(true))
        m_state->deliver(false, std::move(message));
}

bool Responder::answered() const
{
    return m_state->answered.load();
}

} // namespace lumetra::app
