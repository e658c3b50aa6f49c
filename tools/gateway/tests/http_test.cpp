// The HTTP API: the request target reader (raw targets in, path and query
// out), every endpoint and every error status through Api::Handle, the
// idempotency key, the Prometheus text checked against its grammar, the
// store going away (503), and the server on a real socket: a round trip,
// bodies over the limit, and malformed bytes that must neither crash it
// nor leak a descriptor.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <regex>
#include <thread>

#include "tools/gateway/Api.h"
#include "tools/gateway/HttpServer.h"
#include "tools/gateway/Json.h"
#include "tools/gateway/tests/FaultyStore.h"
#include "tools/gateway/tests/TestSupport.h"

namespace vesk::gateway {
namespace {

using json = nlohmann::json;
using testing::FaultyStore;
using testing::TempDir;
using testing::TestClock;

constexpr Millis kT0 = 1714564800000;  // 2024-05-01T12:00:00Z
const char kToken[] = "test-token-0123456789";

// ------------------------------------------------------------------ targets

struct TargetCase {
  const char* name;
  const char* target;
  const char* path;  // nullptr: refused
  std::vector<std::pair<std::string, std::string>> query;
};

class Targets : public ::testing::TestWithParam<TargetCase> {};

TEST_P(Targets, ReadAsRfc3986Says) {
  const TargetCase& c = GetParam();
  std::string why;
  const std::optional<Target> t = ParseTarget(c.target, why);
  if (!c.path) {
    EXPECT_FALSE(t) << "accepted " << c.target;
    EXPECT_FALSE(why.empty());
    return;
  }
  ASSERT_TRUE(t) << why;
  EXPECT_EQ(t->path, c.path);
  EXPECT_EQ(t->query, c.query);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Http, Targets, ::testing::Values(
    TargetCase{"Plain", "/v1/messages", "/v1/messages", {}},
    TargetCase{"Query", "/v1/messages?state=sent&after=5&limit=10", "/v1/messages",
               {{"state", "sent"}, {"after", "5"}, {"limit", "10"}}},
    TargetCase{"EmptyQuery", "/v1/inbox?", "/v1/inbox", {}},
    TargetCase{"EmptyPairsSkipped", "/v1/inbox?&&after=1&", "/v1/inbox", {{"after", "1"}}},
    TargetCase{"KeyWithoutValue", "/x?flag", "/x", {{"flag", ""}}},
    TargetCase{"RepeatsKeptInOrder", "/x?a=1&a=2", "/x", {{"a", "1"}, {"a", "2"}}},
    TargetCase{"PercentInPath", "/v1/messages/%31%32", "/v1/messages/12", {}},
    TargetCase{"PlusIsSpaceInQueryOnly", "/a+b?q=a+b%2B", "/a+b", {{"q", "a b+"}}},
    TargetCase{"EqualsInValue", "/x?q=a=b", "/x", {{"q", "a=b"}}},
    TargetCase{"Utf8Escapes", "/x?q=%D0%9F%D1%80", "/x", {{"q", "Пр"}}},
    TargetCase{"FragmentDropped", "/x?q=1#frag", "/x", {{"q", "1"}}},
    TargetCase{"NotAPath", "v1/messages", nullptr, {}},
    TargetCase{"AbsoluteForm", "http://h/v1/messages", nullptr, {}},
    TargetCase{"Empty", "", nullptr, {}},
    TargetCase{"EscapeCutShort", "/x?q=%4", nullptr, {}},
    TargetCase{"EscapeAtEnd", "/x%", nullptr, {}},
    TargetCase{"EscapeNotHex", "/x?q=%zz", nullptr, {}},
    TargetCase{"EscapedZeroByte", "/x%00", nullptr, {}}),
    [](const ::testing::TestParamInfo<TargetCase>& p) { return std::string(p.param.name); });
// clang-format on

TEST(Http, EveryCutOfATargetReadsOrIsRefusedCleanly) {
  // Each prefix of a target with escapes either reads or names its fault.
  const std::string target = "/v1/messages?state=%71ueued&after=%31&q=a+b%D0%9F#x";
  for (std::size_t n = 0; n <= target.size(); ++n) {
    std::string why;
    const std::optional<Target> t = ParseTarget(target.substr(0, n), why);
    EXPECT_TRUE(t || !why.empty()) << n;
  }
}

// ------------------------------------------------------------------ the API

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreOptions o;
    o.path = dir.Path("store.db");
    store = std::make_unique<FaultyStore>(OpenSqliteStore(o));
    MakeApi(kToken);
  }

