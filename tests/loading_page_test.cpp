/*
 * Checks that loadingPageHTML fills the template only when "@HUB_URL@" occurs exactly once,
 * matched case-sensitively, and returns nullopt for none, two, partial or lowercase placeholders.
 */
#include "app/loading_page.h"

#include <gtest/gtest.h>

TEST(LoadingPageHTML, ExactlyOnePlaceholderIsReplaced) {
    const std::string url = "http://127.0.0.1:8203";
    struct Case {
        const char* templ;
        std::optional<std::string> page;
    } cases[] = {
        {"<a href=\"@HUB_URL@/\">go</a>", "<a href=\"http://127.0.0.1:8203/\">go</a>"},
        {"@HUB_URL@", url},
        {"no placeholder here", std::nullopt},
        {"", std::nullopt},
        {"@HUB_URL@ and again @HUB_URL@", std::nullopt},
        {"@HUB_URL@@HUB_URL@", std::nullopt},
        {"@HUB_URL", std::nullopt},
        {"@hub_url@", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loadingPageHTML(c.templ, url), c.page) << c.templ;
    }
}
