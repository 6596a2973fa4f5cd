#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/safe_write.hpp"
#include "config/setup_result.hpp"
#include "config/tool_probe.hpp"
#include "platform/error_line.hpp"
#include "platform/http.hpp"
#include "provider/model_info.hpp"
#include "result.hpp"
#include "store/inputs.hpp"
#include "store/settings.hpp"

// Applying the provider setup to one coding tool: the checks of the user's input, the provider check
// once more, the tool's writer under the settings lock, and the saving of the inputs.
namespace lumetra::app {

inline constexpr std::string_view SETTINGS_LOCK_UNAVAILABLE = "Settings lock unavailable";

namespace detail {

// The in-process side of the settings lock: its poisoned mark. Made on first use and never
// destroyed, so a detached task that outlives everything else can still look at it.
struct SettingsLock {
    std::atomic<bool> poisoned { false };
};

[[nodiscard]] SettingsLock& settings_lock();

} // namespace detail

// Runs `body` while holding the settings lock (`store::lock_settings_file`), which serializes every
// apply and restore of this process and of any other instance on the same home: both read and write
// the tools' files, the keychain item and the saved inputs. A run that ends with an exception marks
// the lock poisoned for the rest of the process, since whatever it was writing may be half done;
// from then on the body is not run and the answer is "Settings lock unavailable", which is also the
// answer when the lock cannot be taken (its wait ran out, the application is ending, no lock file).
// `body` returns a Result<T>.
template <class Body> [[nodiscard]] auto with_settings_lock(Body&& body) -> decltype(body())
{
    auto& lock = detail::settings_lock();
    if (lock.poisoned.load())
        return fail(std::string(SETTINGS_LOCK_UNAVAILABLE));
    auto const held = store::lock_settings_file();
    if (!held) {
        platform::write_error_line("settings lock: {}", held.error());
        return fail(std::string(SETTINGS_LOCK_UNAVAILABLE));
    }
    // Another thread may have ended abnormally while this one waited.
    if (lock.poisoned.load())
        return fail(std::string(SETTINGS_LOCK_UNAVAILABLE));
    // A change that a killed process left half done is finished before the tools' files are read.
    config::SettingsLockHold const span;
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        // Marked before the lock is let go, so the next holder already sees it.
        lock.poisoned.store(true);
        throw;
    }
}

// Whether a run has ended abnormally while holding the settings lock.
[[nodiscard]] bool settings_lock_poisoned();

// The first problem with the input's texts in the chosen language, or nothing: the endpoint, the API
// key and the model, in that order, must not be blank. For the received input and the checked one.
template <class ToolField>
[[nodiscard]] std::optional<std::string> validate_setup_input(
    store::BasicSetupInput<ToolField> const& input, store::Language language);

// The input a command received, checked in the order its problems are named: the texts first
// (`validate_setup_input`), then the tool id, exactly ("Unsupported tool: {id}", the id as received).
[[nodiscard]] Result<store::SetupInput> check_setup_input(store::ReceivedSetupInput received, store::Language language);

// Keeps the key in the keychain and the other inputs in the saved settings. A failure does not fail
// the apply: it becomes a line on standard error and a note.
void save_setup_inputs(store::SetupInput const& input, config::Notes& notes, store::Language language);

// The blocking part of an apply: takes the settings lock and writes the chosen tool's files.
// `input.model_ids` must already hold the verified model list. `probe` is the tool's program as its
// writer's `start_probe` started it, where the caller did; otherwise the writer starts its own.
[[nodiscard]] Result<config::SetupResult> apply_tool_setup(store::SetupInput const& input, std::string_view locale,
    std::vector<provider::ModelMeta> const& models, config::ToolProbe* probe = nullptr);

// The whole apply as the command's task runs it: checks the input, starts the tool's program where
// its writer reads one (it runs while the provider is checked, and is killed if the apply goes no
// further), verifies the provider and the chosen model, then runs `apply_tool_setup` on the
// blocking pool and waits for it.
[[nodiscard]] Result<config::SetupResult> apply_setup(
    store::SetupInput input, std::string_view locale, platform::HttpClientOptions const& http = {});

} // namespace lumetra::app
