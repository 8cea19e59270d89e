#include "HttpFixture.h"

#include "http/CurlUrlParser.h"

#include <fstream>
#include <mutex>

namespace morvellacinto::native {

namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

class HttpPolicyTest : public HttpTest {};

TEST(CurlUrlParserTest, GivesAbsoluteUrlsAsTheyWillBeUsedAndNothingForOtherText) {
    using namespace std::string_view_literals;
    const struct {
        std::string_view text;
        std::optional<std::string> url;
    } cases[] = {
        {"https://audience.invalid/v5/audience/", "https://audience.invalid/v5/audience/"},
        {"HTTPS://Host:8443/a?b=c#d", "https://Host:8443/a?b=c#d"},
        {"https://host", "https://host/"},
        {"https://host/a/../b", "https://host/b"},
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"ftp://host/", "ftp://host/"},
        {"own-scheme://host/", "own-scheme://host/"},
        {"", std::nullopt},
        {"5/audience/", std::nullopt},
        {"/audience/", std::nullopt},
        {"host.example/audience/", std::nullopt},
        {"//host/audience/", std::nullopt},
        {"https://", std::nullopt},
        {"https://host:99999/", std::nullopt},
        {"https://[::1/", std::nullopt},
        {"https://host/a b", std::nullopt},
        {"https://host/\r\nX: y", std::nullopt},
        {"https://host/\0.evil"sv, std::nullopt},
        {"https://h\xc3\xb6st/", std::nullopt},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(CurlUrlParser().parse(each.text), each.url) << each.text;
    }
}

