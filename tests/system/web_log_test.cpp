// The logs over the web, with the real event log and the real log database, and with one that
// answers nonsense.
#include <algorithm>
#include <limits>

#include <fenro/event_log.h>

#include "support/log_rows.h"
#include "support/web_request.h"

using namespace ormel::test;

namespace {

constexpr const char* EVENT = "/ormel/log/event";
constexpr const char* CLIENT = "/ormel/log/client";
constexpr const char* SERVER = "/ormel/log/server";
constexpr const char* CLEANUP = "/ormel/log/cleanup";
constexpr const char* DUMP = "/ormel/log/dump";
constexpr const char* EVENTS = "/var/lib/fenro/event.db";
constexpr const char* DAEMON = "/usr/lib/fenro/ormeld";

// The numbers of the rows of a page, in their order.
std::vector<int> ids(const std::string& body) {
  std::vector<int> found;
  for (size_t at = 0; (at = body.find("\"id\":", at)) != std::string::npos; ++at)
    found.push_back(std::stoi(body.substr(at + (body[at + 5] == '"' ? 6 : 5))));
  return found;
}

class LogEvent : public WebHost {
 protected:
  void SetUp() override {
    WebHost::SetUp();
    for (const char* more : {"", "-wal", "-shm"}) fs::remove(std::string(EVENTS) + more);
  }
  static void add(const std::string& text) {
    naslog_event event{};
    event.type = 1;
    std::strcpy(event.event_user, "am\xff");
    text.copy(event.event_desc, sizeof event.event_desc - 1);
    event.event_datetime.tm_year = 124;  // 7 March 2024
    event.event_datetime.tm_mon = 2;
    event.event_datetime.tm_mday = 7;
    ASSERT_EQ(naslog_event_add(&event), 0);
  }
};

TEST_F(LogEvent, ShowsThePagesOfThisServiceAlone) {
  EXPECT_EQ(cgi(EVENT, admin).body, R"({"data":[],"error":0,"total":0})");
  for (int i = 0; i < 60; ++i)
    add(i % 2 == 0 ? "[ORMEL Service] \"x\"\n is up." : "[Other] is up.");
  EXPECT_THAT(
      cgi(EVENT, admin + "&lower=0&upper=0").body,
      testing::StrEq(
          R"({"data":[{"application":"","category":"","computer":"","date":"2024-03-07",)"
          R"("description":"[ORMEL Service] \"x\"\n is up.","id":"59","ip":"","message_id":"",)"
          "\"time\":\"00:00:00\",\"type\":\"1\",\"user\":\"am\xef\xbf\xbd\"}],\"error\":0,"
          "\"total\":30}"));
  EXPECT_EQ(ids(cgi(EVENT, admin).body).size(), 30U) << "50 is the default";
  EXPECT_THAT(ids(cgi(EVENT, admin + "&lower=1&upper=2").body), ElementsAre(57, 55));
  EXPECT_THAT(ids(cgi(EVENT, admin + "&sort=1&lower=28&upper=40").body), ElementsAre(57, 59));
  EXPECT_EQ(cgi(EVENT, admin + "&lower=9&upper=2").body, R"({"data":[],"error":0,"total":30})");
  EXPECT_THAT(ids(cgi(EVENT, admin + "&lower=-9999999999&upper=0").body), ElementsAre(59));
  write(EVENTS, std::string(4096, 'x'));
  EXPECT_EQ(cgi(EVENT, admin).body, refusal(42, "query log fail"));
}

