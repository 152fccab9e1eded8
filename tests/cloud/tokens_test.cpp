/*
 * Tests parse_tokens, which returns a variant holding either Tokens or a problem text. One case
 * table fixes exactly which bodies are accepted, and a second test checks that problem texts never
 * quote any part of the body they reject.
 */
#include "zelk_cloud/tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace zelk {
namespace {

const std::string good_answer =
    R"({"access_token":"at-1","id_token":"h.p.s","refresh_token":"rt-1","expires_in":3600,)"
    R"("token_type":"Bearer","scope":"openid email"})";

struct BodyCase {
    std::string name;
    std::string body;
    bool valid;
};

// Rules the table fixes: access_token and id_token must be strings (empty allowed), refresh_token
// is optional and may be null, expires_in must be a plain non-negative integer up to 2^64 − 1 with
// no sign, fraction or exponent, any repeated member fails even one that is otherwise ignored, and
// the input must be a single object with only white space around it.
TEST(ParseTokens, IsStrictAboutTheFourMembers) {
    const BodyCase cases[] = {
        {"all four", good_answer, true},
        {"members in any order", R"({"expires_in":1,"id_token":"i","access_token":"a"})", true},
        {"refresh_token null",
         R"({"access_token":"a","id_token":"i","refresh_token":null,"expires_in":1})", true},
        {"expires_in zero", R"({"access_token":"a","id_token":"i","expires_in":0})", true},
        {"expires_in at 64 bits",
         R"({"access_token":"a","id_token":"i","expires_in":18446744073709551615})", true},
        {"other members of any type",
         R"({"access_token":"a","id_token":"i","expires_in":1,"x":[1,{"y":null}],"z":{"a":1,"a":2}})",
         true},
        {"empty strings", R"({"access_token":"","id_token":"","expires_in":1})", true},
        {"white space around", " \n{\"access_token\":\"a\",\"id_token\":\"i\",\"expires_in\":1}\t",
         true},
        {"no access_token", R"({"id_token":"i","expires_in":1})", false},
        {"no id_token", R"({"access_token":"a","expires_in":1})", false},
        {"no expires_in", R"({"access_token":"a","id_token":"i"})", false},
        {"access_token a number", R"({"access_token":1,"id_token":"i","expires_in":1})", false},
        {"id_token null", R"({"access_token":"a","id_token":null,"expires_in":1})", false},
        {"refresh_token a number",
         R"({"access_token":"a","id_token":"i","refresh_token":5,"expires_in":1})", false},
        {"expires_in a string", R"({"access_token":"a","id_token":"i","expires_in":"3600"})",
         false},
        {"expires_in negative", R"({"access_token":"a","id_token":"i","expires_in":-1})", false},
        {"expires_in minus zero", R"({"access_token":"a","id_token":"i","expires_in":-0})", false},
        {"expires_in a fraction", R"({"access_token":"a","id_token":"i","expires_in":1.5})", false},
        {"expires_in with a decimal point",
         R"({"access_token":"a","id_token":"i","expires_in":3600.0})", false},
        {"expires_in with an exponent", R"({"access_token":"a","id_token":"i","expires_in":1e3})",
         false},
        {"expires_in beyond 64 bits",
         R"({"access_token":"a","id_token":"i","expires_in":18446744073709551616})", false},
        {"a repeated member",
         R"({"access_token":"a","id_token":"i","expires_in":1,"access_token":"b"})", false},
        {"a repeated ignored member",
         R"({"access_token":"a","id_token":"i","expires_in":1,"x":1,"x":1})", false},
        {"an array", R"([{"access_token":"a","id_token":"i","expires_in":1}])", false},
        {"not JSON", "access_token=a", false},
        {"empty", "", false},
        {"trailing text", good_answer + "x", false},
        {"two objects", good_answer + good_answer, false},
        {"invalid UTF-8", "{\"access_token\":\"\xFF\",\"id_token\":\"i\",\"expires_in\":1}", false},
    };
    // holds_alternative<Tokens> is true exactly when parsing succeeded; the case name marks any
    // failing case.
    for (const auto& c : cases) {
        EXPECT_EQ(std::holds_alternative<Tokens>(parse_tokens(c.body)), c.valid) << c.name;
    }
}

TEST(ParseTokens, ErrorTextsNeverQuoteTheBody) {
    // Each body plants SECRET in a mistyped value, in broken syntax or beside a missing member, so
    // errors from parsing and from checking members are both tried.
    for (const std::string body :
         {R"({"access_token":"SECRET-A","id_token":"SECRET-I","expires_in":"SECRET-E"})",
          R"({"access_token":"SECRET-A", SECRET-garbage)", "SECRET-not-json",
          R"({"refresh_token":"SECRET-R","access_token":7})"}) {
        const ParsedTokens parsed = parse_tokens(body);
        // get_if yields null when parsing succeeded, which the next assertion treats as a failure
        // because every body here must be rejected.
        const auto* problem = std::get_if<std::string>(&parsed);
        ASSERT_NE(problem, nullptr);
        // Streaming the text into the message shows what leaked.
        EXPECT_EQ(problem->find("SECRET"), std::string::npos) << *problem;
    }
}

}  // namespace
}  // namespace zelk
