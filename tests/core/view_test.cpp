/*
 * Tests how the app state becomes a View and then JSON for the page, comparing the text byte for
 * byte. build_view derives the account state, e-mail, waiting count and problem from the session,
 * signing_in, problem and history. view_json escapes outside texts as JSON requires and turns
 * broken UTF-8 into U+FFFD. Own formats render each history colour, or carry an error sentence
 * when their template has an unknown token. send_view emits that same JSON as one "state-changed"
 * event.
 */
#include "view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "fake_desktop.h"
#include "test_app.h"

namespace zelk {
namespace {

using testing::FakeDesktop;

// Used for ids, next_id and a timestamp, to show that the largest value is written as an exact
// integer, 18446744073709551615.
constexpr std::uint64_t MAX_U64 = std::numeric_limits<std::uint64_t>::max();

// Gives a session with access token "access" that expires an hour from now; the tests below show
// it as signedIn.
ActiveSession session_for(std::string email) {
    return ActiveSession{"access", std::move(email),
                         std::chrono::steady_clock::now() + std::chrono::hours(1)};
}

// With an empty store the View has hex format, no history, and six ready-made own formats whose
// samples render Rgb{10, 27, 255}, e.g. "0x0A1BFF".
TEST(ViewJson, FirstStartIsHexSignedOutAndEmpty) {
    FakeDesktop desktop;
    App app = testing::make_app(desktop, Store{});
    EXPECT_EQ(
        view_json(build_view(*app.state)),
        R"({"format":"hex","shortcut":"Alt+Shift+C","shortcutOk":true,"shortcutOffered":true,)"
        R"("account":{"state":"signedOut","email":"","waiting":0,"problem":null},)"
        R"("history":[],"ownFormats":[)"
        R"({"id":1,"name":"HEX without #","template":"{HEX}","sample":"0A1BFF","error":null},)"
        R"({"id":2,"name":"0xRRGGBB","template":"0x{HEX}","sample":"0x0A1BFF","error":null},)"
        R"j({"id":3,"name":"C# Color","template":"Color.FromArgb({r}, {g}, {b})",)j"
        R"j("sample":"Color.FromArgb(10, 27, 255)","error":null},)j"
        R"j({"id":4,"name":"GLSL vec3","template":"vec3({rf}, {gf}, {bf})",)j"
        R"j("sample":"vec3(0.039, 0.106, 1.000)","error":null},)j"
        R"j({"id":5,"name":"CSS rgba","template":"rgba({r}, {g}, {b}, 1)",)j"
        R"j("sample":"rgba(10, 27, 255, 1)","error":null},)j"
        R"j({"id":6,"name":"Python tuple","template":"({r}, {g}, {b})",)j"
        R"j("sample":"(10, 27, 255)","error":null}],)j"
        R"("ownFormat":null,"pickProblem":null,"trayShown":true})");
}

TEST(ViewJson, PopulatedStateByteForByte) {
    FakeDesktop desktop;
    Store store;
    store.format = Format::rgb;
    store.next_id = MAX_U64;
    // The last field decides the waiting count: ids 7 and MAX_U64 have false, id 3 has true, so
    // "waiting" is 2.
    store.history = {
        Entry{7, Rgb{10, 27, 255}, 1'700'000'000'123, "uid-7", false},
        Entry{3, Rgb{255, 0, 0}, 1'700'000'000'001, "uid-3", true},
        Entry{MAX_U64, Rgb{0, 0, 0}, MAX_U64, "uid-max", false},
    };
    // The second format's "{a}" is not a token, so its sample is empty and its error lists the
    // valid tokens, while format 9 still renders.
    store.own_formats = {{9, "Tuple \"py\"", "({r}, {g}, {b})"}, {MAX_U64, "Later", "{a}"}};
    // Selecting format 9 fills each history item's "own" field from its template, e.g. "(255, 0,
    // 0)" for id 3.
    store.own_format = 9;
    // The false shortcut_ok comes out as "shortcutOk":false.
    App app = testing::make_app(desktop, store, /*shortcut_ok=*/false);
    app.state->shortcut_offered = false;
    app.state->session = session_for("ann@example.com");
    app.state->signing_in = true;
    app.state->problem =
        "Could not reach ZELK. Your picks are kept here and will be saved online later.";
    app.state->pick_problem = "The desktop could not take a screenshot: \"grim\" is missing.";
    app.state->tray_shown = false;

    // clang-format off
    EXPECT_EQ(view_json(build_view(*app.state)),
        R"({"format":"rgb","shortcut":"Alt+Shift+C","shortcutOk":false,"shortcutOffered":false,)"
        R"("account":{"state":"signedIn","email":"ann@example.com","waiting":2,)"
        R"("problem":"Could not reach ZELK. Your picks are kept here and will be saved online later."},)"
        R"("history":[)"
        R"j({"id":7,"hex":"#0A1BFF","rgb":"rgb(10, 27, 255)","hsl":"hsl(236, 100%, 52%)",)j"
        R"j("pickedAt":1700000000123,"oklch":"oklch(46.47% 0.30445 264.802)",)j"
        R"j("name":"rich blue","nameExact":false,"own":"(10, 27, 255)"},)j"
        R"j({"id":3,"hex":"#FF0000","rgb":"rgb(255, 0, 0)","hsl":"hsl(0, 100%, 50%)",)j"
        R"j("pickedAt":1700000000001,"oklch":"oklch(62.8% 0.25768 29.234)",)j"
        R"j("name":"red","nameExact":true,"own":"(255, 0, 0)"},)j"
        R"j({"id":18446744073709551615,"hex":"#000000","rgb":"rgb(0, 0, 0)","hsl":"hsl(0, 0%, 0%)",)j"
        R"j("pickedAt":18446744073709551615,"oklch":"oklch(0% 0 none)",)j"
        R"j("name":"black","nameExact":true,"own":"(0, 0, 0)"}],)j"
        R"j("ownFormats":[{"id":9,"name":"Tuple \"py\"","template":"({r}, {g}, {b})",)j"
        R"j("sample":"(10, 27, 255)","error":null},)j"
        R"({"id":18446744073709551615,"name":"Later","template":"{a}","sample":"",)"
        R"("error":"“{a}” is not a token. Tokens are r g b, rf gf bf, rp gp bp, hex HEX, )"
        R"(rx gx bx, RX GX BX, h s l and okl okc okh."}],"ownFormat":9,)"
        R"("pickProblem":"The desktop could not take a screenshot: \"grim\" is missing.",)"
        R"("trayShown":false})");
    // clang-format on
}