class LogPages : public WebHost {
 protected:
  void SetUp() override {
    WebHost::SetUp();
    // That of another test may have killed it.
    if (bus(ormel::log_db::SERVICE, ormel::log_db::PRIVILEGE_USER_BLOCK_CHECK, "x").empty())
      start_daemon(DAEMON);
    ASSERT_TRUE(comes_true(
        [] { return !bus(ormel::log_db::SERVICE, "db_privilege_user_block_check", "x").empty(); }));
    bus(ormel::log_db::SERVICE, ormel::log_db::CONN_SERVER_LOG.clean);
    bus(ormel::log_db::SERVICE, ormel::log_db::CONN_CLIENT_LOG.clean);
  }
  static void add_server(const char* user, std::uint64_t time) {
    // Number, user, type, seconds, time, device, its two addresses, rates, totals, interface,
    // event.
    db_conn_server_log row{0, {}, 4, 60, time, "phone", "192.0.2.1", "10.0.0.2", 0, 0, 7, 8, {}, 2};
    std::strcpy(row.username, user);
    bus(ormel::log_db::SERVICE, ormel::log_db::CONN_SERVER_LOG.insert, bytes_of(row));
  }
  static void add_client() {
    // Number, profile, type, seconds, time, address, rates, totals, country, outer address, event.
    const db_conn_client_log_data row{0, "of\"fice", 1024, 5,    1709769600,     "10.0.0.3", 0,
                                      0, 0,          0,    "NO", "198.51.100.1", 0};
    bus(ormel::log_db::SERVICE, ormel::log_db::CONN_CLIENT_LOG.insert, bytes_of(row));
  }
  [[nodiscard]] std::string server(const std::string& query = "") const {
    return cgi(SERVER, admin + query).body;
  }
};

TEST_F(LogPages, ShowARowWithItsMembers) {
  EXPECT_EQ(server(), R"({"data":[],"error":0,"total":0})");
  add_server("bob", 1709769660);
  add_client();
  EXPECT_THAT(
      server(),
      MatchesRegex(
          R"(\{"data":\[\{"action":2,"device_info":"phone","id":[0-9]+,"remote_ip":"10.0.0.2",)"
          R"("rx_total":8,"source_ip":"192.0.2.1","time":"2024/03/07 00:01","tx_total":7,"type":4,)"
          R"("uptime":60,"username":"bob"\}\],"error":0,"total":1\})"));
  EXPECT_THAT(
      cgi(CLIENT, admin).body,
      MatchesRegex(
          R"(\{"data":\[\{"action":0,"country_code":"NO","id":[0-9]+,"local_ip":"10.0.0.3",)"
          R"("real_ip":"198.51.100.1","rx_total":0,"time":"2024/03/07 00:00","tx_total":0,)"
          R"("type":1024,"uptime":5,"username":"of\\"fice"\}\],"error":0,"total":1\})"));
  write("/etc/config/Corlin.conf", "[System]\nDate Format = 5\nTime Format = 1\n");
  EXPECT_THAT(server(), HasSubstr(R"("time":"07-03-2024 12:01 AM")"));
  fs::remove("/etc/config/Corlin.conf");
}

TEST_F(LogPages, AreCutAndOrderedAsAsked) {
  for (int i = 0; i < 60; ++i)
    add_server(i % 2 == 0 ? "amy" : "bob", 1709769600 + static_cast<std::uint64_t>(i / 10));
  const std::vector<int> all = ids(server("&order=asc&upper=59"));
  ASSERT_EQ(all.size(), 60U);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end())) << "the oldest first";
  const auto id = [&](int row) { return all.at(static_cast<size_t>(row)); };
  EXPECT_EQ(ids(server()).size(), 51U) << "rows 0 to 50";
  EXPECT_EQ(ids(server()).front(), id(59)) << "the newest first";
  EXPECT_THAT(ids(server("&lower=10&upper=11")), ElementsAre(id(49), id(48)));
  EXPECT_THAT(ids(server("&order=DESC&upper=1")), ElementsAre(id(0), id(1)))
      << "the word counts to the letter";
  EXPECT_THAT(ids(server("&order=&upper=0")), ElementsAre(id(59)));
  EXPECT_THAT(ids(server("&field=1&order=asc&upper=1")), ElementsAre(id(0), id(2)))
      << "by name, then by number";
  EXPECT_EQ(ids(server("&upper=99999999999999999999")).size(), 60U);
  for (const char* none :
       {"&lower=60&upper=99", "&lower=9&upper=8", "&field=99", "&field=-1", "&lower=-5&upper=5",
        "&lower=9223372036854775807&upper=-9223372036854775808"})
    EXPECT_THAT(server(none), HasSubstr(R"({"data":[],"error":0,"total":)")) << none;
}

