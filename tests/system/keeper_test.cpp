// The keeper: what is on and ends is started again, what was turned off stays off, and a receiver
// hears of it.
// appliance: --pair
#include <regex>

#include <fenro/event_log.h>

#include "support/far_appliance.h"
#include "support/log_rows.h"
#include "support/ormelctl.h"
#include "support/web_request.h"

namespace ormel::test {
namespace {

constexpr int PATIENCE = 60;  // seconds; a busy machine is slow
constexpr const char* SECTION = "DROVIK_CLIENT1";
const std::string MORVID = "/usr/lib/fenro/morvid DROVIK";

std::string pids(const std::string& command) {
  return run({"/usr/bin/pgrep", "-f", "^" + command}).out;
}

// Whether the keeper comes to say this of a section.
bool comes_to(const std::string& section, const std::string& state) {
  const std::regex row{R"re("section":")re" + section + R"re("[^}]*"state":")re" + state + '"'};
  return comes_true([&] { return std::regex_search(bus("KeeperService", "keeper.show"), row); },
                    PATIENCE);
}

int events(const std::string& text) {
  return naslog_event_query_count_ex(-1, nullptr, nullptr, nullptr, nullptr, nullptr, text.c_str(),
                                     nullptr, nullptr);
}

class Keeper : public testing::Test {
 protected:
  void SetUp() override {
    if (const Fd device{open("/dev/net/tun", O_RDWR | O_CLOEXEC)}; !device)
      GTEST_SKIP() << "no TUN device";
    fs::remove(VPN_CONF);
    ASSERT_EQ(run({"/etc/init.d/vpn_common.sh", "setup_vpn_entrance"}).status, 0);
    write("/etc/config/vpn_user_ex.conf", "guest:0:0:0:0:1\nadmin:1:1:1:0:0\n");
    ASSERT_EQ(shell("ormel --type=SDROVIK --modify=0 --enable=TRUE --psk=key --port=4443").status,
              0);
    ASSERT_TRUE(comes_to("DROVIK", "running"));
  }
  void TearDown() override {
    far::cli({"--type=DROVIK", "--remove=1"});
    ctl("notify rm ops --yes");
    for (const char* server : {"SDROVIK", "SOVPN", "SWG"})
      cli({std::string("--type=") + server, "--modify=0", "--enable=FALSE"});
  }
  // A profile over there that leads here, and its connection.
  void connect(const std::string& pass) const {
    ASSERT_EQ(far::cli(words_of("--type=DROVIK --add --name=office --host=192.168.77.1 "
                                "--port=4443 --user=guest --psk=key --pass=" +
                                pass))
                  .status,
              0);
    ASSERT_EQ(far::cli({"--type=DROVIK", "--connect=1"}).status, 0);
  }
  static bool client_is(bool up) {
    return comes_true([&] { return far::conf_value(SECTION, "LocalIP").empty() != up; }, PATIENCE);
  }
  // The profile over there.
  static bool is_left_alone() {
    return far::run({"/usr/bin/mibsh", "KeeperService.keeper.show"}).out.find("left-alone") !=
           std::string::npos;
  }
  const std::string password = password_of("guest");
};

TEST_F(Keeper, StartsServersThatWereKilledAgain) {
  ASSERT_EQ(cli({"--type=SOVPN", "--modify=0", "--enable=TRUE"}).status, 0);
  ASSERT_EQ(shell("ormel --type=SWG --modify=0 --server_name=office --server_ip=198.18.7.1 "
                  "--server_mask=24 --enable=TRUE")
                .status,
            0);
  const bool userspace = !pids("wireguard-go wg0").empty();
  const std::tuple<const char*, std::string, std::string, const char*, bool> rows[] = {
      {"DROVIK", MORVID, "Drovik", "fenro_drovik", true},
      {"OPENVPN", "/usr/sbin/openvpn --daemon openvpn-server", "OpenVPN", "fenro_openvpn", true},
      {"WG", "wireguard-go wg0", "WireGuard", "fenro_wireguard", userspace},
  };
  for (const auto& [section, command, label, rules, has_process] : rows) {
    if (!has_process) continue;  // the kernel's
    SCOPED_TRACE(label);
    ASSERT_TRUE(comes_to(section, "running"));
    const std::string before = pids(command);
    run({"/usr/bin/pkill", "-KILL", "-f", "^" + command});
    EXPECT_TRUE(comes_true(
        [&, &name = command] { return !pids(name).empty() && pids(name) != before; }, PATIENCE));
    const std::string told = label + " server had ended unexpectedly and was started again";
    EXPECT_TRUE(comes_true([&] { return events(told) == 1; }, PATIENCE));
    ASSERT_TRUE(comes_to(section, "running"));
    EXPECT_EQ(events(told), 1) << "one event for one end";
    EXPECT_EQ(run({"/usr/sbin/nft", "list", "table", "ip", rules}).status, 0);
  }
}

TEST_F(Keeper, WaitsForItsPortAndObeysThatAServerIsOff) {
  const auto take_port = [] {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(4443);
    Fd squatter{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    run({"/usr/bin/pkill", "-KILL", "-f", "^" + MORVID});
    EXPECT_TRUE(comes_true([&] {
      return bind(squatter.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }));
    return squatter;
  };
  const std::string failed = "The Drovik server does not run";
  {
    const Fd squatter = take_port();
    ASSERT_TRUE(comes_to("DROVIK", "failed"));
    EXPECT_EQ(pids(MORVID), "");
  }
  EXPECT_TRUE(comes_to("DROVIK", "running")) << "the port is free";
  EXPECT_EQ(events(failed), 1) << "of several attempts, the first one tells";
  {
    const Fd squatter = take_port();
    ASSERT_TRUE(comes_to("DROVIK", "failed"));
    // As a person's hand may be quicker than the script that it starts.
    run({"/sbin/setcfg", "DROVIK", "Enable", "FALSE", "-f", VPN_CONF});
  }
  ASSERT_TRUE(comes_to("DROVIK", "left-alone"));
  EXPECT_EQ(run({"/etc/init.d/vpn_drovik.sh", "keep"}).status, 4)
      << "the script itself would not have done it";
  EXPECT_EQ(pids(MORVID), "");
  EXPECT_EQ(cli({"--type=SDROVIK", "--modify=0", "--enable=TRUE"}).status, 0);
  EXPECT_TRUE(comes_to("DROVIK", "running"));
}

TEST_F(Keeper, DialsAgainForAKilledClientIfItsProfileSaysSo) {
  for (const bool reconnect : {true, false}) {
    SCOPED_TRACE(reconnect);
    connect(password);
    ASSERT_TRUE(client_is(true));
    far::run({"/sbin/setcfg", SECTION, "Reconnect", reconnect ? "1" : "0", "-f", VPN_CONF});
    far::run({"/usr/sbin/nft", "delete", "table", "ip",
              "fenro_dtunc2501"});  // as a firewall that starts again does
    EXPECT_EQ(far::run({"/usr/bin/pkill", "-KILL", "-x", "morvic"}).status, 0);
    EXPECT_TRUE(client_is(false)) << "a dead tunnel does not look connected";
    if (reconnect) {
      EXPECT_TRUE(client_is(true));
      EXPECT_EQ(far::run({"/usr/sbin/nft", "list", "table", "ip", "fenro_dtunc2501"}).status, 0)
          << "its NAT is back";
      const auto tells = [](const char* text) {
        return far::run({"/usr/sbin/ormelctl", "log", "events"}, PLACES).out.find(text) !=
               std::string::npos;
      };
      EXPECT_TRUE(comes_true([&] { return tells("\"office\" (Drovik) is back after"); }, PATIENCE));
      EXPECT_TRUE(tells("\"office\" (Drovik) is lost: its daemon has ended"));
    } else {
      EXPECT_TRUE(comes_true(is_left_alone, PATIENCE));
      EXPECT_NE(far::run({"/usr/bin/pgrep", "-x", "morvic"}).status, 0);
    }
    far::cli({"--type=DROVIK", "--remove=1"});
  }
}

TEST_F(Keeper, TriesAWrongPasswordOnce) {
  const auto refusals = [] {
    const auto rows = log_rows<db_conn_server_log>(log_db::CONN_SERVER_LOG.query);
    return std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row.action == 1; });
  };
  const auto before = refusals();
  connect("wrong");
  EXPECT_TRUE(comes_true(is_left_alone, PATIENCE));
  EXPECT_EQ(refusals(), before + 1);
  EXPECT_EQ(far::run({"/etc/init.d/vpn_drovik_client.sh", "keep", "1"}).status, 4)
      << "the script itself would not try again";
}

// A receiver on the loopback: takes one request and answers it.
class Receiver {
 public:
  Receiver() : listener_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(listener_.get(), 4), 0);
    EXPECT_EQ(getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/events";
  }
  // Head and body of the next request, which gets this answer.
  std::pair<std::string, std::string> take(const std::string& answer) const {
    Fd peer;
    const auto accepts = [&] {
      peer = Fd{accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
      return static_cast<bool>(peer);
    };
    EXPECT_TRUE(comes_true(accepts, PATIENCE));
    std::string text;
    char piece[4096];
    ssize_t got = 0;
    while (!text.ends_with('}') && (got = recv(peer.get(), piece, sizeof piece, 0)) > 0)
      text.append(piece, static_cast<size_t>(got));  // the document ends it
    const std::string reply =
        "HTTP/1.1 " + answer + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    send(peer.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    const size_t end = std::min(text.find("\r\n\r\n"), text.size());
    return {text.substr(0, end), text.substr(std::min(end + 4, text.size()))};
  }
  std::string url;

 private:
  Fd listener_;
};

TEST_F(Keeper, NotifiesAReceiverThatCanCheckTheSignature) {
  // The second one accepts nothing: its deliveries take their ten seconds.
  const Receiver receiver, silent;
  write("/tmp/secret", "secret-of-ours\n");
  const auto add = [](const char* name, const std::string& url) {
    return ctl({"notify", "add", name, "--to", url, "--events", "restarted", "--secret-file",
                "/tmp/secret"})
        .status;
  };
  ASSERT_EQ(add("dead", silent.url), 0);
  ASSERT_EQ(add("ops", receiver.url), 0);
  run({"/usr/bin/pkill", "-KILL", "-f", "^" + MORVID});
  ASSERT_TRUE(comes_to("DROVIK", "running")) << "nobody waits for the receivers";
  for (const char* answer : {"500 Later", "302 Found\r\nLocation: http://127.0.0.1:1/", "200 OK"}) {
    const auto [head, body] = receiver.take(answer);
    const std::string sum =
        run({"/usr/bin/openssl", "dgst", "-sha256", "-r", "-hmac", "secret-of-ours"}, {}, body).out;
    EXPECT_THAT(head, HasSubstr("X-Ormel-Signature: sha256=" + sum.substr(0, 64))) << body;
    EXPECT_THAT(body, HasSubstr(R"("event":"restarted","subject":"DROVIK")"));
  }
  EXPECT_TRUE(comes_true([] { return ctl("notify list").out.find("200 in ") != std::string::npos; },
                         PATIENCE));
  EXPECT_THAT(ctl("notify list --json").out, Not(HasSubstr("secret-of")));
  EXPECT_EQ(mode_of("/etc/config/ormel/keeper.conf"), 0600);
  for (const char* name : {"dead", "ops"})
    EXPECT_EQ(ctl(std::string("notify rm ") + name + " --yes").status, 0);
  for (const char* url :
       {"http://192.0.2.1/", "https://user:pass@hooks.example/", "file:///etc/shadow", "mail:-X",
        "http://127.0.0.1.example.org/", "https://hooks.example/\r\nx"})
    EXPECT_NE(add("bad", url), 0) << url;
}

TEST_F(Keeper, TellsOfALockedUserOnce) {
  const Receiver receiver;
  write("/etc/config/vpn_block.conf", R"({"global":{"enable":true,"limit":3,"time":60}})");
  ASSERT_EQ(ctl("notify add ops --events locked --to " + receiver.url).status, 0);
  const auto fail = [](const char* user, int times) {
    for (; times > 0; --times) bus(log_db::SERVICE, log_db::PRIVILEGE_USER_BLOCK.insert, user);
  };
  fail("guest", 3);
  EXPECT_THAT(receiver.take("200 OK").second, HasSubstr(R"("event":"locked","subject":"guest")"));
  fail("guest", 1);
  fail("bob", 2);
  fail("admin", 3);
  EXPECT_THAT(receiver.take("200 OK").second, HasSubstr(R"("event":"locked","subject":"admin")"));
  EXPECT_EQ(events("User guest is locked for wrong passwords"), 1);
  EXPECT_EQ(events("User bob is locked"), 0);
  bus(log_db::SERVICE, log_db::PRIVILEGE_USER_BLOCK.clean);
  fs::remove("/etc/config/vpn_block.conf");
}

TEST_F(Keeper, WritesMailAndSaysWhyItCannot) {
  static constexpr const char* SENDMAIL = "/usr/sbin/sendmail";
  ASSERT_EQ(ctl("notify add ops --url mail:root --events failed").status, 0);
  const auto send = [](const std::string& program) {
    fs::remove(SENDMAIL);
    if (!program.empty()) write(SENDMAIL, "#!/bin/sh\n" + program, 0755);
    return ctl("notify test ops");
  };
  EXPECT_EQ(send("printf '%s\\n' \"$*\" >/tmp/mail; cat >>/tmp/mail\n").status, 0);
  EXPECT_THAT(read("/tmp/mail"),
              AllOf(StartsWith("-i -- root\nTo: root\nSubject: [ormel] "),
                    EndsWith("\n\nThis is a test of the notifications to ops.\n")));
  EXPECT_THAT(send("exit 75\n").err, HasSubstr("sendmail ends with status 75"));
  EXPECT_THAT(send("").err, HasSubstr("this host has no mail system"));
}

TEST_F(Keeper, PassesOnWhatOtherDaemonsReport) {
  const Receiver receiver;
  ASSERT_EQ(ctl("notify add ops --events gateway,guard --url " + receiver.url).status, 0);
  const auto report = [](const std::string& kind) {
    return bus("KeeperService", "keeper.report",
               R"({"kind":")" + kind +
                   R"(","level":1,"subject":"gateway","text":"Traffic is held back"})");
  };
  for (const char* kind : {"", "test", "nonsense"})
    EXPECT_THAT(report(kind), HasSubstr("\"error\":9")) << kind;
  EXPECT_THAT(report("guard"), HasSubstr("\"error\":0"));
  EXPECT_THAT(receiver.take("200 OK").second,
              HasSubstr(R"("event":"guard","subject":"gateway","text":"Traffic is held back")"));
  const std::string recent = bus("KeeperService", "notify.recent");
  EXPECT_THAT(recent.substr(0, recent.find('}')),
              AllOf(HasSubstr(R"("event":"guard","level":"warning")"),
                    HasSubstr(R"("text":"Traffic is held back")")))
      << "the newest comes first";
}

TEST_F(Keeper, IsSeenAndSetOverTheWeb) {
  const Receiver receiver;
  const std::string admin = "sid=" + begin_session("admin");
  const auto ask = [&](const std::string& path, const std::string& form) {
    return cgi("/ormel/" + path, admin + '&' + form).body;
  };
  EXPECT_THAT(ask("keeper/show", ""),
              AllOf(HasSubstr(R"("section":"DROVIK")"), HasSubstr(R"("state":"running")")));
  EXPECT_THAT(ask("notify/kinds", ""),
              AllOf(HasSubstr(R"({"kind":"failed","text":")"), Not(HasSubstr("\"test\""))));
  EXPECT_THAT(ask("notify/recent", ""), EndsWith(R"(],"error":0})"));
  EXPECT_EQ(ask("notify/set", "name=web&url=http://192.0.2.1/"),
            refusal(9,
                    "the URL begins with https:// (or is this host's own loopback), without a user "
                    "name in it; or it "
                    "is mail:USER"));
  EXPECT_EQ(ask("notify/test", "name=web"), refusal(30, "no target is named web"));
  EXPECT_THAT(ask("notify/set", "name=web&events=failed,locked&url=" + receiver.url),
              HasSubstr(R"({"secret":")"));
  EXPECT_EQ(ask("notify/list", ""), R"({"data":[{"name":"web","url":")" + receiver.url +
                                        R"(","events":"failed locked"}],"error":0})");
  const std::string number = datum(ask("notify/test", "name=web"), "test");
  EXPECT_THAT(receiver.take("200 OK").second, HasSubstr(R"("event":"test")"));
  const auto outcome = [&] { return ask("notify/test", "test=" + number); };
  EXPECT_TRUE(comes_true([&] { return datum(outcome(), "done") == "true"; }, PATIENCE));
  EXPECT_THAT(outcome(), AllOf(HasSubstr(R"("status":200)"), HasSubstr(R"("failure":"")")));
  EXPECT_EQ(ask("notify/set", "name=web&remove=1"), R"({"data":{},"error":0})");
  EXPECT_EQ(ask("notify/list", ""), R"({"data":[],"error":0})");
}

}  // namespace
}  // namespace ormel::test