  void MakeApi(const std::string& token) {
    ApiContext c;
    c.store = store.get();
    c.token = token;
    c.gateway = "gw";
    c.clock = clock.Fn();
    c.modems = {"m0", "m1"};
    c.live = [this] { return live; };
    c.queued = [this] { ++queuedCalls; };
    c.metrics = &metrics;
    api = std::make_unique<Api>(c);
  }

  HttpResponse Call(const std::string& method, const std::string& target, const std::string& body = "",
                    std::map<std::string, std::string> headers = {}, bool auth = true) {
    HttpRequest r;
    r.method = method;
    r.target = target;
    r.body = body;
    r.headers = std::move(headers);
    if (auth && !r.HasHeader("authorization")) r.headers["authorization"] = std::string("Bearer ") + kToken;
    return api->Handle(r);
  }
  static json Body(const HttpResponse& r) { return json::parse(r.body); }
  // The error code of a JSON error answer.
  static std::string Code(const HttpResponse& r) { return Body(r)["error"]["code"].get<std::string>(); }

  std::int64_t Post(const json& message, std::map<std::string, std::string> headers = {}) {
    const HttpResponse r = Call("POST", "/v1/messages", message.dump(), std::move(headers));
    EXPECT_EQ(r.status, 202) << r.body;
    return r.status == 202 ? Body(r)["id"].get<std::int64_t>() : 0;
  }

  TempDir dir;
  TestClock clock{kT0};
  Metrics metrics;
  std::unique_ptr<FaultyStore> store;
  std::unique_ptr<Api> api;
  std::vector<LiveModem> live;
  int queuedCalls = 0;
};

TEST_F(ApiTest, HealthNeedsNoTokenAndAConnectedModem) {
  HttpResponse r = Call("GET", "/v1/health", "", {}, false);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(Body(r)["reason"], "this gateway runs no modem");
  live = {{"m0", false}, {"m1", false}};
  r = Call("GET", "/v1/health", "", {}, false);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(Body(r)["reason"], "no modem of this gateway is connected");
  live[1].connected = true;
  r = Call("GET", "/v1/health", "", {}, false);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(Body(r)["status"], "ok");
  EXPECT_EQ(Body(r)["connected"], 1);
  store->SetAvailable(false);
  r = Call("GET", "/v1/health", "", {}, false);
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(Body(r)["reason"].get<std::string>().find("the store does not answer"), std::string::npos);
}

TEST_F(ApiTest, TokenRules) {
  EXPECT_EQ(Call("GET", "/v1/modems", "", {}, false).status, 401);
  EXPECT_EQ(Call("GET", "/v1/modems", "", {{"authorization", "Bearer wrong-token-0123456789"}}).status, 401);
  EXPECT_EQ(Call("GET", "/v1/modems", "", {{"authorization", std::string("Basic ") + kToken}}).status, 401);
  EXPECT_EQ(Call("GET", "/v1/modems", "", {{"authorization", "Bearer"}}).status, 401);
  EXPECT_EQ(Call("GET", "/v1/modems", "", {{"authorization", std::string("Bearer ") + kToken + "x"}}).status, 401);
  EXPECT_EQ(Call("GET", "/v1/modems", "", {{"authorization", std::string("bearer  ") + kToken}}).status, 200)
      << "the scheme in any case, spaces after it";
  const HttpResponse denied = Call("POST", "/v1/messages", R"({"to":"+15550123","text":"x"})", {}, false);
  EXPECT_EQ(denied.status, 401);
  EXPECT_EQ(Code(denied), "unauthorized");
  EXPECT_EQ(store->Inner().CountByState().size(), 0u) << "nothing queued without the token";
  bool challenge = false;
  for (const auto& [name, value] : denied.headers) challenge = challenge || name == "WWW-Authenticate";
  EXPECT_TRUE(challenge);
  EXPECT_EQ(Call("GET", "/metrics", "", {}, false).status, 401);
  EXPECT_EQ(Call("GET", "/v1/nothing", "", {}, false).status, 401) << "no path is told to a stranger";
  // The page and its files are open: the page asks for the token itself.
  for (const char* page : {"/", "/index.html", "/status.css", "/status.js"})
    EXPECT_EQ(Call("GET", page, "", {}, false).status, 200) << page;
  // Without a token configured (a loopback address), everything is open.
  MakeApi("");
  EXPECT_EQ(Call("GET", "/v1/modems", "", {}, false).status, 200);
}

