#include "commands.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "account.h"
#include "pick.h"
#include "platform/desktop.h"
#include "store.h"
#include "view.h"

namespace zelk {

namespace {

using Json = nlohmann::json;
using Answer = std::expected<std::string, std::string>;

// Every command but get_view answers the JSON null.
constexpr const char* NULL_RESULT = "null";

struct Call {
    const App& app;
    std::string_view command;
    const Json& args;
};

std::unexpected<std::string> argument_error(std::string_view command, std::string_view argument,
                                            std::string_view problem) {
    std::string text = "invalid argument \"";
    text += argument;
    text += "\" for command \"";
    text += command;
    text += "\": ";
    text += problem;
    return std::unexpected(std::move(text));
}

// Looks up a named argument; missing is an argument error.
std::expected<const Json*, std::string> argument(const Call& call, std::string_view name) {
    const auto found = call.args.find(name);
    if (found == call.args.end()) {
        return argument_error(call.command, name, "missing");
    }
    return &*found;
}

// Changes the store under its lock and saves it there; the View goes out only after the lock
// is released and only when the file holds the change.
template <typename Change>
Answer change_and_save(const App& app, Change change) {
    std::expected<void, std::string> saved;
    {
        std::lock_guard lock(app.state->store_lock);
        change(app.state->store);
        saved = save_store(app.state->store);
    }
    if (!saved) {
        return std::unexpected(std::move(saved.error()));
    }
    send_view(app);
    return NULL_RESULT;
}

Answer answer_of(std::expected<void, std::string> done) {
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    return NULL_RESULT;
}

Answer run_get_view(const Call& call) {
    return view_json(build_view(*call.app.state));
}

Answer run_set_format(const Call& call) {
    const auto value = argument(call, "format");
    if (!value) {
        return std::unexpected(value.error());
    }
    const Json& json = **value;
    const std::optional<Format> format =
        json.is_string() ? parse_format(json.get_ref<const std::string&>()) : std::nullopt;
    if (!format) {
        return argument_error(call.command, "format",
                              "expected \"hex\", \"rgb\", \"hsl\" or \"oklch\"");
    }
    return change_and_save(call.app, [&](Store& store) {
        store.format = *format;
        if (is_classic(*format)) {
            store.file_format = *format;
        }
    });
}

Answer run_remove_entry(const Call& call) {
    const auto value = argument(call, "id");
    if (!value) {
        return std::unexpected(value.error());
    }
    const Json& json = **value;
    // The parser keeps integers without sign, fraction or exponent as unsigned; "-0" is the
    // one signed integer that is not negative.
    std::uint64_t id = 0;
    if (json.is_number_unsigned()) {
        id = json.get<std::uint64_t>();
    } else if (!(json.is_number_integer() && json.get<std::int64_t>() == 0)) {
        return argument_error(call.command, "id", "expected an integer from 0 to 2^64-1");
    }
    return change_and_save(call.app, [id](Store& store) {
        std::erase_if(store.history, [id](const Entry& entry) { return entry.id == id; });
    });
}

Answer run_clear_history(const Call& call) {
    return change_and_save(call.app, [](Store& store) { store.history.clear(); });
}

Answer run_copy_text(const Call& call) {
    const auto value = argument(call, "text");
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value)->is_string()) {
        return argument_error(call.command, "text", "expected a string");
    }
    return answer_of(call.app.desktop->write_clipboard((*value)->get_ref<const std::string&>()));
}

Answer run_sign_in(const Call& call) {
    return answer_of(sign_in(call.app));
}

Answer run_cancel_sign_in(const Call& call) {
    return answer_of(cancel_sign_in(call.app));
}

Answer run_open_dashboard(const Call& call) {
    return answer_of(open_dashboard(call.app));
}

Answer run_pick_color(const Call& call) {
    // The same answer whether a pick started or one was already running.
    start_pick(call.app);
    return NULL_RESULT;
}

Answer run_sign_out(const Call& call) {
    return answer_of(sign_out(call.app));
}

struct Command {
    std::string_view name;
    Answer (*run)(const Call&);
};

constexpr std::array<Command, 10> COMMANDS{{
    {"get_view", run_get_view},
    {"set_format", run_set_format},
    {"remove_entry", run_remove_entry},
    {"clear_history", run_clear_history},
    {"copy_text", run_copy_text},
    {"sign_in", run_sign_in},
    {"cancel_sign_in", run_cancel_sign_in},
    {"open_dashboard", run_open_dashboard},
    {"pick_color", run_pick_color},
    {"sign_out", run_sign_out},
}};

}  // namespace

std::expected<std::string, std::string> handle_command(const App& app, std::string_view name,
                                                       std::string_view args_json) {
    const Command* command = nullptr;
    for (const Command& candidate : COMMANDS) {
        if (candidate.name == name) {
            command = &candidate;
            break;
        }
    }
    if (command == nullptr) {
        std::string text = "unknown command \"";
        text += name;
        text += "\"";
        return std::unexpected(std::move(text));
    }

    // The arguments are one JSON object, also for the commands that take none.
    const Json args = Json::parse(args_json, nullptr, false);
    if (!args.is_object()) {
        std::string text = "invalid arguments for command \"";
        text += command->name;
        text += "\": expected a JSON object";
        return std::unexpected(std::move(text));
    }
    return command->run(Call{app, command->name, args});
}

}  // namespace zelk
