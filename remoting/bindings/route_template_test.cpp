// Route templates: expression text, matching (checked against std::regex on short inputs), refusal
// of unsafe decoded values, long paths, and URL coding.
#include "remoting/bindings/route_template.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vesk {
namespace {

using Parameters = std::unordered_map<std::string, std::string>;

TEST(RouteTemplateTest, ParserBuildsExpressionAndVariables) {
    struct Row {
        const char* routeTemplate;
        const char* expression;
        std::vector<std::pair<int32_t, std::string>> variables;
    };
    const Row rows[] = {
        {"{plugin}/assets/{+path}", "([^/]*)/assets/(.*)", {{1, "plugin"}, {2, "path"}}},
        {"{+path}", "(.*)", {{2, "path"}}},
        {"{#frag}", "#(.*)", {{3, "frag"}}},
        {"{a+b}.json", "([^/]*)\\.json", {{1, "a+b"}}},
        {"x^$.*+?()[]|\\y", "x\\^\\$\\.\\*\\+\\?\\(\\)\\[\\]\\|\\\\y", {}},
        {"{}", "([^/]*)", {{1, ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.routeTemplate);
        std::vector<RouteVariable> variables;
        EXPECT_EQ(RouteTemplateParser(row.routeTemplate, variables), row.expression);
        ASSERT_EQ(variables.size(), row.variables.size());
        for (size_t i = 0; i < variables.size(); ++i) {
            EXPECT_EQ(variables[i].kind, row.variables[i].first);
            EXPECT_EQ(variables[i].name, row.variables[i].second);
        }
    }
}

TEST(RouteTemplateTest, MatchesPaths) {
    struct Row {
        const char* routeTemplate;
        const char* path;
        bool matches;
        Parameters parameters;
    };
    const Row rows[] = {
        {"/{plugin}/assets/{+path}", "/qzv-lobby/assets/img/a%20b.png", true,
         {{"plugin", "qzv-lobby"}, {"path", "img/a b.png"}}},
        {"/data-store/v1/system-settings/{+path}", "/data-store/v1/system-settings/", true, {{"path", ""}}},
        {"/data-store/v1/system-settings/{+path}", "/data-store/v1/system-settings", false, {}},
        {"/client-config/v2/namespace/{namespace}", "/client-config/v2/namespace/a", true, {{"namespace", "a"}}},
        {"/client-config/v2/namespace/{namespace}", "/client-config/v2/namespace/a/b", false, {}},
        {"/client-config/v2/namespace/{namespace}", "/client-config/v2/namespace/", true, {{"namespace", ""}}},
        {"/items/{id}.json", "/items/7.json", true, {{"id", "7"}}},
        {"/items/{id}.json", "/items/7xjson", false, {}},
        {"/items/{id}+x", "/items/7+x", true, {{"id", "7"}}},
        {"/items/{id}+x", "/items/7x", false, {}},
        {"/static/path", "/static/path", true, {}},
        {"/static/path", "/static/path/", false, {}},
        {"/a/{+x}/b/{+y}", "/a/1/b/2/b/3", true, {{"x", "1/b/2"}, {"y", "3"}}},
        {"/a/{x}{y}", "/a/abc", true, {{"x", "abc"}, {"y", ""}}},
        {"/f/{#frag}", "/f/#top%2Fx", true, {{"frag", "top/x"}}},
        {"/f/{#frag}", "/f/top", false, {}},
        {"/d/{x}/{x}", "/d/1/2", true, {{"x", "2"}}},
        {"/n/{+rest}", "/n/a\nb", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.routeTemplate) + " <- " + row.path);
        RouteTemplate route;
        ASSERT_TRUE(route.Compile(row.routeTemplate));
        Parameters parameters;
        const auto outcome = route.Match(row.path, parameters);
        EXPECT_EQ(outcome == RouteTemplate::MatchOutcome::Matched, row.matches);
        if (row.matches) {
            EXPECT_EQ(parameters, row.parameters);
        }
    }
}

// The matcher agrees with the equivalent regular expression (full match, same captures).
TEST(RouteTemplateTest, AgreesWithRegularExpressionOnShortInputs) {
    const char* templates[] = {"/{a}/x/{+b}", "/{+a}/{b}", "/p/{a}{+b}", "/q/{#a}", "/r/{a}.{b}", "/s/{+a}/t/{+b}/u"};
    const char* paths[] = {"/1/x/2",  "/1/x/",     "/x/x/x/x", "/a/b/c",    "/p/abc/def", "/q/#", "/q/x#",
                           "/r/a.b",  "/r/a.b.c",  "/r/ab",    "/s/1/t/2/u", "/s/t/t/t/u/u", "/s/1/t/2/u/t/3/u",
                           "/p/",     "//",        "/"};
    for (const char* routeTemplate : templates) {
        RouteTemplate route;
        ASSERT_TRUE(route.Compile(routeTemplate));
        std::vector<RouteVariable> variables;
        const std::string expression = RouteTemplateParser(std::string_view(routeTemplate).substr(route.GetPrefix().size()), variables);
        const std::regex regex(expression, std::regex::ECMAScript);
        for (const char* path : paths) {
            SCOPED_TRACE(std::string(routeTemplate) + " <- " + path);
            std::string_view pathView(path);
            std::smatch groups;
            std::string rest;
            bool expected = false;
            if (pathView.substr(0, route.GetPrefix().size()) == route.GetPrefix()) {
                rest = std::string(pathView.substr(route.GetPrefix().size()));
                expected = std::regex_match(rest, groups, regex);
            }
            Parameters parameters;
            const bool matched = route.Match(path, parameters) == RouteTemplate::MatchOutcome::Matched;
            ASSERT_EQ(matched, expected);
            if (matched) {
                for (size_t i = 0; i < variables.size(); ++i) {
                    EXPECT_EQ(parameters[variables[i].name], UrlDecode(groups[i + 1].str())) << variables[i].name;
                }
            }
        }
    }
}

TEST(RouteTemplateTest, RefusesUnsafeDecodedValues) {
    struct Row {
        const char* routeTemplate;
        const char* path;
        RouteTemplate::MatchOutcome outcome;
    };
    using O = RouteTemplate::MatchOutcome;
    const Row rows[] = {
        {"/{plugin}/assets/{+path}", "/p/assets/../../etc/passwd", O::Refused},
        {"/{plugin}/assets/{+path}", "/p/assets/a/%2E%2E/b", O::Refused},
        {"/{plugin}/assets/{+path}", "/p/assets/..%2Fsecret", O::Refused},
        {"/{plugin}/assets/{+path}", "/p/assets/a%00b", O::Refused},
        {"/{plugin}/assets/{+path}", "/p/assets/%G0", O::Refused},  // invalid digits decode to NUL
        {"/{plugin}/assets/{+path}", "/../assets/x", O::Refused},
        {"/{plugin}/assets/{+path}", "/p/assets/a..b/..c/.", O::Matched},
        {"/{plugin}/assets/{+path}", "/p/assets/..", O::Refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        RouteTemplate route;
        ASSERT_TRUE(route.Compile(row.routeTemplate));
        Parameters parameters;
        std::string error;
        EXPECT_EQ(route.Match(row.path, parameters, &error), row.outcome);
        if (row.outcome == O::Refused) {
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(parameters.empty());
        }
    }
}

TEST(RouteTemplateTest, LongPathsNeitherRecurseNorBlowUp) {
    RouteTemplate route;
    ASSERT_TRUE(route.Compile("/data-store/v1/system-settings/{+path}"));
    const std::string longPath = "/data-store/v1/system-settings/" + std::string(4 * 1024 * 1024, 'a');
    Parameters parameters;
    ASSERT_EQ(route.Match(longPath, parameters), RouteTemplate::MatchOutcome::Matched);
    EXPECT_EQ(parameters["path"].size(), 4u * 1024 * 1024);

    // Two free variables and a literal that never occurs: each state is explored once.
    RouteTemplate twoRests;
    ASSERT_TRUE(twoRests.Compile("/{+a}/x/{+b}/y"));
    const std::string failing = "/" + std::string(20000, '/');
    EXPECT_EQ(twoRests.Match(failing, parameters), RouteTemplate::MatchOutcome::NoMatch);
}

TEST(RouteTemplateTest, MalformedTemplatesMatchNothing) {
    for (const char* bad : {"/a/{x", "/a/}x", "/a/{x{y}}", "/a}/{x}", "/a/{x}}"}) {
        SCOPED_TRACE(bad);
        RouteTemplate route;
        EXPECT_FALSE(route.Compile(bad));
        Parameters parameters;
        EXPECT_EQ(route.Match(bad, parameters), RouteTemplate::MatchOutcome::NoMatch);
    }
    RouteTemplate route;
    ASSERT_TRUE(route.Compile("/{plugin}/assets/{+path}"));
    EXPECT_EQ(route.GetPrefix(), "/");
}

TEST(UrlCodingTest, DecodeAndEncode) {
    struct Row {
        const char* in;
        std::string out;
    };
    const Row decodeRows[] = {
        {"a+b", "a b"},           {"a%2Fb", "a/b"},  {"%41%62", "Ab"}, {"abc%", "abc"},
        {"abc%4", "abc4"},        {"%", ""},         {"%zz", std::string(1, '\x10')},
        {"%0z", std::string(1, '\x10')}, {"%%41", std::string(1, '\x04') + "1"},
    };
    for (const Row& row : decodeRows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(UrlDecode(row.in), row.out);
    }
    EXPECT_EQ(UrlEncode("a b/~-._Z9", false), "a%20b/~-._Z9");
    EXPECT_EQ(UrlEncode("a/b", true), "a%2Fb");
    EXPECT_EQ(UrlEncode("\xC3\xA9+%", false), "%C3%A9%2B%25");
    EXPECT_EQ(UrlDecode(UrlEncode("x y/z\xFF", true)), "x y/z\xFF");
}

}  // namespace
}  // namespace Vesk