TEST_F(ApiTest, PostQueuesAndAnswersWithTheMessage) {
  const HttpResponse r = Call("POST", "/v1/messages",
                              R"({"to": "+1 (555) 0123", "text": "hello", "priority": 5, "flash": true,
                                  "report": true, "not_after": "+1h", "modem": "m1"})");
  ASSERT_EQ(r.status, 202) << r.body;
  const json b = Body(r);
  EXPECT_EQ(b["state"], "queued");
  EXPECT_EQ(b["parts"], 1);
  EXPECT_EQ(queuedCalls, 1) << "the workers are woken";
  const OutboxMessage m = store->Inner().GetMessage(b["id"].get<std::int64_t>()).value();
  EXPECT_EQ(m.to, "+15550123");
  EXPECT_EQ(m.text, "hello");
  EXPECT_EQ(m.priority, 5);
  EXPECT_TRUE(m.flash);
  EXPECT_TRUE(m.report);
  EXPECT_EQ(m.modem, "m1");
  EXPECT_EQ(m.notAfter, kT0 + 3600000);
  const json got = Body(Call("GET", "/v1/messages/" + std::to_string(m.id)));
  EXPECT_EQ(got["id"], m.id);
  EXPECT_EQ(got["to"], "+15550123");
  EXPECT_EQ(got["state"], "queued");
  EXPECT_EQ(got["attempts"], 0);
  EXPECT_EQ(got["modem"], "m1");
  EXPECT_TRUE(got["parts"].is_array());
  EXPECT_TRUE(got["error"].is_null());
  EXPECT_EQ(got["created"], "2024-05-01T12:00:00.000Z");
  EXPECT_EQ(got["not_after"], "2024-05-01T13:00:00.000Z");
  EXPECT_EQ(got["flash"], true);
  EXPECT_EQ(got["report"], true);
  // A long text counts its parts; UCS2 as well.
  EXPECT_EQ(
      Body(Call("POST", "/v1/messages", json{{"to", "+15550123"}, {"text", std::string(200, 'a')}}.dump()))["parts"],
      2);
  EXPECT_EQ(Body(Call("POST", "/v1/messages", json{{"to", "+15550123"}, {"text", "Привет"}}.dump()))["parts"], 1);
}

struct BadPost {
  const char* name;
  const char* body;
  int status;
  const char* code;
};

class ApiBadPosts : public ApiTest, public ::testing::WithParamInterface<BadPost> {};