TEST_F(LogPages, ComeWholeWhenTheyAreLong) {
  constexpr int ROWS = 10'000;
  for (int i = 0; i < ROWS; ++i) {
    add_server("bob", 1709769600);
    add_client();
  }
  const std::string query = admin + "&lower=0&upper=" + std::to_string(ROWS - 1);
  for (const char* route : {SERVER, CLIENT}) {
    const std::string body = cgi(route, query).body;
    EXPECT_EQ(ids(body).size(), size_t{ROWS}) << route;
    EXPECT_THAT(body, EndsWith(R"(],"error":0,"total":10000})"));
  }
}

TEST_F(LogPages, AreCleanedByTheirKind) {
  const std::tuple<const char*, bool, bool> rows[] = {
      {"", true, true},
      {"&type=65568", true, true},
      {"&type=SPPTP", true, true},
      {"&type=4096x", true, false},
      {"&type=24", false, true},
      {"&type=5911", false, false},
  };
  for (const auto& [query, server_left, client_left] : rows) {
    SCOPED_TRACE(query);
    if (ids(server()).empty()) add_server("bob", 1);
    if (ids(cgi(CLIENT, admin).body).empty()) add_client();
    EXPECT_EQ(cgi(CLEANUP, admin + query).body, R"({"error":0})");
    EXPECT_EQ(!ids(server()).empty(), server_left);
    EXPECT_EQ(!ids(cgi(CLIENT, admin).body).empty(), client_left);
  }
}

class LogAnswers : public WebHost {};

TEST_F(LogAnswers, AreReadAsFarAsTheyReach) {
  db_conn_server_log row{};
  row.id = 1;
  row.time = std::numeric_limits<std::uint64_t>::max() / 2;  // no year that can be written
  row.uptime = std::numeric_limits<std::uint64_t>::max();
  std::fill(std::begin(row.username), std::end(row.username), 'u');  // without its end
  std::fill(std::begin(row.source_ip), std::end(row.source_ip), '\xfe');
  const std::uint64_t head[] = {3, 7, 0};
  std::string body;
  {
    const ScriptedService daemon{ormel::log_db::SERVICE,
                                 DAEMON,
                                 {ormel::log_db::CONN_SERVER_LOG.query},
                                 bytes_of(head) + bytes_of(row) + bytes_of(row).substr(1)};
    body = cgi(SERVER, admin).body;
  }
  EXPECT_EQ(ids(body).size(), 1U);
  EXPECT_THAT(body, EndsWith(R"(],"error":0,"total":7})"));
  for (const std::string& text :
       {R"("username":")" + std::string(sizeof row.username, 'u') + '"',
        std::string(R"("time":"",)"),  // all of it is empty, not the date alone
        std::string(R"("uptime":18446744073709551615,)")})
    EXPECT_THAT(body, HasSubstr(text));
  EXPECT_THAT(body, Not(HasSubstr("\xfe")));
  EXPECT_EQ(cgi(SERVER, admin).body, R"({"data":[],"error":0,"total":0})")
      << "nobody serves any more";
  EXPECT_EQ(cgi(CLEANUP, admin + "&type=1").body, R"({"error":0})");
}

constexpr const char* ARCHIVE = "/tmp/ormel_dump_log.tar.gz";
constexpr const char* DUMP_SCRIPT = "/etc/init.d/ormel_dump_log.sh";
class LogDump : public WebHost {};