TEST(ViewJson, EscapesEmailAndProblemAsJsonRequires) {
    struct Case {
        std::string raw;
        std::string escaped;
    };
    const Case cases[] = {
        {R"(say "hi")", R"(say \"hi\")"},
        {R"(C:\dir\)", R"(C:\\dir\\)"},
        {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
        {std::string("\x00\x01\x1f", 3), R"(\u0000\u0001\u001f)"},
        {"\x1b[0m", R"(\u001b[0m)"},
        // Everything else is written unchanged: slash, DEL, non-ASCII text.
        {"a/b \x7f \xC3\xA9 \xE2\x9C\x93 \xE2\x80\xA8",
         "a/b \x7f \xC3\xA9 \xE2\x9C\x93 \xE2\x80\xA8"},
        // A broken UTF-8 sequence must not make the serialisation fail.
        {"bad \xFF end", "bad \xEF\xBF\xBD end"},
    };
    for (const Case& c : cases) {
        FakeDesktop desktop;
        App app = testing::make_app(desktop, Store{});
        app.state->session = session_for(c.raw);
        app.state->problem = c.raw;
        const std::string json = view_json(build_view(*app.state));
        // The same escaped text must appear as both the e-mail and the problem, so both fields go
        // through one escaping.
        const std::string account = R"("account":{"state":"signedIn","email":")" + c.escaped +
                                    R"(","waiting":0,"problem":")" + c.escaped + R"("})";
        EXPECT_NE(json.find(account), std::string::npos) << json;
    }
}

// A session alone decides "signedIn", even while signing_in is set; "signingIn" appears only with
// no session. The problem passes through unchanged, and waiting is 0 when signed out even with two
// entries waiting.
TEST(BuildView, AccountValuesFollowSessionSigningInAndProblem) {
    struct Case {
        std::optional<std::string> email;  // a session with this e-mail, or none
        bool signing_in;
        std::optional<std::string> problem;
        std::string state;
        std::string shown_email;
        std::uint64_t waiting;
    };
    const Case cases[] = {
        {std::nullopt, false, std::nullopt, "signedOut", "", 0},
        {std::nullopt, true, std::nullopt, "signingIn", "", 0},
        {std::nullopt, false, "Sign-in took too long. Please try again.", "signedOut", "", 0},
        {"bo@example.com", false, std::nullopt, "signedIn", "bo@example.com", 2},
        {"bo@example.com", true, "Your session ended.", "signedIn", "bo@example.com", 2},
        {"", false, std::nullopt, "signedIn", "", 2},
    };
    for (const Case& c : cases) {
        FakeDesktop desktop;
        Store store;
        store.history = {testing::make_entry(3, Rgb{1, 2, 3}, false),
                         testing::make_entry(2, Rgb{1, 2, 3}, true),
                         testing::make_entry(1, Rgb{1, 2, 3}, false)};
        App app = testing::make_app(desktop, store);
        if (c.email) {
            app.state->session = session_for(*c.email);
        }
        app.state->signing_in = c.signing_in;
        app.state->problem = c.problem;

        const View view = build_view(*app.state);
        EXPECT_EQ(view.account.state, c.state);
        EXPECT_EQ(view.account.email, c.shown_email);
        EXPECT_EQ(view.account.waiting, c.waiting);
        EXPECT_EQ(view.account.problem, c.problem);
    }
}

TEST(SendView, EmitsTheCurrentViewAsStateChanged) {
    FakeDesktop desktop;
    App app = testing::make_app(desktop, testing::make_store("unused", 3, Format::hsl), false);
    // Computed from the same state before sending, so the payload must equal it exactly.
    const std::string expected = view_json(build_view(*app.state));

    send_view(app);

    const auto events = desktop.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "state-changed");
    EXPECT_EQ(events[0].payload, expected);
}

}  // namespace
}  // namespace zelk