TEST_F(HttpPolicyTest, WhatMustNotBeSentIsRefusedWithoutAConnection) {
    FaultServer server(nullptr, {});
    const std::string port = std::to_string(server.port());
    const std::string url = server.url("/");
    const struct {
        platform::HttpRequest request;
        HttpErrorCode code;
    } cases[] = {
        {{}, HttpErrorCode::badUrl},
        {{"GET", "5/audience/", {}, {}}, HttpErrorCode::badUrl},
        {{"GET", "http://user:secret@127.0.0.1:" + port + "/", {}, {}}, HttpErrorCode::badUrl},
        {{"GET", "http://audience.invalid/?secret", {}, {}}, HttpErrorCode::schemeRefused},
        {{"GET", "http://127.0.0.1.nip.invalid/", {}, {}}, HttpErrorCode::schemeRefused},
        {{"GET", "http://0.0.0.0:" + port + "/", {}, {}}, HttpErrorCode::schemeRefused},
        {{"GET", "http://[::ffff:127.0.0.1]:" + port + "/", {}, {}}, HttpErrorCode::schemeRefused},
        {{"GET", "http://localhost.example:" + port + "/", {}, {}}, HttpErrorCode::schemeRefused},
        {{"GET", "file:///etc/passwd", {}, {}}, HttpErrorCode::schemeRefused},
        {{"GET", "ftp://127.0.0.1:" + port + "/", {}, {}}, HttpErrorCode::schemeRefused},
        {{"GET /smuggled HTTP/1.1\r\n", url, {}, {}}, HttpErrorCode::invalidRequest},
        {{"POST", url, {{"A", "1\r\nB: 2"}}, "b"}, HttpErrorCode::invalidRequest},
        {{"POST", url, {{"A: 1\r\nB", "2"}}, "b"}, HttpErrorCode::invalidRequest},
        {{"POST", url, {{"content-length", "9"}}, "b"}, HttpErrorCode::invalidRequest},
    };
    for (const auto& each : cases) {
        const Ending ending = result(send(each.request));
        EXPECT_EQ(ending.code(), each.code) << each.request.url.value_or("no URL");
        EXPECT_EQ(ending.error.value().domain, httpErrorDomain);
        EXPECT_FALSE(ending.data || ending.response);
        EXPECT_THAT(ending.message(), Not(HasSubstr("secret")));
        if (each.request.url && CurlUrlParser().parse(*each.request.url)) {
            const Value* const shown = ending.error->userInfo.find(KRError::urlKey);
            ASSERT_NE(shown, nullptr) << *each.request.url;
            EXPECT_THAT(std::string(shown->asString()), Not(HasSubstr("secret")));
        }
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpPolicyTest, PlainHttpReachesEveryLoopbackAddressAndNeverAProxy) {
    for (const char* variable : {"http_proxy", "https_proxy", "all_proxy"}) {
        setenv(variable, "http://127.0.0.1:1", 1); // where nobody listens
    }
    FaultServer first(nullptr, {});
    FaultServer second(nullptr, {}, "127.0.0.2");
    EXPECT_EQ(result(get(first.url("/", "localhost"))).data, "{}");
    EXPECT_EQ(result(get(second.url("/", "127.0.0.2"))).data, "{}");
    EXPECT_EQ(result(get("https://audience.invalid/")).code(), HttpErrorCode::cannotConnect);
}

TEST_F(HttpPolicyTest, RedirectsAreFollowedWithinTheRules) {
    std::mutex mutex;
    int status = 0;
    std::string location;
    std::vector<Request> arrived; // at where a redirect may lead to
    const FaultServer::Script script{
        .onRequest = [&](Connection& connection, const Request& request) {
            const std::lock_guard lock(mutex);
            if (request.path() == "/first") {
                connection.write(answer(status, "moved", "Location: " + location + "\r\n"));
            } else {
                arrived.push_back(request);
                connection.write(answer(200, "{}"));
            }
        }};
    FaultServer server(tls(), script);
    FaultServer elsewhere(tls(), script, "127.0.0.2");
    FaultServer plain(nullptr, script);
    constexpr HttpErrorCode fine{};
    constexpr HttpErrorCode refused = HttpErrorCode::redirectRefused;
    const std::string other = elsewhere.url("/there", "127.0.0.2");
    const std::string sameOrigin = "POST secret-token secret-body";
    const struct {
        int status;
        const char* method;
        std::string location;
        HttpErrorCode code;
        std::string arrives; // at the target: method, token and body
    } cases[] = {
        {301, "POST", "second", fine, "GET"},
        {302, "POST", "/second", fine, "GET"},
        {303, "POST", server.url("/second"), fine, "GET"},
        {307, "POST", "/second?a b", fine, sameOrigin},
        {308, "POST", "/second", fine, sameOrigin},
        {302, "POST", other, fine, "GET"},
        {307, "POST", other, refused, ""},
        {308, "POST", other, refused, ""},
        {302, "GET", "/second", fine, "GET secret-token"},
        {302, "GET", other, fine, "GET"},
        {307, "GET", other, fine, "GET"},
        {302, "GET", plain.url("/"), fine, "GET"},
        {302, "GET", "/second\r\nLocation: /third", fine, "GET secret-token"},
        {302, "GET", "http://audience.invalid/", refused, ""},
        {302, "GET", "file:///etc/passwd", refused, ""},
        {302, "GET", "ftp://127.0.0.1/", refused, ""},
        {302, "GET", "https://user:pw@127.0.0.1/", refused, ""},
        {302, "GET", "https://:/", refused, ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::to_string(each.status) + " " + each.method + " " + each.location);
        {
            const std::lock_guard lock(mutex);
            location = each.location;
            status = each.status;
            arrived.clear();
        }
        const bool isPost = std::string(each.method) == "POST";
        const Ending ending = result(send({each.method,
                                           server.url("/first"),
                                           {{"API_TOKEN", "secret-token"}},
                                           isPost ? std::optional("secret-body") : std::nullopt}));
        EXPECT_EQ(ending.code(), each.code) << ending.message();
        const std::lock_guard lock(mutex);
        if (each.code != fine) {
            EXPECT_TRUE(arrived.empty());
            continue;
        }
        ASSERT_EQ(arrived.size(), 1U);
        const Request& last = arrived.front();
        std::string what = last.head.substr(0, last.head.find(' '));
        what += last.head.find("API_TOKEN") != std::string::npos ? " secret-token" : "";
        what += last.body.empty() ? "" : " " + last.body;
        EXPECT_EQ(what, each.arrives);
        EXPECT_THAT(last.path(), AnyOf("/", "/second", "/second?a+b", "/there"));
        EXPECT_THAT(last.head, HasSubstr("\r\nAccept-Encoding: gzip\r\n"));
        EXPECT_EQ(ending.data, "{}");
    }
}

TEST_F(HttpPolicyTest, TwentyRedirectsAreFollowedAndNoMore) {
    FaultServer server(
        nullptr, {.onRequest = [](Connection& connection, const Request& request) {
            const int left = std::stoi(request.path().substr(1));
            connection.write(
                left == 0 ? answer(200, "{}")
                          : answer(302, "", "Location: /" + std::to_string(left - 1) + "\r\n"));
        }});
    const Ending ending = result(get(server.url("/20")));
    EXPECT_EQ(ending.data, "{}");
    EXPECT_EQ(ending.response.value().url, server.url("/0"));
    EXPECT_EQ(result(get(server.url("/21"))).code(), HttpErrorCode::tooManyRedirects);
}

TEST_F(HttpPolicyTest, ServersAreJudgedByTheTrustAnchorsAndTheirNames) {
    const TestAuthority stranger;
    const struct {
        const char* name;
        std::shared_ptr<SSL_CTX> context;
        HttpErrorCode code;
    } cases[] = {
        {"trusted", tls(), {}},
        {"unknown authority", stranger.serverContext("IP:127.0.0.1"),
         HttpErrorCode::certificateUntrusted},
        {"other host", authority.serverContext("DNS:audience.invalid"),
         HttpErrorCode::certificateUntrusted},
        {"expired", authority.serverContext("IP:127.0.0.1", -3600),
         HttpErrorCode::certificateUntrusted},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        FaultServer server(each.context, {});
        const Ending ending = result(post(server.url("/v5?lat=59.329")));
        EXPECT_EQ(ending.code(), each.code) << ending.message();
        if (ending.error) {
            EXPECT_EQ(ending.error->userInfo.at(KRError::urlKey), Value(server.url("/v5")));
            EXPECT_THAT(ending.message(), HasSubstr("certificate"));
            EXPECT_THAT(ending.message(), Not(AnyOf(HasSubstr("59.329"), HasSubstr("secret"))));
            EXPECT_TRUE(server.requests().empty());
        }
    }
}

TEST_F(HttpPolicyTest, TrustAnchorsThatCannotBeReadAreToldAtOnce) {
    const std::filesystem::path file = authority.file().string() + ".bad";
    for (const char* content : {"", "no certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n"}) {
        std::ofstream(file) << content;
        try {
            HttpTransport({{authority.file(), file}}, pool);
            ADD_FAILURE() << content;
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr(file.string()));
        }
    }
    std::filesystem::remove(file);
    EXPECT_THROW(HttpTransport({{file}}, pool), std::runtime_error);
}

} // namespace

} // namespace morvellacinto::native