TEST_F(LogDump, SendsAnArchiveWithoutSecrets) {
  const std::pair<const char*, const char*> files[] = {
      {VPN_CONF,
       "[PPTP_CLIENT1]\nProfile File = shown1\nAccessCode = hiddenA\n[L2TP]\nPSK = hiddenB\n"
       "[WIREGUARD]\nServer private key = hiddenC\nVPN Port = 443\n"},
      {"/etc/config/ormel/pelmar.conf",
       "[Join Pelmar]\nPELMAR_ORG_ID = shown2\nPELMAR_TOKEN = hiddenD\n"},
      {"/etc/config/ormel/cloudagent.cfg", "DEV_ID=\"shown3\"\nDEV_TOKEN=\"hiddenE\"\n"},
      {"/etc/config/ormel/wireguard/server_peers.conf", "[Peer1]\nName = shown4\nPSK = hiddenF\n"},
      {"/etc/config/ormel/wireguard/peer_psk1", "hiddenG\n"},
      {"/etc/config/openvpn/clients/client1",
       "client\r\nremote shown5 1194 udp\r\n# my word is hiddenH\n<connection>\nremote shown6 "
       "443\n</connection>\n"
       "setenv WORD hiddenI\n<key>\n-----BEGIN PRIVATE KEY-----\nhiddenJ\n-----END PRIVATE "
       "KEY-----\n</key>\n"
       "<auth-user-pass>\nbob\nhiddenK\n</auth-user-pass>\nverb 3\n"},
      {"/etc/ppp/chap-secrets", "bob * \"hiddenL\" *\n"},
      {LOG,
       "1 [INFO] readBuffer {\"cfg\":\"DEV_ID=\\\"shown7\\\"\\nDEV_TOKEN=\\\"hiddenM\\\"\\n\"}\n"
       "2 Authorization: Bearer hiddenN\n3 shown8\n"},
      {"/var/log/ormel_online_users", "ppp0 192.0.2.1 7 a b 1 1 c2hvd245\n"},
  };
  for (const auto& [path, text] : files) {
    fs::create_directories(fs::path(path).parent_path());
    write(path, text);
  }
  fs::create_symlink("/etc/config/target", ARCHIVE);

  const WebReply reply = cgi(DUMP, admin);
  const std::string content = run({"/usr/bin/tar", "-xzO"}, {"PATH=/usr/bin"}, reply.body).out;

  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.head,
            "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
            "filename=ormel_dump_log.tar.gz\r\nContent-Length: " +
                std::to_string(reply.body.size()));
  EXPECT_THAT(content, Not(HasSubstr("hidden")));
  for (int i = 1; i <= 8; ++i) EXPECT_THAT(content, HasSubstr("shown" + std::to_string(i)));
  for (const char* text :
       {"c2hvd245", "PSK = (blanked)", "VPN Port = 443", "Linux", "setenv (blanked)", "peer_psk1"})
    EXPECT_THAT(content, HasSubstr(text));
  EXPECT_FALSE(fs::exists("/etc/config/target")) << "a link in its place is not followed";
  EXPECT_EQ(mode_of(ARCHIVE), 0600U);
  for (const auto& entry : fs::directory_iterator("/tmp"))
    EXPECT_FALSE(entry.path().filename().string().starts_with("ormel_dump."))
        << "nothing is left behind";
}

TEST_F(LogDump, TellsThatThereIsNoArchive) {
  fs::remove(ARCHIVE);
  for (const int status : {3, 0}) {
    record_calls(DUMP_SCRIPT, status);
    EXPECT_EQ(cgi(DUMP, admin).body, refusal(60, "command failed"));
  }
  EXPECT_THAT(recorded("ormel_dump_log.sh"), ElementsAre("dump_log", "dump_log"));
  fs::remove(DUMP_SCRIPT);
  EXPECT_EQ(cgi(DUMP, admin).body, refusal(60, "command failed"));
}

}  // namespace
