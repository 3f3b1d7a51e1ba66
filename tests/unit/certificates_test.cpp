// Certificates in texts, and what is due when.
#include "support/certificates.h"

#include <gtest/gtest.h>

#include "ormel/actions/certificate_rotation.h"

namespace {

using namespace ormel::certificates;
using support::CERTIFICATE;
using support::REVOCATIONS;

// A list as one line: role and subject, or the fault, of each.
std::string summary(const std::vector<Certificate>& list) {
  std::string text;
  for (const Certificate& one : list) {
    text += (text.empty() ? "" : ", ") + std::string(name_of(one.role)) + ": " +
            (one.fault.empty() ? one.subject : '!' + one.fault);
  }
  return text;
}

TEST(Certificates, EachPieceOfATextIsListedOrCalledMalformed) {
  const std::string good = CERTIFICATE;
  const std::string damaged = std::string(CERTIFICATE).replace(40, 1, "!");
  std::string many;
  for (int i = 0; i < 33; ++i) many += good;
  const std::pair<std::string, const char*> rows[] = {
      {good, "web: vpn"},
      {"words\n" + good + "-----BEGIN PRIVATE KEY-----\n!\n-----END PRIVATE KEY-----\n" + good,
       "web: vpn, web: vpn"},
      {good + damaged + good, "web: vpn, web: !malformed, web: vpn"},
      {good + "-----BEGIN CERTIFICATE-----\nMIIB", "web: vpn, web: !malformed"},
      {"", "web: !holds nothing of its kind"},
      {std::string("\0\xff\x1b[2J", 6), "web: !holds nothing of its kind"},
      {REVOCATIONS, "web: !holds nothing of its kind"},
      {"-----BEGIN ", "web: !holds nothing of its kind"},
      {"-----BEGIN CERTIFICATE-----", "web: !malformed"},
      {many, "web: !too large to be looked at"},
      {good + std::string(MOST_BYTES, '\n'), "web: !too large to be looked at"},
  };
  for (const auto& [text, expected] : rows) {
    std::vector<Certificate> list;
    add_pem(text, Certificate{}, list);
    EXPECT_EQ(summary(list), expected) << text.substr(0, 200);
  }
  std::vector<Certificate> list;
  add_pem(many.substr(good.size()), Certificate{}, list);
  EXPECT_EQ(list.size(), MOST_CERTIFICATES);
}

// The library would ask the terminal for its password.
TEST(Certificates, AnEncryptedPieceAsksNobody) {
  const std::string pem = CERTIFICATE;
  const size_t line = pem.find('\n') + 1;
  const std::string head =
      "Proc-Type: 4,ENCRYPTED\nDEK-Info: AES-256-CBC,00112233445566778899AABBCCDDEEFF\n\n";
  std::vector<Certificate> list;
  testing::internal::CaptureStderr();
  add_pem(std::string(pem).insert(line, head), Certificate{}, list);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(summary(list), "web: !malformed");
}

TEST(Certificates, AProfileShowsItsBlocksAndNoKey) {
  const std::string pem = CERTIFICATE;
  const std::string profile = "client\nca other.crt\n# <ca>\n<ca>\n" + pem + pem +
                              "</ca>\n<cert>\n  rubbish\n</cert>\n" + "<key>\n" + pem +
                              "</key>\n<pkcs12>\nAAAA\n</pkcs12>\n<crl-verify>\n" + REVOCATIONS +
                              "</crl-verify>\n";
  Certificate like;
  like.profile = "far";
  like.index = 7;
  std::vector<Certificate> list;

  add_profile(profile, like, list);

  EXPECT_EQ(summary(list),
            "profile-ca: vpn, profile-ca: vpn, profile-cert: !holds nothing of its kind, "
            "profile-cert: !in a PKCS#12 block, which is not opened, profile-crl: vpn");
  for (const Certificate& one : list) {
    EXPECT_EQ(one.profile, "far");
    EXPECT_EQ(one.index, 7);
    EXPECT_EQ(one.ends(), one.fault.empty());
    EXPECT_LE(one.not_before, one.not_after);
  }
}

constexpr std::time_t NOW = 2000 * DAY;

Certificate lasting(Role role, long days, long begun = -100) {
  Certificate one;
  one.role = role;
  one.not_before = NOW + begun * DAY;
  one.not_after = NOW + days * DAY;
  return one;
}

TEST(Certificates, AreDueAtNightWithoutUsersOrAtTheEnd) {
  constexpr int NIGHT = 4, NOON = 12;
  constexpr bool USED = true;
  // How many days authority and server last, when the change and the end come, and the hour.
  const std::tuple<const char*, long, long, Phase, long, long, int, bool, Due> rows[] = {
      {"all is well", 999, 31, Phase::None, 0, 0, NIGHT, false, Due::Nothing},
      {"a quiet night", 999, 29, Phase::None, 0, 0, NIGHT, false, Due::Renew},
      {"by day", 999, 29, Phase::None, 0, 0, NOON, false, Due::Nothing},
      {"five is day", 999, 29, Phase::None, 0, 0, 5, false, Due::Nothing},
      {"somebody is on", 999, 29, Phase::None, 0, 0, NIGHT, USED, Due::Nothing},
      {"the last week", 999, 6, Phase::None, 0, 0, NOON, USED, Due::Renew},
      {"over", 999, -1, Phase::None, 0, 0, NOON, USED, Due::Renew},
      {"by an expired authority", -1, 6, Phase::None, 0, 0, NOON, USED, Due::Nothing},
      {"before the change", 999, 999, Phase::Overlap, 1, 61, NIGHT, false, Due::Nothing},
      {"the change at night", 999, 999, Phase::Overlap, -1, 59, NIGHT, false, Due::Advance},
      {"the change by day", 999, 999, Phase::Overlap, -1, 59, NOON, false, Due::Nothing},
      {"the change a week late", 999, 999, Phase::Overlap, -8, 52, NOON, USED, Due::Advance},
      {"the authority ends first", 6, 999, Phase::Overlap, 30, 90, NOON, USED, Due::Advance},
      {"before the end", 999, 999, Phase::Changed, -9, 1, NIGHT, false, Due::Nothing},
      {"the end, which drops nobody", 999, 999, Phase::Changed, -9, -1, NOON, USED, Due::Advance},
      {"an interrupted change", 999, 999, Phase::Changing, 9, 9, NOON, USED, Due::Settle},
  };
  for (const auto& [name, authority, server, phase, change, end, hour, used, expected] : rows) {
    const Rotation state{phase, 60 * DAY, NOW, NOW + change * DAY, NOW + end * DAY};
    EXPECT_EQ(due({lasting(Role::Authority, authority), lasting(Role::Server, server)}, state,
                  {NOW, hour, used}),
              expected)
        << name;
  }
  EXPECT_EQ(due({lasting(Role::Authority, 999, 1), lasting(Role::Server, -1)}, {}, {NOW, NIGHT}),
            Due::Nothing)
      << "the clock is wrong";
  EXPECT_EQ(due({}, {}, {NOW, NIGHT}), Due::Nothing);
  const Certificate authority = lasting(Role::Authority, 999), server = lasting(Role::Server, 999);
  EXPECT_EQ(due({authority, server}, {}, {NOW, NOON, USED, true}), Due::TakeUp);
}

TEST(Certificates, AreWarnedOfInFourSteps) {
  const std::pair<long, int> rows[] = {{31, 0}, {30, 1}, {8, 1}, {7, 2}, {2, 2}, {1, 3}, {0, 4}};
  for (const auto& [days, stage] : rows)
    EXPECT_EQ(stage_of(lasting(Role::Web, days), NOW), stage) << days;
  Certificate broken = lasting(Role::Web, -5);
  broken.fault = "malformed";
  EXPECT_EQ(stage_of(broken, NOW), 0);
}

TEST(Certificates, AnUnclearRotationIsNone) {
  const std::string good = "phase=overlap\noverlap=60\nbegun=1000\nchange=1060\nend=1120\n";
  const Rotation read = parse_rotation(good);
  EXPECT_EQ(read.phase, Phase::Overlap);
  EXPECT_EQ(read.change, 1060);
  for (const std::string& bad :
       {std::string(), good.substr(0, 30), "phase=later\n" + good.substr(14),
        good + "end=99999999999999999999\n", good + "end=-5\n", good + "begun=x\n"})
    EXPECT_EQ(parse_rotation(bad).phase, Phase::None) << bad;
}

}  // namespace