TEST_P(ApiBadPosts, AreRefusedWithTheirStatusAndNothingIsQueued) {
  const BadPost& c = GetParam();
  const HttpResponse r = Call("POST", "/v1/messages", c.body);
  EXPECT_EQ(r.status, c.status) << r.body;
  EXPECT_EQ(Code(r), c.code) << r.body;
  EXPECT_FALSE(Body(r)["error"]["message"].get<std::string>().empty());
  EXPECT_TRUE(store->Inner().CountByState().empty()) << "queued anyway";
  EXPECT_EQ(queuedCalls, 0);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Http, ApiBadPosts, ::testing::Values(
    BadPost{"NotJson", "to=+15550123&text=hi", 400, "malformed_json"},
    BadPost{"CutShort", R"({"to": "+15550123", "text": "hi")", 400, "malformed_json"},
    BadPost{"Empty", "", 400, "malformed_json"},
    BadPost{"NotUtf8", "{\"to\": \"+15550123\", \"text\": \"\xC3\x28\"}", 400, "malformed_json"},
    BadPost{"AnArray", R"(["+15550123", "hi"])", 400, "malformed_json"},
    BadPost{"NoNumber", R"({"text": "hi"})", 422, "missing_field"},
    BadPost{"NoText", R"({"to": "+15550123"})", 422, "missing_field"},
    BadPost{"NumberNotAString", R"({"to": 15550123, "text": "hi"})", 422, "invalid_field"},
    BadPost{"NumberWithLetters", R"({"to": "+1555CALLME", "text": "hi"})", 422, "invalid_number"},
    BadPost{"NumberTooLong", R"({"to": "+123456789012345678901", "text": "hi"})", 422, "invalid_number"},
    BadPost{"NumberEmpty", R"({"to": "", "text": "hi"})", 422, "invalid_number"},
    BadPost{"EmptyText", R"({"to": "+15550123", "text": ""})", 422, "empty_text"},
    BadPost{"UnknownField", R"({"to": "+15550123", "text": "hi", "txt": "x"})", 422, "unknown_field"},
    BadPost{"UnknownEncoding", R"({"to": "+15550123", "text": "hi", "encoding": "latin1"})", 422, "invalid_message"},
    BadPost{"FlashNotBool", R"({"to": "+15550123", "text": "hi", "flash": "yes"})", 422, "invalid_field"},
    BadPost{"PriorityFraction", R"({"to": "+15550123", "text": "hi", "priority": 1.5})", 422, "invalid_priority"},
    BadPost{"PriorityHuge", R"({"to": "+15550123", "text": "hi", "priority": 99999999999})", 422, "invalid_priority"},
    BadPost{"TimeNotATime", R"({"to": "+15550123", "text": "hi", "not_before": "tomorrow"})", 422, "invalid_time"},
    BadPost{"TimeANumber", R"({"to": "+15550123", "text": "hi", "not_after": 1714564800})", 422, "invalid_time"},
    BadPost{"WindowBackwards",
            R"({"to": "+15550123", "text": "hi", "not_before": "+2h", "not_after": "+1h"})", 422, "invalid_message"},
    BadPost{"UnknownModem", R"({"to": "+15550123", "text": "hi", "modem": "m9"})", 422, "unknown_modem"}),
    [](const ::testing::TestParamInfo<BadPost>& p) { return std::string(p.param.name); });
// clang-format on

TEST_F(ApiTest, TooManyPartsAndTooLargeBodies) {
  // 256 parts of 7-bit text: refused at once.
  HttpResponse r =
      Call("POST", "/v1/messages", json{{"to", "+15550123"}, {"text", std::string(153 * 256, 'a')}}.dump());
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(Code(r), "invalid_message");
  r = Call("POST", "/v1/messages", json{{"to", "+15550123"}, {"text", std::string(kMaxBody, 'a')}}.dump());
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(Code(r), "too_large");
  EXPECT_TRUE(store->Inner().CountByState().empty());
}

TEST_F(ApiTest, IdempotencyKeyQueuesOnce) {
  const json message = {{"to", "+15550123"}, {"text", "once"}};
  const std::int64_t first = Post(message, {{"idempotency-key", "order-17"}});
  // The same request again, spaced differently: the same id, nothing new.
  HttpResponse again = Call("POST", "/v1/messages", "{ \"text\" : \"once\",\n \"to\": \"+15550123\" }",
                            {{"idempotency-key", "order-17"}});
  ASSERT_EQ(again.status, 202) << again.body;
  EXPECT_EQ(Body(again)["id"], first);
  bool replayed = false;
  for (const auto& [name, value] : again.headers)
    replayed = replayed || (name == "Idempotent-Replayed" && value == "true");
  EXPECT_TRUE(replayed);
  EXPECT_EQ(store->Inner().CountByState()["queued"], 1);
  EXPECT_EQ(queuedCalls, 1) << "a repeat wakes nobody";
  // After the message moved on, a repeat tells its state then.
  ClaimRequest claim;
  claim.modem = "m0";
  claim.claimer = "gw";
  claim.now = kT0;
  ASSERT_TRUE(store->Inner().Claim(claim));
  store->Inner().RecordSent(first, "gw", {9}, kT0 + 5);
  again = Call("POST", "/v1/messages", message.dump(), {{"idempotency-key", "order-17"}});
  EXPECT_EQ(Body(again)["state"], "sent");
  // The same key with another request is refused; another key queues anew.
  const HttpResponse conflict = Call("POST", "/v1/messages", json{{"to", "+15550123"}, {"text", "twice"}}.dump(),
                                     {{"idempotency-key", "order-17"}});
  EXPECT_EQ(conflict.status, 422);
  EXPECT_EQ(Code(conflict), "idempotency_key_reused");
  EXPECT_NE(Post(message, {{"idempotency-key", "order-18"}}), first);
  EXPECT_NE(Post(message), first) << "without a key every request queues";
  EXPECT_EQ(store->Inner().ListMessages({}).size(), 3u);
  const HttpResponse badKey = Call("POST", "/v1/messages", message.dump(), {{"idempotency-key", "has space"}});
  EXPECT_EQ(badKey.status, 422);
  // Keys are kept for a day.
  store->Inner().PruneIdempotencyKeys(kT0 + 86400000);
  EXPECT_NE(Post(message, {{"idempotency-key", "order-17"}}), first);
}

