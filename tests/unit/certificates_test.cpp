#include "ormel/actions/certificates.h"

#include <gtest/gtest.h>

#include "support/certificates.h"

namespace {

using ormel::certificates::add_pem;
using ormel::certificates::add_profile;
using ormel::certificates::Certificate;
using ormel::certificates::Role;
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
  const struct {
    std::string text;
    const char* expected;
  } rows[] = {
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
      {good + std::string(ormel::certificates::MOST_BYTES, '\n'),
       "web: !too large to be looked at"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 200));
    std::vector<Certificate> list;
    add_pem(row.text, Certificate{}, list);
    EXPECT_EQ(summary(list), row.expected);
  }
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

}  // namespace
