/*
 * Runs each page command by name. handle_command finds the handler in a fixed table, parses the
 * argument object and passes both to the handler in a Call. Handlers read their arguments through
 * argument, unsigned_argument and string_argument, so every bad argument gets an error text that
 * names the command and the argument. Store changes go through change_and_save, change_own_format
 * or the same steps written out in run_add_format: lock store_lock, change, save, release, and
 * send the View only if the save succeeded.
 */
#include "commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "account.h"
#include "format_template.h"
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

// Holds what one handler needs. args and app are references to the caller's objects, so a Call
// must not outlive the handle_command call that made it.
struct Call {
    const App& app;
    std::string_view command;
    const Json& args;
};

// Builds, for example, `invalid argument "format" for command "set_format": missing`.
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
    // Points into call.args, so it stays valid only as long as the Call's argument object.
    return &*found;
}

// Changes the store under its lock and saves it there; the View goes out only after the lock
// is released and only when the file holds the change.
template <typename Change>
Answer change_and_save(const App& app, Change change) {
    // A default expected<void> holds success; the save inside the block overwrites it.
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

// Turns a finished action into a command answer: success becomes "null", and a failure's text is
// passed on unchanged.
Answer answer_of(std::expected<void, std::string> done) {
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    return NULL_RESULT;
}

// The only handler whose answer is not "null": the JSON text of a View built from the current
// state.
Answer run_get_view(const Call& call) {
    return view_json(build_view(*call.app.state));
}

Answer run_set_format(const Call& call) {
    const auto value = argument(call, "format");
    if (!value) {
        return std::unexpected(value.error());
    }
    const Json& json = **value;
    // A value that is not a string, such as 3 or null, gets the same refusal as an unknown name.
    const std::optional<Format> format =
        json.is_string() ? parse_format(json.get_ref<const std::string&>()) : std::nullopt;
    if (!format) {
        return argument_error(call.command, "format",
                              "expected \"hex\", \"rgb\", \"hsl\" or \"oklch\"");
    }
    return change_and_save(call.app, [&](Store& store) {
        // Choosing a built-in format drops any chosen own format, so no own format stays chosen
        // alongside it.
        store.own_format.reset();
        store.format = *format;
        // Only a classic format is copied into file_format. Choosing "oklch" sets format but
        // leaves file_format at the last classic one.
        if (is_classic(*format)) {
            store.file_format = *format;
        }
    });
}

// A JSON integer from 0 to 2^64-1. The parser keeps integers without sign, fraction or
// exponent as unsigned; "-0" is the one signed integer that is not negative.
std::expected<std::uint64_t, std::string> unsigned_argument(const Call& call,
                                                            std::string_view name) {
    const auto value = argument(call, name);
    if (!value) {
        return std::unexpected(value.error());
    }
    const Json& json = **value;
    // Traced examples: 5 gives 5; -0 is parsed as a signed 0 and gives 0; -1 and 1.0 fall through
    // to the error.
    if (json.is_number_unsigned()) {
        return json.get<std::uint64_t>();
    }
    if (json.is_number_integer() && json.get<std::int64_t>() == 0) {
        return 0;
    }
    return argument_error(call.command, name, "expected an integer from 0 to 2^64-1");
}

Answer run_remove_entry(const Call& call) {
    const auto id = unsigned_argument(call, "id");
    if (!id) {
        return std::unexpected(id.error());
    }
    // Removes every entry with this id. An unknown id removes nothing, but the store is still
    // saved and the View still sent.
    return change_and_save(call.app, [id = *id](Store& store) {
        std::erase_if(store.history, [id](const Entry& entry) { return entry.id == id; });
    });
}

std::expected<std::string_view, std::string> string_argument(const Call& call,
                                                             std::string_view name) {
    const auto value = argument(call, name);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (!(*value)->is_string()) {
        return argument_error(call.command, name, "expected a string");
    }
    // Views the string held inside call.args, so it must not outlive the Call.
    return std::string_view((*value)->get_ref<const std::string&>());
}

// A format's name and template from the page: the sentence that says what is wrong with
// them, if anything, answers the call and nothing changes.
std::expected<OwnFormat, std::string> format_arguments(const Call& call) {
    // Checks run in this order: name present and a string, template present and a string, then the
    // name's content, then the template's. Only the first problem found is answered.
    const auto name = string_argument(call, "name");
    if (!name) {
        return std::unexpected(name.error());
    }
    const auto text = string_argument(call, "template");
    if (!text) {
        return std::unexpected(text.error());
    }
    if (auto problem = name_problem(*name)) {
        return std::unexpected(std::move(*problem));
    }
    if (auto reading = read_template(*text); !reading.format) {
        return std::unexpected(std::move(reading.error));
    }
    // The id 0 is only a placeholder. run_add_format assigns the real id, and run_edit_format
    // copies only the name and the text.
    return OwnFormat{0, std::string(*name), std::string(*text)};
}

constexpr const char* NO_SUCH_FORMAT = "That format is no longer there.";

// Finds the own format with this id under the store lock, changes it and saves; no such
// format answers NO_SUCH_FORMAT, and a change that answers a sentence refuses with it, and
// nothing changes.
template <typename Change>
Answer change_own_format(const App& app, std::uint64_t id, Change change) {
    std::expected<void, std::string> saved;
    {
        std::lock_guard lock(app.state->store_lock);
        Store& store = app.state->store;
        const auto found = std::find_if(store.own_formats.begin(), store.own_formats.end(),
                                        [id](const OwnFormat& format) { return format.id == id; });
        // The early return releases the lock, and nothing is saved or sent.
        if (found == store.own_formats.end()) {
            return std::unexpected(std::string(NO_SUCH_FORMAT));
        }
        // A refusal also returns before save_store, so the store and the file stay as they were.
        if (auto refused = change(store, found)) {
            return std::unexpected(std::move(*refused));
        }
        saved = save_store(store);
    }
    if (!saved) {
        return std::unexpected(std::move(saved.error()));
    }
    send_view(app);
    return NULL_RESULT;
}

Answer run_add_format(const Call& call) {
    auto format = format_arguments(call);
    if (!format) {
        return std::unexpected(std::move(format.error()));
    }
    std::expected<void, std::string> saved;
    {
        std::lock_guard lock(call.app.state->store_lock);
        Store& store = call.app.state->store;
        // The limit check, the id choice and the push all happen under one hold of the lock.
        if (store.own_formats.size() >= OWN_FORMATS_LIMIT) {
            return std::unexpected("There are " + std::to_string(OWN_FORMATS_LIMIT) +
                                   " formats already, the most there may be; remove one first.");
        }
        // The new id is one above the highest present, not the count plus one. With ids 1, 2 and 5
        // the new one is 6; if 6 is then removed, the next add gets 6 again.
        std::uint64_t highest = 0;
        for (const OwnFormat& other : store.own_formats) {
            highest = std::max(highest, other.id);
        }
        // Stops highest + 1 from wrapping to 0.
        if (highest == UINT64_MAX) {
            return std::unexpected(std::string("No number is left for another format."));
        }
        format->id = highest + 1;
        store.own_formats.push_back(std::move(*format));
        saved = save_store(store);
    }
    if (!saved) {
        return std::unexpected(std::move(saved.error()));
    }
    send_view(call.app);
    return NULL_RESULT;
}

Answer run_edit_format(const Call& call) {
    const auto id = unsigned_argument(call, "id");
    if (!id) {
        return std::unexpected(id.error());
    }
    auto format = format_arguments(call);
    if (!format) {
        return std::unexpected(std::move(format.error()));
    }
    // The id and the position in the list stay as they were; only the name and the template text
    // are replaced.
    return change_own_format(call.app, *id, [&](Store&, auto found) -> std::optional<std::string> {
        found->name = std::move(format->name);
        found->text = std::move(format->text);
        return std::nullopt;
    });
}

Answer run_remove_format(const Call& call) {
    const auto id = unsigned_argument(call, "id");
    if (!id) {
        return std::unexpected(id.error());
    }
    // As with entries, a format already gone is no error.
    return change_and_save(call.app, [id = *id](Store& store) {
        std::erase_if(store.own_formats, [id](const OwnFormat& format) { return format.id == id; });
        // Removing the chosen format also clears the choice, so the choice is not left naming a
        // removed id.
        if (store.own_format == id) {
            store.own_format.reset();
        }
    });
}

Answer run_move_format(const Call& call) {
    const auto id = unsigned_argument(call, "id");
    if (!id) {
        return std::unexpected(id.error());
    }
    const auto to = unsigned_argument(call, "to");
    if (!to) {
        return std::unexpected(to.error());
    }
    // A place at or past the limit is refused. A place inside the limit but past the end of the
    // list is clamped below.
    if (*to >= OWN_FORMATS_LIMIT) {
        return argument_error(call.command, "to", "expected a place in the list");
    }
    return change_own_format(
        call.app, *id, [to = *to](Store& store, auto found) -> std::optional<std::string> {
            // from is worked out before the erase, which invalidates found.
            const auto from = static_cast<std::size_t>(found - store.own_formats.begin());
            // The list holds at least the found format, so size() - 1 cannot wrap.
            const std::size_t last = store.own_formats.size() - 1;
            // Example: with 3 formats and to = 5, place = min(5, 2) = 2, which is the end of the
            // list.
            const auto place = static_cast<std::size_t>(std::min<std::uint64_t>(to, last));
            OwnFormat moved = std::move(*found);
            // After the erase the list holds last elements and place ≤ last, so the insert
            // position is valid; place == last appends.
            store.own_formats.erase(store.own_formats.begin() + static_cast<std::ptrdiff_t>(from));
            store.own_formats.insert(store.own_formats.begin() + static_cast<std::ptrdiff_t>(place),
                                     std::move(moved));
            return std::nullopt;
        });
}

Answer run_choose_format(const Call& call) {
    const auto id = unsigned_argument(call, "id");
    if (!id) {
        return std::unexpected(id.error());
    }
    // A template that cannot be read (a later version's, or edited by hand) is never chosen,
    // so no pick copies a code it would get wrong.
    return change_own_format(call.app, *id,
                             [](Store& store, auto found) -> std::optional<std::string> {
                                 // The stored text is read again at the moment of choosing, not
                                 // trusted from when it was added.
                                 auto reading = read_template(found->text);
                                 if (!reading.format) {
                                     return std::move(reading.error);
                                 }
                                 // The choice is set only after the template has read without an
                                 // error.
                                 store.own_format = found->id;
                                 return std::nullopt;
                             });
}

Answer run_clear_history(const Call& call) {
    return change_and_save(call.app, [](Store& store) { store.history.clear(); });
}

// Writes to the clipboard only: the store is not touched and no View is sent.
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

// One table row: the command's name as the page sends it, and the handler that runs it.
struct Command {
    std::string_view name;
    Answer (*run)(const Call&);
};

// Searched in order and the first matching name wins; the order has no other meaning.
constexpr std::array<Command, 15> COMMANDS{{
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
    {"add_format", run_add_format},
    {"edit_format", run_edit_format},
    {"remove_format", run_remove_format},
    {"move_format", run_move_format},
    {"choose_format", run_choose_format},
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
    // Example answer: `unknown command "foo"`.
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
    // args is a local here, so the Call's reference to it is valid only until run returns.
    return command->run(Call{app, command->name, args});
}

}  // namespace zelk