TEST_F(ApiTest, IdempotencyKeyHoldsUnderConcurrentRepeats) {
  const std::string body = json{{"to", "+15550123"}, {"text", "raced"}}.dump();
  std::vector<std::thread> threads;
  std::vector<std::int64_t> ids(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      const HttpResponse r = Call("POST", "/v1/messages", body, {{"idempotency-key", "race"}});
      ids[static_cast<std::size_t>(i)] = r.status == 202 ? Body(r)["id"].get<std::int64_t>() : -1;
    });
  for (auto& t : threads) t.join();
  for (std::int64_t id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(store->Inner().ListMessages({}).size(), 1u);
}

TEST_F(ApiTest, MessagesAndUnknownIds) {
  EXPECT_EQ(Call("GET", "/v1/messages/1").status, 404);
  EXPECT_EQ(Code(Call("GET", "/v1/messages/abc")), "not_found");
  EXPECT_EQ(Call("GET", "/v1/messages/-1").status, 404);
  EXPECT_EQ(Call("GET", "/v1/messages/99999999999999999999999").status, 404);
  EXPECT_EQ(Call("GET", "/v1/messages/").status, 404);
  EXPECT_EQ(Call("GET", "/v1/elsewhere").status, 404);
  EXPECT_EQ(Call("GET", "/favicon.ico", "", {}, false).status, 404);
  const HttpResponse wrong = Call("DELETE", "/v1/messages");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(Call("PUT", "/v1/health").status, 405);
  EXPECT_EQ(Call("POST", "/v1/inbox").status, 405);
  EXPECT_EQ(Call("GET", "/v1/inbox?after=%zz").status, 400);
}

TEST_F(ApiTest, ListsComeInPagesWithNextAfter) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(Post({{"to", "+15550123"}, {"text", "m" + std::to_string(i)}}));
  json page = Body(Call("GET", "/v1/messages?limit=2"));
  ASSERT_EQ(page["items"].size(), 2u);
  EXPECT_EQ(page["items"][0]["id"], ids[0]);
  EXPECT_EQ(page["next_after"], ids[1]);
  page = Body(Call("GET", "/v1/messages?limit=2&after=" + std::to_string(ids[3])));
  EXPECT_EQ(page["items"].size(), 1u);
  EXPECT_TRUE(page["next_after"].is_null()) << "the last page";
  page = Body(Call("GET", "/v1/messages"));
  EXPECT_EQ(page["items"].size(), 5u) << "limit 100 by default";
  EXPECT_TRUE(page["next_after"].is_null());
  // By state.
  ClaimRequest claim;
  claim.modem = "m0";
  claim.claimer = "gw";
  claim.now = kT0;
  ASSERT_TRUE(store->Inner().Claim(claim));
  store->Inner().RecordFailed(ids[0], "gw", {"permanent", 1, "+CMS ERROR: 1"}, {}, kT0);
  page = Body(Call("GET", "/v1/messages?state=failed"));
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0]["error"]["kind"], "permanent");
  EXPECT_EQ(page["items"][0]["error"]["code"], 1);
  EXPECT_EQ(Body(Call("GET", "/v1/messages?state=queued"))["items"].size(), 4u);
  for (const char* bad : {"limit=0", "limit=1001", "limit=x", "limit=-5", "after=-1", "after=1.5", "state=lost"}) {
    const HttpResponse r = Call("GET", std::string("/v1/messages?") + bad);
    EXPECT_EQ(r.status, 422) << bad;
  }
  EXPECT_EQ(Call("GET", "/v1/messages?limit=1000").status, 200);
}

