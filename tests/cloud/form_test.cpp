/*
 * Pins form_encode_component to the urlencoded serializer: letters, digits and "*-._" pass
 * through, a space becomes "+", and every other UTF-8 byte becomes an uppercase %XX. form_encode
 * keeps the pairs in the given order, including duplicate and empty names. form_decode splits on
 * "&" and then at the first "=", decodes "+" and valid escapes, and leaves malformed escapes as
 * they are. Bytes that are not valid UTF-8 become U+FFFD.
 */
#include "zelk_cloud/form.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

struct EncodeCase {
    std::string text;
    std::string encoded;
};

TEST(FormEncode, FollowsTheUrlencodedSerializer) {
    // "~" is escaped as %7E here, as are "!", "'", "(" and ")", even though they would be left
    // alone elsewhere in URLs.
    const EncodeCase cases[] = {
        {"", ""},
        {"AZaz09", "AZaz09"},
        {"*-._", "*-._"},
        {"openid email", "openid+email"},
        {"http://localhost:47821/callback", "http%3A%2F%2Flocalhost%3A47821%2Fcallback"},
        {"~!'()", "%7E%21%27%28%29"},
        {"a+b&c=d%e", "a%2Bb%26c%3Dd%25e"},
        {"\t\n\r", "%09%0A%0D"},
        {std::string("\0x", 2), "%00x"},
        {"é€😀", "%C3%A9%E2%82%AC%F0%9F%98%80"},
        {"\x7F", "%7F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form_encode_component(c.text), c.encoded) << c.text;
    }
}

TEST(FormEncode, JoinsPairsInOrder) {
    EXPECT_EQ(form_encode({}), "");
    // An empty name and an empty value are still written as "=", so the number of pairs survives a
    // round trip.
    EXPECT_EQ(form_encode({{"b", "2"}, {"a", "1 1"}, {"", ""}, {"b", ""}}), "b=2&a=1+1&=&b=");
}

struct DecodeCase {
    std::string input;
    FormPairs pairs;
};

TEST(FormDecode, FollowsTheUrlencodedParser) {
    // Empty pieces such as those in "&&&" are dropped. A piece without "=" is a name with an empty
    // value.
    const DecodeCase cases[] = {
        {"", {}},
        {"&&&", {}},
        {"a", {{"a", ""}}},
        {"a=", {{"a", ""}}},
        {"=b", {{"", "b"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"state=S&code=C", {{"state", "S"}, {"code", "C"}}},
        {"e=User+cancelled", {{"e", "User cancelled"}}},
        {"e=%2B%20%41%c3%a9", {{"e", "+ A\xC3\xA9"}}},
        {"e=%zz%4%", {{"e", "%zz%4%"}}},
        {"e=%FF", {{"e", "\xEF\xBF\xBD"}}},
        {"e=%C3", {{"e", "\xEF\xBF\xBD"}}},
        {"a%3Db=c%26d", {{"a=b", "c&d"}}},
        {"x=1&x=2", {{"x", "1"}, {"x", "2"}}},
        {"%00=%00", {{std::string(1, '\0'), std::string(1, '\0')}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(form_decode(c.input), c.pairs) << c.input;
    }
}

TEST(FormDecode, ReadsBackWhatWasEncoded) {
    const FormPairs pairs = {{"name with space", "a&b=c+d%e"}, {"é", "😀\x7F"}, {"", ""}};
    // The round trip holds for these pairs because they are valid UTF-8. Invalid bytes would come
    // back as U+FFFD.
    EXPECT_EQ(form_decode(form_encode(pairs)), pairs);
}

}  // namespace
}  // namespace zelk
