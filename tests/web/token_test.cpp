/*
 * Checks pairs of expected and given strings against web::token_matches, which must accept only
 * identical, non-empty tokens.
 */
#include "web/token.h"
#include <gtest/gtest.h>

// Two empty strings must not match, though they are equal.
TEST(ControlToken, OnlyTheWholeTokenMatches) {
    struct Case {
        const char *expected, *given;
        bool match;
    } cases[] = {
        {"abc123", "abc123", true}, {"abc123", "abc124", false},
        {"abc123", "abc12", false}, {"abc123", "abc1234", false},
        {"abc123", "", false},      {"", "", false},
        {"", "x", false},           {"abc123", "ABC123", false},
        {"a", "aa", false},         {"abab", "ab", false},
    };
    // EXPECT_EQ doesn't stop the loop, so one run reports each failing pair.
    for (const Case &c : cases)
        EXPECT_EQ(web::token_matches(c.expected, c.given), c.match)
            << c.expected << " / " << c.given;
}