TEST_F(ApiTest, InboxInOrder) {
  for (int i = 0; i < 3; ++i) {
    IncomingMessage m;
    m.modem = "m0";
    m.imei = "350000000000000";
    m.sender = "+1555050" + std::to_string(i);
    m.smsc = "+15550100";
    m.text = "in " + std::to_string(i);
    m.timestamp = "2024-05-01T14:00:0" + std::to_string(i);
    m.timezone = 8;
    m.received = kT0 + i;
    store->Inner().AddMessage(m);
  }
  json page = Body(Call("GET", "/v1/inbox?limit=2"));
  ASSERT_EQ(page["items"].size(), 2u);
  const json& first = page["items"][0];
  EXPECT_EQ(first["from"], "+15550500");
  EXPECT_EQ(first["text"], "in 0");
  EXPECT_EQ(first["smsc"], "+15550100");
  EXPECT_EQ(first["timestamp"], "2024-05-01T14:00:00");
  EXPECT_EQ(first["timezone"], 8);
  EXPECT_EQ(first["modem"], "m0");
  EXPECT_EQ(first["received"], "2024-05-01T12:00:00.000Z");
  EXPECT_EQ(first["incomplete"], false);
  page = Body(Call("GET", "/v1/inbox?after=" + std::to_string(page["next_after"].get<std::int64_t>())));
  ASSERT_EQ(page["items"].size(), 1u);
  EXPECT_EQ(page["items"][0]["text"], "in 2");
  EXPECT_TRUE(page["next_after"].is_null());
}

TEST_F(ApiTest, ModemsOfEveryGatewayWithTheirHealth) {
  store->Inner().UpdateGateway({"gw", 10, kT0, kT0, std::nullopt});
  store->Inner().UpdateGateway({"far", 11, kT0 - 60000, kT0 - 60000, std::nullopt});  // silent for a minute
  ModemStatus good;
  good.name = "m0";
  good.gateway = "gw";
  good.port = "/dev/ttyUSB0";
  good.imei = "350000000000000";
  good.connected = true;
  good.signal = 20;
  good.sim = "ready";
  good.registration = "home";
  good.operatorName = "Test Network";
  good.updated = kT0;
  store->Inner().UpdateModem(good);
  ModemStatus roaming = good;
  roaming.name = "m1";
  roaming.registration = "searching";
  store->Inner().UpdateModem(roaming);
  ModemStatus far = good;
  far.name = "x0";
  far.gateway = "far";
  store->Inner().UpdateModem(far);
  Post({{"to", "+15550123"}, {"text", "via m1"}, {"modem", "m1"}});
  const json items = Body(Call("GET", "/v1/modems"))["items"];
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["name"], "m0");
  EXPECT_EQ(items[0]["port"], "/dev/ttyUSB0");
  EXPECT_EQ(items[0]["imei"], "350000000000000");
  EXPECT_EQ(items[0]["connected"], true);
  EXPECT_EQ(items[0]["sim"], "ready");
  EXPECT_EQ(items[0]["registration"], "home");
  EXPECT_EQ(items[0]["operator"], "Test Network");
  EXPECT_EQ(items[0]["signal"], 20);
  EXPECT_EQ(items[0]["health"], "ok");
  EXPECT_EQ(items[0]["queued"], 0);
  EXPECT_EQ(items[0]["sent_last_hour"], 0);
  EXPECT_EQ(items[1]["health"], "degraded");
  EXPECT_EQ(items[1]["queued"], 1);
  EXPECT_EQ(items[2]["connected"], false) << "its gateway has not been heard of";
  EXPECT_EQ(items[2]["health"], "down");
}

// One sample or comment line of the Prometheus text format (0.0.4).
TEST_F(ApiTest, MetricsFollowThePrometheusTextFormat) {
  Post({{"to", "+15550123"}, {"text", "x"}});
  metrics.send.Observe(0.3);
  metrics.send.Observe(12);
  Call("GET", "/v1/inbox");
  const HttpResponse r = Call("GET", "/metrics");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType, "text/plain; version=0.0.4; charset=utf-8");
  const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .+)");
  const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
  const std::regex sample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\.)*"(?:,[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\\n]|\\.)*")*\})? (-?[0-9.e+-]+|\+Inf|-Inf|NaN))");
  std::istringstream in(r.body);
  std::string line, family, familyType;
  std::map<std::string, double> values;
  std::set<std::string> families;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, help)) continue;
    if (std::regex_match(line, m, type)) {
      family = m[1];
      familyType = m[2];
      EXPECT_TRUE(families.insert(family).second) << "family twice: " << family;
      continue;
    }
    ASSERT_TRUE(std::regex_match(line, m, sample)) << "not a sample line: " << line;
    const std::string name = m[1];
    const bool belongs =
        name == family || (familyType == "histogram" &&
                           (name == family + "_bucket" || name == family + "_sum" || name == family + "_count"));
    EXPECT_TRUE(belongs) << name << " under " << family;
    values[name + std::string(m[2])] = std::stod(m[3] == "+Inf" ? "inf" : std::string(m[3]));
  }
  EXPECT_EQ(values["veskgsm_messages{state=\"queued\"}"], 1);
  EXPECT_EQ(values["veskgsm_messages{state=\"sent\"}"], 0);
  EXPECT_EQ(values["veskgsm_send_duration_seconds_count"], 2);
  EXPECT_EQ(values["veskgsm_send_duration_seconds_bucket{le=\"0.5\"}"], 1);
  EXPECT_EQ(values["veskgsm_send_duration_seconds_bucket{le=\"10\"}"], 1);
  EXPECT_EQ(values["veskgsm_send_duration_seconds_bucket{le=\"+Inf\"}"], 2);
  EXPECT_NEAR(values["veskgsm_send_duration_seconds_sum"], 12.3, 1e-6);
  EXPECT_GE(values["veskgsm_http_responses_total{class=\"2xx\"}"], 2);
  for (const char* f : {"veskgsm_modem_connected", "veskgsm_modem_signal", "veskgsm_hook_failures_total",
                        "veskgsm_store_duration_seconds", "veskgsm_webhook_deliveries"})
    EXPECT_TRUE(families.count(f)) << f;
}

TEST_F(ApiTest, StoreUnavailableIs503AndRecovers) {
  const std::int64_t id = Post({{"to", "+15550123"}, {"text", "before"}});
  store->SetAvailable(false);
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{{"GET", "/v1/messages"},
                                                                                       {"GET", "/v1/messages/1"},
                                                                                       {"GET", "/v1/inbox"},
                                                                                       {"GET", "/v1/modems"},
                                                                                       {"GET", "/v1/status"},
                                                                                       {"GET", "/metrics"}}) {
    const HttpResponse r = Call(method, target);
    EXPECT_EQ(r.status, 503) << target;
    EXPECT_EQ(Code(r), "store_unavailable") << target;
  }
  const HttpResponse post = Call("POST", "/v1/messages", json{{"to", "+15550123"}, {"text", "during"}}.dump());
  EXPECT_EQ(post.status, 503);
  EXPECT_EQ(Call("GET", "/", "", {}, false).status, 200) << "the page needs no store";
  store->SetAvailable(true);
  EXPECT_EQ(Call("GET", "/v1/messages/" + std::to_string(id)).status, 200);
  EXPECT_EQ(store->Inner().ListMessages({}).size(), 1u) << "the refused request left nothing";
}

TEST_F(ApiTest, StatusHasTheLastHourByMinute) {
  store->Inner().UpdateGateway({"gw", 10, kT0, kT0, std::nullopt});
  for (int i = 0; i < 3; ++i) {
    NewMessage m;
    m.to = "+15550123";
    m.text = "x";
    const std::int64_t id = store->Inner().Queue(m, kT0 - 120000 * i);
    ClaimRequest claim;
    claim.modem = "m0";
    claim.claimer = "gw";
    claim.now = kT0 - 120000 * i;
    ASSERT_TRUE(store->Inner().Claim(claim));
    store->Inner().RecordSent(id, "gw", {i}, kT0 - 120000 * i);
  }
  const json s = Body(Call("GET", "/v1/status"));
  EXPECT_EQ(s["gateway"], "gw");
  EXPECT_EQ(s["queue"]["sent"], 3);
  ASSERT_EQ(s["last_hour"]["sent"].size(), 60u);
  EXPECT_EQ(s["last_hour"]["sent"][59], 1);
  EXPECT_EQ(s["last_hour"]["sent"][57], 1);
  EXPECT_EQ(s["last_hour"]["sent"][55], 1);
  EXPECT_EQ(s["last_hour"]["received"][59], 0);
  EXPECT_TRUE(s["errors"].is_array());
  EXPECT_EQ(s["webhooks"]["pending"], 0);
}

// ------------------------------------------------------------------ the server

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// Sends raw bytes to the server and reads what comes back until it closes
// or a second passes.
std::string Raw(int port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    timeval t{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

class ServerTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    server = std::make_unique<HttpServer>(*api, 4);
    port = server->Start("127.0.0.1", 0);
  }
  void TearDown() override { server.reset(); }

  std::unique_ptr<HttpServer> server;
  int port = 0;
};

TEST_F(ServerTest, RoundTripOverASocket) {
  httplib::Client client("127.0.0.1", port);
  httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kToken}};
  auto posted =
      client.Post("/v1/messages", auth, R"({"to": "+15550123", "text": "over the wire"})", "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 202);
  EXPECT_EQ(posted->get_header_value("Content-Type"), "application/json");
  const std::int64_t id = json::parse(posted->body)["id"];
  EXPECT_EQ(posted->get_header_value("Location"), "/v1/messages/" + std::to_string(id));
  auto got = client.Get(("/v1/messages/" + std::to_string(id)).c_str(), auth);
  ASSERT_TRUE(got);
  EXPECT_EQ(json::parse(got->body)["text"], "over the wire");
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<script src=\"/status.js\""), std::string::npos);
  auto denied = client.Get("/v1/inbox");
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->status, 401);
  EXPECT_EQ(json::parse(denied->body)["error"]["code"], "unauthorized");
}

TEST_F(ServerTest, BodiesOverTheLimitAre413) {
  httplib::Client client("127.0.0.1", port);
  httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kToken}};
  auto r = client.Post("/v1/messages", auth, std::string(kMaxBody + 1, ' '), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  EXPECT_EQ(json::parse(r->body)["error"]["code"], "too_large");
  // Announced but never sent: the server reads no further than the
  // connection lets it, and either says 413 or closes.
  const std::string answer = Raw(port, "POST /v1/messages HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n");
  EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 413", 0) == 0) << answer.substr(0, 80);
  EXPECT_TRUE(store->Inner().CountByState().empty());
}

TEST_F(ServerTest, MalformedBytesNeitherCrashNorLeak) {
  // A first round opens what the server keeps for good (its pool's threads).
  Raw(port, "GET /v1/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const int before = OpenDescriptors();
  const std::string auth = std::string("Authorization: Bearer ") + kToken + "\r\n";
  const std::vector<std::string> inputs = {
      "",
      "\r\n\r\n",
      "GARBAGE\r\n\r\n",
      "GET\r\n\r\n",
      "GET / HTTP/9.9\r\n\r\n",
      "GET /v1/health HTTP/1.1\r\nHost: x\r\nNoColonHere\r\n\r\n",
      "GET /v1/messages/%zz HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n",
      "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(20000, 'b') + "\r\n\r\n",
      "POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 50\r\n\r\n{\"to\": \"+1",
      "POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: -3\r\n\r\n",
      "POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 99999999999999999999999\r\n\r\n",
      "POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + auth + "Transfer-Encoding: chunked\r\n\r\nZZ\r\nxx\r\n0\r\n\r\n",
      "POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + auth +
          "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\nxx\r\n",
      "POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + auth + "Content-Length: 5\r\n\r\n\x00\x01\x02\x03\x04",
      std::string("GET /\x00/ HTTP/1.1\r\n\r\n", 19),
      "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\n\r\nGET /v1/health HTTP/1.1\r\n\r\n",
  };
  for (const std::string& input : inputs) {
    const std::string answer = Raw(port, input);
    if (!answer.empty()) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 ", 0), 0u) << answer.substr(0, 60);
    }
  }
  // Still serving, and every connection's descriptor closed again.
  httplib::Client client("127.0.0.1", port);
  auto r = client.Get("/v1/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  int after = OpenDescriptors();
  for (int i = 0; i < 50 && after > before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = OpenDescriptors();
  }
  EXPECT_LE(after, before) << "descriptors leaked";
}

}  // namespace
}  // namespace vesk::gateway
